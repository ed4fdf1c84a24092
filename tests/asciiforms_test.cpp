// kestrune-ascii's forms: the classes' streams merged, and the spilled sort, both against
// LC_ALL=C sort over the same lines; the fixed texts of a class read off its first form.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <locale>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "asciisaid.h"
#include "forms.h"
#include "labelrules.h"
#include "mergedforms.h"
#include "said.h"
#include "spilledsort.h"

namespace kestrune {
namespace {

// What LC_ALL=C sort makes of the lines, each ending with a line feed; or another command.
std::string sortedbysort(const std::string& lines, const std::string& sort = "LC_ALL=C sort") {
    std::string path = ::testing::TempDir() + "asciiforms.XXXXXX";
    const int fd = ::mkstemp(path.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(fd);
    const std::string command = sort + " " + path;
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

// How many descriptors the process has open.
std::size_t openfiles() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// The stages of a spilled sort, told from its state where it looks at the flags: a run being
// spilled still holds its lines; while runs are merged into a longer one, that one stands
// beyond the runs merged at once; the rest is the last merge, into take.
enum class sortstage : std::uint8_t { spilling, mergingruns, lastmerge };

sortstage stageof(const spilledsort& s) {
    if (!s.run.empty()) {
        return sortstage::spilling;
    }
    return s.spilled.size() > mergedruns ? sortstage::mergingruns : sortstage::lastmerge;
}

// What a look at the flags throws in the stage a test interrupts, as a signal's look does.
struct stoppedin {
    sortstage stage;
};

TEST(SpilledSort, EveryStageLooksAtTheFlagsAndEndsWithItsFilesClosed) {
    // Runs of some 9,000 lines, twice as many runs as are merged at once: merged into longer
    // runs twice, then into take. A look that throws in each stage in turn ends the sort there
    // with every temporary file closed, and what was taken is whole lines, the first of the
    // sorted ones.
    const std::string lines = randomlines(300000, 5);
    const std::string sorted = sortedbysort(lines);
    for (const sortstage stage :
         {sortstage::spilling, sortstage::mergingruns, sortstage::lastmerge}) {
        const std::size_t before = openfiles();
        spilledsort sort = startsort(std::size_t{256} << 10);
        sort.between = [&sort, stage] {
            if (stageof(sort) == stage) {
                throw stoppedin{stage};
            }
        };
        std::string out;
        std::optional<sortstage> stopped;
        std::size_t leftopen = 0;
        try {
            for (std::size_t start = 0; start < lines.size();) {
                const std::size_t end = lines.find('\n', start);
                addline(sort, std::string_view(lines).substr(start, end - start));
                start = end + 1;
            }
            sortedlines(sort, [&](std::string_view block) { out += block; });
        } catch (const stoppedin& e) {
            stopped = e.stage;
            leftopen = openfiles() - before;
            closesort(sort);  // the caller's, for a sort given up while lines are added
        }
        const std::array<const char*, 3> names = {"spilling a run", "merging runs into longer",
                                                  "the last merge"};
        const char* shown = names.at(static_cast<std::size_t>(stage));
        ASSERT_EQ(stopped, stage) << shown << " never looked at the flags";
        if (stage != sortstage::spilling) {
            EXPECT_EQ(leftopen, 0U) << shown << ": sortedlines left files open";
        }
        EXPECT_EQ(openfiles(), before) << shown;
        EXPECT_TRUE(out.empty() || out.back() == '\n') << shown;
        EXPECT_TRUE(sorted.starts_with(out)) << shown;
    }
}

// Lines of letters in both cases, hyphens, dots and digits: a locale's collation passes over
// the hyphens and dots at first and puts small letters before capitals, where byte order
// does neither.
std::string collatedlines(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    const std::string_view bytes = "aAbB-.z9xn";
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = 1 + random() % 8;
        for (std::size_t b = 0; b < length; ++b) {
            lines += bytes[random() % bytes.size()];
        }
        lines += '\n';
    }
    return lines;
}

TEST(ByteOrder, HoldsUnderALocaleThatCollatesOtherwise) {
    // en_US.UTF-8, made with localedef in a folder of the test's own and put in force as a
    // program that took the environment's locale would have it: the C library's, C++'s global
    // locale, and LC_ALL for std::locale("").
    std::string folder = ::testing::TempDir() + "locales.XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string make = "localedef -i en_US -f UTF-8 " + folder + "/en_US.UTF-8 2>/dev/null";
    const int made = std::system(make.c_str());
    ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) <= 1) << "localedef failed";  // 1: warnings
    ASSERT_EQ(::setenv("LOCPATH", folder.c_str(), 1), 0);
    ASSERT_EQ(::setenv("LC_ALL", "en_US.UTF-8", 1), 0);
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
#ifndef KESTRUNE_SANITIZED
    // (glibc's newlocale keeps the list of folders it made of LOCPATH, which LeakSanitizer
    // reports: under the sanitizers C++'s global locale stays as it is.)
    std::locale::global(std::locale(""));
#endif
    // The locale collates otherwise, or the test proves nothing.
    EXPECT_GT(std::strcoll("xn--aa-dsa", "xn--aab-q"), 0);
    EXPECT_LT(std::strcmp("xn--aa-dsa", "xn--aab-q"), 0);

    // The spilled sort in one run, spilled, and merged twice; LC_ALL=C sort gives the order.
    const std::string lines = collatedlines(3000, 3);
    const std::string expected = sortedbysort(lines);
    EXPECT_NE(expected, sortedbysort(lines, "sort"));  // the locale's sort(1) does collate
    for (const std::size_t runbytes : {std::size_t{1} << 20, std::size_t{2048}, std::size_t{256}}) {
        EXPECT_EQ(firstdifference(sortedhere(lines, runbytes), expected), "")
            << "runs of " << runbytes << " bytes";
    }
    // The classes' streams, merged by their texts before and after the letters.
    const std::vector<formclass> classes = {
        {"xn--", "-dsa"}, {"xn--", "b-q"}, {"xn--a", ""}, {"XN--", "-q"}, {"x.n", "A"}};
    std::string merged;
    mergeforms(classes, 2, 300, [&](std::string_view block) { merged += block; });
    EXPECT_EQ(firstdifference(merged, sortedbysort(everyform(classes, 2))), "");
    // Names judged alone and sorted.
    std::string judged;
    (void)judgeforms(
        "\u0301", 2, false, false, [&](std::string_view block) { judged += block; },
        [](std::uint64_t) {});
    EXPECT_NE(judged, sortedbysort(judged, "sort"));
    EXPECT_EQ(firstdifference(judged, sortedbysort(judged)), "");

    std::locale::global(std::locale::classic());
    (void)std::setlocale(LC_ALL, "C");
    ASSERT_EQ(::unsetenv("LC_ALL"), 0);
    ASSERT_EQ(::unsetenv("LOCPATH"), 0);
    std::filesystem::remove_all(folder);
}

std::string judgedalone(std::string_view keyword, std::size_t letters, bool keywordfirst,
                        bool inorder) {
    std::string out;
    (void)judgeforms(
        keyword, letters, keywordfirst, inorder, [&](std::string_view block) { out += block; },
        [](std::uint64_t) {});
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

TEST(JudgedForms, TellHowFarTheListingHasGot) {
    // The names passed, judged or passed over, as the calls between them tell: never back,
    // never past the listing, and called between every so many names judged, in the
    // listing's order and sorted.
    for (const bool inorder : {true, false}) {
        std::vector<std::uint64_t> passed;
        const std::uint64_t labels = judgeforms(
            "xn--", 4, true, inorder, [](std::string_view) {},
            [&](std::uint64_t names) { passed.push_back(names); });
        ASSERT_FALSE(passed.empty()) << inorder;
        EXPECT_TRUE(std::ranges::is_sorted(passed)) << inorder;
        EXPECT_LE(passed.back(), 26U * 26 * 26 * 26) << inorder;
        EXPECT_GE(passed.back(), 26U * 26 * 26 * 25) << inorder;
        EXPECT_GE(passed.size(), labels / 128) << inorder;
    }
}

TEST(AsciiProgress, TellsTheNamesPassedTheShareAndTheTimeLeft) {
    // The size of forms judged one by one after an xn-- keyword: the names known, the bytes not.
    const listingsize size{"11881376", ""};
    struct linecase {
        std::uint64_t passed;
        double rate;
        std::size_t width;
        const char* line;
    };
    const std::vector<linecase> cases = {
        {2796819, 932221.4, 100, " 23%  2,796,819 / 11,881,376 个名称  每秒 932,221 个  剩余 0:10"},
        {0, 0, 100, "  0%  0 / 11,881,376 个名称  每秒 0 个"},
        {11881375, 1e6, 100, " 99%  11,881,375 / 11,881,376 个名称  每秒 1,000,000 个  剩余 0:00"},
        {11881376, 1e6, 100, "100%  11,881,376 / 11,881,376 个名称  每秒 1,000,000 个  剩余 0:00"},
        {2796819, 932221.4, 40, " 23%  2,796,819 / 11,881,376 个名称"},
        {2796819, 932221.4, 10, " 23%"},
    };
    for (const linecase& c : cases) {
        EXPECT_EQ(namesprogressline(size, c.passed, c.rate, c.width), c.line);
    }
    // The size line: the names as kestrune gives them, and each name's bytes, while they fit.
    listingfacts facts;
    facts.shape = {4, 5, true};
    facts.outputsize = size;
    EXPECT_EQ(sizefields(facts, size, 80), (fields{"共 11,881,376 个名称，", "每个 9 字节"}));
    EXPECT_EQ(sizefields(facts, size, 10), (fields{"共 26^5 个名称，", "每个 9 字节"}));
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
