// kestrune: asks for a keyword, a number of letters and where the keyword goes, then lists
// every candidate domain name made of them.
#include <unistd.h>

#include <csignal>
#include <new>
#include <string>

#include "answers.h"
#include "domainword.h"

namespace {

using namespace kestrune;

constexpr int failurestatus = 1;

extern "C" void oninterrupt(int /*signal*/) { interrupted = 1; }

// While the dialogue waits for an answer an interrupt ends the process by itself; once the
// listing runs it is caught, so that the name being written can be finished first. An
// interrupt the process was started to ignore stays ignored.
void catchinterrupts() {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    if (current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = oninterrupt;  // no SA_RESTART: a blocked write must return
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// Ends the process by SIGINT itself, as the shell expects of an interrupted program.
int dieofinterrupt() {
    (void)std::signal(SIGINT, SIG_DFL);
    (void)std::raise(SIGINT);
    return 128 + SIGINT;
}

int fail(const std::string& message) {
    const std::string report = "kestrune: " + message + "\n";
    (void)::write(STDERR_FILENO, report.data(), report.size());
    return failurestatus;
}

}  // namespace

int main() {
    // A closed pipe must show up as a failed write, not as a silent death.
    (void)std::signal(SIGPIPE, SIG_IGN);
    try {
        answerinput in{.fd = STDIN_FILENO, .pending = {}};
        const answers given = askanswers(in, STDOUT_FILENO);
        const slotpattern li = getdomainword(given.domain, given.numbs, given.flag);
        catchinterrupts();
        listdomainwords(li);
        return 0;
    } catch (const interruption&) {
        return dieofinterrupt();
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
