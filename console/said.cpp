// What the person at the terminal is told, as text.
#include "said.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "characters.h"
#include "domainname.h"

namespace kestrune {
namespace {

constexpr std::size_t alphabetsize = 26;
constexpr double yearseconds = 365.25 * 86400;
// Past this many years the time left is only said to be longer.
constexpr double longestyears = 1e6;

// Characters a terminal would not show as a glyph of their own: controls, format and
// direction marks, surrogates, private-use and unassigned code points, and line and
// paragraph separators. Shown raw, they hide, reorder or break the text around them.
bool isinvisible(UChar32 c) {
    constexpr std::uint32_t invisible = U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK |
                                        U_GC_CN_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK;
    return (U_GET_GC_MASK(c) & invisible) != 0;
}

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

// Decimal digits times a small factor, plus a small addend.
std::string multiplyadd(std::string_view digits, std::uint64_t factor, std::uint64_t addend) {
    std::string result(digits);
    std::uint64_t carry = addend;
    for (std::size_t i = result.size(); i-- > 0;) {
        const std::uint64_t value = static_cast<std::uint64_t>(result[i] - '0') * factor + carry;
        result[i] = static_cast<char>('0' + value % 10);
        carry = value / 10;
    }
    while (carry > 0) {
        result.insert(result.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    const std::size_t first = result.find_first_not_of('0');
    return first == std::string::npos ? "0" : result.substr(first);
}

// Decimal digits divided by 1000, rounded down.
std::string thousandths(std::string_view digits) {
    return digits.size() <= 3 ? "0" : std::string(digits.substr(0, digits.size() - 3));
}

// Decimal digits as a double, for shares and rates.
double approximate(std::string_view digits) {
    double value = 0;
    for (const char d : digits) {
        value = value * 10 + (d - '0');
    }
    return value;
}

// Appends n as decimal digits with thousands separators, without allocating.
char* appenddecimal(char* out, std::uint64_t n) {
    std::array<char, 20> digits{};
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    for (std::size_t i = 0; i < count; ++i) {
        *out++ = digits[count - 1 - i];
        if ((count - 1 - i) % 3 == 0 && i + 1 < count) {
            *out++ = ',';
        }
    }
    return out;
}

char* appendtext(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

std::string decimal(std::uint64_t n) {
    std::array<char, 32> text{};
    return {text.data(), appenddecimal(text.data(), n)};
}

// The columns a laid-out line may fill: all but the last, where a character would make
// some terminals wrap.
std::size_t usable(std::size_t width) { return width > 1 ? width - 1 : 1; }

// Lays out one field that is wider than the line at its spaces, outside quotation marks.
char* breakatspaces(char* out, std::string_view field, std::size_t room) {
    std::size_t filled = 0;
    bool quoted = false;
    while (!field.empty()) {
        // The next word: up to a space outside quotation marks.
        std::size_t end = 0;
        for (; end < field.size() && (quoted || field[end] != ' '); ++end) {
            if (field[end] == '\\') {
                ++end;
            } else if (field[end] == '"') {
                quoted = !quoted;
            }
        }
        end = std::min(end, field.size());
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

}  // namespace

std::string quoteanswer(std::string_view text) {
    std::string quoted = "\"";
    while (!text.empty()) {
        const character c = firstcharacter(text);
        if (c.codepoint < 0) {
            for (const char byte : text.substr(0, c.length)) {
                appendcode(quoted, "\\x%02x", static_cast<unsigned char>(byte));
            }
        } else if (isinvisible(c.codepoint)) {
            appendescape(quoted, c.codepoint);
        } else if (c.codepoint == '"' || c.codepoint == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c.codepoint);
        } else {
            quoted += text.substr(0, c.length);
        }
        text.remove_prefix(c.length);
    }
    return quoted + '"';
}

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
        width += eastasian == U_EA_WIDE || eastasian == U_EA_FULLWIDTH ? 2 : 1;
    }
    return width;
}

listingfacts factsof(std::string_view keyword, const slotpattern& li, std::size_t promptbytes) {
    listingfacts facts;
    facts.keyword = quoteanswer(keyword);
    facts.keywordbytes = keyword.size();
    for (std::size_t p = 0; p < li.size(); ++p) {
        if (li[p].size() > 1) {
            facts.letters += 1;
        }
    }
    facts.keywordfirst = li.empty() || li[0].size() == 1;
    facts.promptbytes = promptbytes;
    facts.advice = domainadvice(keyword, facts.letters, facts.keywordfirst);
    return facts;
}

listingsize sizeoflisting(const listingfacts& facts) {
    const std::size_t namebytes = facts.keywordbytes + facts.letters;
    if (facts.letters > exactletters) {
        return {};  // too many to write out: described as a power
    }
    std::string names = namebytes == 0 ? "0" : "1";  // an empty name is not written
    for (std::size_t l = 0; l < facts.letters; ++l) {
        names = multiplyadd(names, alphabetsize, 0);
    }
    // Each name's line, and a group break for every thousand names: n (L + 1) + n / 1000
    // bytes, rounded down, which is n (1000 (L + 1) + 1) / 1000 rounded down; then the
    // prompts before them.
    const std::string listing = thousandths(multiplyadd(names, groupsize * (namebytes + 1) + 1, 0));
    return {names, multiplyadd(listing, 1, facts.promptbytes)};
}

char* laidinto(char* out, const std::string_view* parts, std::size_t count, std::size_t width) {
    const std::size_t room = usable(width);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        total += columns(parts[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (total > room && i > 0) {
            *out++ = '\n';
        }
        out = total <= room || columns(parts[i]) <= room ? appendtext(out, parts[i])
                                                         : breakatspaces(out, parts[i], room);
    }
    return out;
}

std::string laidout(const fields& parts, std::size_t width) {
    std::vector<std::string_view> views(parts.begin(), parts.end());
    std::size_t bytes = 0;
    for (const std::string& part : parts) {
        bytes += part.size() + 1;
    }
    std::string lines(bytes, '\0');
    char* end = laidinto(lines.data(), views.data(), views.size(), width);
    lines.resize(static_cast<std::size_t>(end - lines.data()));
    return lines;
}

fields sizefields(const listingfacts& facts, const listingsize& size) {
    if (size.bytes.empty()) {
        return {"共 26^" + std::to_string(facts.letters) + " 个名称，",
                "每个 " + decimal(facts.keywordbytes + facts.letters) + " 字节"};
    }
    return {"共 " + groupthousands(size.names) + " 个名称，", readablebytes(size.bytes),
            "（" + groupthousands(size.bytes) + " 字节）"};
}

fields finishedfields(const listingsize& size, double seconds) {
    const double rate = seconds > 0 ? approximate(size.bytes) / seconds : 0;
    return {"完成：" + groupthousands(size.names) + " 个名称，",
            groupthousands(size.bytes) + " 字节，", "用时 " + readabletime(seconds) + "，",
            readablebytes(rate) + "/s"};
}

std::string progressline(const listingsize& size, std::uint64_t done, double seconds,
                         std::size_t width) {
    const double total = approximate(size.bytes);
    const auto did = static_cast<double>(done);
    const double share = total > 0 ? std::min(did / total, 1.0) : 0.0;
    const double rate = seconds > 0 ? did / seconds : 0;
    std::array<char, 16> percent{};
    (void)std::snprintf(percent.data(), percent.size(), "%3.0f%%", 100 * share);
    // A listing too long to count: only what is done, and the rate.
    const bool known = total > 0;
    const std::array<std::string, 4> parts = {
        known ? std::string(percent.data()) : readablebytes(did),
        known ? readablebytes(did) + " / " + readablebytes(total) : readablebytes(rate) + "/s",
        known ? readablebytes(rate) + "/s" : std::string(),
        known && rate > 0 ? "剩余 " + readableduration((total - did) / rate) : std::string(),
    };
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

writtenpart wholenames(std::uint64_t bytes, std::size_t namebytes) {
    if (namebytes == 0) {
        return {0, false};
    }
    // A group of a thousand names: 999 lines, a group break and the thousandth line.
    const std::uint64_t line = namebytes + 1;
    const std::uint64_t group = groupsize * line + 1;
    const std::uint64_t groups = bytes / group;
    const std::uint64_t rest = bytes % group;
    const std::uint64_t lines = std::min<std::uint64_t>(rest / line, groupsize - 1);
    const std::uint64_t over = rest - lines * line;
    const bool onbreak = lines == groupsize - 1 && over == 1;  // only the group break
    return {groups * groupsize + lines, over > 0 && !onbreak};
}

std::size_t interruptedline(const listingfacts& facts, writtenpart written, std::size_t width,
                            char* line) {
    // The fields, each in a part of a buffer of its own.
    std::array<char, 64> countbuffer{};
    std::array<char, longestshownname + 64> lastbuffer{};
    std::array<std::string_view, 4> parts{};
    std::size_t count = 0;

    char* out = appendtext(countbuffer.data(), "已中断：");
    out = appenddecimal(out, written.names);
    out = appendtext(out, " 个完整名称");
    const std::size_t namebytes = facts.keywordbytes + facts.letters;
    const bool last = written.names > 0 && namebytes > 0;
    out = appendtext(out, last || written.cut ? "，" : "");
    parts[count++] = {countbuffer.data(), static_cast<std::size_t>(out - countbuffer.data())};

    if (last) {
        std::string_view keyword(facts.keyword);
        keyword = keyword.substr(1, keyword.size() - 2);  // inside its quotation marks
        out = lastbuffer.data();
        if (keyword.size() + facts.letters <= longestshownname) {
            // The letters of name number `names`: its index in base 26, most significant first.
            std::array<char, longestshownname> letters{};
            std::uint64_t index = written.names - 1;
            for (std::size_t l = facts.letters; l-- > 0;) {
                letters[l] = static_cast<char>('a' + index % alphabetsize);
                index /= alphabetsize;
            }
            const std::string_view word(letters.data(), facts.letters);
            out = appendtext(out, "最后一个是 \"");
            out = appendtext(out, facts.keywordfirst ? keyword : word);
            out = appendtext(out, facts.keywordfirst ? word : keyword);
            out = appendtext(out, "\"");
        } else {
            out = appendtext(out, "最后一个长 ");
            out = appenddecimal(out, namebytes);
            out = appendtext(out, " 字节，不予显示");
        }
        parts[count++] = {lastbuffer.data(), static_cast<std::size_t>(out - lastbuffer.data())};
    }
    if (written.cut) {
        // The output did not take the rest of the open line in time: it ends on part of a name.
        parts[count++] = last ? "；末行不完整" : "末行不完整";
    }
    out = laidinto(line, parts.data(), count, width);
    *out++ = '\n';
    return static_cast<std::size_t>(out - line);
}

}  // namespace kestrune
