// What DNS makes of a listing's names. The xn-- forms were worked out apart from ICU, by
// Python's own Punycode codec ("商店aaa".encode("punycode")), and "bücher" is the published
// example of RFC 3492's users.
#include "domainname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

TEST(DomainAdvice, SaysWhatDnsMakesOfTheNames) {
    struct advicecase {
        std::string keyword;
        std::size_t letters;
        bool keywordfirst;
        std::string said;
    };
    const std::string never = "这些名称都不能作为域名：";
    const std::vector<advicecase> cases = {
        {"shop", 3, true, ""},
        {"", 3, true, ""},
        {"", 0, true, ""},
        {"shop", 0, true, ""},
        {"Shop", 3, true,
         "ASCII 形式：shopaaa（第一个）…shopzzz（最后一个），各 7 字节；"
         "大写字母在 DNS 中按小写处理"},
        {"商店", 3, true,
         "ASCII 形式：xn--aaa-i44ez93b（第一个）…xn--zzz-i44ez93b（最后一个），各 16 "
         "字节"},
        {"商店", 3, false,
         "ASCII 形式：xn--aaa-l44ez93b（第一个）…xn--zzz-l44ez93b（最后一个），各 16 "
         "字节"},
        {"bücher", 0, true,
         "ASCII 形式：xn--bcher-kva（第一个）…xn--bcher-kva（最后一个），各 13 字节"},
        {"my shop", 3, true, never + "含有主机名不允许的字符 \" \""},
        {"shop.com", 3, true, never + "含有点号，点号把域名分成几段，不能在一段之内"},
        {"_shop", 3, true, never + "含有主机名不允许的字符 \"_\""},
        {"\x1bshop", 3, true, never + "含有主机名不允许的字符 \"\\x1b\""},
        {"-shop", 3, true, never + "都以连字符 \"-\" 开头"},
        {"shop-", 3, false, never + "都以连字符 \"-\" 结尾"},
        {"ab--", 3, true, never + "第三、四个字符是 \"--\"，这留给 \"xn--\" 形式"},
        {std::string(60, 'k'), 3, true, ""},  // 63 bytes: the longest label
        {std::string(61, 'k'), 3, true, never + "ASCII 形式长 64 字节，超过 63 字节"},
        {"\u05e9\u05dc\u05d5\u05dd", 3, true,
         never + "从右到左的文字与其他文字混在一段里，不合 bidi 规则"},
        {"shop", longestcheckedname, true, never + "每个长 1,048,580 字节，远超 63 字节"},
    };
    for (const advicecase& c : cases) {
        EXPECT_EQ(laidout(domainadvice(c.keyword, c.letters, c.keywordfirst), 1000), c.said)
            << c.keyword << " with " << c.letters << " letters";
    }
}

}  // namespace
}  // namespace kestrune
