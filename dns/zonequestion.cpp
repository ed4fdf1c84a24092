// The question and the judging of its answer, with ldns reading every byte of the answer.
//
// The order of the judging is the order of doubt: first whether the bytes answer this question
// at all (ID, QR, opcode, the echo), then whether the name is an alias (RFC 6604: the RCODE of
// a chain is its last name's, so a CNAME decides before the RCODE does), then the full RCODE,
// and only then the sections. Not in the zone is said only where every part agrees (RFC 2308
// section 2.1: an NXDOMAIN carries the zone's own SOA, and nothing says the name exists).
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
struct bufferfree {
    void operator()(ldns_buffer* b) const { ldns_buffer_free(b); }
};
using pktptr = std::unique_ptr<ldns_pkt, pktfree>;
using bufferptr = std::unique_ptr<ldns_buffer, bufferfree>;
using rdfptr = std::unique_ptr<ldns_rdf, rdffree>;

// The RCODEs that are not in ldns's list: BADVERS needs OPT's upper bits (RFC 6891 section 9).
constexpr std::uint16_t rcodebadvers = 16;

rdfptr dnameof(std::string_view name) {
    return rdfptr(ldns_dname_new_frm_str(std::string(name).c_str()));
}

std::uint16_t rcodeof(ldns_pkt_rcode rcode) { return static_cast<std::uint16_t>(rcode); }

// The 12-bit RCODE: the header's 4 bits below OPT's 8 (RFC 6891 section 6.1.3).
std::uint16_t fullrcode(const ldns_pkt* pkt) {
    return static_cast<std::uint16_t>(ldns_pkt_edns_extended_rcode(pkt) << 4U) |
           rcodeof(ldns_pkt_get_rcode(pkt));
}

// What the answer's question section says back.
enum class echo : std::uint8_t { missing, exact, caseonly, other };

echo echoof(const ldns_pkt* pkt, const ldns_rdf* name) {
    const ldns_rr_list* questions = ldns_pkt_question(pkt);
    const std::size_t count = ldns_rr_list_rr_count(questions);
    if (count == 0) {
        return echo::missing;
    }
    const ldns_rr* question = ldns_rr_list_rr(questions, 0);
    if (count > 1 || ldns_rr_get_type(question) != LDNS_RR_TYPE_NS ||
        ldns_rr_get_class(question) != LDNS_RR_CLASS_IN ||
        ldns_dname_compare(ldns_rr_owner(question), name) != 0) {
        return echo::other;
    }
    // ldns_dname_compare folds case; ldns_rdf_compare compares the bytes.
    return ldns_rdf_compare(ldns_rr_owner(question), name) == 0 ? echo::exact : echo::caseonly;
}

// Whether the answer may leave the question out: an error about the question need not repeat
// it (servers that take no EDNS often do not), but NOERROR and NXDOMAIN speak of the name and
// must say which (as Unbound has it).
bool mayomitquestion(std::uint16_t rcode) {
    return rcode != rcodeof(LDNS_RCODE_NOERROR) && rcode != rcodeof(LDNS_RCODE_NXDOMAIN);
}

// The answer as it is read: the packet, the name asked and the TLD's apex.
struct reading {
    const ldns_pkt* pkt;
    const ldns_rdf* name;
    const ldns_rdf* tld;
};

bool ofclassin(const ldns_rr* rr) { return ldns_rr_get_class(rr) == LDNS_RR_CLASS_IN; }

bool ownedby(const ldns_rr* rr, const ldns_rdf* name) {
    return ldns_dname_compare(ldns_rr_owner(rr), name) == 0;
}

// Whether owner is the name or one of its ancestors strictly below the TLD: a record there
// speaks for the name in the TLD's zone.
bool covers(const ldns_rdf* owner, const reading& r) {
    const std::uint8_t labels = ldns_dname_label_count(r.name);
    const std::uint8_t ownerlabels = ldns_dname_label_count(owner);
    if (ownerlabels > labels || ownerlabels <= ldns_dname_label_count(r.tld)) {
        return false;
    }
    if (ownerlabels == labels) {
        return ldns_dname_compare(owner, r.name) == 0;
    }
    const rdfptr ancestor(ldns_dname_clone_from(r.name, labels - ownerlabels));
    return ancestor && ldns_dname_compare(owner, ancestor.get()) == 0;
}

bool holdsalias(const reading& r) {
    const ldns_rr_list* answer = ldns_pkt_answer(r.pkt);
    for (std::size_t i = 0; i < ldns_rr_list_rr_count(answer); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(answer, i);
        const ldns_rr_type type = ldns_rr_get_type(rr);
        if ((type == LDNS_RR_TYPE_CNAME || type == LDNS_RR_TYPE_DNAME) && ofclassin(rr) &&
            covers(ldns_rr_owner(rr), r)) {
            return true;
        }
    }
    return false;
}

bool holdsowned(const ldns_rr_list* records, const ldns_rdf* name) {
    for (std::size_t i = 0; i < ldns_rr_list_rr_count(records); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(records, i);
        if (ofclassin(rr) && ownedby(rr, name)) {
            return true;
        }
    }
    return false;
}

// The NS records of a section: none, the name's own (a delegation), the TLD's apex, or
// another name's (upward or sideways).
enum class nsrecords : std::uint8_t { none, ofname, ofapex, ofother };

nsrecords nsin(const ldns_rr_list* records, const reading& r) {
    nsrecords found = nsrecords::none;
    for (std::size_t i = 0; i < ldns_rr_list_rr_count(records); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(records, i);
        if (ldns_rr_get_type(rr) != LDNS_RR_TYPE_NS || !ofclassin(rr)) {
            continue;
        }
        if (covers(ldns_rr_owner(rr), r)) {
            return nsrecords::ofname;
        }
        if (ownedby(rr, r.tld)) {
            found = found == nsrecords::none ? nsrecords::ofapex : found;
        } else {
            found = nsrecords::ofother;
        }
    }
    return found;
}

// The proofs of absence that may stand beside the SOA of a negative answer (RFC 4035
// section 3.1.3).
bool provesabsence(ldns_rr_type type) {
    return type == LDNS_RR_TYPE_NSEC || type == LDNS_RR_TYPE_NSEC3 || type == LDNS_RR_TYPE_RRSIG;
}

// Whether the sections are those of a name error from the TLD's own zone: nothing in the
// answer or additional sections, and in authority one SOA owned by the TLD with at most the
// proofs of absence beside it.
bool soaofthetldalone(const reading& r) {
    if (ldns_rr_list_rr_count(ldns_pkt_answer(r.pkt)) != 0 ||
        ldns_rr_list_rr_count(ldns_pkt_additional(r.pkt)) != 0) {
        return false;
    }
    const ldns_rr_list* authority = ldns_pkt_authority(r.pkt);
    std::size_t soas = 0;
    for (std::size_t i = 0; i < ldns_rr_list_rr_count(authority); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(authority, i);
        if (ldns_rr_get_type(rr) == LDNS_RR_TYPE_SOA) {
            if (!ofclassin(rr) || !ownedby(rr, r.tld)) {
                return false;
            }
            ++soas;
        } else if (!provesabsence(ldns_rr_get_type(rr))) {
            return false;
        }
    }
    return soas == 1;
}

// An NXDOMAIN: not in the zone only where it is authoritative and its sections agree. Over UDP
// a truncated one whose sections fall short is asked again over TCP, which holds them whole.
answerkind bynxdomain(const reading& r, bool cut) {
    if (!ldns_pkt_aa(r.pkt)) {
        return answerkind::notauth;
    }
    if (soaofthetldalone(r)) {
        return answerkind::nxdomain;
    }
    return cut ? answerkind::truncated : answerkind::doubtful;
}

// A NOERROR: the name's records, its delegation, or the emptiness of an existing name
// (RFC 2308 section 2.2), each with the evidence of authority it needs.
answerkind bynoerror(const reading& r, bool cut) {
    const ldns_rr_list* answer = ldns_pkt_answer(r.pkt);
    const bool authoritative = ldns_pkt_aa(r.pkt);
    if (authoritative && holdsowned(answer, r.name)) {
        return answerkind::answer;
    }
    // Some servers answer an NS question at a delegation with the NS records in the answer
    // section and without AA; a delegation all the same.
    const nsrecords authority = nsin(ldns_pkt_authority(r.pkt), r);
    if (authority == nsrecords::ofname || nsin(answer, r) == nsrecords::ofname) {
        return answerkind::referral;
    }
    if (authoritative) {
        if (ldns_rr_list_rr_count(answer) != 0) {
            return answerkind::doubtful;  // records of other names only
        }
        return authority == nsrecords::ofother ? answerkind::notauth : answerkind::nodata;
    }
    // Without AA and without the name's delegation the server does not serve the TLD; unless
    // the delegation may be what truncation left out.
    if (cut && authority == nsrecords::none) {
        return answerkind::truncated;
    }
    return answerkind::notauth;
}

// What an answer to the question says, once the echo is known to match.
answerkind kindof(const reading& r, std::uint16_t rcode, const askedquestion& asked) {
    if (holdsalias(r)) {
        return answerkind::alias;
    }
    const bool cut = ldns_pkt_tc(r.pkt) && !asked.overtcp;
    if (rcode == rcodeof(LDNS_RCODE_NOERROR)) {
        return bynoerror(r, cut);
    }
    if (rcode == rcodeof(LDNS_RCODE_NXDOMAIN)) {
        return bynxdomain(r, cut);
    }
    if (rcode == rcodeof(LDNS_RCODE_FORMERR) || rcode == rcodeof(LDNS_RCODE_NOTIMPL) ||
        rcode == rcodebadvers) {
        // RFC 6891 section 7: a server that takes no EDNS says so with one of these; to a
        // question without EDNS they are faults of another kind.
        return asked.edns ? answerkind::noedns : answerkind::doubtful;
    }
    if (rcode == rcodeof(LDNS_RCODE_REFUSED)) {
        return answerkind::refused;
    }
    if (rcode == rcodeof(LDNS_RCODE_SERVFAIL)) {
        return answerkind::servfail;
    }
    if (rcode == rcodeof(LDNS_RCODE_NOTAUTH)) {
        return answerkind::notauth;
    }
    return answerkind::doubtful;
}

// Bytes that ldns cannot read whole. Over UDP a truncated answer may be cut inside its
// sections: its header, read with ldns's wire macros, says whether it is this ID's, and the
// question is asked again over TCP, whose answer is then judged whole. Over TCP nothing was
// cut, and such bytes are no answer.
judgement unreadable(std::span<const std::uint8_t> answer, const askedquestion& asked) {
    const std::uint8_t* wire = answer.data();
    if (asked.overtcp || LDNS_QR_WIRE(wire) == 0 || LDNS_TC_WIRE(wire) == 0 ||
        LDNS_ID_WIRE(wire) != asked.id || LDNS_OPCODE_WIRE(wire) != LDNS_PACKET_QUERY) {
        return {};
    }
    return {.kind = answerkind::truncated,
            .rcode = static_cast<std::uint16_t>(LDNS_RCODE_WIRE(wire)),
            .caseechoed = false};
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

std::optional<std::vector<std::uint8_t>> querybytes(std::string_view name, std::uint16_t id,
                                                    bool edns) {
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
    // ldns writes an OPT record exactly when the packet has an EDNS field set.
    ldns_pkt_set_edns_udp_size(query.get(), edns ? ednsudpbytes : 0);
    // Written without a compression table: a question holds one name and OPT's root, so
    // there is nothing to point back to, and the table's tree costs more than the rest of the
    // writing. The buffer is kept from one question to the next.
    static const bufferptr written(ldns_buffer_new(LDNS_MIN_BUFLEN));
    if (!written) {
        return std::nullopt;
    }
    ldns_buffer_clear(written.get());
    if (ldns_pkt2buffer_wire_compress(written.get(), query.get(), nullptr) != LDNS_STATUS_OK) {
        return std::nullopt;
    }
    const std::uint8_t* begin = ldns_buffer_begin(written.get());
    return std::vector<std::uint8_t>(begin, begin + ldns_buffer_position(written.get()));
}

void setqueryid(std::span<std::uint8_t> query, std::uint16_t id) {
    ldns_write_uint16(query.data(), id);
}

std::optional<verdict> decidedby(answerkind kind) {
    switch (kind) {
        case answerkind::referral:
        case answerkind::answer:
        case answerkind::nodata:
        case answerkind::alias:
            return verdict::taken;
        case answerkind::nxdomain:
            return verdict::notinzone;
        default:
            return std::nullopt;
    }
}

bool lameanswer(answerkind kind) {
    return kind == answerkind::refused || kind == answerkind::servfail ||
           kind == answerkind::notauth;
}

judgement judgeanswer(std::span<const std::uint8_t> answer, const askedquestion& asked) {
    if (answer.size() < headerbytes) {
        return {};
    }
    ldns_pkt* parsed = nullptr;
    if (ldns_wire2pkt(&parsed, answer.data(), answer.size()) != LDNS_STATUS_OK) {
        return unreadable(answer, asked);
    }
    const pktptr pkt(parsed);
    const rdfptr name = dnameof(asked.name);
    const rdfptr tld = dnameof(asked.tld);
    if (!name || !tld || !ldns_pkt_qr(pkt.get()) || ldns_pkt_id(pkt.get()) != asked.id ||
        ldns_pkt_get_opcode(pkt.get()) != LDNS_PACKET_QUERY) {
        return {};
    }
    const std::uint16_t rcode = fullrcode(pkt.get());
    const echo echoed = echoof(pkt.get(), name.get());
    if (echoed == echo::other || (echoed == echo::caseonly && asked.exactcase) ||
        (echoed == echo::missing && !mayomitquestion(rcode))) {
        return {};
    }
    const reading r{.pkt = pkt.get(), .name = name.get(), .tld = tld.get()};
    answerkind kind = kindof(r, rcode, asked);
    // An answer that leaves the question out is taken only for what it says of the server
    // (an error code): a verdict on the name needs the question echoed.
    if (echoed == echo::missing && decidedby(kind)) {
        kind = answerkind::doubtful;
    }
    return {.kind = kind, .rcode = rcode, .caseechoed = echoed == echo::exact};
}

}  // namespace kestrune
