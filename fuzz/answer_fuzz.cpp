// Any bytes as the answer to kestrune-check's question for shopab.com, asked every way the
// engine asks it (with EDNS or without, the case exact or not, over UDP or TCP): the judging
// must not crash or read past them, and what it says must agree with what ldns reads of the
// same bytes. The ID is taken from the bytes, so that the fuzzer gets past the first check
// at once.
#include "ldnsheaders.h"

#include <cstdint>
#include <cstdlib>
#include <span>

#include "zonequestion.h"

namespace {

using namespace kestrune;

// Not in the zone only from a whole authoritative response to the ID with NXDOMAIN in all 12
// bits and nothing in the answer section.
bool nxdomainasldnsreads(const ldns_pkt* pkt, std::uint16_t id) {
    return ldns_pkt_qr(pkt) && ldns_pkt_id(pkt) == id && ldns_pkt_aa(pkt) &&
           ldns_pkt_get_rcode(pkt) == LDNS_RCODE_NXDOMAIN &&
           ldns_pkt_edns_extended_rcode(pkt) == 0 && ldns_pkt_ancount(pkt) == 0 &&
           ldns_pkt_nscount(pkt) > 0;
}

void check(std::span<const std::uint8_t> bytes, const askedquestion& asked) {
    const judgement judged = judgeanswer(bytes, asked);
    if (judged.kind == answerkind::truncated && asked.overtcp) {
        std::abort();  // over TCP nothing is cut
    }
    if (asked.exactcase && decidedby(judged.kind) && !judged.caseechoed) {
        std::abort();  // a verdict on an echo in another case
    }
    if (!decidedby(judged.kind)) {
        return;
    }
    ldns_pkt* pkt = nullptr;
    if (ldns_wire2pkt(&pkt, bytes.data(), bytes.size()) != LDNS_STATUS_OK) {
        std::abort();  // a verdict from bytes that ldns cannot read
    }
    const bool fromanswer = ldns_pkt_qr(pkt) && ldns_pkt_id(pkt) == asked.id;
    const bool nxdomain = nxdomainasldnsreads(pkt, asked.id);
    ldns_pkt_free(pkt);
    if (!fromanswer || (judged.kind == answerkind::nxdomain && !nxdomain)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::uint16_t id = size >= 2 ? ldns_read_uint16(data) : 0;
    for (const bool edns : {true, false}) {
        for (const bool exactcase : {true, false}) {
            for (const bool overtcp : {true, false}) {
                check(bytes, {.name = "shopab.com.",
                              .tld = "com",
                              .id = id,
                              .edns = edns,
                              .exactcase = exactcase,
                              .overtcp = overtcp});
            }
        }
    }
    return 0;
}
