// One label under UTS #46 (ICU) and IDNA 2008.
#include "labelrules.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "characters.h"
#include "punycode.h"

namespace kestrune {
namespace {

void setabout(labelverdict& verdict, labelfault f, UChar32 c) {
    verdict.about[static_cast<std::size_t>(f)] = c;
}

// ICU's UTS #46 processing with the rules registries apply, opened once: it is immutable
// once open, and opening it is the costly part. CONTEXTO is checked too; whether UTS #46
// alone takes a label is told by leaving its bits out.
const UIDNA* uts46() {
    static UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(
            UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_CHECK_CONTEXTO |
                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return U_FAILURE(status) != 0 ? nullptr : opened;
    }();
    return idna;
}

constexpr std::uint32_t contextobits =
    UIDNA_ERROR_CONTEXTO_PUNCTUATION | UIDNA_ERROR_CONTEXTO_DIGITS;

// UTS #46's mapping alone (case folding, width and compatibility forms, NFC), as ICU's own
// processing applies it before the rules.
const UNormalizer2* uts46mapping() {
    static const UNormalizer2* const mapping = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* n = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
        return U_FAILURE(status) != 0 ? nullptr : n;
    }();
    return mapping;
}

const UNormalizer2* nfkccasefold() {
    static const UNormalizer2* const fold = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* n = unorm2_getNFKCCasefoldInstance(&status);
        return U_FAILURE(status) != 0 ? nullptr : n;
    }();
    return fold;
}

// UTF-8 to UTF-16 and back through ICU, which the normalisers work in; an ill-formed
// sequence becomes U+FFFD.
std::u16string utf16of(std::string_view text) {
    std::u16string out(text.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                         static_cast<std::int32_t>(text.size()), 0xfffd, nullptr, &status);
    out.resize(U_FAILURE(status) != 0 ? 0 : static_cast<std::size_t>(length));
    return out;
}

std::string utf8from16(std::u16string_view text) {
    std::string out(text.size() * 3, '\0');  // at most three bytes for each UTF-16 unit
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                       static_cast<std::int32_t>(text.size()), 0xfffd, nullptr, &status);
    out.resize(U_FAILURE(status) != 0 ? 0 : static_cast<std::size_t>(length));
    return out;
}

std::u16string normalized(const UNormalizer2* n, std::u16string_view text) {
    if (n == nullptr) {
        return std::u16string(text);
    }
    std::u16string out(text.size() * 3 + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length =
        unorm2_normalize(n, text.data(), static_cast<std::int32_t>(text.size()), out.data(),
                         static_cast<std::int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(length));
        status = U_ZERO_ERROR;
        length = unorm2_normalize(n, text.data(), static_cast<std::int32_t>(text.size()),
                                  out.data(), static_cast<std::int32_t>(out.size()), &status);
    }
    out.resize(U_FAILURE(status) != 0 ? 0 : static_cast<std::size_t>(length));
    return out;
}

// What ICU's UTS #46 processing makes of a label, one way or the other.
struct icuform {
    std::string text;
    std::uint32_t errors = 0;
    bool done = false;
};

icuform throughicu(std::string_view label, bool toascii) {
    icuform form;
    const UIDNA* idna = uts46();
    if (idna == nullptr) {
        form.errors = UIDNA_ERROR_DISALLOWED;
        return form;
    }
    form.text.resize(label.size() * 4 + 64);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const auto size = static_cast<std::int32_t>(label.size());
    const auto room = static_cast<std::int32_t>(form.text.size());
    const std::int32_t length =
        toascii ? uidna_labelToASCII_UTF8(idna, label.data(), size, form.text.data(), room, &info,
                                          &status)
                : uidna_labelToUnicodeUTF8(idna, label.data(), size, form.text.data(), room, &info,
                                           &status);
    form.done = U_SUCCESS(status) != 0;
    form.text.resize(form.done ? static_cast<std::size_t>(length) : 0);
    form.errors = info.errors;
    return form;
}

bool isascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The exceptions that RFC 5892 section 2.6 lists by code point, ahead of the properties.
struct exception {
    UChar32 first;
    UChar32 last;
    derivedproperty value;
};
constexpr std::array<exception, 16> exceptions = {{
    {0x00df, 0x00df, derivedproperty::pvalid},
    {0x03c2, 0x03c2, derivedproperty::pvalid},
    {0x06fd, 0x06fe, derivedproperty::pvalid},
    {0x0f0b, 0x0f0b, derivedproperty::pvalid},
    {0x3007, 0x3007, derivedproperty::pvalid},
    {0x00b7, 0x00b7, derivedproperty::contexto},
    {0x0375, 0x0375, derivedproperty::contexto},
    {0x05f3, 0x05f4, derivedproperty::contexto},
    {0x30fb, 0x30fb, derivedproperty::contexto},
    {0x0660, 0x0669, derivedproperty::contexto},
    {0x06f0, 0x06f9, derivedproperty::contexto},
    {0x0640, 0x0640, derivedproperty::disallowed},
    {0x07fa, 0x07fa, derivedproperty::disallowed},
    {0x302e, 0x302f, derivedproperty::disallowed},
    {0x3031, 0x3035, derivedproperty::disallowed},
    {0x303b, 0x303b, derivedproperty::disallowed},
}};

// NFKC_Casefold leaves it as it is: it is the same after normalising, case folding and
// normalising again.
bool isstable(UChar32 c) {
    const std::u16string alone = utf16of(utf8of(c));
    return normalized(nfkccasefold(), alone) == alone;
}

bool inignorableblock(UChar32 c) {
    const UBlockCode block = ublock_getCode(c);
    return block == UBLOCK_COMBINING_MARKS_FOR_SYMBOLS || block == UBLOCK_MUSICAL_SYMBOLS ||
           block == UBLOCK_ANCIENT_GREEK_MUSICAL_NOTATION;
}

bool isoldhanguljamo(UChar32 c) {
    const auto type =
        static_cast<UHangulSyllableType>(u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE));
    return type == U_HST_LEADING_JAMO || type == U_HST_VOWEL_JAMO || type == U_HST_TRAILING_JAMO;
}

bool inletterdigitcategories(UChar32 c) {
    constexpr std::uint32_t letterdigits = U_GC_LL_MASK | U_GC_LU_MASK | U_GC_LO_MASK |
                                           U_GC_ND_MASK | U_GC_LM_MASK | U_GC_MN_MASK |
                                           U_GC_MC_MASK;
    return (U_GET_GC_MASK(c) & letterdigits) != 0;
}

// NOLINTNEXTLINE(misc-no-recursion): one level: a decoded label is no A-label again
labelverdict judgealabel(std::string_view mapped, labelverdict verdict) {
    verdict.mapped = mapped;
    verdict.ascii = mapped;
    verdict.asciibytes = mapped.size();
    verdict.faults |= faultbit(labelfault::badalabel);  // until it is shown to be one
    if (mapped.find('.') != std::string_view::npos) {
        verdict.faults |= faultbit(labelfault::dot);
    }
    if (mapped.size() > 63) {
        verdict.faults |= faultbit(labelfault::toolong);
    }
    const std::optional<std::vector<UChar32>> decoded =
        isascii(mapped) ? decodepunycode(mapped.substr(4)) : std::nullopt;
    if (!decoded || decoded->empty()) {
        verdict.alabel = alabelfault::undecodable;
        return verdict;
    }
    std::string ulabel;
    for (const UChar32 c : *decoded) {
        ulabel += utf8of(c);
    }
    verdict.decoded = ulabel;
    if (isascii(ulabel)) {
        verdict.alabel = alabelfault::asciionly;
        return verdict;
    }
    const std::u16string wide = utf16of(ulabel);
    const std::u16string remapped = normalized(uts46mapping(), wide);
    if (remapped != wide) {
        // The first character the mapping changes; with none, the text as a whole is not
        // in its normal form.
        verdict.alabel = alabelfault::notnormal;
        for (const UChar32 c : *decoded) {
            const std::u16string one = utf16of(utf8of(c));
            if (normalized(uts46mapping(), one) != one || !hostcanhold(c)) {
                setabout(verdict, labelfault::badalabel, c);
                verdict.alabel = alabelfault::character;
                // The mapping makes U+FFFD of a code point not yet assigned, told as one.
                if (derivedpropertyof(c) == derivedproperty::unassigned) {
                    verdict.decodedfault = labelfault::unassigned;
                }
                break;
            }
        }
        return verdict;
    }
    const labelverdict inner = judgelabel(ulabel);
    if (!inner.valid()) {
        const labelfault fault = firstfault(inner.faults);
        const bool character = fault == labelfault::hostcharacter ||
                               fault == labelfault::disallowed || fault == labelfault::unassigned;
        verdict.alabel = character ? alabelfault::character : alabelfault::rules;
        verdict.decodedfault = fault;
        verdict.bidi = inner.bidi;
        setabout(verdict, labelfault::badalabel, inner.codepointof(fault));
        return verdict;
    }
    if (inner.ascii != mapped) {
        verdict.alabel = alabelfault::roundtrip;
        verdict.reencoded = inner.ascii;
        return verdict;
    }
    verdict.faults &= ~faultbit(labelfault::badalabel);
    return verdict;
}

// The characters a right-to-left label may hold (RFC 5893 rule 2), and a left-to-right one
// (rule 5), by bidi class.
bool inrtllabel(UCharDirection d) {
    return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER ||
           d == U_EUROPEAN_NUMBER || d == U_EUROPEAN_NUMBER_SEPARATOR ||
           d == U_COMMON_NUMBER_SEPARATOR || d == U_EUROPEAN_NUMBER_TERMINATOR ||
           d == U_OTHER_NEUTRAL || d == U_BOUNDARY_NEUTRAL || d == U_DIR_NON_SPACING_MARK;
}

bool inltrlabel(UCharDirection d) {
    return d == U_LEFT_TO_RIGHT || d == U_EUROPEAN_NUMBER || d == U_EUROPEAN_NUMBER_SEPARATOR ||
           d == U_COMMON_NUMBER_SEPARATOR || d == U_EUROPEAN_NUMBER_TERMINATOR ||
           d == U_OTHER_NEUTRAL || d == U_BOUNDARY_NEUTRAL || d == U_DIR_NON_SPACING_MARK;
}

// The contextual rules of RFC 5892 appendix A, each on a code point it governs: whether the
// character at `at` has what its rule asks of the label around it. Before() and After() of the
// rules are its neighbours; at an end there is none, and a rule that asks for one fails.
UChar32 before(const std::vector<UChar32>& points, std::size_t at) {
    return at > 0 ? points[at - 1] : nocodepoint;
}

UChar32 after(const std::vector<UChar32>& points, std::size_t at) {
    return at + 1 < points.size() ? points[at + 1] : nocodepoint;
}

bool inscript(UChar32 c, std::initializer_list<UScriptCode> scripts) {
    if (c == nocodepoint) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    return U_SUCCESS(status) != 0 && std::ranges::find(scripts, script) != scripts.end();
}

bool holdsbetween(const std::vector<UChar32>& points, UChar32 first, UChar32 last) {
    return std::ranges::any_of(points, [&](UChar32 c) { return c >= first && c <= last; });
}

// Canonical_Combining_Class(Before(cp)) .eq. Virama
bool aftervirama(const std::vector<UChar32>& points, std::size_t at) {
    constexpr std::uint8_t virama = 9;
    return at > 0 && u_getCombiningClass(points[at - 1]) == virama;
}

UJoiningType joiningtype(UChar32 c) {
    return static_cast<UJoiningType>(u_getIntPropertyValue(c, UCHAR_JOINING_TYPE));
}

// (Joining_Type:{L,D})(Joining_Type:T)* before it and (Joining_Type:T)*(Joining_Type:{R,D})
// after it.
bool betweenjoiners(const std::vector<UChar32>& points, std::size_t at) {
    const auto nottransparent = [](UChar32 c) { return joiningtype(c) != U_JT_TRANSPARENT; };
    const auto left =
        std::find_if(points.rbegin() + static_cast<std::ptrdiff_t>(points.size() - at),
                     points.rend(), nottransparent);
    const auto right = std::find_if(points.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                    points.end(), nottransparent);
    return left != points.rend() && right != points.end() &&
           (joiningtype(*left) == U_JT_LEFT_JOINING || joiningtype(*left) == U_JT_DUAL_JOINING) &&
           (joiningtype(*right) == U_JT_RIGHT_JOINING || joiningtype(*right) == U_JT_DUAL_JOINING);
}

bool meetscontext(const std::vector<UChar32>& points, std::size_t at) {
    constexpr UChar32 smalll = 0x006c;  // "l"
    const UChar32 c = points[at];
    switch (c) {
        case 0x200c:  // A.1 ZERO WIDTH NON-JOINER
            return aftervirama(points, at) || betweenjoiners(points, at);
        case 0x200d:  // A.2 ZERO WIDTH JOINER
            return aftervirama(points, at);
        case 0x00b7:  // A.3 MIDDLE DOT
            return before(points, at) == smalll && after(points, at) == smalll;
        case 0x0375:  // A.4 GREEK LOWER NUMERAL SIGN (KERAIA)
            return inscript(after(points, at), {USCRIPT_GREEK});
        case 0x05f3:  // A.5 HEBREW PUNCTUATION GERESH
        case 0x05f4:  // A.6 HEBREW PUNCTUATION GERSHAYIM
            return inscript(before(points, at), {USCRIPT_HEBREW});
        case 0x30fb:  // A.7 KATAKANA MIDDLE DOT
            return std::ranges::any_of(points, [](UChar32 p) {
                return p != 0x30fb &&
                       inscript(p, {USCRIPT_HIRAGANA, USCRIPT_KATAKANA, USCRIPT_HAN});
            });
        default:
            break;
    }
    if (c >= 0x0660 && c <= 0x0669) {  // A.8 ARABIC-INDIC DIGITS
        return !holdsbetween(points, 0x06f0, 0x06f9);
    }
    if (c >= 0x06f0 && c <= 0x06f9) {  // A.9 EXTENDED ARABIC-INDIC DIGITS
        return !holdsbetween(points, 0x0660, 0x0669);
    }
    return true;
}

// The first character of the label, of those of the given property, that breaks its rule. ICU
// says whether the label breaks one; should it see a fault where these rules see none, the
// first character the rules govern stands for it.
UChar32 firstoutofcontext(const std::vector<UChar32>& points, derivedproperty governed) {
    for (std::size_t at = 0; at < points.size(); ++at) {
        if (derivedpropertyof(points[at]) == governed && !meetscontext(points, at)) {
            return points[at];
        }
    }
    const auto first =
        std::ranges::find_if(points, [&](UChar32 c) { return derivedpropertyof(c) == governed; });
    return first == points.end() ? nocodepoint : *first;
}

}  // namespace

bidibreak bidibroken(const std::vector<UChar32>& points) {
    if (points.empty()) {
        return {};
    }
    const UCharDirection first = u_charDirection(points.front());
    const bool rtl = first == U_RIGHT_TO_LEFT || first == U_RIGHT_TO_LEFT_ARABIC;
    if (!rtl && first != U_LEFT_TO_RIGHT) {
        return {bidirule::first, points.front()};
    }
    // The end is the last character that is no mark.
    const auto endmark = std::ranges::find_if(points.rbegin(), points.rend(), [](UChar32 c) {
        return u_charDirection(c) != U_DIR_NON_SPACING_MARK;
    });
    const UChar32 end = endmark == points.rend() ? points.back() : *endmark;
    const UCharDirection last = u_charDirection(end);
    // The first digit of each kind, by its place.
    std::size_t european = points.size();
    std::size_t arabic = points.size();
    for (std::size_t at = 0; at < points.size(); ++at) {
        const UCharDirection d = u_charDirection(points[at]);
        if (rtl ? !inrtllabel(d) : !inltrlabel(d)) {
            return {rtl ? bidirule::rtlcharacter : bidirule::ltrcharacter, points[at]};
        }
        if (d == U_EUROPEAN_NUMBER) {
            european = std::min(european, at);
        } else if (d == U_ARABIC_NUMBER) {
            arabic = std::min(arabic, at);
        }
    }
    if (rtl && last != U_RIGHT_TO_LEFT && last != U_RIGHT_TO_LEFT_ARABIC &&
        last != U_EUROPEAN_NUMBER && last != U_ARABIC_NUMBER) {
        return {bidirule::rtlend, end};
    }
    if (rtl && european < points.size() && arabic < points.size()) {
        return {bidirule::digits, points[std::max(european, arabic)]};  // the second kind's
    }
    if (!rtl && last != U_LEFT_TO_RIGHT && last != U_EUROPEAN_NUMBER) {
        return {bidirule::ltrend, end};
    }
    return {};
}

namespace {

// "--" third and fourth is a rule on code points (RFC 5891 4.2.3.1, CheckHyphens), but ICU
// counts UTF-16 units, so that a character beyond the BMP among the first two moves it: ICU's
// word on it is replaced by the rule on the mapped label's code points.
bool hashyphens34(const std::vector<UChar32>& points) {
    return points.size() >= 4 && points[2] == '-' && points[3] == '-';
}

std::uint32_t withhyphenrule(std::uint32_t errors, const std::vector<UChar32>& points) {
    errors &= ~static_cast<std::uint32_t>(UIDNA_ERROR_HYPHEN_3_4);
    return errors | (hashyphens34(points) ? static_cast<std::uint32_t>(UIDNA_ERROR_HYPHEN_3_4) : 0);
}

// A label too long for ICU to work on: only what its shape and its length say. Each code
// point takes at least a byte of the ASCII form, and "xn--" comes before them when one is
// not ASCII.
labelverdict judgelonglabel(const std::vector<UChar32>& points, std::string_view mapped,
                            labelverdict verdict) {
    verdict.mapped = mapped;
    verdict.faults |= faultbit(labelfault::toolong);
    verdict.asciibytes = isascii(mapped) ? mapped.size() : points.size() + 4;
    verdict.atleast = !isascii(mapped);
    if (mapped.find('.') != std::string_view::npos) {
        verdict.faults |= faultbit(labelfault::dot);
    }
    if (mapped.starts_with('-')) {
        verdict.faults |= faultbit(labelfault::leadinghyphen);
    }
    if (mapped.ends_with('-')) {
        verdict.faults |= faultbit(labelfault::trailinghyphen);
    }
    if (hashyphens34(points)) {
        verdict.faults |= faultbit(labelfault::hyphens34);
    }
    return verdict;
}

}  // namespace

// NOLINTNEXTLINE(misc-no-recursion): one level: a decoded label is no A-label again
labelverdict judgelabel(std::string_view label) {
    labelverdict verdict;
    const std::string mapped = mappedlabel(label);
    // The label as it is typed: the first character no host name holds, and the first code
    // point Unicode has not assigned, which no host name holds either but is told as one (the
    // mapping makes U+FFFD of both).
    for (std::string_view rest = label; !rest.empty() && !verdict.has(labelfault::hostcharacter);
         rest.remove_prefix(firstcharacter(rest).length)) {
        const character c = firstcharacter(rest);
        const bool unassigned =
            c.codepoint >= 0 && derivedpropertyof(c.codepoint) == derivedproperty::unassigned;
        if (unassigned && !verdict.has(labelfault::unassigned)) {
            verdict.faults |= faultbit(labelfault::unassigned);
            setabout(verdict, labelfault::unassigned, c.codepoint);
        } else if (!unassigned && (c.codepoint < 0 || !hostcanhold(c.codepoint))) {
            verdict.faults |= faultbit(labelfault::hostcharacter);
            setabout(verdict, labelfault::hostcharacter, c.codepoint < 0 ? 0xfffd : c.codepoint);
            verdict.hostbytes = rest.substr(0, c.length);
        }
    }
    if (mapped.starts_with("xn--") && !verdict.has(labelfault::hostcharacter)) {
        return judgealabel(mapped, verdict);
    }
    const std::vector<UChar32> points = codepoints(mapped);
    if (points.size() > longestforicu) {
        return judgelonglabel(points, mapped, verdict);
    }
    const icuform ascii = throughicu(label, true);
    const icuform unicode = throughicu(label, false);
    const std::uint32_t errors = withhyphenrule(ascii.errors | unicode.errors, points);
    verdict.mapped = mapped;
    if (ascii.done && isascii(ascii.text)) {
        verdict.ascii = ascii.text;
        verdict.asciibytes = ascii.text.size();
    }
    verdict.uts46takes = ascii.done && (errors & ~contextobits) == 0;
    struct icufault {
        std::uint32_t errors;
        labelfault fault;
    };
    constexpr std::array<icufault, 11> icufaults = {{
        {UIDNA_ERROR_LABEL_HAS_DOT, labelfault::dot},
        {UIDNA_ERROR_EMPTY_LABEL, labelfault::hostcharacter},
        {UIDNA_ERROR_LEADING_HYPHEN, labelfault::leadinghyphen},
        {UIDNA_ERROR_TRAILING_HYPHEN, labelfault::trailinghyphen},
        {UIDNA_ERROR_HYPHEN_3_4, labelfault::hyphens34},
        {UIDNA_ERROR_LABEL_TOO_LONG, labelfault::toolong},
        {UIDNA_ERROR_LEADING_COMBINING_MARK, labelfault::leadingmark},
        {UIDNA_ERROR_CONTEXTJ, labelfault::contextj},
        {contextobits, labelfault::contexto},
        {UIDNA_ERROR_BIDI, labelfault::bidi},
        {UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL, labelfault::badalabel},
    }};
    for (const icufault& f : icufaults) {
        if ((errors & f.errors) != 0) {
            verdict.faults |= faultbit(f.fault);
        }
    }
    if (verdict.has(labelfault::bidi)) {
        const bidibreak broken = bidibroken(points);
        verdict.bidi = broken.rule;
        if (broken.rule != bidirule::none) {
            setabout(verdict, labelfault::bidi, broken.about);
        }
    }
    // The first character IDNA 2008 disallows that UTS #46 lets a host name hold; one it does
    // not is told as such.
    const auto disallowed = std::ranges::find_if(points, [](UChar32 c) {
        return derivedpropertyof(c) == derivedproperty::disallowed && hostcanhold(c);
    });
    if (disallowed != points.end()) {
        verdict.faults |= faultbit(labelfault::disallowed);
        setabout(verdict, labelfault::disallowed, *disallowed);
    }
    if (verdict.has(labelfault::contextj)) {
        setabout(verdict, labelfault::contextj,
                 firstoutofcontext(points, derivedproperty::contextj));
    }
    if (verdict.has(labelfault::contexto)) {
        setabout(verdict, labelfault::contexto,
                 firstoutofcontext(points, derivedproperty::contexto));
    }
    return verdict;
}

namespace {

// RFC 5892 section 2.2, in its order.
derivedproperty derive(UChar32 c) {
    for (const exception& e : exceptions) {
        if (c >= e.first && c <= e.last) {
            return e.value;
        }
    }
    const bool noncharacter = u_hasBinaryProperty(c, UCHAR_NONCHARACTER_CODE_POINT) != 0;
    if (u_charType(c) == U_UNASSIGNED && !noncharacter) {
        return derivedproperty::unassigned;
    }
    if (isldh(c)) {
        return derivedproperty::pvalid;
    }
    if (u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL) != 0) {
        return derivedproperty::contextj;
    }
    if (!isstable(c) || noncharacter ||
        u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0 ||
        u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0 || inignorableblock(c) ||
        isoldhanguljamo(c)) {
        return derivedproperty::disallowed;
    }
    return inletterdigitcategories(c) ? derivedproperty::pvalid : derivedproperty::disallowed;
}

}  // namespace

derivedproperty derivedpropertyof(UChar32 c) {
    static std::unordered_map<UChar32, derivedproperty> known;
    if (const auto found = known.find(c); found != known.end()) {
        return found->second;
    }
    const derivedproperty p = derive(c);
    known.emplace(c, p);
    return p;
}

std::string mappedlabel(std::string_view label) {
    return utf8from16(normalized(uts46mapping(), utf16of(label)));
}

// Judged between two letters, so that only the character counts.
bool hostcanhold(UChar32 c) {
    static std::unordered_map<UChar32, bool> known;
    if (const auto found = known.find(c); found != known.end()) {
        return found->second;
    }
    std::string between = "a";
    between += utf8of(c);
    between += 'a';
    const icuform form = throughicu(between, true);
    const bool holds = (form.errors & UIDNA_ERROR_DISALLOWED) == 0;
    known.emplace(c, holds);
    return holds;
}

bool takesdecoded(std::string_view ulabel) {
    return !isascii(ulabel) && mappedlabel(ulabel) == ulabel &&
           (judgelabel(ulabel).faults & ~faultbit(labelfault::toolong)) == 0;
}

}  // namespace kestrune
