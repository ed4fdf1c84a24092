// What DNS makes of one name of a zone: the question asked of the zone's own servers for it
// (NAME.TLD. NS, recursion off, EDNS(0)), and what an answer's bytes say of the name. Plain
// data in and out, through ldns: no byte of an answer is read here but by ldns. Sending,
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

// The question's bytes on the wire for name (as questionname gives it), with the given ID, or
// nothing where ldns cannot make it.
std::optional<std::vector<std::uint8_t>> querybytes(std::string_view name, std::uint16_t id);
// Puts another ID into a question's bytes, for a question asked again.
void setqueryid(std::span<std::uint8_t> query, std::uint16_t id);

// What an answer says, as far as the question goes.
enum class answerkind : std::uint8_t {
    foreign,          // not an answer to this question: not a response, another ID or
                      // question, or bytes ldns cannot read; it is ignored
    referral,         // the name's own NS records, as a delegation: in the zone
    answer,           // an authoritative answer with records of the name: in the zone
    nodata,           // an authoritative NOERROR without records: the name exists
    nxdomain,         // an authoritative NXDOMAIN: not in the zone
    truncated,        // TC set where the header does not decide: to be asked over TCP
    refused,          // REFUSED
    servfail,         // SERVFAIL
    unauthoritative,  // an answer or NXDOMAIN without AA, a NOERROR that refers nowhere
    upward,           // NS records of another name than the one asked: upward or lame
    otherrcode,       // FORMERR, NOTIMP and the other codes
};

// What is known of a name.
enum class verdict : std::uint8_t { taken, notinzone, unknown };

// The verdict an answer gives, where it decides one; nothing where it is to be asked again.
std::optional<verdict> decidedby(answerkind kind);

// Judges the answer's bytes to the question for name (as questionname gives it) with the ID.
answerkind judgeanswer(std::span<const std::uint8_t> answer, std::string_view name,
                       std::uint16_t id);

}  // namespace kestrune
