// The descriptor unit against a writer that returns what each test says: short writes,
// writes interrupted before they wrote anything, and interrupts that arrive mid-line.
#include "descriptors.h"
#include "signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <deque>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// What one call of the scripted writer does: take at most `takes` bytes, or fail with
// `error` having taken none; `interrupts` makes the call land as an interrupt would.
struct step {
    long takes;
    int error;
    bool interrupts;
};

std::deque<step> script;
std::string written;
std::vector<std::size_t> asked;  // how many bytes each call was offered

ssize_t scriptedtake(std::size_t offered, const char* const* parts, const std::size_t* lengths,
                     int count) {
    asked.push_back(offered);
    step next{static_cast<long>(offered), 0, false};  // past the script: the call takes all
    if (!script.empty()) {
        next = script.front();
        script.pop_front();
    }
    if (next.interrupts) {
        endingsignal = SIGINT;
    }
    if (next.error != 0) {
        errno = next.error;
        return -1;
    }
    std::size_t left = std::min(offered, static_cast<std::size_t>(next.takes));
    const std::size_t took = left;
    for (int i = 0; i < count && left > 0; ++i) {
        const std::size_t part = std::min(left, lengths[i]);
        written.append(parts[i], part);
        left -= part;
    }
    return static_cast<ssize_t>(took);
}

ssize_t scriptedwrite(int /*fd*/, const void* bytes, std::size_t count) {
    const auto* text = static_cast<const char*>(bytes);
    return scriptedtake(count, &text, &count, 1);
}

ssize_t scriptedwritev(int /*fd*/, const iovec* pieces, int count) {
    std::vector<const char*> parts;
    std::vector<std::size_t> lengths;
    std::size_t offered = 0;
    for (int i = 0; i < count; ++i) {
        parts.push_back(static_cast<const char*>(pieces[i].iov_base));
        lengths.push_back(pieces[i].iov_len);
        offered += pieces[i].iov_len;
    }
    return scriptedtake(offered, parts.data(), lengths.data(), count);
}

class ScriptedWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        writecall = scriptedwrite;
        writevcall = scriptedwritev;
        script.clear();
        written.clear();
        asked.clear();
        endingsignal = 0;
        graceover = 0;
    }
    void TearDown() override {
        writecall = ::write;
        writevcall = ::writev;
        endingsignal = 0;
        graceover = 0;
    }
};

constexpr int anyfd = 99;

TEST_F(ScriptedWriter, WriteAllTakesUpShortAndEmptyInterruptedWrites) {
    const std::string text = "请输入关键词 \"a long keyword that the terminal takes in parts\"";
    const std::vector<std::vector<step>> scripts = {
        {{5, 0, false}, {1, 0, false}, {7, 0, false}},  // short writes, the last cut mid-character
        {{0, EINTR, false}, {0, EINTR, false}},         // interrupted before writing anything
        {{3, 0, false}, {0, EINTR, false}, {2, 0, false}, {0, EAGAIN, false}},
    };
    for (const std::vector<step>& steps : scripts) {
        script.assign(steps.begin(), steps.end());
        written.clear();
        EXPECT_EQ(writemessage(anyfd, text), 0);
        EXPECT_EQ(written, text);
    }
}

TEST_F(ScriptedWriter, WriteAllReportsAFailureWithItsReason) {
    script = {{4, 0, false}, {0, ENOSPC, false}};
    EXPECT_EQ(writemessage(anyfd, "shopaa\n"), ENOSPC);
    script = {{0, EPIPE, false}};
    try {
        writeoutput(anyfd, "shopaa\n");
        FAIL() << "a failed write went unnoticed";
    } catch (const writefailed& e) {
        EXPECT_EQ(e.code().value(), EPIPE);
    }
}

// Pieces as the listing hands them over: lines, and a group break as a piece of its own.
std::string writeblock(std::vector<std::string>& parts, std::size_t callbytes) {
    std::vector<iovec> pieces;
    for (std::string& part : parts) {
        pieces.push_back(iovec{part.data(), part.size()});
    }
    writepieces(output{anyfd, false, callbytes}, pieces.data(), pieces.size());
    std::string all;
    for (const std::string& part : parts) {
        all += part;
    }
    return all;
}

TEST_F(ScriptedWriter, WritePiecesTakesUpShortAndEmptyInterruptedWrites) {
    const std::vector<std::vector<step>> scripts = {
        {{0, EINTR, false}},                 // interrupted before writing anything
        {{3, 0, false}, {0, EINTR, false}},  // mid-line, then interrupted before writing
        {{9, 0, false}, {1, 0, false}, {0, EAGAIN, false}, {4, 0, false}},
    };
    for (const std::vector<step>& steps : scripts) {
        for (const std::size_t callbytes : {SIZE_MAX, std::size_t{7}}) {
            script.assign(steps.begin(), steps.end());
            written.clear();
            std::vector<std::string> parts = {"shopaa\nshopab\n", "\n", "shopac\nshopad\n"};
            const std::string all = writeblock(parts, callbytes);
            EXPECT_EQ(written, all) << "calls of " << callbytes;
        }
    }
}

TEST_F(ScriptedWriter, CallsCarryNoMoreThanTheirSize) {
    std::vector<std::string> parts = {std::string(100, 'x') + "\n", "\n", "shopab\n"};
    const std::string all = writeblock(parts, 16);
    EXPECT_EQ(written, all);
    EXPECT_LE(*std::max_element(asked.begin(), asked.end()), 16U);
}

// An interrupt ends the writing once the open line is finished, and only then.
TEST_F(ScriptedWriter, AnInterruptFinishesTheOpenLineFirst) {
    struct interruptcase {
        std::vector<step> steps;
        std::string expected;
    };
    const std::vector<interruptcase> cases = {
        // the write that the signal broke off had taken part of a line
        {{{3, 0, true}}, "shopaa\n"},
        // it took nothing, but an earlier call had stopped mid-line
        {{{10, 0, false}, {0, EINTR, true}}, "shopaa\nshopab\n"},
        // it took nothing, and the earlier call had stopped on a line end
        {{{7, 0, false}, {0, EINTR, true}}, "shopaa\n"},
        // the reader went with the interrupt: the rest of the line cannot be written
        {{{3, 0, true}, {0, EPIPE, false}}, "sho"},
    };
    for (const interruptcase& c : cases) {
        script.assign(c.steps.begin(), c.steps.end());
        written.clear();
        endingsignal = 0;
        std::vector<std::string> parts = {"shopaa\nshopab\n", "\n", "shopac\n"};
        EXPECT_THROW(writeblock(parts, SIZE_MAX), interruption);
        EXPECT_EQ(written, c.expected);
    }
}

// A call that takes nothing would take nothing for ever: every loop gives up on it as on a
// full device, whatever it had written before.
TEST_F(ScriptedWriter, AWriteThatTakesNothingIsAFullDevice) {
    for (const std::vector<step>& steps :
         {std::vector<step>{{0, 0, false}}, std::vector<step>{{3, 0, false}, {0, 0, false}}}) {
        script.assign(steps.begin(), steps.end());
        EXPECT_EQ(writemessage(anyfd, "shopaa\n"), ENOSPC);
        script.assign(steps.begin(), steps.end());
        try {
            writeoutput(anyfd, "shopaa\n");
            ADD_FAILURE() << "writeoutput went on after a write that took nothing";
        } catch (const writefailed& e) {
            EXPECT_EQ(e.code().value(), ENOSPC);
        }
        script.assign(steps.begin(), steps.end());
        std::vector<std::string> parts = {"shopaa\nshopab\n", "\n", "shopac\n"};
        try {
            (void)writeblock(parts, SIZE_MAX);
            ADD_FAILURE() << "writepieces went on after a write that took nothing";
        } catch (const writefailed& e) {
            EXPECT_EQ(e.code().value(), ENOSPC);
        }
    }
}

// Once the grace time is over, what the terminal is sent is given up at the first call that
// leaves some of it unwritten, so that a terminal that takes little keeps nothing waiting.
TEST_F(ScriptedWriter, NothingIsWaitedForOnceTheGraceTimeIsOver) {
    graceover = 1;
    script = {{3, 0, false}, {4, 0, false}};
    EXPECT_EQ(writemessage(anyfd, "已中断：1 个完整名称\n"), EINTR);
    EXPECT_EQ(written, "已");
    script = {{0, EAGAIN, false}};
    written.clear();
    EXPECT_EQ(writemessage(anyfd, "shopaa\n"), EINTR);
    EXPECT_EQ(written, "");
}

TEST_F(ScriptedWriter, AFailedWriteWhileInterruptedEndsAsTheInterrupt) {
    endingsignal = SIGINT;
    script = {{0, EPIPE, false}};
    EXPECT_THROW(writeoutput(anyfd, "shopaa\n"), interruption);
}

// A pseudo-terminal: the master side is the window, the slave side the descriptor that the
// shell and the job share.
struct pseudoterminal {
    int window = -1;
    int shared = -1;
    pseudoterminal() {
        window = ::posix_openpt(O_RDWR | O_NOCTTY);
        std::array<char, 64> name{};
        if (window >= 0 && ::grantpt(window) == 0 && ::unlockpt(window) == 0 &&
            ::ptsname_r(window, name.data(), name.size()) == 0) {
            shared = ::open(name.data(), O_RDWR | O_NOCTTY);
        }
    }
    pseudoterminal(const pseudoterminal&) = delete;
    pseudoterminal& operator=(const pseudoterminal&) = delete;
    ~pseudoterminal() {
        ::close(shared);
        ::close(window);
    }
};

// The drawings' own descriptor: opened anew, it takes O_NONBLOCK on a description of its own
// and leaves the shared one blocking; with the terminal's output stopped (Ctrl-S) a drawing
// waits for nothing, and once the output goes on it is taken.
TEST(DrawingDescriptor, AStoppedTerminalIsNotWaitedFor) {
    const pseudoterminal terminal;
    ASSERT_GE(terminal.shared, 0);
    const int own = openwriteready(terminal.shared);
    ASSERT_GE(own, 0);
    EXPECT_NE(::fcntl(own, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(terminal.shared, F_GETFL) & O_NONBLOCK, 0);
    const std::string progress = " 41%  1.4 GB / 3.4 GB\r";
    ASSERT_EQ(::tcflow(terminal.shared, TCOOFF), 0);
    // A hang here would be the fault; the alarm turns it into a failure.
    (void)::alarm(10);
    EXPECT_EQ(writewhatittakes(own, progress), 0U);
    // Standard error itself, where the terminal cannot be opened anew: sent to only when ready.
    EXPECT_EQ(writewhatittakes(terminal.shared, progress), 0U);
    (void)::alarm(0);
    ASSERT_EQ(::tcflow(terminal.shared, TCOON), 0);
    EXPECT_EQ(writewhatittakes(own, progress), progress.size());
    std::array<char, 64> shown{};
    EXPECT_EQ(::read(terminal.window, shown.data(), shown.size()),
              static_cast<ssize_t>(progress.size()));
    EXPECT_EQ(std::string(shown.data(), progress.size()), progress);
    ::close(own);
}

// A window that nobody reads takes what it has room for, and the rest is left at once.
TEST(DrawingDescriptor, AFullTerminalTakesWhatItHasRoomFor) {
    const pseudoterminal terminal;
    ASSERT_GE(terminal.shared, 0);
    const int own = openwriteready(terminal.shared);
    ASSERT_GE(own, 0);
    const std::string lines(std::size_t{4} << 20, 'x');
    // A hang here would be the fault; the alarm turns it into a failure.
    (void)::alarm(10);
    std::size_t taken = writewhatittakes(own, lines);
    EXPECT_GT(taken, 0U);
    // The kernel moves what the terminal took on towards the window by and by, so a little
    // room may come back a moment later: it runs out all the same, and no call waits for it.
    std::size_t more = 0;
    for (int call = 0; call < 1000 && (more = writewhatittakes(own, lines)) > 0; ++call) {
        taken += more;
    }
    (void)::alarm(0);
    EXPECT_EQ(more, 0U);
    EXPECT_LT(taken, lines.size());
    ::close(own);
}

}  // namespace
}  // namespace kestrune
