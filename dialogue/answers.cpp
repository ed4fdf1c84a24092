#include "answers.h"

#include <sys/types.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "characters.h"
#include "said.h"

namespace kestrune {
namespace {

constexpr std::string_view keywordprompt = "请输入域名关键词: ";
constexpr std::string_view lettersprompt = "请输入位数（穷举英文位数）: ";

// The third prompt around the keyword in its quotation marks, as written or as shown.
std::string positionpromptfor(std::string_view quoted) {
    std::string prompt = "请输入关键词 ";
    prompt += quoted;
    prompt += " 在域名中的位置（\"0\"在头部，\"1\"在尾部）: ";
    return prompt;
}

// Where the reader stands in a whole-number answer.
enum class place { leading, sign, digits, underscore, trailing };

// How much one read of the answers asks for: answers are short, and a seekable input gets
// back what was read past them.
constexpr std::size_t chunkbytes = 4096;

// Reads more of the input onto what is pending. The chunk goes straight onto the heap: a
// stack of a few dozen KiB must do.
void readmore(answerinput& in) {
    const std::size_t had = in.pending.size();
    in.pending.resize(had + chunkbytes);
    const ssize_t got = readsome(in.fd, in.pending.data() + had, chunkbytes);
    if (got < 0) {
        const int error = errno;
        in.pending.resize(had);
        throw readfailed(error, std::generic_category(), "read");
    }
    in.pending.resize(had + static_cast<std::size_t>(got));
    in.ended = got == 0;
}

// Reads one line, with its line feed. A last line without one is still a line.
std::string readline(answerinput& in) {
    for (;;) {
        const std::size_t end = in.pending.find('\n', in.scanned);
        if (end != std::string::npos) {
            std::string line = in.pending.substr(0, end + 1);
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
        readmore(in);
    }
}

// Reads one answer line, less its line feed, and tells whoever is told of the answers.
std::string readanswer(answerinput& in, const asker& person) {
    std::string line = readline(in);
    const bool linefeed = !line.empty() && line.back() == '\n';
    if (linefeed) {
        line.pop_back();
    }
    if (person.answered != nullptr) {
        person.answered(linefeed, line.size());
    }
    return line;
}

// Leaves a seekable input just past the last line used, as head and sed do, so that the
// next reader of the same file starts there; on a pipe or a terminal this does nothing.
void giveback(answerinput& in) {
    if (!in.pending.empty()) {
        (void)::lseek(in.fd, -static_cast<off_t>(in.pending.size()), SEEK_CUR);
    }
}

// Asks on out, and tells whoever else is told of the prompt, as `shown`, in which anything
// that came from input is escaped.
void ask(const answerinput& in, int out, const asker& person, std::string_view prompt,
         std::string_view shown) {
    writeoutput(out, person.outshown ? shown : prompt);
    if (person.asked != nullptr) {
        person.asked(shown, in.pending.size());
    }
}

wholenumber readnumber(answerinput& in, const asker& person) {
    std::string line = readanswer(in, person);
    std::optional<wholenumber> number = readwholenumber(line);
    if (!number) {
        throw invalidanswer(std::move(line));
    }
    return *number;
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

std::string positionprompt(std::string_view domain) {
    std::string quoted = "\"";
    quoted += domain;
    quoted += '"';
    return positionpromptfor(quoted);
}

std::string shownpositionprompt(std::string_view domain) {
    return positionpromptfor(quoteanswer(domain));
}

std::size_t promptbytes(std::string_view domain) {
    return keywordprompt.size() + lettersprompt.size() + positionprompt(domain).size();
}

answers askanswers(answerinput& in, int out, const asker& person) {
    answers given;
    ask(in, out, person, keywordprompt, keywordprompt);
    given.domain = readanswer(in, person);
    ask(in, out, person, lettersprompt, lettersprompt);
    given.numbs = readnumber(in, person);
    ask(in, out, person, positionprompt(given.domain), shownpositionprompt(given.domain));
    given.flag = readnumber(in, person);
    giveback(in);
    return given;
}

}  // namespace kestrune
