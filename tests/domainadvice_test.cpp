// What DNS makes of a listing's names. The xn-- forms were worked out apart from ICU, by
// Python's own Punycode codec ("商店aaa".encode("punycode")), and "bücher" is the published
// example of RFC 3492's users. The counts are checked against every name of the listing,
// judged one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domainadvice.h"
#include "labelcount.h"
#include "labelrules.h"
#include "punycode.h"
#include "shape.h"

namespace kestrune {
namespace {

struct advicecase {
    std::string keyword;
    std::size_t letters;
    bool keywordfirst;
    std::string said;
};

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t t = 0; t < times; ++t) {
        out += text;
    }
    return out;
}

const std::string never = "这些名称都不能作为域名：";
const std::string uts46only = "；只按 UTS #46 而不按 IDNA 2008 的话，ASCII 形式是 ";

TEST(DomainAdvice, SaysWhatDnsMakesOfTheNames) {
    const std::vector<advicecase> cases = {
        {"shop", 3, true, ""},
        {"", 3, true, ""},
        {"", 0, true, ""},
        {std::string(60, 'k'), 3, true, ""},  // 63 bytes: the longest label
        {std::string(61, 'k'), 3, true, never + "ASCII 形式长 64 字节，超过 63 字节"},
        {"商店", 3, true,
         "ASCII 形式：xn--aaa-i44ez93b（第一个）…xn--zzz-i44ez93b（最后一个），各 16 字节"},
        {"商店", 3, false,
         "ASCII 形式：xn--aaa-l44ez93b（第一个）…xn--zzz-l44ez93b（最后一个），各 16 字节"},
        {"bücher", 0, true,
         "ASCII 形式：xn--bcher-kva（第一个）…xn--bcher-kva（最后一个），各 13 字节"},
        // Capitals of every script, and the other mappings: the mapped name is registered.
        {"A", 1, true,
         "ASCII 形式：aa（第一个）…az（最后一个），各 2 字节；"
         "大写字母在 DNS 中按小写处理，注册的是映射后的 \"aa\"（第一个）"},
        {"Ä", 2, false,
         "ASCII 形式：xn--aa-wia（第一个）…xn--zz-wia（最后一个），各 10 字节；"
         "大写字母在 DNS 中按小写处理，注册的是映射后的 \"aaä\"（第一个）"},
        {"ΣΑ", 1, true,
         "ASCII 形式：xn--a-ylb7c（第一个）…xn--z-ylb7c（最后一个），各 11 字节；"
         "大写字母在 DNS 中按小写处理，注册的是映射后的 \"σαa\"（第一个）"},
        {"ẞ", 1, true,
         "ASCII 形式：ssa（第一个）…ssz（最后一个），各 3 字节；"
         "大写字母在 DNS 中按小写处理，注册的是映射后的 \"ssa\"（第一个）"},
        {"ǅ", 1, true,
         "ASCII 形式：xn--da-2va（第一个）…xn--dz-2va（最后一个），各 10 字节；"
         "大写字母在 DNS 中按小写处理，注册的是映射后的 \"dža\"（第一个）"},
        {"ｓｈｏｐ", 1, true,
         "ASCII 形式：shopa（第一个）…shopz（最后一个），各 5 字节；"
         "DNS 先映射名称，注册的是映射后的 \"shopa\"（第一个）"},
        {"ß", 1, true,  // stays itself under nontransitional processing
         "ASCII 形式：xn--a-pfa（第一个）…xn--z-pfa（最后一个），各 9 字节"},
        // A combining mark joins the last letter where a composed character exists.
        {"\u0301", 1, false,
         "ASCII 形式：xn--1ca（第一个）…xn--fha（最后一个），7 到 9 字节；"
         "DNS 先映射名称，注册的是映射后的 \"á\"（第一个）"},
        // Every reason, one row each, in the order they are told.
        {"shop.com", 3, true, never + "含有点号，点号把名称分成几个标签，不能作为一个标签"},
        {"xn--hxt814e.com", 1, true, never + "含有点号，点号把名称分成几个标签，不能作为一个标签"},
        {"my shop", 3, true, never + "含有主机名不允许的字符 \" \""},
        {"\x1bshop", 3, true, never + "含有主机名不允许的字符 \"\\x1b\""},
        {"\u00ad", 0, true, never + "映射后什么也不剩"},
        {"-shop", 3, true, never + "以连字符 \"-\" 开头"},
        {"shop-", 3, false, never + "以连字符 \"-\" 结尾"},
        {"ab--", 3, true, never + "第三、四个字符是 \"--\"，这留给 \"xn--\" 形式"},
        {repeated("商", 1000), 0, true, never + "ASCII 形式长 1,006 字节，超过 63 字节"},
        {repeated("ü", 2000), 0, true, never + "ASCII 形式至少长 2,004 字节，超过 63 字节"},
        {repeated("ü", 1500), 2, false, never + "ASCII 形式至少长 1,506 字节，超过 63 字节"},
        {"--" + repeated("ü", 1500), 2, false, never + "ASCII 形式至少长 1,508 字节，超过 63 字节"},
        {"xn--", 2, true,
         never +
             "都以 \"xn--\" 开头，却都不是有效的 A 标签；第一个 \"xn--aa\" 解码后含有不允许的字符 "
             "\"\\u0080\""},
        {"xn---abc", 1, true,
         never + "都以 \"xn--\" 开头，却都不是有效的 A 标签；第一个 \"xn---abca\" 不能按 Punycode "
                 "解码"},
        {"xn--abc-", 0, true,
         never + "都以 \"xn--\" 开头，却都不是有效的 A 标签；第一个 \"xn--abc-\" 解码后只有 ASCII "
                 "字符"},
        {"xn--a-xbb", 0, true,  // "a" and U+0301: not in its normal form
         never + "都以 \"xn--\" 开头，却都不是有效的 A 标签；第一个 \"xn--a-xbb\" "
                 "解码后不是规范化形式（NFC）"},
        {"xn--a-ecp", 0, true,  // "a" and U+2488, which maps to "1."
         never + "都以 \"xn--\" 开头，却都不是有效的 A 标签；第一个 \"xn--a-ecp\" "
                 "解码后含有不允许的字符 "
                 "\"⒈\""},
        {"\u0301a", 1, true, never + "以组合符号开头"},
        {"😀", 0, true,
         never + "含有 IDNA 2008 不允许的字符 \"😀\"" + uts46only +
             "xn--e28h（第一个），少数注册局接受"},
        {"a\u2800b", 1, false,
         never + "含有 IDNA 2008 不允许的字符 \"\\u2800\"" + uts46only +
             "xn--aab-z96a（第一个），少数注册局接受"},
        {"a\u200db", 1, false,
         never + "零宽连接符 \"\\u200d\" 前后不是它要求的字符（CONTEXTJ 规则）"},
        {"\u0915\u094d\u200da\u200cb", 0, false,
         never + "零宽非连接符 \"\\u200c\" 前后不是它要求的字符（CONTEXTJ 规则）"},
        // The character that breaks its rule, not the first the rules govern.
        {"l\u00b7l\u30fb", 1, true,
         never + "字符 \"・\" 前后不是它要求的字符（CONTEXTO 规则）" + uts46only +
             "xn--lla-lga5982d（第一个），少数注册局接受"},
        // Bytes that are no UTF-8 as the reports show them; code points not yet assigned.
        {"\xff", 2, true, never + "含有主机名不允许的字符 \"\\xff\""},
        {"ab\xe4\xb8", 0, true, never + "含有主机名不允许的字符 \"\\xe4\\xb8\""},
        {"\u0378", 0, true, never + "含有 Unicode 尚未分配的码位 \"\\u0378\""},
        {"\U000e0080", 1, false, never + "含有 Unicode 尚未分配的码位 \"\\U000e0080\""},
        {"xn--zva", 0, true,
         never + "都以 \"xn--\" 开头，却都不是有效的 A 标签；第一个 \"xn--zva\" "
                 "解码后含有 Unicode 尚未分配的码位 \"\\u0378\""},
        {"ab\u30fb", 1, false,
         never + "字符 \"・\" 前后不是它要求的字符（CONTEXTO 规则）" + uts46only +
             "xn--aab-rs4b（第一个），少数注册局接受"},
        {"\u0375a", 1, false,
         never + "字符 \"͵\" 前后不是它要求的字符（CONTEXTO 规则）" + uts46only +
             "xn--aa-63b（第一个），少数注册局接受"},
        {"\u05e9\u05dc\u05d5\u05dd", 3, true,
         never + "从右到左的标签里有它不能有的字符，如 \"a\"，不合 bidi 规则"},
        {"\u0663", 0, true,
         never + "以 \"\u0663\" 开头，bidi 规则要求标签以从左到右或从右到左的字母开头"},
        {"shop", longestcheckedname, true, never + "每个长 1,048,580 字节，远超 63 字节"},
        // The reason of an A-label's decoded label, with the character it is about.
        {"xn--ab-0ea", 0, true,
         never + "都以 \"xn--\" 开头，却都不是有效的 A 标签；第一个 \"xn--ab-0ea\" 解码后字符 "
                 "\"·\" 前后不是它要求的字符（CONTEXTO 规则）"},
        {"xn--a-gjc", 0, true,
         never + "都以 \"xn--\" 开头，却都不是有效的 A 标签；第一个 \"xn--a-gjc\" "
                 "解码后从左到右的标签里有从右到左的字符 \"ש\"，不合 bidi 规则"},
        // "x" before it spells "xn--", and that name is too long but keeps its hyphens: too
        // long is what every name is.
        {"n--" + std::string(1000, 'a'), 1, false, never + "ASCII 形式长 1,004 字节，超过 63 字节"},
        // UTS #46 alone would take "á--·", whose hyphens are second and third, but not "b́--·":
        // no note, since it would not take them all.
        {"\u0301--\u00b7", 1, false, never + "字符 \"·\" 前后不是它要求的字符（CONTEXTO 规则）"},
        // Some names are labels, some not.
        {"--hxt814e", 2, false,
         "作为域名，1 个可以，675 个不能；第一个可以的是 \"xn--hxt814e\"（解码为 \"网店\"），"
         "第一个不能的是 \"aa--hxt814e\"：第三、四个字符是 \"--\"，这留给 \"xn--\" 形式"},
        {"xn--", 3, true,
         "作为域名，11,962 个可以，5,614 个不能；第一个可以的是 \"xn--bbb\"（解码为 \"խ\"），"
         "第一个不能的是 \"xn--aaa\"：以 \"xn--\" 开头，却不是有效的 A "
         "标签：解码后含有不允许的字符 "
         "\"\\u0080\""},
        {"l\u00b7", 2, true,
         "作为域名，26 个可以，650 个不能；第一个可以的是 \"l·la\"（ASCII 形式 xn--lla-lga），"
         "第一个不能的是 \"l·aa\"：字符 \"·\" 前后不是它要求的字符（CONTEXTO 规则）"},
        {"xn--", 12, true,
         "这些名称以 \"xn--\" 开头，字母都是 Punycode 的一部分，没有算出多少个能作为域名；"
         "第一个可以的是 \"xn--bbbaaaaaaaaa\"（解码为 \"խխխխխխխխխխ\"），第一个不能的是 "
         "\"xn--aaaaaaaaaaaa\"：以 \"xn--\" 开头，却不是有效的 A 标签：解码后含有不允许的字符 "
         "\"\\u0080\""},
    };
    for (const advicecase& c : cases) {
        EXPECT_EQ(laidout(domainadvice(judgenames(c.keyword, c.letters, c.keywordfirst)), 1000),
                  c.said)
            << c.keyword.substr(0, 40) << " with " << c.letters << " letters";
    }
}

// Each part of the bidi rule in its own words, with the character it is about. Rule 6 is only
// ever the first a label breaks in a domain name of several labels, so its verdict is made
// here.
TEST(DomainAdvice, SaysEachPartOfTheBidiRuleInItsOwnWords) {
    struct bidiwords {
        bidirule rule;
        UChar32 about;
        std::string said;
    };
    const std::vector<bidiwords> cases = {
        {bidirule::first, 0x0663, "以 \"٣\" 开头，bidi 规则要求标签以从左到右或从右到左的字母开头"},
        {bidirule::rtlcharacter, 'a', "从右到左的标签里有它不能有的字符，如 \"a\"，不合 bidi 规则"},
        {bidirule::rtlend, '-', "从右到左的标签以 \"-\" 结尾，不合 bidi 规则"},
        {bidirule::digits, 0x0661, "从右到左的标签里混用了两种数字（\"١\"），不合 bidi 规则"},
        {bidirule::ltrcharacter, 0x05e9, "从左到右的标签里有从右到左的字符 \"ש\"，不合 bidi 规则"},
        {bidirule::ltrend, '-', "从左到右的标签以 \"-\" 结尾，不合 bidi 规则"},
    };
    for (const bidiwords& c : cases) {
        namesjudgement judged;
        judged.what = namesjudgement::counted;
        judged.counts.valid = namecount{0, 0};
        judged.counts.invalid = namecount{1, 0};
        judged.counts.everyfault = faultbit(labelfault::bidi);
        judged.counts.firstinvalidverdict.faults = faultbit(labelfault::bidi);
        judged.counts.firstinvalidverdict.bidi = c.rule;
        judged.counts.firstinvalidverdict.about[static_cast<std::size_t>(labelfault::bidi)] =
            c.about;
        EXPECT_EQ(laidout(domainadvice(judged), 1000), never + c.said) << static_cast<int>(c.rule);
    }
}

// The counts and the first names are those of the listing judged name by name, for every
// letter count up to three: the windows of letters that can matter are wide enough, and no
// class of names is counted once too often or too seldom at their edges.
TEST(DomainAdvice, CountsAgreeWithEveryNameJudgedAlone) {
    struct countcase {
        std::string keyword;
        bool keywordfirst;
    };
    const std::vector<countcase> cases = {
        {"xn--", true},
        {"XN--shop-", true},
        {"xn--hxt814e", true},
        {"--hxt814e", false},
        {"n--hxt814e", false},
        {"-", false},
        {"--", false},
        {"l\u00b7", true},
        {"\u00b7l", false},
        {"\u0301", false},
        {"\u0323\u0301", false},
        {"a\u0308", true},
        {"\u200c", false},
        {"\u094d\u200d", false},
        {"\u05e9", true},
        {"ｘｎ－－", true},
        {"ab-", false},
        {std::string(59, 'k'), true},
        {"商店", false},
        {"\u30fb", false},
        {"\U00020000--", true},
        {"\U00020000-", false},
        {"xn--a-tk6i", true},
        {"xn--4db4e81f", true},
        {"xn--" + std::string(55, 'a') + "-", true},  // 60 bytes: 3 letters make 63
    };
    for (const countcase& c : cases) {
        for (std::size_t letters = 0; letters <= 3; ++letters) {
            std::uint64_t valid = 0;
            std::string firstvalid;
            std::string firstinvalid;
            const std::uint64_t all =
                letters == 0 ? 1 : std::stoull(sizeoflisting({0, letters, true}, 0).names);
            for (std::uint64_t number = 1; number <= all; ++number) {
                const std::string word = lettersofname(number, letters);
                const std::string name = c.keywordfirst ? c.keyword + word : word + c.keyword;
                const bool is = judgelabel(name).valid();
                valid += is ? 1 : 0;
                std::string& first = is ? firstvalid : firstinvalid;
                first = first.empty() ? name : first;
            }
            const labelcounts counts = countlabels(c.keyword, letters, c.keywordfirst);
            const std::string what = c.keyword + " with " + std::to_string(letters) + " letters";
            ASSERT_TRUE(counts.valid && counts.invalid) << what;
            EXPECT_EQ(exactvalue(*counts.valid), valid) << what;
            EXPECT_EQ(exactvalue(*counts.invalid), all - valid) << what;
            EXPECT_EQ(counts.firstvalid, firstvalid) << what;
            EXPECT_EQ(counts.firstinvalid, firstinvalid) << what;
        }
    }
}

}  // namespace
}  // namespace kestrune
