// When and where the person at the terminal is shown what is said.
//
// The progress line is drawn by a thread of its own, which wakes about twice a second and
// reads how many bytes the writing side has put out; the listing itself never looks at a
// clock or a terminal. The terminal line has one owner at a time: the drawing thread for
// each drawing, until the end line (from the main thread, or from a signal handler when an
// interrupt cannot wait) takes it for good, so that the end line is written once, whole,
// and nothing is drawn after it.
//
// A progress line leaves the cursor at its first column, and the next drawing erases from
// there to the end of the screen: when the window narrows, a terminal that rewraps lines
// (tmux, VTE) spreads the line over several rows below that column, a terminal that cuts
// them (xterm) keeps it on one, and either way the erase takes all of it. Where TERM names
// no terminal that takes escape sequences (dumb, or none at all), a line is erased by
// writing spaces over it.
#include "terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "descriptors.h"

namespace kestrune {
namespace {

using clock = std::chrono::steady_clock;

// A listing that ends within this time shows no progress line.
constexpr auto firstdrawing = std::chrono::seconds(1);
constexpr auto redrawing = std::chrono::milliseconds(500);

// Erases from the start of the cursor's line to the end of the screen.
constexpr std::string_view erasedown = "\r\x1b[J";
// The most columns a line is erased over with spaces: a progress line is never longer.
constexpr std::size_t longestplainerase = 512;

// Who has the terminal line.
enum lineowner : int { linefree, linedrawing, lineended };
// How long the end, written from a signal handler, waits for a drawing under way.
constexpr int drawingwaitms = 100;

// The terminal's width in columns, or 80 when it does not say.
std::size_t terminalwidth() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

// The rule for every drawing: standard error is a terminal in its ordinary line mode, as a
// shell leaves it, and kestrune is in its foreground process group. Async-signal-safe.
bool maydraw() {
    termios mode{};
    return ::tcgetattr(STDERR_FILENO, &mode) == 0 && (mode.c_lflag & ICANON) != 0 &&
           ::tcgetpgrp(STDERR_FILENO) == ::getpgrp();
}

// Whether TERM names a terminal that takes escape sequences.
bool takesescapes() {
    const char* term =
        std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe): read before any thread
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void show(std::string_view text) { (void)writewhole(STDERR_FILENO, text); }

char* appendtext(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The state of the run that the person sees.
struct listingview {
    listingfacts facts;
    listingsize size;
    fields sizeparts;
    std::array<std::string_view, 3> sizeviews{};  // the same, for the signal path
    std::size_t sizecount = 0;
    std::array<std::string_view, 8> adviceviews{};  // the advice on the names, likewise
    std::size_t advicecount = 0;
    std::size_t sizebytes = 0;            // the most that the size and the advice take laid out
    std::atomic<bool> sizepending{true};  // the size line has not been shown yet
    bool escapes = true;
    clock::time_point started;
    std::atomic<int> owner{linefree};
    std::atomic<std::size_t> drawncolumns{0};  // of the progress line standing; 0: none
    std::string drawnline;                     // that line, for the drawing side only
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread drawer;
};

listingview* view = nullptr;

double secondssince(clock::time_point start) {
    return std::chrono::duration<double>(clock::now() - start).count();
}

// What erases the progress line standing, without allocating: the cursor is at its start.
char* appenderase(char* out, const listingview& v) {
    if (v.escapes) {
        return appendtext(out, erasedown);
    }
    const std::size_t blanks = std::min(v.drawncolumns.load(), longestplainerase);
    *out++ = '\r';
    std::memset(out, ' ', blanks);
    out += blanks;
    *out++ = '\r';
    return out;
}

std::string erasure(const listingview& v) {
    std::array<char, longestplainerase + 2> text{};
    return {text.data(), appenderase(text.data(), v)};
}

// The size line and the advice on the names, laid out for the width, the first time they
// are asked for; allocates nothing.
char* appendsize(char* out, listingview& v, std::size_t width) {
    if (!v.sizepending.exchange(false)) {
        return out;
    }
    out = laidinto(out, v.sizeviews.data(), v.sizecount, width);
    *out++ = '\n';
    if (v.advicecount > 0) {
        out = laidinto(out, v.adviceviews.data(), v.advicecount, width);
        *out++ = '\n';
    }
    return out;
}

std::string sizeonce(listingview& v, std::size_t width) {
    std::string text(v.sizebytes, '\0');
    text.resize(static_cast<std::size_t>(appendsize(text.data(), v, width) - text.data()));
    return text;
}

// Takes the line for one drawing, and gives it back.
bool claimfordrawing(listingview& v) {
    int free = linefree;
    return v.owner.compare_exchange_strong(free, linedrawing);
}

void release(listingview& v) {
    int drawing = linedrawing;
    (void)v.owner.compare_exchange_strong(drawing, linefree);
}

// Takes the line for good, for the end line; false when another end has taken it. A drawing
// under way is waited for, but only so long: a terminal that does not take it (stopped with
// Ctrl-S) must not keep an interrupted run from ending. Async-signal-safe.
bool claimforend(listingview& v) {
    for (int waited = 0;; ++waited) {
        int free = linefree;
        if (v.owner.compare_exchange_strong(free, lineended)) {
            return true;
        }
        if (free == lineended) {
            return false;
        }
        if (waited >= drawingwaitms) {
            v.owner.store(lineended);
            return true;
        }
        const timespec millisecond{0, 1000000};
        (void)::nanosleep(&millisecond, nullptr);
    }
}

void drawprogress(listingview& v) {
    if (!maydraw() || !claimfordrawing(v)) {
        return;
    }
    const std::size_t width = terminalwidth();
    const std::uint64_t done = v.facts.promptbytes + listingbytes.load(std::memory_order_relaxed);
    std::string line = progressline(v.size, done, secondssince(v.started), width);
    show(erasure(v) + sizeonce(v, width) + line + "\r");
    v.drawncolumns.store(columns(line));
    v.drawnline = std::move(line);
    release(v);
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

// Stops the drawing thread, so that the line is the caller's alone.
void stopdrawing() {
    if (view == nullptr || !view->drawer.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> held(view->lock);
        view->stopping = true;
    }
    view->wake.notify_one();
    view->drawer.join();
}

// Called on the way out by an interrupt, from a signal handler where the grace time ran
// out: only async-signal-safe calls, nothing allocated.
void lastwordsofinterrupt() {
    if (view == nullptr || !maydraw() || !claimforend(*view)) {
        return;
    }
    static std::array<char, longestplainerase + 4096 + interruptedlinebytes> line{};
    if (view->sizebytes > 4096) {
        view->sizepending.store(false);  // too long to say here: the end line alone
    }
    const std::size_t width = terminalwidth();
    char* end = appenderase(line.data(), *view);
    end = appendsize(end, *view, width);
    const writtenpart written = wholenames(listingbytes.load(std::memory_order_relaxed),
                                           view->facts.keywordbytes + view->facts.letters);
    end += interruptedline(view->facts, written, width, end);
    (void)writewhole(STDERR_FILENO,
                     std::string_view(line.data(), static_cast<std::size_t>(end - line.data())));
}

}  // namespace

bool promptsonterminal() {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1 &&
           ::isatty(STDERR_FILENO) == 1;
}

bool showprompt(std::string_view prompt) {
    if (!maydraw()) {
        return false;
    }
    show(prompt);
    return true;
}

bool showslisting() { return ::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1; }

void startlisting(const listingfacts& facts, bool promptopen) {
    view = new listingview;  // lives until the process ends, where a signal may look at it
    view->facts = facts;
    view->size = sizeoflisting(facts);
    view->sizeparts = sizefields(facts, view->size);
    view->sizecount = std::min(view->sizeparts.size(), view->sizeviews.size());
    std::copy_n(view->sizeparts.begin(), view->sizecount, view->sizeviews.begin());
    view->advicecount = std::min(view->facts.advice.size(), view->adviceviews.size());
    std::copy_n(view->facts.advice.begin(), view->advicecount, view->adviceviews.begin());
    for (const fields* parts : {&view->sizeparts, &view->facts.advice}) {
        for (const std::string& part : *parts) {
            view->sizebytes += part.size() + 1;
        }
        view->sizebytes += 1;
    }
    view->escapes = takesescapes();
    lastwords = lastwordsofinterrupt;
    if (promptopen && maydraw()) {
        show("\n");
    }
    // Where the answers were typed here, nobody else has the terminal: the size shows at
    // once. Where they came from elsewhere, a pager at the end of the pipe (kestrune | less)
    // may be about to take the terminal, so the size waits for the first drawing, or the
    // end, when the terminal's mode tells.
    if (promptsonterminal() && maydraw()) {
        show(sizeonce(*view, terminalwidth()));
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
    stopdrawing();
    if (view == nullptr || !maydraw() || !claimforend(*view)) {
        return;
    }
    const std::size_t width = terminalwidth();
    const double seconds = secondssince(view->started);
    show(erasure(*view) + sizeonce(*view, width) +
         laidout(finishedfields(view->size, seconds), width) + "\n");
}

void breakoffprogress() {
    stopdrawing();
    if (view == nullptr) {
        return;
    }
    const bool drawn = view->drawncolumns.load() > 0;
    if ((!drawn && !view->sizepending.load()) || !maydraw() || !claimforend(*view)) {
        return;
    }
    // The progress line stays where it stands, ended, with the size above it if it is due.
    const std::size_t width = terminalwidth();
    show(erasure(*view) + sizeonce(*view, width) + view->drawnline + (drawn ? "\n" : ""));
}

void stopprogress() { stopdrawing(); }

}  // namespace kestrune
