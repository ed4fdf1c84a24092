// What a person at the terminal is shown while the names go elsewhere.
//
// The progress line is drawn by a thread of its own, which wakes about twice a second and
// reads how many bytes the writing side has put out; the listing itself never looks at a
// clock or a terminal. Before each drawing the thread looks at the terminal's mode: while
// another program (less, an editor) has it out of its ordinary line mode, nothing is drawn.
#include "console.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "characters.h"
#include "descriptors.h"

namespace kestrune {
namespace {

using clock = std::chrono::steady_clock;

constexpr std::size_t alphabetsize = 26;
// The longest count of letters whose names are worked out exactly; beyond it a listing is
// described as a power of 26.
constexpr std::size_t exactletters = 200;
// A listing that ends within this time shows no progress line.
constexpr auto firstdrawing = std::chrono::seconds(1);
constexpr auto redrawing = std::chrono::milliseconds(500);
// The longest name the interrupted line shows.
constexpr std::size_t longestshownname = 1024;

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

// The terminal's width in columns, or 80 when it does not say.
std::size_t terminalwidth() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

// Whether standard error's terminal is in its ordinary line mode, as a shell leaves it.
bool inlinemode() {
    termios mode{};
    return ::tcgetattr(STDERR_FILENO, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
}

void show(std::string_view text) { (void)writewhole(STDERR_FILENO, text); }

// Erases the line the cursor is on and puts the cursor at its start.
constexpr std::string_view eraseline = "\r\x1b[K";

// Appends n as decimal digits without allocating.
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

// The state of the run that the person sees.
struct listingview {
    listingfacts facts;
    listingsize size;
    double totalbytes = 0;
    clock::time_point started;
    std::string sizeshown;           // the size line, until it has been shown
    std::atomic<bool> drawn{false};  // a progress line stands on the terminal
    std::atomic<bool> ended{false};  // the end is being shown: draw nothing more
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread drawer;
};

listingview* view = nullptr;

double secondssince(clock::time_point start) {
    return std::chrono::duration<double>(clock::now() - start).count();
}

// The size line, the first time only.
std::string sizeonce(listingview& v) { return std::exchange(v.sizeshown, std::string()); }

void drawprogress(listingview& v) {
    if (v.ended.load() || !inlinemode()) {
        return;
    }
    const auto done = static_cast<double>(listingbytes.load(std::memory_order_relaxed));
    const std::string line =
        progressline(done, v.totalbytes, secondssince(v.started), terminalwidth());
    show(sizeonce(v) + std::string(eraseline) + line);
    v.drawn.store(true);
}

void drawuntilstopped(listingview& v) {
    std::unique_lock<std::mutex> held(v.lock);
    if (v.wake.wait_for(held, firstdrawing, [&] { return v.stopping; })) {
        return;
    }
    do {
        drawprogress(v);
    } while (!v.wake.wait_for(held, redrawing, [&] { return v.stopping; }));
}

// Stops the drawing thread; returns whether a progress line stands on the terminal.
bool stopdrawing() {
    if (view == nullptr) {
        return false;
    }
    view->ended.store(true);
    if (view->drawer.joinable()) {
        {
            const std::lock_guard<std::mutex> held(view->lock);
            view->stopping = true;
        }
        view->wake.notify_one();
        view->drawer.join();
    }
    return view->drawn.load();
}

// Called on the way out by an interrupt, from a signal handler where the grace time ran
// out: only async-signal-safe calls.
void lastwordsofinterrupt() {
    if (view == nullptr || !inlinemode()) {
        return;
    }
    view->ended.store(true);
    std::array<char, interruptedlinebytes + eraseline.size()> line{};
    char* end = appendtext(line.data(), eraseline);
    const writtenpart written = wholenames(listingbytes.load(std::memory_order_relaxed),
                                           view->facts.keywordbytes + view->facts.letters);
    end += interruptedline(view->facts, written, end);
    (void)writewhole(STDERR_FILENO,
                     std::string_view(line.data(), static_cast<std::size_t>(end - line.data())));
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
    // Beyond a million million years nobody counts the days.
    const auto whole = static_cast<std::uint64_t>(std::llround(std::clamp(seconds, 0.0, 1e18)));
    std::array<char, 48> text{};
    const std::uint64_t h = whole / 3600;
    const std::uint64_t m = whole / 60 % 60;
    const std::uint64_t s = whole % 60;
    if (h >= 100) {
        char* end = appenddecimal(text.data(), h / 24);
        end = appendtext(end, " 天");
        return {text.data(), end};
    }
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

listingfacts factsof(std::string_view keyword, const slotpattern& li) {
    listingfacts facts;
    facts.keyword = quoteanswer(keyword);
    facts.keywordbytes = keyword.size();
    for (std::size_t p = 0; p < li.size(); ++p) {
        if (li[p].size() > 1) {
            facts.letters += 1;
        }
    }
    facts.keywordfirst = li.empty() || li[0].size() == 1;
    return facts;
}

listingsize sizeoflisting(const listingfacts& facts) {
    const std::size_t namebytes = facts.keywordbytes + facts.letters;
    if (namebytes == 0) {
        return {"0", "0"};  // the one name is empty, and not written
    }
    if (facts.letters > exactletters) {
        return {};  // too many to write out: described as a power
    }
    std::string names = "1";
    for (std::size_t l = 0; l < facts.letters; ++l) {
        names = multiplyadd(names, alphabetsize, 0);
    }
    // Each name's line, and a group break for every thousand names: n (L + 1) + n / 1000
    // bytes, rounded down, which is n (1000 (L + 1) + 1) / 1000 rounded down.
    return {names, thousandths(multiplyadd(names, groupsize * (namebytes + 1) + 1, 0))};
}

std::string sizeline(const listingsize& size) {
    return "共 " + groupthousands(size.names) + " 个名称，" + readablebytes(size.bytes) + "（" +
           groupthousands(size.bytes) + " 字节）";
}

std::string progressline(double done, double total, double seconds, std::size_t width) {
    const double share = total > 0 ? std::min(done / total, 1.0) : 0.0;
    const double rate = seconds > 0 ? done / seconds : 0;
    std::array<char, 16> percent{};
    (void)std::snprintf(percent.data(), percent.size(), "%3.0f%%", 100 * share);
    // A total of 0 is a listing too long to count: only what is done, and the rate.
    const bool known = total > 0;
    const std::array<std::string, 4> fields = {
        known ? std::string(percent.data()) : readablebytes(done),
        known ? readablebytes(done) + " / " + readablebytes(total) : readablebytes(rate) + "/s",
        known ? readablebytes(rate) + "/s" : std::string(),
        known && rate > 0 ? "剩余 " + readableduration((total - done) / rate) : std::string(),
    };
    std::string line;
    // The last column stays free: a character there would make some terminals wrap.
    for (const std::string& field : fields) {
        std::string longer = line;
        if (!longer.empty()) {
            longer += "  ";
        }
        longer += field;
        if (field.empty() || columns(longer) + 1 > width) {
            break;
        }
        line = longer;
    }
    return line;
}

std::string finishedline(const listingsize& size, double seconds) {
    const double rate = seconds > 0 ? approximate(size.bytes) / seconds : 0;
    std::array<char, 32> took{};
    (void)std::snprintf(took.data(), took.size(), "%.1f", seconds);
    return "完成：写出 " + groupthousands(size.names) + " 个名称，" + readablebytes(size.bytes) +
           "（" + groupthousands(size.bytes) + " 字节），用时 " + took.data() + " 秒，平均 " +
           readablebytes(rate) + "/s";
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

std::size_t interruptedline(const listingfacts& facts, writtenpart written, char* line) {
    char* out = appendtext(line, "已中断：写出 ");
    out = appenddecimal(out, written.names);
    out = appendtext(out, " 个完整名称");
    const std::size_t namebytes = facts.keywordbytes + facts.letters;
    if (written.names > 0 && facts.keyword.size() + facts.letters <= longestshownname) {
        out = appendtext(out, "，最后一个是 ");
        // The letters of name number `names`: its index in base 26, most significant first.
        std::array<char, longestshownname> letters{};
        std::uint64_t index = written.names - 1;
        for (std::size_t l = facts.letters; l-- > 0;) {
            letters[l] = static_cast<char>('a' + index % alphabetsize);
            index /= alphabetsize;
        }
        const std::string_view word(letters.data(), facts.letters);
        std::string_view keyword(facts.keyword);
        keyword = keyword.substr(1, keyword.size() - 2);  // inside its quotation marks
        out = appendtext(out, "\"");
        out = appendtext(out, facts.keywordfirst ? keyword : word);
        out = appendtext(out, facts.keywordfirst ? word : keyword);
        out = appendtext(out, "\"");
    } else if (written.names > 0 && namebytes > 0) {
        out = appendtext(out, "，最后一个太长，不予显示");
    }
    if (written.cut) {
        out = appendtext(out, "；下一个名称只写出了一部分，输出未在时限内接受其余部分");
    }
    out = appendtext(out, "\n");
    return static_cast<std::size_t>(out - line);
}

bool promptsonterminal() {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1 &&
           ::isatty(STDERR_FILENO) == 1;
}

void showprompt(std::string_view prompt) { show(prompt); }

bool showslisting() { return ::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1; }

void startlisting(const listingfacts& facts) {
    view = new listingview;  // lives until the process ends, where a signal may look at it
    view->facts = facts;
    view->size = sizeoflisting(facts);
    view->totalbytes = approximate(view->size.bytes);
    lastwords = lastwordsofinterrupt;
    view->sizeshown = view->size.names.empty()
                          ? "共 26^" + std::to_string(facts.letters) + " 个名称，每个 " +
                                std::to_string(facts.keywordbytes + facts.letters) + " 字节\n"
                          : sizeline(view->size) + "\n";
    // Where the answers were typed here, nobody else has the terminal: the size shows at
    // once. Where they came from elsewhere, a pager at the end of the pipe (kestrune | less)
    // may be about to take the terminal, so the size waits for the first drawing, or the
    // end, when the terminal's mode tells.
    if (promptsonterminal() && inlinemode()) {
        show(sizeonce(*view));
    }
    view->started = clock::now();
    // The drawing thread takes none of the signals: they stay with the writing thread, whose
    // waiting write they must break off.
    sigset_t all{};
    sigset_t kept{};
    sigfillset(&all);
    (void)pthread_sigmask(SIG_SETMASK, &all, &kept);
    view->drawer = std::thread(drawuntilstopped, std::ref(*view));
    (void)pthread_sigmask(SIG_SETMASK, &kept, nullptr);
}

void finishlisting() {
    const bool drawn = stopdrawing();
    if (view == nullptr || !inlinemode()) {
        return;
    }
    const std::string prefix = drawn ? std::string(eraseline) : sizeonce(*view);
    show(prefix + finishedline(view->size, secondssince(view->started)) + "\n");
}

void breakoffprogress() {
    if (stopdrawing() && inlinemode()) {
        show("\n");
    }
}

void stopprogress() { (void)stopdrawing(); }

}  // namespace kestrune
