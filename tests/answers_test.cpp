/*
 * Checks the reading of typed answers: whole numbers in many scripts, the position prompt, and the
 * dialogue that asks for a keyword, a letter count and a position. The number tests call
 * readwholenumber directly, from tables of texts and by a sweep over Unicode. The dialogue tests
 * go through rundialogue, which feeds askanswers from one pipe, collects its prompts from another,
 * and keeps any exception so that prompts and outcome can both be checked.
 */
#include "answers.h"
#include "said.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <array>
#include <exception>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// digits is the expected magnitude in ASCII, without sign, underscores or leading zeros. Zero has
// a single form, empty digits and negative false, so "0", "-0" and "-000" expect the same result.
struct numbercase {
    std::string text;
    bool negative;
    std::string digits;
};

TEST(ReadWholeNumber, ReadsEveryValidForm) {
    const std::vector<numbercase> cases = {
        {"0", false, ""},
        {"7", false, "7"},
        {"-3", true, "3"},
        {"+12", false, "12"},
        {"-0", false, ""},
        {"-000", false, ""},
        {"0007", false, "7"},
        {"  2  ", false, "2"},
        {"\t2\r", false, "2"},
        {"\v\f 2 \f\v", false, "2"},
        {"\u30002\u3000", false, "2"},  // ideographic space
        {"\u00a0\u1680\u2000\u200a2\u2028\u2029\u202f\u205f\u0085", false, "2"},
        {"\uff12", false, "2"},  // full-width digit
        {"\uff11\uff10", false, "10"},
        {"\u0663\u0967\uff15", false, "315"},   // Arabic-Indic, Devanagari, full width
        {"\U0001d7d9\U0001d7e4", false, "12"},  // mathematical digits
        {"1_000", false, "1000"},
        {"-1_2_3", true, "123"},
        {"99999999999999999999999999999999999999999", false,
         "99999999999999999999999999999999999999999"},
        {"-18446744073709551617", true, "18446744073709551617"},
        {"18446744073709551616", false, "18446744073709551616"},
    };
    for (const numbercase& c : cases) {
        const auto number = readwholenumber(c.text);
        ASSERT_TRUE(number.has_value()) << c.text;
        EXPECT_EQ(number->negative, c.negative) << c.text;
        EXPECT_EQ(number->digits, c.digits) << c.text;
    }
}

TEST(ReadWholeNumber, RefusesEveryOtherForm) {
    // Some literals are split in two, such as "\x1c" and "1": a hex escape takes every hex digit
    // after it, so unsplit it would swallow the 1.
    const std::vector<std::string> cases = {
        "",
        " ",
        "\u3000",
        "\r",
        "+",
        "-",
        "- 1",
        "+ 1",
        "1 2",
        "1\u30002",
        "1.0",
        "1e3",
        "0x10",
        "abc",
        "1a",
        "\uff0b1",
        "\uff0d1",
        "\u22121",
        "--1",
        "+-1",
        "_1",
        "1_",
        "1__0",
        "-_1",
        "1_ ",
        "1\uff3f0",
        "\x1c"
        "1",
        "1\x1f",
        "1\x7f",
        "\xff",
        "1\xc3",
        "\xed\xa0\x80"
        "1",       // an encoded surrogate is not valid UTF-8
        "\u00b2",  // superscript two is a digit, but not a decimal digit
        "\u2167",  // Roman numeral eight: a number, not a digit
        "\u180e"
        "1",  // Mongolian vowel separator: no longer white space
        "\u200b"
        "1",  // zero width space is not white space
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(readwholenumber(text).has_value()) << quoteanswer(text);
    }
    EXPECT_FALSE(readwholenumber(std::string("1\0", 2)).has_value());
}

TEST(ReadWholeNumber, SkipsExactlyTheWhiteSpaceSet) {
    const std::vector<UChar32> white = {0x09,   0x0a,   0x0b,   0x0c,   0x0d,   0x20,   0x85,
                                        0xa0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                        0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028,
                                        0x2029, 0x202f, 0x205f, 0x3000};
    std::vector<UChar32> skipped;
    for (UChar32 c = 0; c <= 0x10ffff; ++c) {
        if (c >= 0xd800 && c <= 0xdfff) {
            continue;
        }
        // Four bytes hold the longest UTF-8 form. The macro moves length on as it writes, so the
        // string is then cut to fit: 1 byte for U+0009, 3 for U+3000.
        std::string text(4, '\0');
        std::int32_t length = 0;
        U8_APPEND_UNSAFE(text.data(), length, c);
        text.resize(static_cast<std::size_t>(length));
        // White space may stand around a number, never inside it.
        if (readwholenumber(text + "5" + text) && !readwholenumber("5" + text + "5")) {
            // Both halves of the test are needed: a digit such as "7" reads around the 5 in "757",
            // but it also reads inside "575", which rules it out.
            skipped.push_back(c);
        }
    }
    // The sweep goes upward and vectors compare in order, so white must stay sorted by code point.
    EXPECT_EQ(skipped, white);
}

TEST(ReadWholeNumber, ReadsThousandsOfDigits) {
    const std::string many(5000, '9');
    const auto number = readwholenumber(" -" + many + " ");
    ASSERT_TRUE(number.has_value());
    EXPECT_TRUE(number->negative);
    EXPECT_EQ(number->digits, many);
}

TEST(PositionPrompt, EchoesTheKeywordAsTyped) {
    EXPECT_EQ(positionprompt("shop"),
              "\u8bf7\u8f93\u5165\u5173\u952e\u8bcd \"shop\" "
              "\u5728\u57df\u540d\u4e2d\u7684\u4f4d\u7f6e\uff08\"0\"\u5728\u5934\u90e8\uff0c"
              "\"1\"\u5728\u5c3e\u90e8\uff09: ");
    // The length 11 counts the closing NUL, which would otherwise end the string early; the prompt
    // must carry quotes, escape, carriage return and invalid UTF-8 unchanged.
    const std::string odd = std::string(" \"q\"\x1b[1m\r\xff\0", 11);
    EXPECT_NE(positionprompt(odd).find("\"" + odd + "\""), std::string::npos);
    EXPECT_NE(positionprompt("").find(" \"\" "), std::string::npos);
}

// Reads until end of file or an error. On a pipe, end of file comes only once every write end is
// closed, so rundialogue closes out[1] first.
std::string drain(int fd) {
    std::string text;
    std::array<char, 4096> buffer{};
    for (ssize_t n = 0; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
}

// What one dialogue over a given input wrote, and how it ended.
struct dialoguerun {
    answers given;
    std::string written;
    std::exception_ptr failure;
};

dialoguerun rundialogue(const std::string& input) {
    int in[2];
    int out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    // The whole input is written before anything reads it, and the prompts are read only after the
    // dialogue, so both must fit in a pipe's buffer or the test would block.
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    answerinput source{.fd = in[0], .pending = {}};
    dialoguerun run;
    try {
        run.given = askanswers(source, out[1]);
    } catch (...) {
        run.failure = std::current_exception();
    }
    close(out[1]);
    close(in[0]);
    run.written = drain(out[0]);
    close(out[0]);
    return run;
}

const std::string keywordprompt = "\u8bf7\u8f93\u5165\u57df\u540d\u5173\u952e\u8bcd: ";
const std::string lettersprompt =
    "\u8bf7\u8f93\u5165\u4f4d\u6570\uff08\u7a77\u4e3e\u82f1\u6587\u4f4d\u6570\uff09: ";

TEST(AskAnswers, KeepsTheKeywordLineWhole) {
    // Seven bytes with a NUL inside, so the length is given. The carriage return before the line
    // feed belongs to the keyword, while the one after 2 is skipped as white space.
    const std::string keyword = std::string(" a\"b\0\xff\r", 7);
    const dialoguerun run = rundialogue(keyword + "\n 2\r\n\uff11");
    ASSERT_FALSE(run.failure);
    EXPECT_EQ(run.given.domain, keyword);
    EXPECT_EQ(run.given.numbs.digits, "2");
    EXPECT_EQ(run.given.flag.digits, "1");  // a last line without a line feed is complete
    EXPECT_EQ(run.written, keywordprompt + lettersprompt + positionprompt(keyword));
}

TEST(AskAnswers, StopsAtTheFirstBadAnswer) {
    const dialoguerun invalid = rundialogue("shop\n2x\n0\n");
    EXPECT_EQ(invalid.written, keywordprompt + lettersprompt);
    try {
        std::rethrow_exception(invalid.failure);
    } catch (const invalidanswer& e) {
        EXPECT_EQ(e.text, "2x");
    }
    // The input ends at the first, second and third question in turn.
    for (const std::string input : {"", "shop\n", "shop\n1\n"}) {
        EXPECT_THROW(std::rethrow_exception(rundialogue(input).failure), endofinput) << input;
    }
    EXPECT_EQ(rundialogue("shop\n").written, keywordprompt + lettersprompt);
}

}  // namespace
}  // namespace kestrune
