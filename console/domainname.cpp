// The names under the rules of DNS, through ICU's UTS #46 processing.
#include "domainname.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <string>

#include "characters.h"

namespace kestrune {
namespace {

// What UTS #46 made of one label.
struct labelform {
    std::string ascii;
    std::uint32_t errors = 0;
};

// One label to ASCII; a label ICU cannot take at all is disallowed.
// ICU's UTS #46 processing with the rules that registries apply, opened once: it is
// immutable once open, and opening it is the costly part.
const UIDNA* uts46() {
    static UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened =
            uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return U_FAILURE(status) != 0 ? nullptr : opened;
    }();
    return idna;
}

labelform toascii(std::string_view label) {
    const UIDNA* idna = uts46();
    labelform form;
    if (idna == nullptr) {
        form.errors = UIDNA_ERROR_DISALLOWED;
        return form;
    }
    UErrorCode status = U_ZERO_ERROR;
    form.ascii.resize(label.size() * 4 + 64);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length = uidna_labelToASCII_UTF8(
        idna, label.data(), static_cast<std::int32_t>(label.size()), form.ascii.data(),
        static_cast<std::int32_t>(form.ascii.size()), &info, &status);
    const bool done = U_SUCCESS(status) != 0;
    form.ascii.resize(done ? static_cast<std::size_t>(length) : 0);
    form.errors = done ? info.errors : std::uint32_t{UIDNA_ERROR_DISALLOWED};
    return form;
}

// The first character of the keyword that a host name cannot hold, shown as the reports
// show it; empty when it is none of them alone.
std::string firstdisallowed(std::string_view keyword) {
    while (!keyword.empty()) {
        const character c = firstcharacter(keyword);
        const std::string_view text = keyword.substr(0, c.length);
        // Between two letters, so that hyphens and marks are judged as characters only.
        std::string probe = "a";
        probe += text;
        probe += 'a';
        if ((toascii(probe).errors & UIDNA_ERROR_DISALLOWED) != 0) {
            return quoteanswer(text);
        }
        keyword.remove_prefix(c.length);
    }
    return {};
}

// ICU's error bits and what they mean for the names, in the order they are told.
struct plainreason {
    std::uint32_t errors;
    const char* said;
};
constexpr std::array<plainreason, 8> plainreasons = {{
    {UIDNA_ERROR_LABEL_HAS_DOT, "含有点号，点号把域名分成几段，不能在一段之内"},
    {UIDNA_ERROR_LEADING_HYPHEN, "都以连字符 \"-\" 开头"},
    {UIDNA_ERROR_TRAILING_HYPHEN, "都以连字符 \"-\" 结尾"},
    {UIDNA_ERROR_HYPHEN_3_4, "第三、四个字符是 \"--\"，这留给 \"xn--\" 形式"},
    {UIDNA_ERROR_BIDI, "从右到左的文字与其他文字混在一段里，不合 bidi 规则"},
    {UIDNA_ERROR_CONTEXTJ, "零宽连接符不在允许的位置（CONTEXTJ 规则）"},
    {UIDNA_ERROR_LEADING_COMBINING_MARK, "都以组合符号开头"},
    {UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL,
     "以 \"xn--\" 开头，却不是有效的 ASCII 形式"},
}};

constexpr std::size_t lengthcomes = 4;  // the length is told before the bidi rule

// Why no name can be a label: the first reason that holds for the first and the last name,
// and so for every name between them; empty when there is none.
std::string reason(std::string_view keyword, const labelform& first, const labelform& last) {
    const std::uint32_t all = first.errors & last.errors;
    if ((all & UIDNA_ERROR_DISALLOWED) != 0) {
        const std::string shown = firstdisallowed(keyword);
        return shown.empty() ? "含有主机名不允许的字符" : "含有主机名不允许的字符 " + shown;
    }
    // The shape of the label first (a dot, the hyphens), then its length, then its scripts.
    for (std::size_t r = 0; r < plainreasons.size(); ++r) {
        if (r == lengthcomes && (all & UIDNA_ERROR_LABEL_TOO_LONG) != 0) {
            return "ASCII 形式长 " + groupthousands(std::to_string(first.ascii.size())) +
                   " 字节，超过 63 字节";
        }
        if ((all & plainreasons[r].errors) != 0) {
            return plainreasons[r].said;
        }
    }
    if (all != 0) {
        return "不合域名的规则";
    }
    return {};
}

bool hascapitals(std::string_view keyword) {
    return std::ranges::any_of(keyword, [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

fields domainadvice(std::string_view keyword, std::size_t letters, bool keywordfirst) {
    if (keyword.size() + letters == 0) {
        return {};  // no name is written
    }
    if (keyword.size() + letters > longestcheckedname) {
        return {"这些名称都不能作为域名：",
                "每个长 " + groupthousands(std::to_string(keyword.size() + letters)) +
                    " 字节，远超 63 字节"};
    }
    // Lower-case letters and digits make ordinary labels up to 63 bytes: no need for ICU,
    // whose data takes longer to load than a short listing to write.
    if (keyword.size() + letters <= 63 && std::ranges::all_of(keyword, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        })) {
        return {};
    }
    const auto name = [&](char letter) {
        const std::string word(letters, letter);
        return keywordfirst ? std::string(keyword) + word : word + std::string(keyword);
    };
    const std::string firstname = name('a');
    const std::string lastname = name('z');
    const labelform first = toascii(firstname);
    const labelform last = toascii(lastname);
    if (first.errors == 0 && last.errors == 0 && first.ascii == firstname &&
        last.ascii == lastname) {
        return {};  // ordinary ASCII labels
    }
    if (const std::string why = reason(keyword, first, last); !why.empty()) {
        return {"这些名称都不能作为域名：", why};
    }
    if (first.errors != 0 || last.errors != 0) {
        return {"有些名称不能作为域名（第一个或最后一个不合规则）"};
    }
    fields advice = {"ASCII 形式：", first.ascii + "（第一个）…", last.ascii + "（最后一个），"};
    advice.push_back(first.ascii.size() == last.ascii.size()
                         ? "各 " + std::to_string(first.ascii.size()) + " 字节"
                         : "长短不一");
    if (hascapitals(keyword)) {
        advice.back() += "；";
        advice.push_back("大写字母在 DNS 中按小写处理");
    }
    return advice;
}

}  // namespace kestrune
