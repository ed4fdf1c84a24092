// What DNS makes of one name of a zone: the question asked of the zone's own servers for it
// (NAME.TLD. NS, recursion off, EDNS(0) unless the server takes none), and what an answer's
// bytes say of the name, as RFC 1034 section 4.3.2, RFC 2308, 6604, 6891 and 8020 have it.
// Plain data in and out, through ldns: no byte of an answer is read here but by ldns. Sending,
// waiting and saying the verdicts to a person are left to the callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The UDP payload size the question offers under EDNS(0): the size the DNS flag day of 2020
// settled on, which no path fragments.
inline constexpr std::uint16_t ednsudpbytes = 1232;
// The most a UDP answer is read with: answers larger than offered are still read whole.
inline constexpr std::size_t udpanswerbytes = 4096;
// The DNS message header's size (RFC 1035 section 4.1.1): no answer is shorter.
inline constexpr std::size_t headerbytes = 12;

// The name the question is about, "NAME.TLD.", from a label and the TLD's A-label, both in
// lower case.
std::string questionname(std::string_view label, std::string_view tld);

// What was asked: the name exactly as sent (its letters in the random case of 0x20 where
// `exactcase`), the TLD's A-label (lower case, no dots), the ID, whether the question carried
// EDNS(0), and whether the answer came over TCP.
struct askedquestion {
    std::string_view name;  // "ShOpAb.com." as sent
    std::string_view tld;   // "com"
    std::uint16_t id = 0;
    bool edns = true;
    bool exactcase = false;  // the echo must match the name byte for byte (0x20)
    bool overtcp = false;
};

// The question's bytes on the wire for name, its case kept, with the given ID, recursion off,
// and an OPT record offering ednsudpbytes where `edns`; nothing where ldns cannot make it.
std::optional<std::vector<std::uint8_t>> querybytes(std::string_view name, std::uint16_t id,
                                                    bool edns);
// Puts another ID into a question's bytes, for a question asked again.
void setqueryid(std::span<std::uint8_t> query, std::uint16_t id);

// What an answer says, as far as the question goes.
enum class answerkind : std::uint8_t {
    foreign,    // not an answer to this question (not QR, another ID, opcode, question
                // name/type/class, case where exactcase, unreadable): ignored, as unheard
    referral,   // the name's own NS records as a delegation: taken
    answer,     // AA answer with records of the name: taken
    nodata,     // AA NOERROR, empty answer (SOA of the TLD in authority or not): taken
    alias,      // a CNAME or DNAME at the name or between it and the TLD (any RCODE): taken
    nxdomain,   // AA, 12-bit RCODE NXDOMAIN, question echoed, empty answer, an SOA owned by
                // the TLD in authority: not in the zone
    truncated,  // TC over UDP where the sections do not decide: ask over TCP
    noedns,     // FORMERR or NOTIMP (or BADVERS) to a question with EDNS: ask without it
    refused,    // REFUSED: lame for the TLD
    servfail,   // SERVFAIL: lame
    notauth,    // NOERROR/NXDOMAIN without AA and no referral of the name, NOTAUTH, an
                // upward or sideways referral: lame (not authoritative for the TLD)
    doubtful,   // an answer that decides nothing and is no server fault we can name:
                // AA NXDOMAIN without SOA or with another zone's SOA, NXDOMAIN with records
                // beside it, any other RCODE (incl. extended ones): asked again, then unknown
};

// What is known of a name.
enum class verdict : std::uint8_t { taken, notinzone, unknown };

// The verdict an answer gives, where it decides one; nothing where it is to be asked again.
std::optional<verdict> decidedby(answerkind kind);
// Whether the kind says the server is lame for the TLD (refused, servfail, notauth).
bool lameanswer(answerkind kind);

// An answer judged: its kind, the full 12-bit RCODE (the header's 4 bits and OPT's upper 8),
// and whether the question came back byte for byte as sent. A foreign answer tells nothing
// more; an error answer that left the question out tells no echo.
struct judgement {
    answerkind kind = answerkind::foreign;
    std::uint16_t rcode = 0;  // the full 12-bit RCODE (header + OPT's upper 8 bits)
    bool caseechoed = false;  // the question's name came back byte for byte as sent
};

// Judges the answer's bytes to the question asked. Over TCP, TC is ignored: the answer is
// judged on what it holds. A case-only mismatch of the echo is foreign where `exactcase`;
// otherwise the echo is compared without regard to case and `caseechoed` tells whether it
// was exact.
judgement judgeanswer(std::span<const std::uint8_t> answer, const askedquestion& asked);

}  // namespace kestrune
