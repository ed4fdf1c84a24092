// When and where the person at the terminal is shown what is said.
//
// Where the cursor stands after a question depends on the order of typing and drawing: an
// answer's echo ends the question's line when the answer was typed after the question was
// drawn, but an answer typed (or pasted) ahead was echoed before it, and then the cursor
// still stands after the question. So each question notes whether a whole line was waiting
// when it was drawn, and the next thing drawn begins on a line of its own where it must.
#include "terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "board.h"
#include "descriptors.h"
#include "signals.h"

namespace kestrune {
namespace {

static_assert(ratesamples * redrawms > rateseconds * 1000,
              "the board keeps the ticks of a whole window of the rate");

struct terminalstate {
    bool mirrored = false;    // the questions are drawn on standard error's terminal too
    bool outshown = false;    // standard output is a terminal, where the questions stand
    bool escapes = true;      // TERM names a terminal that takes escape sequences
    bool lineopen = false;    // the cursor stands after a question
    bool typedahead = false;  // a whole line waited when the question was drawn
    std::string question;     // the question waiting for its answer, as shown
    bool listing = false;     // a listing is shown: the board has the terminal's line
    board shown;
    progressfeed feed;   // a progress line of the caller's own making, where set
    int drawfd = -1;     // where the drawings go: the terminal opened anew, non-blocking
    std::string unsent;  // the end of a drawing that the terminal has not taken yet
    // The listing's names passed, for a progress in names.
    std::uint64_t passed = 0;
};

terminalstate term;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The terminal's width in columns, or 80 when it does not say.
std::size_t terminalwidth() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

// Whether fd is a terminal in line mode, where it keeps no more than linemodebytes of a line.
bool inlinemode(int fd) {
    termios mode{};
    return ::tcgetattr(fd, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
}

// The rule for every drawing: standard error is a terminal in its ordinary line mode, as a
// shell leaves it, and kestrune is in its foreground process group.
bool maydraw() { return inlinemode(STDERR_FILENO) && ::tcgetpgrp(STDERR_FILENO) == ::getpgrp(); }

// Whether TERM names a terminal that takes escape sequences.
bool takesescapes() {
    const char* name = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe): one thread
    return name != nullptr && *name != '\0' && std::strcmp(name, "dumb") != 0;
}

// Whether the terminal echoes what is typed: with echo off (as for a password) the typed
// line feed does not end the question's line.
bool echoes() {
    termios mode{};
    return ::tcgetattr(STDIN_FILENO, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
}

// Whether a whole line is waiting to be read, and so was echoed already: in line mode the
// terminal counts only whole lines as waiting.
bool linewaiting(std::size_t buffered) {
    int waiting = 0;
    return buffered > 0 || (::ioctl(STDIN_FILENO, TIOCINQ, &waiting) == 0 && waiting > 0);
}

// The descriptor the drawings go through: standard error's terminal opened anew, whose
// writes never block, so that a terminal stopped with Ctrl-S (or a window that nobody reads)
// does not stop the listing with it; standard error itself where it cannot be opened so,
// which is then sent to only when it says it has room.
int drawingfd() {
    if (term.drawfd < 0) {
        term.drawfd = openwriteready(STDERR_FILENO);
        if (term.drawfd < 0) {
            term.drawfd = STDERR_FILENO;
        }
    }
    return term.drawfd;
}

// Whether the terminal has taken all that was drawn before. Only then is another drawing
// made that may wait, so that a line half sent is finished before anything else is drawn,
// and a terminal that takes nothing keeps at most one drawing waiting.
bool terminaltookall() {
    if (!term.unsent.empty()) {
        term.unsent.erase(0, writewhatittakes(drawingfd(), term.unsent));
    }
    return term.unsent.empty();
}

// Sends a drawing that may wait, as the progress may: what the terminal does not take at once
// is kept for it.
void drawwhenready(const std::string& text) {
    term.unsent.append(text);
    (void)terminaltookall();
}

// Sends text to the terminal after what it has not taken yet, and waits until it is taken:
// for a question, an end and a report. Given up once an ending signal's grace time is over,
// so that a terminal stopped with Ctrl-S does not keep the run from ending.
void drawonterminal(const std::string& text) {
    term.unsent.append(text);
    if (!term.unsent.empty()) {
        (void)writemessage(drawingfd(), term.unsent);
        term.unsent.clear();
    }
}

void drawquestion(std::size_t buffered) {
    if (term.question.empty() || !(term.mirrored || term.outshown) || !maydraw()) {
        return;
    }
    term.typedahead = linewaiting(buffered);
    drawonterminal((term.lineopen ? "\n" : "") + term.question);
    term.lineopen = true;
}

// The progress, where the terminal has taken the last drawing; the bytes done count for the
// rate all the same.
void drawownline() {
    const std::uint64_t done = term.feed.done();
    if (maydraw() && terminaltookall()) {
        const double rate = recentrate(term.shown, now(), done);
        drawwhenready(
            onownline(term.shown, now(), done, term.feed.line(rate, terminalwidth() - 1)));
    } else {
        notetick(term.shown, now(), done);
    }
}

void drawprogress() {
    if (term.feed.done != nullptr && term.listing) {
        drawownline();
        return;
    }
    if (!term.listing) {
        return;
    }
    const std::uint64_t done = term.shown.facts.progressinnames
                                   ? term.passed
                                   : term.shown.facts.promptbytes + listingbytes;
    if (maydraw() && terminaltookall()) {
        drawwhenready(ontick(term.shown, now(), done, terminalwidth()));
    } else {
        notetick(term.shown, now(), done);
    }
}

// What Ctrl-Z and the return to the foreground ask for. The progress line is taken off before
// the shell says the job stopped, once the terminal takes it: the job is to stop anyway.
void tidyforstop() {
    if (term.listing && maydraw()) {
        drawonterminal(beforestop(term.shown));
    }
}

void redrawaftercontinue() {
    term.lineopen = false;  // the shell said the job stopped, or went on, on lines of its own
    if (term.listing) {
        drawprogress();
    } else {
        drawquestion(0);
    }
}

// Called by the loops that wait, once a signal has raised a flag.
void actonflags() {
    if (stopasked != 0) {
        stopasked = 0;
        tidyforstop();
        const double stoppedat = now();
        stopjob();
        if (term.listing) {
            afterstop(term.shown, now() - stoppedat);
        }
        continued = 1;
    }
    if (continued != 0) {
        continued = 0;
        redrawaftercontinue();
    }
    if (drawingdue != 0) {
        drawingdue = 0;
        drawprogress();
    }
}

}  // namespace

void questionasked(std::string_view shown, std::size_t buffered) {
    term.question = shown;
    if (term.outshown) {  // the question stands on the terminal already, as standard output
        term.typedahead = linewaiting(buffered);
        term.lineopen = true;
    } else if (term.mirrored) {
        drawquestion(buffered);
    }
}

void questionanswered(bool linefeed, std::size_t length) {
    if (linefeed && echoes() && !term.typedahead) {
        term.lineopen = false;  // the echo of the typed line feed ended the question's line
    }
    term.typedahead = false;
    term.question.clear();
    if (length >= linemodebytes && inlinemode(STDIN_FILENO)) {
        std::string notice = cursoropen() ? "\n" : "";
        notice += linecutnotice;
        drawonterminal(notice);
        term.lineopen = false;
    }
}

void openterminal() {
    term.outshown = ::isatty(STDOUT_FILENO) == 1;
    term.mirrored = ::isatty(STDIN_FILENO) == 1 && !term.outshown && ::isatty(STDERR_FILENO) == 1;
    term.escapes = takesescapes();
    onflags = actonflags;
}

bool outputshown() { return term.outshown; }

bool showslisting() { return ::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1; }

void startlisting(const listingfacts& facts) {
    term.shown = boardfor(facts, term.escapes, term.lineopen, now());
    term.listing = true;
    term.lineopen = false;  // the board keeps it from here
    // Where the answers were typed here, nobody else has the terminal: the size shows at
    // once. Where they came from elsewhere, a pager at the end of the pipe (kestrune | less)
    // may be about to take the terminal, so the size waits for the first drawing, or the
    // end, when the terminal's mode tells.
    if (maydraw() && terminaltookall()) {
        drawwhenready(atstart(term.shown, term.mirrored, terminalwidth()));
    }
    starttimer();
}

void listingpassed(std::uint64_t names) { term.passed = names; }

void finishlisting() {
    if (term.listing && maydraw()) {
        drawonterminal(onfinish(term.shown, now(), terminalwidth()));
    }
}

void endinterrupted() {
    if (term.listing && maydraw()) {
        const writtenpart written = wholenames(listingbytes, term.shown.facts.shape.namebytes());
        drawonterminal(oninterrupt(term.shown, written, terminalwidth()));
    }
}

bool makewayforreport() {
    if (term.listing && maydraw()) {
        drawonterminal(beforereport(term.shown, terminalwidth()));
    }
    return cursoropen();
}

bool cursoropen() {
    const bool open = term.listing ? term.shown.lineopen : term.lineopen;
    return open && ::isatty(STDERR_FILENO) == 1;
}

void finishlisting(const listingsize& written) {
    term.shown.size = written;
    finishlisting();
}

void endinterrupted(const fields& told) {
    if (term.listing && maydraw()) {
        drawonterminal(onend(term.shown, told, terminalwidth()));
    }
}

void startprogress(const progressfeed& feed) {
    term.escapes = takesescapes();
    term.shown = ownlineboard(term.escapes, now());
    term.feed = feed;
    term.listing = showslisting() && term.escapes;
    onflags = actonflags;
    if (term.listing) {
        starttimer();
    }
}

int sayline(std::string_view line) {
    if (term.listing && maydraw()) {
        drawonterminal(beforeownline(term.shown));
    }
    return writemessage(STDERR_FILENO, line);
}

void endprogress() {
    if (term.listing && maydraw()) {
        drawonterminal(beforeownline(term.shown));
    }
    term.listing = false;
}

bool drawingallowed() { return maydraw(); }

bool terminalescapes() { return takesescapes(); }

}  // namespace kestrune
