// kestrune: asks for a keyword, a number of letters and where the keyword goes, then lists
// every candidate domain name made of them.
#include <unistd.h>

#include <csignal>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "answers.h"
#include "domainword.h"
#include "said.h"
#include "terminal.h"

namespace {

using namespace kestrune;

constexpr int failurestatus = 1;
constexpr std::string_view nomemory = "kestrune: 内存不足\n";

// The answers' input, and whether a prompt has left the terminal's cursor after it.
answerinput input{.fd = STDIN_FILENO, .pending = {}};

// Whether a report must begin on a line of its own: it goes to the terminal whose cursor
// still stands after a prompt (only ever on a terminal, so that what a file or a pipe
// receives does not change).
bool reportneedsline() { return input.promptopen && ::isatty(STDERR_FILENO) == 1; }

int fail(const std::string& message) {
    breakoffprogress();
    const std::string report = (reportneedsline() ? "\nkestrune: " : "kestrune: ") + message + "\n";
    // Nowhere left to say it when this fails; the status still tells.
    (void)writewhole(STDERR_FILENO, report);
    return failurestatus;
}

// Out of memory, nothing more can be built, not even an exception to carry the news: the
// report goes out as it stands and the run ends here.
void outofmemory() {
    if (reportneedsline()) {
        (void)writewhole(STDERR_FILENO, "\n");
    }
    (void)writewhole(STDERR_FILENO, nomemory);
    ::_exit(failurestatus);
}

}  // namespace

int main() {
    std::set_new_handler(outofmemory);
    // A closed pipe and a file-size limit must show up as a failed write, not as a silent
    // death.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    input.mirrored = promptsonterminal();
    input.shown = ::isatty(STDOUT_FILENO) == 1;
    try {
        const answers given = askanswers(input, STDOUT_FILENO);
        const slotpattern li = getdomainword(given.domain, given.numbs, given.flag);
        const bool promptopen = std::exchange(input.promptopen, false);
        catchinterrupts();
        if (showslisting()) {
            startlisting(factsof(given.domain, li, promptbytes(given.domain)), promptopen);
        }
        listdomainwords(li);
        finishlisting();
        return 0;
    } catch (const interruption&) {
        stopprogress();
        dieofinterrupt();
    } catch (const invalidanswer& e) {
        return fail("无效的整数: " + quoteanswer(e.text));
    } catch (const endofinput&) {
        return fail("输入已结束，但此处还应有一行回答");
    } catch (const readfailed& e) {
        return fail("无法读取标准输入: " + e.code().message());
    } catch (const writefailed& e) {
        return fail("无法写入标准输出: " + e.code().message());
    } catch (const std::bad_alloc&) {
        return fail("内存不足");
    }
}
