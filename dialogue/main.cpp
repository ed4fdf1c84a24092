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

int fail(const std::string& message) {
    try {
        writeall(STDERR_FILENO, "kestrune: " + message + "\n");
    } catch (const writefailed&) {
        // Nowhere left to say it; the status still tells.
    }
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
