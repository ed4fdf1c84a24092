// What kestrune-check tells the person who runs it, on standard error: the lines that are no
// label, the tallies, the progress while it asks, and its reports. Pure text over plain data:
// nothing here looks at a terminal, a clock or a signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zonequestion.h"

namespace kestrune {

// How many names got each verdict so far, and how many lines were no label.
struct checktallies {
    bool registry = false;  // the names the zone lacks were asked of the registry (RDAP)
    std::uint64_t taken = 0;
    std::uint64_t notinzone = 0;  // without the registry's word
    std::uint64_t registered = 0;
    std::uint64_t free = 0;
    std::uint64_t unknown = 0;
    std::uint64_t notlabels = 0;
    [[nodiscard]] std::uint64_t names() const {
        return taken + notinzone + registered + free + unknown;
    }
};

// The most of a line that is no label the report quotes; the rest is said by its length.
inline constexpr std::size_t longestquotedline = 256;

// "kestrune-check: 第 N 行不是可以注册的标签: "…"", the line escaped as kestrune escapes
// answers; a line longer than longestquotedline is quoted in part, with its whole length.
std::string notlabelline(std::uint64_t number, std::string_view line, std::uint64_t length);

// The tallies at the end, the line feed included; `interrupted` when a signal ended the run.
std::string talliesline(const checktallies& tallies, bool interrupted);

// The progress line: names decided, the names a second (`rate`, of the last seconds), the
// tallies so far, in width columns at most. Where the window is narrow the rate goes first,
// then the words around the count, so that every tally stays in sight.
std::string checkprogressline(const checktallies& tallies, double rate, std::size_t width);
// The same with the registry's stage: also how many names wait for the registry, and the time
// they will take at its pace (requests a second), which is slow and so is said.
std::string registryprogressline(const checktallies& tallies, double rate, std::uint64_t waiting,
                                 double pace, std::size_t width);

// The reports, without the program's name and the line feed.
std::string usagetext();
std::string versiontext(std::string_view version);
std::string badoptiontext(std::string_view option);
std::string badratetext(std::string_view rate);
std::string badservertext(std::string_view server);
std::string badrdapratetext(std::string_view rate);
// --rdap-rate, --bootstrap or --cacert without --rdap.
std::string withoutrdaptext();
// Why a bootstrap file could not be read.
enum class bootstrapproblem : std::uint8_t { toolarge, notjson, noservices };
std::string bootstrapproblemwords(bootstrapproblem problem);
std::string badtldtext(std::string_view tld);
// No TLD was given; more than one was.
std::string notldtext();
std::string manytldstext(std::size_t given);
// Why the TLD's servers could not be learned through the system's resolver; `detail` is what
// ldns said (its error, the answer's RCODE), or empty.
enum class learnfault : std::uint8_t {
    noresolver,
    nonameservers,
    noanswer,
    nonsrecords,
    noaddresses
};
std::string noserverstext(std::string_view tld, learnfault fault, std::string_view detail);
std::string nosocketstext(std::string_view reason);
// A server answered the probe, a label no registry takes, with an answer of kind `what`
// instead of an authoritative NXDOMAIN.
std::string proberefusedtext(std::string_view server, std::string_view probe, answerkind what);
// Why a server is set aside, out of the rotation of the servers asked.
enum class asidewhy : std::uint8_t {
    none,         // in rotation
    silent,       // it answered nothing for a while
    refused,      // it answered REFUSED
    servfail,     // it answered SERVFAIL
    notauth,      // it answered without authority for the TLD
    unreachable,  // a send to it failed, or the network said it cannot be reached
};
struct serveraside {
    std::string server;  // as shown
    asidewhy why = asidewhy::none;
    int error = 0;  // the system's reason, where unreachable
};
// "服务器 ADDRESS 暂不使用：WHY", a whole line: said once for each server set aside.
std::string serverasideline(const serveraside& aside, std::string_view tld);
// No server is left to ask: each and why, a whole line.
std::string noserverleftline(const std::vector<serveraside>& servers, std::string_view tld);
// Every server answered the probe as no authority for the TLD does: the run is refused.
std::string nonecananswertext(const std::vector<serveraside>& servers, std::string_view tld);
// The registry's side (RDAP): the TLD the bootstrap file does not list; a bootstrap file that
// could not be had or read; the probe answered with anything but a 404, as `what` says.
std::string notinbootstraptext(std::string_view tld);
std::string nobootstraptext(std::string_view why);
std::string rdaprefusedtext(std::string_view url, std::string_view what);
std::string readfailedtext(std::string_view reason);
std::string writefailedtext(std::string_view reason);
std::string nomemorytext();

}  // namespace kestrune
