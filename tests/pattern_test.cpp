#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "domainword.h"

namespace kestrune {
namespace {

// Numbers as the dialogue reads them: no leading zeros, and zero neither signed nor with digits.
wholenumber number(const std::string& text) {
    const bool minus = text.front() == '-';
    std::string digits = text.substr(minus ? 1 : 0);
    digits.erase(0, digits.find_first_not_of('0'));
    return wholenumber{minus && !digits.empty(), digits};
}

// The pattern in short: a letter slot as '*', a keyword slot as its character.
std::vector<std::string> shape(const slotpattern& li) {
    const slot baseword = [] {
        slot letters;
        for (char c = 'a'; c <= 'z'; ++c) {
            letters.emplace_back(1, c);
        }
        return letters;
    }();
    std::vector<std::string> marks;
    for (std::size_t p = 0; p < li.size(); ++p) {
        const slot& s = li[p];
        if (s == baseword) {
            marks.emplace_back("*");
        } else {
            EXPECT_EQ(s.size(), 1U);
            marks.push_back(s.front());
        }
    }
    return marks;
}

struct shapecase {
    std::string key;
    std::string nums;
    std::string flag;
    std::vector<std::string> slots;
};

TEST(GetDomainWord, BuildsEveryShape) {
    const std::vector<shapecase> cases = {
        {"shop", "2", "0", {"s", "h", "o", "p", "*", "*"}},
        {"shop", "2", "1", {"*", "*", "s", "h", "o", "p"}},
        {"shop", "0", "0", {"s", "h", "o", "p"}},
        {"shop", "-3", "1", {"s", "h", "o", "p"}},
        {"shop", "2", "2", {"s", "h", "o", "p"}},
        {"shop", "2", "-1", {"s", "h", "o", "p"}},
        {"shop", "2", "-0", {"s", "h", "o", "p", "*", "*"}},
        {"shop", "2", "10000000000000000000000000000000000000001", {"s", "h", "o", "p"}},
        {"shop", "2", "18446744073709551617", {"s", "h", "o", "p"}},   // 2^64 + 1
        {"shop", "2", "-18446744073709551615", {"s", "h", "o", "p"}},  // -(2^64 - 1)
        {"shop", "-100000000000000000000000000000000000000", "0", {"s", "h", "o", "p"}},
        {"shop", "1000000000000", "2", {"s", "h", "o", "p"}},  // the count is never looked at
        {"", "2", "0", {"*", "*"}},
        {"", "2", "1", {"*", "*"}},
        {"", "0", "0", {}},
        {"", "5", "7", {}},
        {"\u4e2d\u6587", "1", "1", {"*", "\u4e2d", "\u6587"}},
        {"a b.\"", "0", "0", {"a", " ", "b", ".", "\""}},
        {"x\xff\xe4\xb8", "1", "0", {"x", "\xff", "\xe4\xb8", "*"}},
    };
    for (const shapecase& c : cases) {
        EXPECT_EQ(shape(getdomainword(c.key, number(c.nums), number(c.flag))), c.slots)
            << c.key << " " << c.nums << " " << c.flag;
    }
}

TEST(GetDomainWord, KeepsNulBytesOfTheKeyword) {
    const std::string key("a\0b", 3);
    EXPECT_EQ(shape(getdomainword(key, number("0"), number("0"))),
              (std::vector<std::string>{"a", std::string(1, '\0'), "b"}));
}

// However many letters there are, the pattern holds the alphabet once and one slot for
// each keyword character; each letter is only a reference to the alphabet.
TEST(GetDomainWord, HoldsTheAlphabetOnce) {
    for (const char* flag : {"0", "1"}) {
        const slotpattern li = getdomainword("\u4e2d\u6587", number("100000"), number(flag));
        EXPECT_EQ(li.size(), 100002U);
        EXPECT_EQ(li.slots.size(), 3U);
        const std::size_t letter = li.positions[flag[0] == '0' ? 2 : 0];
        EXPECT_EQ(std::count(li.positions.begin(), li.positions.end(), letter), 100000);
    }
}

TEST(GetDomainWord, RefusesCountsThatCanNeverFitBeforeAllocating) {
    // With the address space held to 512 MiB an attempt to allocate such a pattern would
    // fail only after a long while, or not at all: the count itself must be refused.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
#ifndef KESTRUNE_SANITIZED
    rlimit tight = saved;
    tight.rlim_cur = std::size_t{512} << 20;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
#endif
    std::vector<const char*> counts = {"1000000000000", "18446744073709551616",
                                       "18446744073709551615",
                                       "10000000000000000000000000000000000000000",
                                       "10000000000"};  // 10^10 letters: hundreds of GB
#ifndef KESTRUNE_SANITIZED
    counts.push_back("100000000");  // 10^8 letters would fit in memory, but not in 512 MiB
#endif
    for (const char* count : counts) {
        for (const char* flag : {"0", "1"}) {
            EXPECT_THROW(getdomainword("shop", number(count), number(flag)), std::bad_alloc)
                << count;
        }
    }
    EXPECT_EQ(getdomainword("shop", number("1000"), number("0")).size(), 1004U);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
}

// The refusal stands exactly where the pattern and its listing stop fitting, not a letter
// later: with no keyword every letter costs letterbytes, and a keyword costs more besides.
TEST(LetterCount, RefusesExactlyTheCountsThatDoNotFit) {
    struct fitcase {
        std::size_t keycharacters;
        std::uint64_t room;
        const char* count;
        bool fits;
    };
    const std::uint64_t thousand = 1000 * letterbytes;
    const std::vector<fitcase> cases = {
        {0, thousand, "1000", true},
        {0, thousand, "1001", false},
        {0, thousand - 1, "999", true},
        {0, thousand - 1, "1000", false},
        {4, thousand, "1000", false},
        {4, thousand, "980", true},
        {4, 10, "1", false},  // not even the keyword fits
        {0, 0, "0", true},    // no letters cost nothing
        {0, thousand, "-5000", true},
    };
    for (const fitcase& c : cases) {
        if (c.fits) {
            EXPECT_NO_THROW(lettercount(number(c.count), c.keycharacters, c.room)) << c.count;
        } else {
            EXPECT_THROW(lettercount(number(c.count), c.keycharacters, c.room), std::bad_alloc)
                << c.count << " letters, keyword of " << c.keycharacters;
        }
    }
    EXPECT_EQ(lettercount(number("1000"), 0, thousand), 1000U);
    EXPECT_EQ(lettercount(number("-5000"), 0, thousand), 0U);
}

}  // namespace
}  // namespace kestrune
