// What the person at the terminal is told: escaped answers, numbers as people read them,
// the exact size of a run's output, the lines laid out to the width, the progress line, and
// where an interrupt stopped.
#include "said.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "answers.h"
#include "facts.h"

namespace kestrune {
namespace {

TEST(QuoteAnswer, EscapesWhatCouldDriveTheTerminal) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""},
        {"12a", "\"12a\""},
        {"\u4e2d\u6587 x", "\"\u4e2d\u6587 x\""},
        {"\x1b[31mred", "\"\\x1b[31mred\""},
        {"1\r", "\"1\\r\""},
        {"\t\x7f", "\"\\t\\x7f\""},
        {"\u009b2J", "\"\\u009b2J\""},
        {"\xff\xc3", "\"\\xff\\xc3\""},
        {std::string("a\0b", 3), "\"a\\x00b\""},
        {"say \"hi\\\"", "\"say \\\"hi\\\\\\\"\""},
        // Invisible characters, shown raw, would make 2 and 2 look like the number 22.
        {"2\u200b2", "\"2\\u200b2\""},  // zero-width space (Cf)
        {"2\u200c2", "\"2\\u200c2\""},  // zero-width non-joiner (Cf)
        {"2\u200d2", "\"2\\u200d2\""},  // zero-width joiner (Cf)
        {"2\u00ad2", "\"2\\u00ad2\""},  // soft hyphen (Cf)
        {"2\ufeff2", "\"2\\ufeff2\""},  // byte order mark (Cf)
        {"2\u20602", "\"2\\u20602\""},  // word joiner (Cf)
        // Direction controls would reorder what follows them on the screen.
        {"2\u202e21", "\"2\\u202e21\""},  // right-to-left override (Cf)
        {"2\u202a2", "\"2\\u202a2\""},    // left-to-right embedding (Cf)
        {"2\u20662", "\"2\\u20662\""},    // left-to-right isolate (Cf)
        {"2\u20692", "\"2\\u20692\""},    // pop directional isolate (Cf)
        {"2\u200e2", "\"2\\u200e2\""},    // left-to-right mark (Cf)
        {"2\u200f2", "\"2\\u200f2\""},    // right-to-left mark (Cf)
        {"2\u061c2", "\"2\\u061c2\""},    // Arabic letter mark (Cf)
        {"2\u20282", "\"2\\u20282\""},    // line separator (Zl)
        {"2\u20292", "\"2\\u20292\""},    // paragraph separator (Zp)
        {"2\xcd\xb8"
         "2",
         "\"2\\u03782\""},                      // unassigned (Cn)
        {"2\uffff2", "\"2\\uffff2\""},          // a noncharacter (Cn)
        {"2\ue0002", "\"2\\ue0002\""},          // private use (Co)
        {"2\U0010fffd2", "\"2\\U0010fffd2\""},  // private use beyond the BMP (Co)
        {"2\U000e00412", "\"2\\U000e00412\""},  // tag character (Cf)
        {"2\xed\xa0\x80"
         "2",
         "\"2\\xed\\xa0\\x802\""},  // a surrogate is not UTF-8
        // Characters a terminal shows as nothing, or as a blank that passes for a space:
        // Unicode's default-ignorable code points and the blanks other than the space.
        {"2\u31642", "\"2\\u31642\""},  // Hangul filler, a letter (Lo) that shows as nothing
        {"\u115f\u1160\uffa0", "\"\\u115f\\u1160\\uffa0\""},  // the other Hangul fillers
        {"2\u17b42", "\"2\\u17b42\""},                        // Khmer vowel inherent (Mn)
        {"2\u034f2", "\"2\\u034f2\""},                        // combining grapheme joiner
        {"2\ufe0f2", "\"2\\ufe0f2\""},                        // variation selector
        {"2\U000e01002", "\"2\\U000e01002\""},                // variation selector beyond the BMP
        {"2\u180b2", "\"2\\u180b2\""},                        // Mongolian free variation selector
        {"2\u30002 2\u00a02\u200a2", "\"2\\u30002 2\\u00a02\\u200a2\""},
        // Symbols drawn as blanks, though no property says so.
        {"2\u28002", "\"2\\u28002\""},          // Braille pattern blank (So)
        {"2\U0001d1592", "\"2\\U0001d1592\""},  // musical null notehead (So)
        {"2\U00016fe42", "\"2\\U00016fe42\""},  // Khitan small script filler (Mn)
        // Format characters that are not default-ignorable: number signs that stand over the
        // digits after them, and the interlinear annotation marks.
        {"x\u0600y", "\"x\\u0600y\""},
        {"2\ufff92\ufffb", "\"2\\ufff92\\ufffb\""},
        // A combining mark with nothing of the text to stand on would stack on the quotation
        // mark or an escape.
        {"\u0301a", "\"\\u0301a\""},
        {"\x01\u0301", "\"\\x01\\u0301\""},
        {"\"\u0301", "\"\\\"\\u0301\""},
        {"\u0080", "\"\\u0080\""},
        // Visible text stays as typed.
        {"\uff12\uff12", "\"\uff12\uff12\""},
        {"\u0662\u0663 \u05d0", "\"\u0662\u0663 \u05d0\""},  // right-to-left letters and digits
        {"e\u0301\u00bd\u2212", "\"e\u0301\u00bd\u2212\""},  // a combining mark, a fraction, minus
        {"\U0001f600", "\"\U0001f600\""},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(quoteanswer(text), quoted);
    }
}

TEST(Numbers, ReadAsAPersonReadsThem) {
    const std::vector<std::pair<std::string, std::string>> grouped = {
        {"0", "0"},
        {"999", "999"},
        {"1000", "1,000"},
        {"308915776", "308,915,776"},
        {"3398382451", "3,398,382,451"}};
    for (const auto& [digits, shown] : grouped) {
        EXPECT_EQ(groupthousands(digits), shown);
    }
    const std::vector<std::pair<std::string, std::string>> bytes = {
        {"0", "0 B"},
        {"999", "999 B"},
        {"1000", "1.0 kB"},
        {"1049", "1.0 kB"},
        {"1050", "1.1 kB"},
        {"99960", "100.0 kB"},
        {"999960", "1.0 MB"},
        {"3398382451", "3.4 GB"},
        {"95152736000", "95.2 GB"},
        {"2500000000000", "2.5 TB"},
        {"498223650529130438217657274597", "498.2 RB"},             // 20 letters
        {"10000000000000000000000000000000000000000", "1.0e40 B"},  // past the largest unit
    };
    for (const auto& [digits, shown] : bytes) {
        EXPECT_EQ(readablebytes(digits), shown) << digits;
    }
    EXPECT_EQ(readablebytes(3.4e9), "3.4 GB");
    EXPECT_EQ(columns("abc"), 3U);
    EXPECT_EQ(columns("剩余 0:07"), 9U);
    EXPECT_EQ(columns("ＡＢ"), 4U);
}

// The time left takes the unit that fits, and past a million years says only that it is
// longer; the time taken reads in seconds under a minute.
TEST(Numbers, TimesInTheUnitThatFits) {
    const double year = 365.25 * 86400;
    const std::vector<std::pair<double, std::string>> left = {
        {0, "0:00"},
        {7.4, "0:07"},
        {754, "12:34"},
        {3723, "1:02:03"},
        {359999, "99:59:59"},
        {360000, "4 天"},
        {999 * 86400.0, "999 天"},
        {1000 * 86400.0, "2 年"},
        {1e9, "31 年"},
        {123456 * year, "123,456 年"},
        {999999 * year, "999,999 年"},
        {1e6 * year, "超过 1,000,000 年"},
        {1e30, "超过 1,000,000 年"},
        {-1, "0:00"},
    };
    for (const auto& [seconds, shown] : left) {
        EXPECT_EQ(readableduration(seconds), shown) << seconds;
    }
    const std::vector<std::pair<double, std::string>> taken = {
        {0, "0.0 秒"},   {0.34, "0.3 秒"}, {59.9, "59.9 秒"}, {59.94, "59.9 秒"},
        {59.96, "1:00"}, {75, "1:15"},     {4000, "1:06:40"}};
    for (const auto& [seconds, shown] : taken) {
        EXPECT_EQ(readabletime(seconds), shown) << seconds;
    }
}

wholenumber count(const std::string& digits) { return wholenumber{false, digits}; }
const wholenumber head{false, ""};
const wholenumber tail{false, "1"};
const wholenumber alone{false, "2"};

listingfacts factsfor(const std::string& keyword, const std::string& letters, wholenumber flag,
                      std::size_t prompts = 0) {
    return factsof(keyword, getdomainword(keyword, count(letters), flag), prompts);
}

TEST(ListingSize, CountsThePromptsToo) {
    // The bytes are standard output's, prompts and all, as wc -c counts a file of the run.
    const listingsize run = sizeoflisting(factsfor("shop", "5", head, promptbytes("shop")));
    EXPECT_EQ(run.bytes, "118825790");
    EXPECT_EQ(sizeoflisting(factsfor("", "", head, 100)).bytes, "100");
}

// Each line that stays, at the widths of a wide, a narrow and a very narrow terminal: on one
// line where it fits (the last column free), else a field to a line, and a field wider still
// broken at its spaces; never inside a figure or a quoted name.
TEST(LinesThatStay, BreakBetweenFieldsNeverInsideAFigure) {
    // Eight letters after a keyword of ten characters, as slow as a disk: the widest lines
    // that must still fit 80 columns.
    const listingfacts facts = factsfor("shopkeeper", "8", head, promptbytes("shopkeeper"));
    const listingsize size = sizeoflisting(facts);
    ASSERT_EQ(size.names, "208827064576");
    ASSERT_EQ(size.bytes, "3967923054163");  // 19 bytes a line, 208,827,064 breaks, 155 prompts
    const fields finished = finishedfields(size, 10 * 3600 - 1);
    struct layoutcase {
        fields parts;
        std::size_t width;
        std::string lines;
    };
    const std::vector<layoutcase> cases = {
        {sizefields(facts, size, 80), 80,
         "共 208,827,064,576 个名称，4.0 TB（3,967,923,054,163 字节）"},
        {sizefields(facts, size, 40), 40,
         "共 208,827,064,576 个名称，\n4.0 TB\n（3,967,923,054,163 字节）"},
        {sizefields(facts, size, 20), 20,
         "共 208,827,064,576\n个名称，\n4.0 TB\n（3,967,923,054,163\n字节）"},
        // A figure wider than the line is said as a power: with 39 letters the bytes take 77
        // columns with their commas and parenthesis, with 40 letters 80.
        {sizefields(factsfor("", "39", head), sizeoflisting(factsfor("", "39", head)), 80), 80,
         "共 " + groupthousands(sizeoflisting(factsfor("", "39", head)).names) + "\n个名称，\n" +
             readablebytes(sizeoflisting(factsfor("", "39", head)).bytes) + "\n（" +
             groupthousands(sizeoflisting(factsfor("", "39", head)).bytes) + "\n字节）"},
        {sizefields(factsfor("", "40", head), sizeoflisting(factsfor("", "40", head)), 80), 80,
         "共 26^40 个名称，每个 40 字节"},
        {sizefields(factsfor("shop", "200", head), sizeoflisting(factsfor("shop", "200", head)),
                    80),
         80, "共 26^200 个名称，每个 204 字节"},
        {finished, 80,
         "完成：208,827,064,576 个名称，3,967,923,054,163 字节，用时 9:59:59，110.2 MB/s"},
        {finished, 40,
         "完成：208,827,064,576 个名称，\n3,967,923,054,163 字节，\n用时 9:59:59，\n110.2 MB/s"},
        {finished, 20,
         "完成：208,827,064,576\n个名称，\n3,967,923,054,163\n字节，\n用时 9:59:59，\n110.2 MB/s"},
        {finishedfields({"26", "305"}, 0.34), 80,
         "完成：26 个名称，305 字节，用时 0.3 秒，897 B/s"},
        {sizefields(factsfor("shop", "300", head), {}, 80), 80, "共 26^300 个名称，每个 304 字节"},
        // A quoted text keeps its spaces, and a word wider than the line stands alone.
        {{"a \"b c d\" e", "x"}, 8, "a\n\"b c d\"\ne\nx"},
        // An escaped quotation mark does not end the quoted text.
        {{"x \"a\\\" b c\" y"}, 6, "x\n\"a\\\" b c\"\ny"},
        {{"abcdefghij", "k"}, 4, "abcdefghij\nk"},
    };
    for (const layoutcase& c : cases) {
        const std::string lines = laidout(c.parts, c.width);
        EXPECT_EQ(lines, c.lines) << "at " << c.width << " columns";
    }
}

TEST(ProgressLine, ShowsTheShareOfTheBytesAndFitsTheTerminal) {
    const listingsize size{"308915776", "3398382451"};
    const std::string wide = progressline(size, 1'400'000'000, 2, 80);
    EXPECT_EQ(wide, " 41%  1.4 GB / 3.4 GB  700.0 MB/s  剩余 0:03");
    for (std::size_t width = 1; width <= 80; ++width) {
        const std::string line = progressline(size, 1'400'000'000, 2, width);
        EXPECT_LT(columns(line), width);  // the last column stays free
        EXPECT_EQ(wide.substr(0, line.size()), line);
    }
    // Every field that fits is kept: the width counts columns, not bytes.
    EXPECT_EQ(progressline(size, 1'400'000'000, 2, columns(wide) + 1), wide);
    EXPECT_EQ(progressline(size, 1'400'000'000, 2, columns(wide)),
              " 41%  1.4 GB / 3.4 GB  700.0 MB/s");
    EXPECT_EQ(progressline(size, 1'400'000'000, 2, 20), " 41%");
    EXPECT_EQ(progressline(size, 3'398'382'451, 4, 80),
              "100%  3.4 GB / 3.4 GB  849.6 MB/s  剩余 0:00");
    EXPECT_EQ(progressline(size, 0, 0, 80), "  0%  0 B / 3.4 GB  0 B/s");
    // The share is never more than what is done: 99.66% is not yet 100%.
    EXPECT_EQ(progressline({"1", "118825790"}, 118'425'790, 1, 6), " 99%");
    EXPECT_EQ(progressline({"1", "1000"}, 999, 1, 6), " 99%");
    // A long listing at the same rate, and beyond what can be counted: no share, no time left.
    EXPECT_EQ(progressline({"1", "498223650529130438217657274597"}, 1'400'000'000, 2, 80),
              "  0%  1.4 GB / 498.2 RB  700.0 MB/s  剩余 超过 1,000,000 年");
    EXPECT_EQ(progressline({}, 5'000'000'000, 2, 80), "5.0 GB  2.5 GB/s");
}

std::string repeated(const std::string& text, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

TEST(InterruptedLine, SaysHowManyNamesAndTheLastOne) {
    const auto shown = [&](const std::string& keyword, const std::string& letters, const char* flag,
                           writtenpart written, std::size_t width = 1000) {
        const listingfacts facts = factsfor(keyword, letters, count(flag));
        return laidout(interruptedfields(facts, written, width), width) + "\n";
    };
    struct interruptcase {
        std::string line;
        std::string expected;
    };
    const std::vector<interruptcase> cases = {
        {shown("ab", "3", "1", {1000, false}), "已中断：1,000 个完整名称，最后一个是 \"bmlab\"\n"},
        {shown("ab", "3", "", {17576, false}), "已中断：17,576 个完整名称，最后一个是 \"abzzz\"\n"},
        {shown("a\x1b[2J", "3", "", {1, true}),
         "已中断：1 个完整名称，最后一个是 \"a\\x1b[2Jaaa\"；末行不完整\n"},
        {shown("ab", "3", "1", {0, true}), "已中断：0 个完整名称，末行不完整\n"},
        {shown("", "", "", {0, false}), "已中断：0 个完整名称\n"},
        // A name as long as a line may show, and one longer, described by its length.
        {shown(std::string(250, 'k'), "6", "", {1, false}),
         "已中断：1 个完整名称，最后一个是 \"" + std::string(250, 'k') + "aaaaaa\"\n"},
        {shown(std::string(250, 'k'), "7", "", {1, false}),
         "已中断：1 个完整名称，最后一个长 257 字节，不予显示\n"},
        {shown(std::string(120, '\x01'), "3", "", {1, false}),
         "已中断：1 个完整名称，最后一个长 123 字节，不予显示\n"},
        // Widths are those shown: ten escapes take 40 columns, and a name of ten tag
        // characters (110 columns) no line of 80 holds, so it is told by its length.
        {shown(std::string(10, '\x1b'), "8", "", {1, false}, 80),
         "已中断：1 个完整名称，\n最后一个是 \"" + repeated("\\x1b", 10) + "aaaaaaaa\"\n"},
        {shown(repeated("\U000E0041", 10), "1", "", {1, false}, 80),
         "已中断：1 个完整名称，最后一个长 41 字节，不予显示\n"},
        // The longest that must fit 80 columns: eight letters after ten characters, cut.
        {shown("shopkeeper", "8", "", {208827064576, true}, 80),
         "已中断：208,827,064,576 个完整名称，最后一个是 \"shopkeeperzzzzzzzz\"；末行不完整\n"},
        // Narrow: a field to a line, and the quoted name whole.
        {shown("my shop", "3", "", {1, true}, 30),
         "已中断：1 个完整名称，\n最后一个是 \"my shopaaa\"\n；末行不完整\n"},
        {shown("shop", "3", "", {17576, true}, 20),
         "已中断：17,576\n个完整名称，\n最后一个是\n\"shopzzz\"\n；末行不完整\n"},
        {shown("shop", "3", "", {17576, true}, 10),
         "已中断：17,576\n个完整名称，\n最后一个长\n7\n字节，不予显示\n；末行不完整\n"},
    };
    for (const interruptcase& c : cases) {
        EXPECT_EQ(c.line, c.expected);
    }
}

}  // namespace
}  // namespace kestrune
