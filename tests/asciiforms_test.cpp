// kestrune-ascii's forms: the classes' streams merged, and the spilled sort, both against
// LC_ALL=C sort over the same lines; the fixed texts of a class read off its first form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "asciisaid.h"
#include "forms.h"
#include "labelrules.h"
#include "mergedforms.h"
#include "spilledsort.h"

namespace kestrune {
namespace {

// What LC_ALL=C sort makes of the lines, each ending with a line feed.
std::string sortedbysort(const std::string& lines) {
    std::string path = ::testing::TempDir() + "asciiforms.XXXXXX";
    const int fd = ::mkstemp(path.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(fd);
    const std::string command = "LC_ALL=C sort " + path;
    FILE* sorted = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 65536> chunk{};
    for (std::size_t got = 0; (got = std::fread(chunk.data(), 1, chunk.size(), sorted)) > 0;) {
        out.append(chunk.data(), got);
    }
    EXPECT_EQ(::pclose(sorted), 0);
    ::unlink(path.c_str());
    return out;
}

// Where two outputs part, as the line that differs; empty when they are the same. (gtest's
// own account of two long strings takes longer than the test.)
std::string firstdifference(const std::string& got, const std::string& expected) {
    if (got == expected) {
        return {};
    }
    const auto differ = std::ranges::mismatch(got, expected);
    const auto at = static_cast<std::size_t>(differ.in1 - got.begin());
    const std::size_t line = got.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t start = line == std::string::npos || at == 0 ? 0 : line + 1;
    return "line " +
           std::to_string(
               std::count(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(start), '\n') +
               1) +
           ": got \"" + got.substr(start, 40) + "\", expected \"" + expected.substr(start, 40) +
           "\" (" + std::to_string(got.size()) + " and " + std::to_string(expected.size()) +
           " bytes)";
}

// Every form of the classes, in the listing's order, class after class.
std::string everyform(const std::vector<formclass>& classes, std::size_t freeletters) {
    std::string lines;
    for (const formclass& c : classes) {
        std::string word(freeletters, 'a');
        for (;;) {
            lines += c.before + word + c.after + "\n";
            std::size_t i = freeletters;
            while (i > 0 && word[i - 1] == 'z') {
                word[--i] = 'a';
            }
            if (i == 0) {
                break;
            }
            ++word[i - 1];
        }
    }
    return lines;
}

struct mergecase {
    const char* what;
    std::vector<formclass> classes;
    std::size_t freeletters;
    std::size_t blockbudget;
};

TEST(MergedForms, GiveWhatSortGivesInBlocksOfEverySize) {
    // Blocks of one word's lines, of a few letters, and of all of them; streams that follow
    // each other, that interleave word by word, and whose texts before are prefixes of each
    // other's, so that one stream's block holds forms that come after another's next form.
    const std::vector<mergecase> cases = {
        {"one class, letters patched in after a text before", {{"xn--a", "-b6a"}}, 4, 200},
        {"classes one after another", {{"shopb", ""}, {"shopa", ""}, {"shopz", ""}}, 3, 1000},
        {"classes interleaved word by word",
         {{"xn--", "c-9ja"}, {"xn--", "-4ba"}, {"xn--", "b-z2b"}, {"xn--", "-x3a"}},
         3,
         300},
        {"texts before that are prefixes of others",
         {{"xn--ab", "-q"}, {"xn--a", "-r"}, {"xn--", "z"}, {"xn--abz", ""}, {"", "x"}},
         3,
         64},
        {"bytes past ASCII compare unsigned", {{"a\xc3\xa9", "1"}, {"a", "\x7f"}}, 2, 40},
        {"no free letters", {{"xn--b-x", ""}, {"xn--a", "-y"}, {"ab--c", ""}}, 0, 10},
        {"a budget past every block", {{"q", "-1"}, {"q", "-0"}}, 3, std::size_t{1} << 30},
    };
    for (const mergecase& c : cases) {
        std::string merged;
        mergeforms(c.classes, c.freeletters, c.blockbudget, [&](std::string_view block) {
            ASSERT_FALSE(block.empty());
            ASSERT_EQ(block.back(), '\n') << c.what;
            merged += block;
        });
        EXPECT_EQ(firstdifference(merged, sortedbysort(everyform(c.classes, c.freeletters))), "")
            << c.what;
        const formsize size = sizeofforms(c.classes, c.freeletters);
        EXPECT_EQ(size.bytes, std::to_string(merged.size())) << c.what;
        EXPECT_EQ(size.forms, std::to_string(std::ranges::count(merged, '\n'))) << c.what;
    }
}

TEST(MergedForms, KeepBlocksWithinTheirBudget) {
    std::size_t largest = 0;
    mergeforms({{"xn--", "-a"}, {"xn--", "b-c"}}, 5, 4096,
               [&](std::string_view block) { largest = std::max(largest, block.size()); });
    EXPECT_GT(largest, 4096U / 26);
    EXPECT_LE(largest, 4096U);
}

// Lines of every length up to a few bytes, with line-ending, high and low bytes beside each
// other, and with repeats.
std::string randomlines(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    const std::string bytes = std::string("ab-z09\x01\x7f\x80\xc3\xff ", 12);
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = random() % 7;
        for (std::size_t b = 0; b < length; ++b) {
            lines += bytes[random() % bytes.size()];
        }
        lines += '\n';
    }
    return lines;
}

std::string sortedhere(const std::string& lines, std::size_t runbytes) {
    spilledsort sort = startsort(runbytes);
    for (std::size_t start = 0; start < lines.size();) {
        const std::size_t end = lines.find('\n', start);
        addline(sort, std::string_view(lines).substr(start, end - start));
        start = end + 1;
    }
    std::string out;
    sortedlines(sort, [&](std::string_view block) {
        ASSERT_EQ(block.back(), '\n');
        out += block;
    });
    EXPECT_TRUE(sort.spilled.empty());  // every temporary file closed
    return out;
}

TEST(SpilledSort, GivesWhatSortGivesFromOneRunToRunsMergedTwice) {
    // One run in memory; a few spilled; more than mergedruns, merged into longer runs first
    // (3,000 lines in runs of 256 bytes are some 300 runs: merged twice).
    for (const std::size_t count : {0, 1, 50, 3000}) {
        for (const std::size_t runbytes :
             {std::size_t{1} << 20, std::size_t{2048}, std::size_t{256}}) {
            const std::string lines = randomlines(count, static_cast<unsigned>(count + runbytes));
            EXPECT_EQ(firstdifference(sortedhere(lines, runbytes), sortedbysort(lines)), "")
                << count << " lines in runs of " << runbytes << " bytes";
        }
    }
}

TEST(SpilledSort, SpillsToUnnamedFilesWhereTmpdirSays) {
    const std::string folder = ::testing::TempDir() + "spilled.XXXXXX";
    std::string made = folder;
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    ASSERT_EQ(::setenv("TMPDIR", made.c_str(), 1), 0);
    const std::string lines = randomlines(5000, 7);
    spilledsort sort = startsort(512);
    for (std::size_t start = 0; start < lines.size();) {
        const std::size_t end = lines.find('\n', start);
        addline(sort, std::string_view(lines).substr(start, end - start));
        start = end + 1;
    }
    EXPECT_GT(sort.spilled.size(), mergedruns);
    // Nothing of them is seen in the folder, though they are open; a folder where no file can
    // be made for the longer runs is a failure of its own.
    EXPECT_TRUE(std::filesystem::is_empty(made));
    EXPECT_EQ(::rmdir(made.c_str()), 0);
    EXPECT_THROW(sortedlines(sort, [](std::string_view) {}), spillfailed);
    ASSERT_EQ(::unsetenv("TMPDIR"), 0);
}

std::string judgedalone(std::string_view keyword, std::size_t letters, bool keywordfirst,
                        bool inorder) {
    std::string out;
    (void)judgeforms(
        keyword, letters, keywordfirst, inorder, [&](std::string_view block) { out += block; },
        [] {});
    return out;
}

TEST(JudgedForms, AgreeWithTheClassesStreamsAndTheDecodersWalk) {
    // The classes' streams against every name judged alone and sorted in spilled runs.
    struct listing {
        const char* keyword;
        std::size_t letters;
        bool keywordfirst;
    };
    for (const listing& l : {listing{"\u0301", 3, false}, listing{"l\u00b7", 3, true},
                             listing{"\u0327x", 2, false}, listing{"B\u00fccher", 2, false}}) {
        const formsplan plan = planforms(l.keyword, l.letters, l.keywordfirst,
                                         judgenames(l.keyword, l.letters, l.keywordfirst));
        ASSERT_EQ(plan.how, formsplan::merged) << l.keyword;
        std::string merged;
        mergeforms(plan.classes, plan.freeletters, 4096,
                   [&](std::string_view block) { merged += block; });
        EXPECT_EQ(firstdifference(merged, judgedalone(l.keyword, l.letters, l.keywordfirst, false)),
                  "")
            << l.keyword;
    }
    // After an xn-- keyword, the walk that passes over what the decoder refuses against every
    // name judged.
    for (const char* keyword : {"xn--", "XN--", "xn--hxt814e", "xn--ab-", "xn--9"}) {
        for (const std::size_t letters : {1, 2, 3}) {
            EXPECT_EQ(firstdifference(judgedalone(keyword, letters, true, true),
                                      judgedalone(keyword, letters, true, false)),
                      "")
                << keyword << " " << letters;
        }
    }
}

TEST(AsciiCount, ExactUpToExactlettersThenAPowerOf26) {
    struct countcase {
        namecount count;
        std::size_t letters;
        const char* shown;
    };
    const std::vector<countcase> cases = {
        {{25, 1}, 2, "650"},
        {{1, 0}, 0, "1"},
        {{26, 201}, 202, "26^202"},             // 26 classes of 26^201 names each
        {{25, 201}, 202, "25×26^201"},          // all but one class
        {{650, 300}, 302, "25×26^301"},         // the 26s of the classes folded into the power
        {{2027, 300}, 302, "2,027×26^300"},     // no 26 to fold
        {{1, 1100000}, 1100000, "26^1100000"},  // past what is worked through
    };
    for (const countcase& c : cases) {
        EXPECT_EQ(asciicount(c.count, c.letters), c.shown) << c.shown;
    }
    EXPECT_EQ(asciicount({1, exactletters}, exactletters), groupthousands(powerof26(exactletters)));
}

TEST(FormClass, ReadsTheFixedTextsOffTheFirstForm) {
    struct formcase {
        const char* name;
        std::size_t freeletters;
        bool keywordfirst;
        const char* before;
        const char* after;
    };
    const std::vector<formcase> cases = {
        {"商店baaa", 3, true, "xn--b", "-ku2gn70c"},   // the letters last among the ASCII ones
        {"aaab商店", 3, false, "xn--", "b-ou2gn70c"},  // and first at the tail
        {"aaaa\u0301", 3, false, "xn--", "-gla"},      // a mark that joins the letter beside it
        {"Shopaaa", 3, true, "shop", ""},              // mapped, ASCII: the name as mapped
        {"aaashop", 3, false, "", "shop"},
        {"ab-c", 0, false, "", "ab-c"},  // a class of one name
    };
    for (const formcase& c : cases) {
        const labelverdict v = judgelabel(c.name);
        ASSERT_TRUE(v.valid()) << c.name;
        const std::optional<formclass> forms = formclassof(v, c.freeletters, c.keywordfirst);
        ASSERT_TRUE(forms) << c.name;
        EXPECT_EQ(forms->before + std::string(c.freeletters, 'a') + forms->after, v.ascii);
        EXPECT_EQ(forms->before, c.before) << c.name;
        EXPECT_EQ(forms->after, c.after) << c.name;
    }
    // A form whose letters do not stand where they must gives no class: the names are judged
    // alone instead.
    labelverdict odd = judgelabel("shopaaa");
    odd.ascii = "shopbaa";
    EXPECT_FALSE(formclassof(odd, 3, true));
}

}  // namespace
}  // namespace kestrune
