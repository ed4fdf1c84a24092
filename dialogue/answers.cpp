#include "answers.h"

#include <poll.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "characters.h"

namespace kestrune {
namespace {

constexpr std::string_view keywordprompt = "请输入域名关键词: ";
constexpr std::string_view lettersprompt = "请输入位数（穷举英文位数）: ";

// Where the reader stands in a whole-number answer.
enum class place { leading, sign, digits, underscore, trailing };

// Reads one line, less its line feed. A last line without one is still a line.
std::string readanswer(answerinput& in) {
    for (;;) {
        const std::size_t end = in.pending.find('\n', in.scanned);
        if (end != std::string::npos) {
            std::string line = in.pending.substr(0, end);
            in.pending.erase(0, end + 1);
            in.scanned = 0;
            return line;
        }
        in.scanned = in.pending.size();
        if (in.ended) {
            if (in.pending.empty()) {
                throw endofinput();
            }
            in.scanned = 0;
            return std::exchange(in.pending, std::string());
        }
        std::array<char, 65536> chunk{};
        const ssize_t got = ::read(in.fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (notready(errno)) {
                waitready(in.fd, POLLIN);
                continue;
            }
            if (errno == EINTR) {
                continue;
            }
            throw readfailed(errno, std::generic_category(), "read");
        }
        in.ended = got == 0;
        in.pending.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

wholenumber readnumber(answerinput& in) {
    std::string line = readanswer(in);
    std::optional<wholenumber> number = readwholenumber(line);
    if (!number) {
        throw invalidanswer(std::move(line));
    }
    return *number;
}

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

}  // namespace

std::optional<wholenumber> readwholenumber(std::string_view text) {
    wholenumber number;
    place at = place::leading;
    bool minus = false;
    while (!text.empty()) {
        const character c = firstcharacter(text);
        text.remove_prefix(c.length);
        if (c.codepoint < 0) {
            return std::nullopt;
        }
        const bool white = u_isUWhiteSpace(c.codepoint) != 0;
        const bool digit = u_charType(c.codepoint) == U_DECIMAL_DIGIT_NUMBER;
        if (digit && at != place::trailing) {
            const int32_t value = u_charDigitValue(c.codepoint);
            if (value != 0 || !number.digits.empty()) {
                number.digits += static_cast<char>('0' + value);
            }
            at = place::digits;
        } else if (white &&
                   (at == place::leading || at == place::digits || at == place::trailing)) {
            at = at == place::leading ? place::leading : place::trailing;
        } else if ((c.codepoint == '+' || c.codepoint == '-') && at == place::leading) {
            minus = c.codepoint == '-';
            at = place::sign;
        } else if (c.codepoint == '_' && at == place::digits) {
            at = place::underscore;
        } else {
            return std::nullopt;
        }
    }
    if (at != place::digits && at != place::trailing) {
        return std::nullopt;
    }
    number.negative = minus && !number.digits.empty();
    return number;
}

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

std::string positionprompt(std::string_view domain) {
    std::string prompt = "请输入关键词 \"";
    prompt += domain;
    prompt += "\" 在域名中的位置（\"0\"在头部，\"1\"在尾部）: ";
    return prompt;
}

answers askanswers(answerinput& in, int out) {
    answers given;
    writeall(out, keywordprompt);
    given.domain = readanswer(in);
    writeall(out, lettersprompt);
    given.numbs = readnumber(in);
    writeall(out, positionprompt(given.domain));
    given.flag = readnumber(in);
    return given;
}

}  // namespace kestrune
