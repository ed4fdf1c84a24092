// What the person at the terminal is told, as text.
#include "said.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "characters.h"

namespace kestrune {
namespace {

constexpr double yearseconds = 365.25 * 86400;
// Past this many years the time left is only said to be longer.
constexpr double longestyears = 1e6;

// Characters a terminal would not show as a glyph of their own: controls, format and
// direction marks, surrogates, private-use and unassigned code points, line and paragraph
// separators, the blanks other than the space (a hair space, an ideographic space), and the
// code points Unicode says to show as nothing where they are not supported (the Hangul
// fillers, variation selectors, the combining grapheme joiner). Shown raw, they hide,
// reorder or break the text around them, or pass for something else.
//
// Three more are drawn as blanks though no property of Unicode says so: the Braille
// pattern blank, the musical null notehead and the Khitan filler, the blank-looking
// characters of Unicode's own lists that none of the categories above takes.
constexpr std::array<UChar32, 3> blanksymbols = {0x2800, 0x1D159, 0x16FE4};

bool isinvisible(UChar32 c) {
    if (std::ranges::find(blanksymbols, c) != blanksymbols.end()) {
        return true;
    }
    constexpr std::uint32_t invisible = U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK |
                                        U_GC_CN_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK;
    return (U_GET_GC_MASK(c) & invisible) != 0 ||
           ((U_GET_GC_MASK(c) & U_GC_ZS_MASK) != 0 && c != ' ') ||
           u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

bool iscombining(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// Appends a code in the form C and shells use: \x1b for a byte, \u200b or \U000e0041 for a
// character.
void appendcode(std::string& out, const char* format, unsigned value) {
    std::array<char, 16> code{};
    (void)std::snprintf(code.data(), code.size(), format, value);
    out += code.data();
}

void appendescape(std::string& out, UChar32 c) {
    switch (c) {
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            const char* format = c < 0x80 ? "\\x%02x" : c <= 0xffff ? "\\u%04x" : "\\U%08x";
            appendcode(out, format, static_cast<unsigned>(c));
    }
}

// Decimal digits as a double, for shares and rates.
double approximate(std::string_view digits) {
    double value = 0;
    for (const char d : digits) {
        value = value * 10 + (d - '0');
    }
    return value;
}

char* appendtext(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// n as decimal digits with thousands separators.
std::string decimal(std::uint64_t n) { return groupthousands(std::to_string(n)); }

// The columns a laid-out line may fill: all but the last, where a character would make
// some terminals wrap.
std::size_t usable(std::size_t width) { return width > 1 ? width - 1 : 1; }

// The length of the first word of a field: up to a space outside quotation marks, where a
// backslash takes the character after it as it stands.
std::size_t wordlength(std::string_view field) {
    bool quoted = false;
    std::size_t end = 0;
    for (; end < field.size() && (quoted || field[end] != ' '); ++end) {
        if (field[end] == '\\') {
            ++end;
        } else if (field[end] == '"') {
            quoted = !quoted;
        }
    }
    return std::min(end, field.size());
}

// The columns of a field's widest word, the least room it can be laid out in.
std::size_t widestword(std::string_view field) {
    std::size_t widest = 0;
    while (!field.empty()) {
        const std::size_t end = wordlength(field);
        widest = std::max(widest, columns(field.substr(0, end)));
        field.remove_prefix(std::min(field.size(), end + 1));
    }
    return widest;
}

// Whether every field can be laid out in width columns: none has a word wider than that.
bool eachfits(const fields& parts, std::size_t width) {
    return std::ranges::all_of(
        parts, [&](const std::string& part) { return widestword(part) <= usable(width); });
}

// Lays out one field that is wider than the line at its spaces, outside quotation marks.
char* breakatspaces(char* out, std::string_view field, std::size_t room) {
    std::size_t filled = 0;
    while (!field.empty()) {
        const std::size_t end = wordlength(field);
        const std::string_view word = field.substr(0, end);
        const std::size_t wide = columns(word);
        if (filled > 0 && filled + 1 + wide <= room) {
            *out++ = ' ';
            filled += 1;
        } else if (filled > 0) {
            *out++ = '\n';
            filled = 0;
        }
        out = appendtext(out, word);
        filled += wide;
        field.remove_prefix(std::min(field.size(), end + 1));
    }
    return out;
}

// The share done of a total, in whole percent, never rounded up.
std::string percentdone(double did, double total) {
    const double share = total > 0 ? std::min(did / total, 1.0) : 0.0;
    std::array<char, 16> percent{};
    (void)std::snprintf(percent.data(), percent.size(), "%3.0f%%", std::floor(100 * share));
    return percent.data();
}

// The fields of a progress line, two spaces apart, as many from the left as fit in width
// columns with the last one free; an empty field ends the line.
std::string fittedprogress(const std::array<std::string, 4>& parts, std::size_t width) {
    std::string line;
    for (const std::string& part : parts) {
        std::string longer = line;
        if (!longer.empty()) {
            longer += "  ";
        }
        longer += part;
        if (part.empty() || columns(longer) > usable(width)) {
            break;
        }
        line = longer;
    }
    return line;
}

}  // namespace

std::string escaped(std::string_view text) {
    std::string shown;
    bool onbase = false;  // a shown character of the text stands last, for a mark to stand on
    while (!text.empty()) {
        const character c = firstcharacter(text);
        const bool raw =
            c.codepoint >= 0 && !isinvisible(c.codepoint) && (onbase || !iscombining(c.codepoint));
        if (c.codepoint < 0) {
            for (const char byte : text.substr(0, c.length)) {
                appendcode(shown, "\\x%02x", static_cast<unsigned char>(byte));
            }
        } else if (!raw) {
            appendescape(shown, c.codepoint);
        } else if (c.codepoint == '"' || c.codepoint == '\\') {
            shown += '\\';
            shown += static_cast<char>(c.codepoint);
        } else {
            shown += text.substr(0, c.length);
        }
        onbase = raw && c.codepoint != '"' && c.codepoint != '\\';
        text.remove_prefix(c.length);
    }
    return shown;
}

std::string quoteanswer(std::string_view text) { return '"' + escaped(text) + '"'; }

std::string groupthousands(std::string_view digits) {
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

std::string readablebytes(std::string_view digits) {
    constexpr std::array<const char*, 11> units = {"B",  "kB", "MB", "GB", "TB", "PB",
                                                   "EB", "ZB", "YB", "RB", "QB"};
    if (digits.size() <= 3) {
        return std::string(digits) + " B";
    }
    const std::size_t unit = std::min((digits.size() - 1) / 3, units.size() - 1);
    const std::size_t whole = digits.size() - 3 * unit;
    if (whole > 4) {  // beyond the largest unit: a power of ten
        std::string text(digits.substr(0, 1));
        text += '.';
        text += digits[1];
        return text + "e" + std::to_string(digits.size() - 1) + " B";
    }
    // One decimal, rounded half up on the digits that follow.
    std::string kept(digits.substr(0, whole + 1));
    if (digits[whole + 1] >= '5') {
        kept = multiplyadd(kept, 1, 1);
    }
    if (kept.size() > whole + 1 && unit + 1 < units.size() && whole == 3) {
        return "1.0 " + std::string(units[unit + 1]);  // 999.96 kB reads as 1.0 MB
    }
    const std::size_t point = kept.size() - 1;
    return kept.substr(0, point) + "." + kept.substr(point) + " " + units[unit];
}

std::string readablebytes(double bytes) {
    // NaN and the infinite are no sizes; anything past 10^300 bytes reads the same.
    const double shown = std::isfinite(bytes) ? std::clamp(bytes, 0.0, 1e300) : 0.0;
    std::array<char, 320> digits{};
    (void)std::snprintf(digits.data(), digits.size(), "%.0f", shown);
    return readablebytes(std::string_view(digits.data()));
}

std::string readableduration(double seconds) {
    if (!(seconds >= 0)) {
        seconds = 0;  // NaN too
    }
    if (seconds >= longestyears * yearseconds) {
        return "超过 " + decimal(static_cast<std::uint64_t>(longestyears)) + " 年";
    }
    const auto whole = static_cast<std::uint64_t>(std::llround(seconds));
    const std::uint64_t h = whole / 3600;
    if (h >= std::uint64_t{1000} * 24) {
        return decimal(static_cast<std::uint64_t>(seconds / yearseconds)) + " 年";
    }
    if (h >= 100) {
        return decimal(h / 24) + " 天";
    }
    const std::uint64_t m = whole / 60 % 60;
    const std::uint64_t s = whole % 60;
    std::array<char, 48> text{};
    if (h > 0) {
        (void)std::snprintf(text.data(), text.size(), "%llu:%02llu:%02llu",
                            static_cast<unsigned long long>(h), static_cast<unsigned long long>(m),
                            static_cast<unsigned long long>(s));
    } else {
        (void)std::snprintf(text.data(), text.size(), "%llu:%02llu",
                            static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
    }
    return text.data();
}

std::string readabletime(double seconds) {
    if (seconds >= 59.95) {
        return readableduration(seconds);
    }
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.1f 秒", std::max(seconds, 0.0));
    return text.data();
}

std::size_t columns(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
        const character c = firstcharacter(text);
        text.remove_prefix(c.length);
        const auto eastasian = static_cast<UEastAsianWidth>(
            u_getIntPropertyValue(c.codepoint, UCHAR_EAST_ASIAN_WIDTH));
        const auto hangul = static_cast<UHangulSyllableType>(
            u_getIntPropertyValue(c.codepoint, UCHAR_HANGUL_SYLLABLE_TYPE));
        const bool nowidth = (U_GET_GC_MASK(c.codepoint) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0 ||
                             hangul == U_HST_VOWEL_JAMO || hangul == U_HST_TRAILING_JAMO;
        width += nowidth ? 0 : eastasian == U_EA_WIDE || eastasian == U_EA_FULLWIDTH ? 2 : 1;
    }
    return width;
}

listingsize sizeoflisting(const listingfacts& facts) {
    if (facts.outputsize) {
        return *facts.outputsize;
    }
    return sizeoflisting(facts.shape, facts.promptbytes);
}

std::string laidout(const fields& parts, std::size_t width) {
    const std::size_t room = usable(width);
    std::size_t total = 0;
    std::size_t bytes = 0;
    for (const std::string& part : parts) {
        total += columns(part);
        bytes += part.size() + 1;
    }
    std::string lines(bytes, '\0');
    char* out = lines.data();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (total > room && i > 0) {
            *out++ = '\n';
        }
        out = total <= room || columns(parts[i]) <= room ? appendtext(out, parts[i])
                                                         : breakatspaces(out, parts[i], room);
    }
    lines.resize(static_cast<std::size_t>(out - lines.data()));
    return lines;
}

fields sizefields(const listingfacts& facts, const listingsize& size, std::size_t width) {
    const std::string each = "每个 " + decimal(facts.shape.namebytes()) + " 字节";
    if (!size.bytes.empty()) {
        fields exact = {"共 " + groupthousands(size.names) + " 个名称，", readablebytes(size.bytes),
                        "（" + groupthousands(size.bytes) + " 字节）"};
        if (eachfits(exact, width)) {
            return exact;
        }
    } else if (!size.names.empty()) {
        fields exact = {"共 " + groupthousands(size.names) + " 个名称，", each};
        if (eachfits(exact, width)) {
            return exact;
        }
    }
    return {"共 " + std::to_string(alphabetsize) + "^" + std::to_string(facts.shape.letters) +
                " 个名称，",
            each};
}

fields finishedfields(const listingsize& size, double seconds) {
    const double rate = seconds > 0 ? approximate(size.bytes) / seconds : 0;
    return {"完成：" + groupthousands(size.names) + " 个名称，",
            groupthousands(size.bytes) + " 字节，", "用时 " + readabletime(seconds) + "，",
            readablebytes(rate) + "/s"};
}

std::string progressline(const listingsize& size, std::uint64_t done, double seconds,
                         std::size_t width) {
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    return progressatrate(size, done, rate, width);
}

std::string progressatrate(const listingsize& size, std::uint64_t done, double rate,
                           std::size_t width) {
    const double total = approximate(size.bytes);
    const auto did = static_cast<double>(done);
    // A listing too long to count: only what is done, and the rate.
    const bool known = total > 0;
    const std::array<std::string, 4> parts = {
        known ? percentdone(did, total) : readablebytes(did),
        known ? readablebytes(did) + " / " + readablebytes(total) : readablebytes(rate) + "/s",
        known ? readablebytes(rate) + "/s" : std::string(),
        known && rate > 0 ? "剩余 " + readableduration((total - did) / rate) : std::string(),
    };
    return fittedprogress(parts, width);
}

std::string namesprogressline(const listingsize& size, std::uint64_t passed, double rate,
                              std::size_t width) {
    const double total = approximate(size.names);
    const auto did = static_cast<double>(passed);
    const std::array<std::string, 4> parts = {
        percentdone(did, total),
        decimal(passed) + " / " + groupthousands(size.names) + " 个名称",
        "每秒 " + decimal(static_cast<std::uint64_t>(std::max(rate, 0.0))) + " 个",
        rate > 0 && total > 0 ? "剩余 " + readableduration((total - did) / rate) : std::string(),
    };
    return fittedprogress(parts, width);
}

fields interruptedfields(const listingfacts& facts, writtenpart written, std::size_t width) {
    const std::size_t letters = facts.shape.letters;
    const bool last = written.names > 0 && facts.shape.namebytes() > 0;
    fields parts = {"已中断：" + decimal(written.names) + " 个完整名称" +
                    (last || written.cut ? "，" : "")};
    if (last) {
        const std::string_view keyword =
            std::string_view(facts.keyword).substr(1, facts.keyword.size() - 2);
        std::string name;
        if (keyword.size() + letters <= longestshownname) {
            const std::string word = lettersofname(written.names, letters);
            name = "最后一个是 \"" + withletters(keyword, word, facts.shape.keywordfirst) + "\"";
        }
        if (name.empty() || widestword(name) > usable(width)) {
            name = "最后一个长 " + decimal(facts.shape.namebytes()) + " 字节，不予显示";
        }
        parts.push_back(name);
    }
    if (written.cut) {
        // The output did not take the rest of the open line in time: it ends on part of a name.
        parts.emplace_back(last ? "；末行不完整" : "末行不完整");
    }
    return parts;
}

}  // namespace kestrune
