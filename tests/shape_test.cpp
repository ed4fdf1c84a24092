// The arithmetic of a listing's shape, worked out without listing it: the exact size, how
// many names a number of bytes holds whole, and the name at a running number.
#include "shape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune {
namespace {

wholenumber count(const std::string& digits) { return wholenumber{false, digits}; }
const wholenumber head{false, ""};
const wholenumber tail{false, "1"};
const wholenumber alone{false, "2"};

TEST(Shape, OfEachPattern) {
    struct shapecase {
        std::string keyword;
        std::string letters;
        wholenumber flag;
        std::size_t keywordbytes;
        std::size_t letterslots;
        bool keywordfirst;
    };
    const std::vector<shapecase> cases = {
        {"shop", "3", head, 4, 3, true},  {"shop", "3", tail, 4, 3, false},
        {"shop", "3", alone, 4, 0, true}, {"域名", "2", tail, 6, 2, false},
        {"", "2", tail, 0, 2, false},     {"", "", head, 0, 0, true},
    };
    for (const shapecase& c : cases) {
        const listingshape shape = shapeof(getdomainword(c.keyword, count(c.letters), c.flag));
        EXPECT_EQ(shape.keywordbytes, c.keywordbytes) << c.keyword << " " << c.letters;
        EXPECT_EQ(shape.letters, c.letterslots) << c.keyword << " " << c.letters;
        EXPECT_EQ(shape.keywordfirst, c.keywordfirst) << c.keyword << " " << c.letters;
    }
}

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
        const listingsize size =
            sizeoflisting(shapeof(getdomainword(c.keyword, count(c.letters), c.flag)), 0);
        EXPECT_EQ(size.names, c.names) << c.keyword << " " << c.letters;
        EXPECT_EQ(size.bytes, c.bytes) << c.keyword << " " << c.letters;
    }
    // What stands on the output before the names counts too.
    EXPECT_EQ(sizeoflisting(shapeof(getdomainword("", count(""), head)), 100).bytes, "100");
    // Up to 200 letters exactly, beyond that no figures at all.
    EXPECT_EQ(sizeoflisting(shapeof(getdomainword("", count("200"), head)), 0).names.size(), 283U);
    const listingsize beyond = sizeoflisting(shapeof(getdomainword("shop", count("201"), head)), 0);
    EXPECT_TRUE(beyond.names.empty() && beyond.bytes.empty());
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
        {999 * 7 + 1 + 6, 999, true},  // the thousandth name without its line feed
        {999 * 7 + 8, 1000, false},
        {2 * 7001 + 7, 2001, false},
    };
    for (const wholecase& c : cases) {
        const writtenpart written = wholenames(c.bytes, 6);
        EXPECT_EQ(written.names, c.names) << c.bytes;
        EXPECT_EQ(written.cut, c.cut) << c.bytes;
    }
}

TEST(LettersOfName, AreTheRunningNumberInBase26) {
    struct namecase {
        std::uint64_t number;
        std::size_t letters;
        std::string word;
    };
    const std::vector<namecase> cases = {
        {1, 3, "aaa"},
        {26, 3, "aaz"},
        {27, 3, "aba"},
        {999, 3, "bmk"},
        {1000, 3, "bml"},
        {17576, 3, "zzz"},
        {1, 0, ""},
        // As far as 64 bits count: fifteen letters, the slowest of them still "a".
        {UINT64_MAX, 15, "ahlhxczmxsyumqo"},
    };
    for (const namecase& c : cases) {
        EXPECT_EQ(lettersofname(c.number, c.letters), c.word) << c.number;
    }
}

}  // namespace
}  // namespace kestrune
