// What kestrune-check tells the person who runs it, on standard error: the lines that are no
// label, the tallies, the progress while it asks, and its reports. Pure text over plain data:
// nothing here looks at a terminal, a clock or a signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zonequestion.h"

namespace kestrune {

// How many names got each verdict so far, and how many lines were no label.
struct checktallies {
    std::uint64_t taken = 0;
    std::uint64_t notinzone = 0;
    std::uint64_t unknown = 0;
    std::uint64_t notlabels = 0;
    [[nodiscard]] std::uint64_t names() const { return taken + notinzone + unknown; }
};

// The most of a line that is no label the report quotes; the rest is said by its length.
inline constexpr std::size_t longestquotedline = 256;

// "kestrune-check: 第 N 行不是可以注册的标签: "…"", the line escaped as kestrune escapes
// answers; a line longer than longestquotedline is quoted in part, with its whole length.
std::string notlabelline(std::uint64_t number, std::string_view line, std::uint64_t length);

// The tallies at the end, the line feed included; `interrupted` when a signal ended the run.
std::string talliesline(const checktallies& tallies, bool interrupted);

// The progress line: names decided, the names a second, the tallies so far; fields are
// dropped from the right until it fits in width columns, the last column left free.
std::string checkprogressline(const checktallies& tallies, double seconds, std::size_t width);

// The reports, without the program's name and the line feed.
std::string usagetext();
std::string versiontext(std::string_view version);
std::string badoptiontext(std::string_view option);
std::string badratetext(std::string_view rate);
std::string badservertext(std::string_view server);
std::string badtldtext(std::string_view tld);
// No TLD was given.
std::string notldtext();
// Why the TLD's servers could not be learned through the system's resolver; `detail` is what
// ldns said (its error, the answer's RCODE), or empty.
enum class learnfault : std::uint8_t { noresolver, noanswer, nonsrecords, noaddresses };
std::string noserverstext(std::string_view tld, learnfault fault, std::string_view detail);
std::string nosocketstext(std::string_view reason);
// A server answered the probe, a label no registry takes, with an answer of kind `what`
// instead of an authoritative NXDOMAIN.
std::string proberefusedtext(std::string_view server, std::string_view probe, answerkind what);
std::string readfailedtext(std::string_view reason);
std::string writefailedtext(std::string_view reason);
std::string nomemorytext();

}  // namespace kestrune
