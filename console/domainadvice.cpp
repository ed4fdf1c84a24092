// What DNS makes of the names, said with the figures of said.h.
#include "domainadvice.h"

#include <string>

#include "characters.h"

namespace kestrune {
namespace {

// Turns a finished judgement of a listing's names into Chinese sentences, returned as a list of
// text fields, or as no field when there is nothing to tell. The entry point picks a builder by
// whether all, none or some of the names are labels; the builders take figures and sample names
// from the counts and get their wording from the reason functions. faultreason and decodedreason
// call each other, because a bad A-label may be explained by a fault of its decoded form. Fields
// carry their own punctuation, since laidout puts either nothing or a line break between them.
std::string decodedreason(const labelverdict& v);

// A code point a fault is about, as the reports show it.
std::string shownpoint(UChar32 c) {
    // An empty result means that no single character is to blame; faultreason tests for it in the
    // hostcharacter case.
    return c == nocodepoint ? std::string() : quoteanswer(utf8of(c));
}

// The name of a joiner the CONTEXTJ rules govern, to stand before it.
std::string joinername(UChar32 c) {
    return c == 0x200c ? "零宽非连接符 " : c == 0x200d ? "零宽连接符 " : "字符 ";
}

// A count of names, with thousands separators.
std::string showncount(const namecount& count) { return groupthousands(decimalof(count)); }

// Which part of the bidi rule a label breaks, with the character it is about.
std::string bidireason(bidirule rule, const std::string& shown) {
    switch (rule) {
        case bidirule::first:
            return "以 " + shown + " 开头，bidi 规则要求标签以从左到右或从右到左的字母开头";
        case bidirule::rtlcharacter:
            return "从右到左的标签里有它不能有的字符，如 " + shown + "，不合 bidi 规则";
        case bidirule::rtlend:
            return "从右到左的标签以 " + shown + " 结尾，不合 bidi 规则";
        case bidirule::digits:
            return "从右到左的标签里混用了两种数字（" + shown + "），不合 bidi 规则";
        case bidirule::ltrcharacter:
            return "从左到右的标签里有从右到左的字符 " + shown + "，不合 bidi 规则";
        case bidirule::ltrend:
            return "从左到右的标签以 " + shown + " 结尾，不合 bidi 规则";
        case bidirule::none:
            break;
    }
    // Reached for none, so a bidi fault recorded without a particular rule still gets a general
    // sentence.
    return "从右到左的文字与其他文字混在一个标签里，不合 bidi 规则";
}

// What a fault says of a name, with the character it is about.
// The reason of a decoded label is said as the reason of a label, once: no deeper.
// NOLINTNEXTLINE(misc-no-recursion): one level: a decoded label is no A-label again
std::string faultreason(labelfault fault, const labelverdict& v) {
    // Worked out before the switch because most reasons quote it; the code point is looked up
    // under this very fault, so a verdict can hold a different character for another fault.
    const std::string shown = shownpoint(v.codepointof(fault));
    switch (fault) {
        case labelfault::dot:
            return "含有点号，点号把名称分成几个标签，不能作为一个标签";
        case labelfault::hostcharacter:
            // The character as the name holds it: bytes that are no UTF-8 as the reports
            // show them.
            return shown.empty()         ? "映射后什么也不剩"
                   : v.hostbytes.empty() ? "含有主机名不允许的字符 " + shown
                                         : "含有主机名不允许的字符 " + quoteanswer(v.hostbytes);
        case labelfault::leadinghyphen:
            return "以连字符 \"-\" 开头";
        case labelfault::trailinghyphen:
            return "以连字符 \"-\" 结尾";
        case labelfault::hyphens34:
            return "第三、四个字符是 \"--\"，这留给 \"xn--\" 形式";
        // With atleast set, asciibytes is only a lower bound and the wording says so: 1200 bytes
        // reads "至少长 1,200 字节", and without it "长 1,200 字节".
        case labelfault::toolong:
            return std::string("ASCII 形式") + (v.atleast ? "至少" : "") + "长 " +
                   groupthousands(std::to_string(v.asciibytes)) + " 字节，超过 63 字节";
        case labelfault::badalabel:
            return "以 \"xn--\" 开头，却不是有效的 A 标签：" + decodedreason(v);
        case labelfault::leadingmark:
            return "以组合符号开头";
        case labelfault::disallowed:
            return "含有 IDNA 2008 不允许的字符 " + shown;
        case labelfault::unassigned:
            return "含有 Unicode 尚未分配的码位 " + shown;
        case labelfault::contextj:
            return joinername(v.codepointof(fault)) + shown +
                   " 前后不是它要求的字符（CONTEXTJ 规则）";
        case labelfault::contexto:
            return "字符 " + shown + " 前后不是它要求的字符（CONTEXTO 规则）";
        case labelfault::bidi:
            return bidireason(v.bidi, shown);
        // count is no fault but the mark for "none found", which nonevalid also compares against;
        // it falls through to the general sentence.
        case labelfault::count:
            break;
    }
    return "不合域名的规则";
}

// NOLINTNEXTLINE(misc-no-recursion): one level: a decoded label is no A-label again
std::string decodedreason(const labelverdict& v) {
    // The character at fault inside the decoded label is kept under badalabel, the fault of the
    // outer label, not under the decoded label's own fault.
    const std::string shown = shownpoint(v.codepointof(labelfault::badalabel));
    switch (v.alabel) {
        case alabelfault::undecodable:
            return "不能按 Punycode 解码";
        case alabelfault::asciionly:
            return "解码后只有 ASCII 字符";
        case alabelfault::character:
            return v.decodedfault == labelfault::unassigned
                       ? "解码后含有 Unicode 尚未分配的码位 " + shown
                       : "解码后含有不允许的字符 " + shown;
        case alabelfault::notnormal:
            return "解码后不是规范化形式（NFC）";
        case alabelfault::rules: {
            // faultreason looks its character up under the fault it is given, so the character is
            // moved from the badalabel slot to that of decodedfault. Only this and the bidi rule
            // are carried over; all other members of inner keep their defaults.
            labelverdict inner;
            inner.about[static_cast<std::size_t>(v.decodedfault)] =
                v.codepointof(labelfault::badalabel);
            inner.bidi = v.bidi;
            return "解码后" + faultreason(v.decodedfault, inner);
        }
        case alabelfault::roundtrip:
            return "解码后再编码是 " + v.reencoded;
        case alabelfault::none:
            break;
    }
    return "不能按 Punycode 解码";
}

// A verdict may hold several faults at once; only the one firstfault picks is told.
std::string firstreason(const labelverdict& v) { return faultreason(firstfault(v.faults), v); }

// What is registered when the mapping changes the name: the mapped name.
void notemapping(fields& advice, bool capitals, const std::string& name, const labelverdict& v) {
    // Nothing is said when the mapping leaves the name as it was, or when there is no mapped form
    // to quote.
    if (v.mapped == name || v.mapped.empty()) {
        return;
    }
    // Needs at least one field already in advice: the separator is joined to the last one, so that
    // a line break can fall after it but not before it.
    advice.back() += "；";
    advice.push_back(std::string(capitals ? "大写字母在 DNS 中按小写处理，" : "DNS 先映射名称，") +
                     "注册的是映射后的 " + quoteanswer(v.mapped) + "（第一个）");
}

fields allvalid(const labelcounts& counts, bool capitals) {
    // Only the first and last names are compared here, but equal ASCII forms alone do not suffice:
    // the mapped form of the first must match too before the advice is left empty.
    const bool plain =
        counts.firstverdict.ascii == counts.first && counts.lastverdict.ascii == counts.last;
    if (plain && counts.firstverdict.mapped == counts.first) {
        return {};  // ordinary ASCII labels
    }
    fields advice = {"ASCII 形式：", counts.firstverdict.ascii + "（第一个）…",
                     counts.lastverdict.ascii + "（最后一个），"};
    // Equal bounds give one figure, different ones a range: 12 and 12 read "各 12 字节", 12 and 15
    // read "12 到 15 字节".
    advice.push_back(counts.fewestbytes == counts.mostbytes
                         ? "各 " + std::to_string(counts.fewestbytes) + " 字节"
                         : std::to_string(counts.fewestbytes) + " 到 " +
                               std::to_string(counts.mostbytes) + " 字节");
    notemapping(advice, capitals, counts.first, counts.firstverdict);
    return advice;
}

fields nonevalid(const labelcounts& counts) {
    fields advice = {"这些名称都不能作为域名："};
    const labelfault common = firstfault(counts.everyfault);
    // No fault is shared by all the names, so a reason can be given for the first one only, and
    // the sentence says that it is the first.
    if (common == labelfault::count) {
        advice.push_back("原因不一，第一个 " + quoteanswer(counts.firstinvalid) + " " +
                         firstreason(counts.firstinvalidverdict));
    } else if (common == labelfault::badalabel) {
        // Being a bad A-label is common to all, but why the decoding fails may differ from name to
        // name, so that detail is tied to the first name.
        advice.push_back("都以 \"xn--\" 开头，却都不是有效的 A 标签；");
        advice.push_back("第一个 " + quoteanswer(counts.firstinvalid) + " " +
                         decodedreason(counts.firstinvalidverdict));
    } else {
        advice.push_back(faultreason(common, counts.firstinvalidverdict));
    }
    // The ASCII form is quoted in the note, so the note is left out when the first name has none.
    if (counts.uts46takesall && !counts.firstinvalidverdict.ascii.empty()) {
        advice.back() += "；";
        advice.push_back("只按 UTS #46 而不按 IDNA 2008 的话，ASCII 形式是 " +
                         counts.firstinvalidverdict.ascii + "（第一个），少数注册局接受");
    }
    return advice;
}

fields somevalid(const labelcounts& counts, bool capitals) {
    fields advice;
    // Either count may be absent, meaning it was not worked out; both must be present before they
    // are dereferenced below. The sample names that follow are told in either case.
    if (!counts.valid || !counts.invalid) {
        advice = {"这些名称以 \"xn--\" 开头，字母都是 Punycode 的一部分，",
                  "没有算出多少个能作为域名；"};
    } else {
        advice = {"作为域名，", showncount(*counts.valid) + " 个可以，" +
                                    showncount(*counts.invalid) + " 个不能；"};
    }
    if (!counts.firstvalid.empty()) {
        const labelverdict& v = counts.firstvalidverdict;
        // The decoded form is preferred, as it shows what an "xn--" name stands for; failing that,
        // the ASCII form is given if it differs from the name, and otherwise nothing.
        const std::string form = !v.decoded.empty() ? "（解码为 " + quoteanswer(v.decoded) + "）"
                                 : v.ascii != counts.firstvalid ? "（ASCII 形式 " + v.ascii + "）"
                                                                : "";
        advice.push_back("第一个可以的是 " + quoteanswer(counts.firstvalid) + form + "，");
    }
    if (!counts.firstinvalid.empty()) {
        advice.push_back("第一个不能的是 " + quoteanswer(counts.firstinvalid) + "：" +
                         firstreason(counts.firstinvalidverdict));
    }
    if (!counts.firstvalid.empty()) {
        notemapping(advice, capitals, counts.firstvalid, counts.firstvalidverdict);
    }
    return advice;
}

}  // namespace

fields domainadvice(const namesjudgement& judged) {
    const labelcounts& counts = judged.counts;
    switch (judged.what) {
        case namesjudgement::nonames:
        case namesjudgement::ordinary:
            return {};
        // Answered from the length of a name alone, without reading the counts.
        case namesjudgement::toolong:
            return {"这些名称都不能作为域名：",
                    "每个长 " + groupthousands(std::to_string(judged.namebytes)) +
                        " 字节，远超 63 字节"};
        case namesjudgement::counted:
            break;
    }
    // Must come before the tests for zero, which dereference both counts.
    if (!counts.valid || !counts.invalid) {
        return somevalid(counts, judged.capitals);
    }
    if (counts.invalid->zero()) {
        return allvalid(counts, judged.capitals);
    }
    if (counts.valid->zero()) {
        return nonevalid(counts);
    }
    return somevalid(counts, judged.capitals);
}

}  // namespace kestrune
