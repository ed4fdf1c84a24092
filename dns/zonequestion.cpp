// The question and the judging of its answer, with ldns reading every byte of the answer.
#include "zonequestion.h"

#include "ldnsheaders.h"

#include <cstdlib>
#include <memory>

namespace kestrune {
namespace {

struct pktfree {
    void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
struct rdffree {
    void operator()(ldns_rdf* r) const { ldns_rdf_deep_free(r); }
};
using pktptr = std::unique_ptr<ldns_pkt, pktfree>;
using rdfptr = std::unique_ptr<ldns_rdf, rdffree>;

rdfptr dnameof(std::string_view name) {
    return rdfptr(ldns_dname_new_frm_str(std::string(name).c_str()));
}

bool ownedby(const ldns_rr* rr, const ldns_rdf* name) {
    return ldns_dname_compare(ldns_rr_owner(rr), name) == 0;
}

// Whether the answer's one question is the one asked: the name (case aside), NS, IN.
bool asksthesame(const ldns_pkt* pkt, const ldns_rdf* name) {
    const ldns_rr_list* questions = ldns_pkt_question(pkt);
    if (ldns_rr_list_rr_count(questions) != 1) {
        return false;
    }
    const ldns_rr* question = ldns_rr_list_rr(questions, 0);
    return ownedby(question, name) && ldns_rr_get_type(question) == LDNS_RR_TYPE_NS &&
           ldns_rr_get_class(question) == LDNS_RR_CLASS_IN;
}

bool holdsowned(const ldns_rr_list* records, const ldns_rdf* name) {
    for (std::size_t i = 0; i < ldns_rr_list_rr_count(records); ++i) {
        if (ownedby(ldns_rr_list_rr(records, i), name)) {
            return true;
        }
    }
    return false;
}

// The NS records of the authority section: none, the name's own, or another name's.
enum class nsrecords : std::uint8_t { none, ofname, ofother };

nsrecords authorityns(const ldns_pkt* pkt, const ldns_rdf* name) {
    const ldns_rr_list* authority = ldns_pkt_authority(pkt);
    nsrecords found = nsrecords::none;
    for (std::size_t i = 0; i < ldns_rr_list_rr_count(authority); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(authority, i);
        if (ldns_rr_get_type(rr) != LDNS_RR_TYPE_NS) {
            continue;
        }
        if (ownedby(rr, name)) {
            return nsrecords::ofname;
        }
        found = nsrecords::ofother;
    }
    return found;
}

answerkind byrcode(ldns_pkt_rcode rcode) {
    switch (rcode) {
        case LDNS_RCODE_REFUSED:
            return answerkind::refused;
        case LDNS_RCODE_SERVFAIL:
            return answerkind::servfail;
        case LDNS_RCODE_NXDOMAIN:
            return answerkind::unauthoritative;
        default:
            return answerkind::otherrcode;
    }
}

// A NOERROR answer to the question: what its sections say of the name.
answerkind bysections(const ldns_pkt* pkt, const ldns_rdf* name) {
    const bool authoritative = ldns_pkt_aa(pkt);
    if (holdsowned(ldns_pkt_answer(pkt), name)) {
        return authoritative ? answerkind::answer : answerkind::unauthoritative;
    }
    if (authoritative) {
        return answerkind::nodata;
    }
    switch (authorityns(pkt, name)) {
        case nsrecords::ofname:
            return answerkind::referral;
        case nsrecords::ofother:
            return answerkind::upward;
        case nsrecords::none:
            break;
    }
    return answerkind::unauthoritative;
}

// A truncated answer that ldns cannot read whole (its sections cut short): the header, read
// by ldns's own accessors, says whether it answers this ID; the question is asked again over
// TCP, whose answer is then judged whole.
answerkind truncatedheader(std::span<const std::uint8_t> answer, std::uint16_t id) {
    const std::uint8_t* wire = answer.data();
    const bool response = LDNS_QR_WIRE(wire) != 0 && LDNS_ID_WIRE(wire) == id;
    return response && LDNS_TC_WIRE(wire) != 0 ? answerkind::truncated : answerkind::foreign;
}

}  // namespace

std::string questionname(std::string_view label, std::string_view tld) {
    std::string name;
    name.reserve(label.size() + tld.size() + 2);
    name += label;
    name += '.';
    name += tld;
    name += '.';
    return name;
}

std::optional<std::vector<std::uint8_t>> querybytes(std::string_view name, std::uint16_t id) {
    rdfptr owner = dnameof(name);
    if (!owner) {
        return std::nullopt;
    }
    // The packet takes the name over, and frees it with itself.
    const pktptr query(ldns_pkt_query_new(owner.release(), LDNS_RR_TYPE_NS, LDNS_RR_CLASS_IN, 0));
    if (!query) {
        return std::nullopt;
    }
    ldns_pkt_set_id(query.get(), id);
    ldns_pkt_set_rd(query.get(), false);
    ldns_pkt_set_edns_udp_size(query.get(), ednsudpbytes);
    std::uint8_t* wire = nullptr;
    std::size_t size = 0;
    if (ldns_pkt2wire(&wire, query.get(), &size) != LDNS_STATUS_OK) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(wire, wire + size);
    std::free(wire);  // NOLINT(cppcoreguidelines-no-malloc): ldns allocates it with malloc
    return bytes;
}

void setqueryid(std::span<std::uint8_t> query, std::uint16_t id) {
    ldns_write_uint16(query.data(), id);
}

std::optional<verdict> decidedby(answerkind kind) {
    switch (kind) {
        case answerkind::referral:
        case answerkind::answer:
        case answerkind::nodata:
            return verdict::taken;
        case answerkind::nxdomain:
            return verdict::notinzone;
        default:
            return std::nullopt;
    }
}

answerkind judgeanswer(std::span<const std::uint8_t> answer, std::string_view name,
                       std::uint16_t id) {
    if (answer.size() < headerbytes) {
        return answerkind::foreign;
    }
    ldns_pkt* parsed = nullptr;
    if (ldns_wire2pkt(&parsed, answer.data(), answer.size()) != LDNS_STATUS_OK) {
        return truncatedheader(answer, id);
    }
    const pktptr pkt(parsed);
    const rdfptr asked = dnameof(name);
    if (!asked || !ldns_pkt_qr(pkt.get()) || ldns_pkt_id(pkt.get()) != id ||
        ldns_pkt_get_opcode(pkt.get()) != LDNS_PACKET_QUERY ||
        !asksthesame(pkt.get(), asked.get())) {
        return answerkind::foreign;
    }
    const ldns_pkt_rcode rcode = ldns_pkt_get_rcode(pkt.get());
    if (rcode == LDNS_RCODE_NXDOMAIN && ldns_pkt_aa(pkt.get())) {
        return answerkind::nxdomain;  // the header decides, truncated or not
    }
    if (ldns_pkt_tc(pkt.get())) {
        return answerkind::truncated;
    }
    if (rcode != LDNS_RCODE_NOERROR) {
        return byrcode(rcode);
    }
    return bysections(pkt.get(), asked.get());
}

}  // namespace kestrune
