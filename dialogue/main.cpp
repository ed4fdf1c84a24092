// kestrune: asks for a keyword, a number of letters and where the keyword goes, then lists
// every candidate domain name made of them.
#include <unistd.h>

#include <csignal>
#include <new>
#include <string>
#include <string_view>

#include "answers.h"
#include "domainword.h"
#include "facts.h"
#include "said.h"
#include "signals.h"
#include "terminal.h"

namespace {

using namespace kestrune;

constexpr int failurestatus = 1;
constexpr std::string_view nomemory = "kestrune: 内存不足\n";

int fail(const std::string& message) {
    const bool newline = makewayforreport();
    const std::string report = (newline ? "\nkestrune: " : "kestrune: ") + message + "\n";
    // Nowhere left to say it when this fails; the status still tells.
    (void)writemessage(STDERR_FILENO, report);
    return failurestatus;
}

// Out of memory, nothing more can be built, not even an exception to carry the news: the
// report goes out as it stands and the run ends here.
void outofmemory() {
    if (cursoropen()) {
        (void)writemessage(STDERR_FILENO, "\n");
    }
    (void)writemessage(STDERR_FILENO, nomemory);
    ::_exit(failurestatus);
}

}  // namespace

int main() {
    std::set_new_handler(outofmemory);
    // A closed pipe and a file-size limit must show up as a failed write, not as a silent
    // death.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    takesignals();
    openterminal();
    const asker person{
        .asked = questionasked, .answered = questionanswered, .outshown = outputshown()};
    answerinput input{.fd = STDIN_FILENO, .pending = {}};
    try {
        const answers given = askanswers(input, STDOUT_FILENO, person);
        // On a terminal a person reads the names: the keyword stands in them as it is shown
        // there, so that nothing typed or pasted can drive the terminal.
        const std::string keyword = person.outshown ? escaped(given.domain) : given.domain;
        const slotpattern li = getdomainword(keyword, given.numbs, given.flag);
        if (showslisting()) {
            startlisting(factsof(given.domain, li, promptbytes(given.domain)));
        }
        listdomainwords(li);
        finishlisting();
        return 0;
    } catch (const interruption&) {
        endinterrupted();
        endbysignal();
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
