// Any bytes as the answer to kestrune-check's question for shopab.com: the judging must not
// crash or read past them, and a verdict must agree with what ldns reads of the same bytes.
// The ID is taken from the bytes, so that the fuzzer gets past the first check at once.
#include "ldnsheaders.h"

#include <cstdint>
#include <cstdlib>
#include <span>

#include "zonequestion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrune;
    const std::span<const std::uint8_t> bytes(data, size);
    const std::uint16_t id = size >= 2 ? ldns_read_uint16(data) : 0;
    const answerkind kind = judgeanswer(bytes, "shopab.com.", id);
    if (!decidedby(kind)) {
        return 0;
    }
    ldns_pkt* pkt = nullptr;
    if (ldns_wire2pkt(&pkt, data, size) != LDNS_STATUS_OK) {
        std::abort();  // a verdict from bytes that ldns cannot read
    }
    const bool nxdomain = ldns_pkt_get_rcode(pkt) == LDNS_RCODE_NXDOMAIN;
    const bool authoritative = ldns_pkt_aa(pkt);
    const bool fromanswer = ldns_pkt_qr(pkt) && ldns_pkt_id(pkt) == id;
    ldns_pkt_free(pkt);
    if (!fromanswer || (kind == answerkind::nxdomain) != (nxdomain && authoritative)) {
        std::abort();
    }
    return 0;
}
