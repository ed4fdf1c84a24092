// What the person at the terminal is shown: escaped answers, numbers as people read them,
// the exact size of a listing, the progress line's width, and where an interrupt stopped.
#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
        // Visible text stays as typed, spaces of every width included.
        {"\uff12\uff12", "\"\uff12\uff12\""},
        {"2\u30002 2\u00a02", "\"2\u30002 2\u00a02\""},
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
        {"498223650529130438217657274597", "498.2 RB"},  // 20 letters
        {"1" + std::string(40, '0'), "1.0e40 B"},        // past the largest unit
    };
    for (const auto& [digits, shown] : bytes) {
        EXPECT_EQ(readablebytes(digits), shown) << digits;
    }
    EXPECT_EQ(readablebytes(3.4e9), "3.4 GB");
    const std::vector<std::pair<double, std::string>> durations = {
        {0, "0:00"},          {7.4, "0:07"},    {754, "12:34"},    {3723, "1:02:03"},
        {359999, "99:59:59"}, {360000, "4 天"}, {1e9, "11,574 天"}};
    for (const auto& [seconds, shown] : durations) {
        EXPECT_EQ(readableduration(seconds), shown) << seconds;
    }
    EXPECT_EQ(columns("abc"), 3U);
    EXPECT_EQ(columns("剩余 0:07"), 9U);
    EXPECT_EQ(columns("ＡＢ"), 4U);
}

wholenumber count(const std::string& digits) { return wholenumber{false, digits}; }
const wholenumber head{false, ""};
const wholenumber tail{false, "1"};
const wholenumber alone{false, "2"};

TEST(ListingSize, IsExactForEveryShape) {
    struct sizecase {
        std::string keyword;
        std::string letters;
        wholenumber flag;
        std::string names;
        std::string bytes;
    };
    const std::vector<sizecase> cases = {
        {"shop", "", head, "1", "5"},
        {"shop", "1", head, "26", "156"},
        {"shop", "6", head, "308915776", "3398382451"},
        {"shop", "6", tail, "308915776", "3398382451"},
        {"shop", "6", alone, "1", "5"},
        {"ab", "3", tail, "17576", "105473"},
        {"", "2", tail, "676", "2028"},
        {"", "", head, "0", "0"},  // the one name is empty and not written
        {"域名", "1", head, "26", "208"},
        {"shop", "20", head, "19928148895209409152340197376", "498223650529130438217657274597"},
    };
    for (const sizecase& c : cases) {
        const listingfacts facts =
            factsof(c.keyword, getdomainword(c.keyword, count(c.letters), c.flag));
        const listingsize size = sizeoflisting(facts);
        EXPECT_EQ(size.names, c.names) << c.keyword << " " << c.letters;
        EXPECT_EQ(size.bytes, c.bytes) << c.keyword << " " << c.letters;
    }
    EXPECT_EQ(sizeline({"308915776", "3398382451"}),
              "共 308,915,776 个名称，3.4 GB（3,398,382,451 字节）");
}

TEST(ProgressLine, FitsTheTerminalDroppingFieldsWhereItIsNarrow) {
    const std::string wide = progressline(1.4e9, 3.4e9, 2, 80);
    EXPECT_EQ(wide, " 41%  1.4 GB / 3.4 GB  700.0 MB/s  剩余 0:03");
    for (std::size_t width = 1; width <= 80; ++width) {
        const std::string line = progressline(1.4e9, 3.4e9, 2, width);
        EXPECT_LT(columns(line), width);  // the last column stays free
        EXPECT_EQ(wide.substr(0, line.size()), line);
    }
    EXPECT_EQ(progressline(1.4e9, 3.4e9, 2, 20), " 41%");
    // Beyond what can be counted there is no share and no time left to show.
    EXPECT_EQ(progressline(5e9, 0, 2, 80), "5.0 GB  2.5 GB/s");
}

TEST(WholeNames, CountTheNamesTheBytesHoldWhole) {
    // "shopaa\n" is 7 bytes; the thousandth name has a group break before it.
    struct wholecase {
        std::uint64_t bytes;
        std::uint64_t names;
        bool cut;
    };
    const std::vector<wholecase> cases = {
        {0, 0, false},
        {3, 0, true},
        {7, 1, false},
        {999 * 7, 999, false},
        {999 * 7 + 1, 999, false},  // the group break alone
        {999 * 7 + 2, 999, true},
        {999 * 7 + 8, 1000, false},
        {2 * 7001 + 7, 2001, false},
    };
    for (const wholecase& c : cases) {
        const writtenpart written = wholenames(c.bytes, 6);
        EXPECT_EQ(written.names, c.names) << c.bytes;
        EXPECT_EQ(written.cut, c.cut) << c.bytes;
    }
}

TEST(InterruptedLine, SaysHowManyNamesAndTheLastOne) {
    std::string line(interruptedlinebytes, '\0');
    const auto shown = [&](const std::string& keyword, const char* flag, writtenpart written) {
        const listingfacts facts =
            factsof(keyword, getdomainword(keyword, count("3"), count(flag)));
        return line.substr(0, interruptedline(facts, written, line.data()));
    };
    EXPECT_EQ(shown("ab", "1", {1000, false}),
              "已中断：写出 1,000 个完整名称，最后一个是 \"bmlab\"\n");
    EXPECT_EQ(shown("ab", "", {17576, false}),
              "已中断：写出 17,576 个完整名称，最后一个是 \"abzzz\"\n");
    EXPECT_EQ(shown("a\x1b[2J", "", {1, true}),
              "已中断：写出 1 个完整名称，最后一个是 \"a\\x1b[2Jaaa\"；"
              "下一个名称只写出了一部分，输出未在时限内接受其余部分\n");
    EXPECT_EQ(shown("ab", "1", {0, true}),
              "已中断：写出 0 个完整名称；下一个名称只写出了一部分，输出未在时限内接受其余部分\n");
}

}  // namespace
}  // namespace kestrune
