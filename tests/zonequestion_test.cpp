// The question kestrune-check asks of a zone's servers and the judging of the answers, over
// answers that ldns builds as a server would send them.
#include <gtest/gtest.h>
#include "ldnsheaders.h"

#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zonequestion.h"

namespace kestrune {
namespace {

// The ID the judged question carries in every table case. An answer built with this value passes
// the ID check, so a case that sets no id of its own is judged on its other fields.
constexpr std::uint16_t askedid = 0x4b1d;
// Stands by default both as the question the answer echoes and as the name it is judged against,
// so a case that sets neither has an exact echo. A case about a longer name or about letter case
// sets one or both.
const std::string asked = "shopab.com.";

// One answer as a server would build it, and the question it is judged against.
struct answercase {
    // A label for the case, printed with a failed check. The fields after it have defaults and a
    // case names just those it changes, in the order declared here: designated initializers must
    // follow that order, so moving a field breaks the cases that name it.
    const char* what;
    // The answer.
    std::string echoed = asked;  // the question it echoes
    // NS and class IN are what querybytes asks for. An echo with another type or class is no
    // answer to that question and is expected to be foreign, whatever its records say.
    ldns_rr_type type = LDNS_RR_TYPE_NS;
    ldns_rr_class qclass = LDNS_RR_CLASS_IN;
    bool question = true;  // whether it echoes one at all
    std::uint16_t id = askedid;
    bool response = true;
    ldns_pkt_opcode opcode = LDNS_PACKET_QUERY;
    // Without this flag an NXDOMAIN with the right SOA is expected to be notauth, and a plain
    // address record too. A delegation of the name needs no AA: it is a referral.
    bool authoritative = false;
    // TC alone settles nothing, as what could be read comes first. Over UDP a delegation that was
    // read still gives referral, and an authoritative NXDOMAIN with its SOA still gives nxdomain;
    // with nothing read the kind is truncated, which has the name asked again over TCP.
    bool truncated = false;
    std::uint16_t rcode = 0;  // all 12 bits: above the header's 4 they go into OPT
    std::vector<std::string> answer = {};
    std::vector<std::string> authority = {};
    std::vector<std::string> additional = {};
    std::size_t keep = 0;  // the bytes cut to this many, where not 0
    // The question.
    std::string name = asked;
    // Decides what FORMERR means. To a question with EDNS it is noedns, a reason to ask again
    // without it; to a question without EDNS there is nothing left to drop and the answer is
    // doubtful.
    bool edns = true;
    // With this set the echo must match the name letter for letter: "shopab.com." for
    // "ShOpAb.com." is foreign. Without it "SHOPAB.COM." is accepted for the same name and its
    // delegation counts.
    bool exactcase = false;
    // TCP is the last resort for a large answer, so no case over it expects truncated: the same TC
    // answer is judged notauth, doubtful or foreign by what it holds.
    bool overtcp = false;
    // What it is judged.
    answerkind expected = answerkind::foreign;
};

// Parses each text into a record and hands it to the packet. It returns void because the ASSERT
// macros need that; a failure leaves only this function, and wireof goes on with the records
// pushed so far.
void push(ldns_pkt* pkt, ldns_pkt_section section, const std::vector<std::string>& records) {
    for (const std::string& text : records) {
        // Passes to the packet once pushed, so it is not freed here; ldns_pkt_free releases it
        // with the rest.
        ldns_rr* rr = nullptr;
        // 3600 is the TTL for a text that gives none. With no origin and no previous owner passed,
        // each text has to spell out its owner name.
        ASSERT_EQ(ldns_rr_new_frm_str(&rr, text.c_str(), 3600, nullptr, nullptr), LDNS_STATUS_OK)
            << text;
        ASSERT_TRUE(ldns_pkt_push_rr(pkt, section, rr));
    }
}

// Builds the packet with ldns, writes it in wire format and copies the bytes out, so that the
// judging runs over real wire data and not over ldns structures. The cut comes last, on the
// finished bytes, so the header's counts still promise the records that were cut off.
std::vector<std::uint8_t> wireof(const answercase& given) {
    ldns_pkt* pkt = given.question
                        ? ldns_pkt_query_new(ldns_dname_new_frm_str(given.echoed.c_str()),
                                             given.type, given.qclass, 0)
                        : ldns_pkt_new();
    ldns_pkt_set_id(pkt, given.id);
    // ldns_pkt_query_new makes a query, so the response bit has to be set here. A case with
    // response false keeps it a query and expects foreign.
    ldns_pkt_set_qr(pkt, given.response);
    ldns_pkt_set_opcode(pkt, given.opcode);
    ldns_pkt_set_aa(pkt, given.authoritative);
    ldns_pkt_set_tc(pkt, given.truncated);
    // The header has room for the low 4 bits only. RCODE 19 is 0x13: 3, which is NXDOMAIN, goes
    // here and 1 goes into OPT below, so reading the header alone would take it for NXDOMAIN.
    ldns_pkt_set_rcode(pkt, static_cast<std::uint8_t>(given.rcode & 0xfU));
    // Only codes above 15 need an OPT record, and setting its fields makes ldns write one.
    // BADVERS, 16, leaves 0 in the header and 1 in OPT. Answers with smaller codes carry no OPT,
    // even to a question that had EDNS.
    if (given.rcode > 0xfU) {
        ldns_pkt_set_edns_udp_size(pkt, ednsudpbytes);
        ldns_pkt_set_edns_extended_rcode(pkt, static_cast<std::uint8_t>(given.rcode >> 4U));
    }
    push(pkt, LDNS_SECTION_ANSWER, given.answer);
    push(pkt, LDNS_SECTION_AUTHORITY, given.authority);
    push(pkt, LDNS_SECTION_ADDITIONAL, given.additional);
    std::uint8_t* wire = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(ldns_pkt2wire(&wire, pkt, &size), LDNS_STATUS_OK);
    // Copied before the free, since wire belongs to ldns's allocation and the result has to
    // outlive it.
    std::vector<std::uint8_t> bytes(wire, wire + size);
    std::free(wire);  // NOLINT(cppcoreguidelines-no-malloc): ldns's allocation
    ldns_pkt_free(pkt);
    if (given.keep != 0) {
        // A length at or above the size would cut nothing, or let resize pad the answer with
        // zeros, and the case would no longer test a cut.
        EXPECT_LT(given.keep, bytes.size()) << given.what;
        bytes.resize(given.keep);
        bytes.shrink_to_fit();  // so that a read past the cut is caught by the sanitizers
    }
    return bytes;
}

// The ID and the TLD of the question are the same for every case, so a case's id field changes the
// answer alone; name, edns, exactcase and overtcp change the question.
judgement judged(const answercase& given) {
    return judgeanswer(wireof(given), {.name = given.name,
                                       .tld = "com",
                                       .id = askedid,
                                       .edns = given.edns,
                                       .exactcase = given.exactcase,
                                       .overtcp = given.overtcp});
}

// An NS record owned by the very name asked. The section and the AA flag decide what it means: in
// the authority section, or in the answer section without AA, it is a referral; in the answer
// section with AA it is an answer.
const char* const delegation = "shopab.com. NS ns1.shopab.net.";
// Its owner, com, is the TLD passed to judgeanswer, and that match is what lets it back an
// NXDOMAIN. The next record has the same form but another owner, and with it the same answer is
// only doubtful.
const char* const soa =
    "com. SOA a.gtld-servers.net. nstld.verisign-grs.com. 1 1800 900 604800 86400";
const char* const foreignsoa =
    "example. SOA ns.example. hostmaster.example. 1 1800 900 604800 86400";
// BADVERS (RFC 6891 section 9), which ldns has no name for: 16, all in OPT's upper bits.
constexpr std::uint16_t badvers = 16;
// 0x4b1d with its lowest bit flipped, 0x4b1c. The high byte stays equal, so comparing that byte
// alone would not tell the two apart.
constexpr std::uint16_t otherid = askedid ^ 1U;

// Each case goes through wireof and judgeanswer, and the kind is compared. Many cases differ from
// a neighbour in one point only, so that a failure names the rule that broke.
TEST(ZoneQuestion, JudgesEachKindOfAnswer) {
    using enum answerkind;
    // The strictest verdict is nxdomain, because it lets a name be reported as not in the zone. It
    // takes AA, RCODE 3 and the TLD's own SOA in class IN; an NSEC beside it does no harm. An
    // address of the name, a delegation or an additional record contradicts it and makes the
    // answer doubtful, while a CNAME of the name proves that the name exists and gives alias.
    const std::vector<answercase> cases = {
        {.what = "AA NXDOMAIN with the TLD's SOA",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .expected = answerkind::nxdomain},
        {.what = "AA NXDOMAIN with the TLD's SOA and its NSEC",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa, "shopaa.com. NSEC shopac.com. NS RRSIG NSEC"},
         .expected = answerkind::nxdomain},
        {.what = "AA NXDOMAIN with the name's CNAME: the chain's end does not exist",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .answer = {"shopab.com. CNAME nothere.shop."},
         .authority = {"shop. SOA ns.shop. hostmaster.shop. 1 1800 900 604800 86400"},
         .expected = alias},
        {.what = "REFUSED without the question but with the name's CNAME: no verdict on the name",
         .question = false,
         .rcode = LDNS_RCODE_REFUSED,
         .answer = {"shopab.com. CNAME nothere.shop."},
         .expected = doubtful},
        {.what = "NOERROR with the name's DNAME",
         .authoritative = true,
         .answer = {"shopab.com. DNAME shopab.net."},
         .expected = alias},
        {.what = "a DNAME between the name and the TLD",
         .echoed = "www.shopab.com.",
         .authoritative = true,
         .answer = {"shopab.com. DNAME shopab.net."},
         .name = "www.shopab.com.",
         .expected = alias},
        {.what = "the TLD's own DNAME: not the name's",
         .echoed = "www.shopab.com.",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .answer = {"com. DNAME net."},
         .authority = {soa},
         .name = "www.shopab.com.",
         .expected = doubtful},
        {.what = "RCODE 19: NXDOMAIN in the header, 1 above it in OPT",
         .authoritative = true,
         .rcode = 19,
         .authority = {soa},
         .expected = doubtful},
        {.what = "AA NXDOMAIN without SOA",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .expected = doubtful},
        {.what = "AA NXDOMAIN with another zone's SOA",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {foreignsoa},
         .expected = doubtful},
        {.what = "AA NXDOMAIN with the SOA and an address of the name",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .answer = {"shopab.com. A 192.0.2.1"},
         .authority = {soa},
         .expected = doubtful},
        {.what = "AA NXDOMAIN with the SOA and a delegation beside it",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa, delegation},
         .expected = doubtful},
        {.what = "AA NXDOMAIN with the SOA and an additional record",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .additional = {"ns1.shopab.net. A 192.0.2.1"},
         .expected = doubtful},
        {.what = "AA NXDOMAIN with the SOA of class CH",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {"com. CH SOA a.gtld-servers.net. nstld.verisign-grs.com. 1 1800 900 "
                       "604800 86400"},
         .expected = doubtful},
        {.what = "NODATA", .authoritative = true, .authority = {soa}, .expected = nodata},
        {.what = "referral", .authority = {delegation}, .expected = referral},
        {.what = "the delegation in the answer section, without AA",
         .answer = {delegation},
         .expected = referral},
        {.what = "AA answer", .authoritative = true, .answer = {delegation}, .expected = answer},
        {.what = "upward referral to the root",
         .authority = {". NS a.root-servers.net."},
         .expected = answerkind::notauth},
        {.what = "sideways referral to another name",
         .authority = {"shopac.com. NS ns1.shopac.net."},
         .expected = answerkind::notauth},
        {.what = "AA, empty, with an upward referral",
         .authoritative = true,
         .authority = {". NS a.root-servers.net."},
         .expected = answerkind::notauth},
        {.what = "lame referral to the TLD",
         .authority = {"com. NS a.gtld-servers.net."},
         .expected = answerkind::notauth},
        {.what = "NXDOMAIN without AA",
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .expected = answerkind::notauth},
        {.what = "an answer without AA: a resolver's",
         .answer = {"shopab.com. A 192.0.2.1"},
         .expected = answerkind::notauth},
        {.what = "NOTAUTH", .rcode = LDNS_RCODE_NOTAUTH, .expected = answerkind::notauth},
        {.what = "REFUSED", .rcode = LDNS_RCODE_REFUSED, .expected = answerkind::refused},
        {.what = "REFUSED without the question",
         .question = false,
         .rcode = LDNS_RCODE_REFUSED,
         .expected = answerkind::refused},
        {.what = "SERVFAIL", .rcode = LDNS_RCODE_SERVFAIL, .expected = answerkind::servfail},
        {.what = "FORMERR to EDNS", .rcode = LDNS_RCODE_FORMERR, .expected = noedns},
        {.what = "FORMERR without the question to EDNS",
         .question = false,
         .rcode = LDNS_RCODE_FORMERR,
         .expected = noedns},
        {.what = "FORMERR to no EDNS",
         .rcode = LDNS_RCODE_FORMERR,
         .edns = false,
         .expected = doubtful},
        {.what = "NOTIMP to EDNS", .rcode = LDNS_RCODE_NOTIMPL, .expected = noedns},
        {.what = "BADVERS to EDNS", .rcode = badvers, .expected = noedns},
        {.what = "another ID",
         .id = otherid,
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .expected = foreign},
        {.what = "a query, not a response",
         .response = false,
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .expected = foreign},
        {.what = "another opcode",
         .opcode = LDNS_PACKET_STATUS,
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .expected = foreign},
        {.what = "another name",
         .echoed = "shopac.com.",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .expected = foreign},
        {.what = "another type",
         .type = LDNS_RR_TYPE_A,
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .expected = foreign},
        {.what = "class CH",
         .qclass = LDNS_RR_CLASS_CH,
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .expected = foreign},
        {.what = "NXDOMAIN without the question",
         .question = false,
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .expected = foreign},
        {.what = "the case kept, exactcase",
         .echoed = "ShOpAb.com.",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .name = "ShOpAb.com.",
         .exactcase = true,
         .expected = answerkind::nxdomain},
        {.what = "the case lost, exactcase",
         .echoed = "shopab.com.",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .name = "ShOpAb.com.",
         .exactcase = true,
         .expected = foreign},
        {.what = "the case lost, not exactcase",
         .echoed = "SHOPAB.COM.",
         .authority = {"SHOPAB.COM. NS ns1.shopab.net."},
         .name = "ShOpAb.com.",
         .expected = referral},
        {.what = "TC over UDP, nothing read", .truncated = true, .expected = answerkind::truncated},
        {.what = "TC over TCP, nothing read: no referral",
         .truncated = true,
         .overtcp = true,
         .expected = answerkind::notauth},
        {.what = "TC over UDP, the delegation read",
         .truncated = true,
         .authority = {delegation},
         .expected = referral},
        {.what = "TC over UDP, an upward referral read",
         .truncated = true,
         .authority = {". NS a.root-servers.net."},
         .expected = answerkind::notauth},
        {.what = "TC AA NXDOMAIN over UDP, the SOA read",
         .authoritative = true,
         .truncated = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .expected = answerkind::nxdomain},
        {.what = "TC AA NXDOMAIN over UDP, no SOA read",
         .authoritative = true,
         .truncated = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .expected = answerkind::truncated},
        {.what = "TC AA NXDOMAIN over TCP, no SOA",
         .authoritative = true,
         .truncated = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .overtcp = true,
         .expected = doubtful},
        {.what = "TC over UDP, cut inside the delegation",
         .truncated = true,
         .authority = {delegation, "shopab.com. NS ns2.shopab.net."},
         .keep = 60,
         .expected = answerkind::truncated},
        {.what = "TC over TCP, cut inside the delegation",
         .truncated = true,
         .authority = {delegation, "shopab.com. NS ns2.shopab.net."},
         .keep = 60,
         .overtcp = true,
         .expected = foreign},
        {.what = "TC over UDP, cut inside the delegation, another ID",
         .id = otherid,
         .truncated = true,
         .authority = {delegation, "shopab.com. NS ns2.shopab.net."},
         .keep = 60,
         .expected = foreign},
        {.what = "cut inside the SOA, no TC",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .keep = 60,
         .expected = foreign},
    };
    for (const answercase& given : cases) {
        const judgement got = judged(given);
        EXPECT_EQ(got.kind, given.expected) << given.what;
        // For a foreign answer, or one whose bytes were cut, only the kind is checked; this test
        // sets no rule for the other two fields there.
        if (got.kind != foreign && given.keep == 0) {
            // The full 12 bits are expected back: 19 has to return as 19, not as the header's 3.
            EXPECT_EQ(got.rcode, given.rcode) << given.what;
            // Compared letter for letter even where exactcase is off: the "SHOPAB.COM." answer is
            // a referral with caseechoed false. An answer without the question echoes no case at
            // all.
            EXPECT_EQ(got.caseechoed, given.question && given.echoed == given.name) << given.what;
        }
    }
}

// Pins the two mappings that checker::nameended acts on. It asks decidedby first and lameanswer
// later, so a kind that had both a verdict and the lame mark would never get its server set aside;
// no row here has both.
TEST(ZoneQuestion, TheDecidingAnswersGiveAVerdictAndTheLameOnesSaySo) {
    using enum answerkind;
    struct kindcase {
        answerkind kind;
        // Empty where the kind decides nothing and the name has to be asked again.
        std::optional<verdict> decides;
        bool lame;
    };
    // Written by hand: a kind added to answerkind is not covered until it gets a row. Four kinds
    // show that a name exists and give taken, and nxdomain alone gives notinzone.
    const std::vector<kindcase> kinds = {
        {foreign, std::nullopt, false},
        {referral, verdict::taken, false},
        {answer, verdict::taken, false},
        {nodata, verdict::taken, false},
        {alias, verdict::taken, false},
        {nxdomain, verdict::notinzone, false},
        {truncated, std::nullopt, false},
        {noedns, std::nullopt, false},
        {refused, std::nullopt, true},
        {servfail, std::nullopt, true},
        {answerkind::notauth, std::nullopt, true},
        {doubtful, std::nullopt, false},
    };
    for (const kindcase& given : kinds) {
        EXPECT_EQ(decidedby(given.kind), given.decides) << static_cast<int>(given.kind);
        EXPECT_EQ(lameanswer(given.kind), given.lame) << static_cast<int>(given.kind);
    }
}

TEST(ZoneQuestion, BytesThatAreNoWholeAnswerAreForeign) {
    // The same answer as the table's first case, which is judged nxdomain when whole. A foreign
    // result below therefore comes from the damage to the bytes and from nothing else.
    const answercase nxdomainanswer = {
        .what = "", .authoritative = true, .rcode = LDNS_RCODE_NXDOMAIN, .authority = {soa}};
    const std::vector<std::uint8_t> whole = wireof(nxdomainanswer);
    // Nothing at all, the ID alone, one byte short of the 12-byte header, one byte into the
    // question, and all but the last byte. TC is not set, so no cut may pass for truncated.
    for (std::size_t length :
         {std::size_t{0}, std::size_t{2}, std::size_t{11}, std::size_t{13}, whole.size() - 1}) {
        // A copy of its own, so that a read past its end is caught by the sanitizers.
        const std::span<const std::uint8_t> kept = std::span(whole).first(length);
        const std::vector<std::uint8_t> cut(kept.begin(), kept.end());
        EXPECT_EQ(judgeanswer(cut, {.name = asked, .tld = "com", .id = askedid}).kind,
                  answerkind::foreign)
            << length;
    }
    // The question's name a pointer to itself: a loop ldns refuses to follow.
    std::vector<std::uint8_t> looped = whole;
    // In a DNS name a byte with its two top bits set starts a compression pointer, and the other
    // 14 bits are an offset from the start of the message. These two bytes replace the start of
    // the question's name and point to that same place.
    looped[headerbytes] = 0xc0;
    looped[headerbytes + 1] = headerbytes;
    EXPECT_EQ(judgeanswer(looped, {.name = asked, .tld = "com", .id = askedid}).kind,
              answerkind::foreign);
}

// Builds the query with and without EDNS and reads it back with ldns, so that the check does not
// rest on the code that wrote it.
TEST(ZoneQuestion, TheQueryAsksNsWithoutRecursionTheNameAsGiven) {
    const std::string mixed = "ShOpAb.com.";
    for (const bool edns : {true, false}) {
        const std::optional<std::vector<std::uint8_t>> query = querybytes(mixed, askedid, edns);
        // Fatal, since the next lines read through the optional.
        ASSERT_TRUE(query);
        ldns_pkt* pkt = nullptr;
        ASSERT_EQ(ldns_wire2pkt(&pkt, query->data(), query->size()), LDNS_STATUS_OK);
        EXPECT_EQ(ldns_pkt_id(pkt), askedid);
        EXPECT_FALSE(ldns_pkt_qr(pkt));
        EXPECT_FALSE(ldns_pkt_rd(pkt));
        EXPECT_EQ(ldns_pkt_edns_udp_size(pkt), edns ? ednsudpbytes : 0) << edns;
        EXPECT_EQ(ldns_pkt_edns(pkt), edns);
        // The text has 11 characters. On the wire each label's length byte takes the place of a
        // dot, and one more byte ends the name: 12. With the 12-byte header and 4 bytes of type
        // and class that is 28, and an OPT record without options adds 11, giving 39.
        EXPECT_EQ(query->size(), mixed.size() + 1 + headerbytes + 4 + (edns ? 11 : 0)) << edns;
        ASSERT_EQ(ldns_pkt_qdcount(pkt), 1);
        // Points into the packet, so it is valid only until ldns_pkt_free below.
        const ldns_rr* question = ldns_rr_list_rr(ldns_pkt_question(pkt), 0);
        char* owner = ldns_rdf2str(ldns_rr_owner(question));
        // The mixed case must survive, or a server's echo could not be compared with it for
        // caseechoed and exactcase.
        EXPECT_STREQ(owner, mixed.c_str());
        std::free(owner);  // NOLINT(cppcoreguidelines-no-malloc): ldns's allocation
        EXPECT_EQ(ldns_rr_get_type(question), LDNS_RR_TYPE_NS);
        EXPECT_EQ(ldns_rr_get_class(question), LDNS_RR_CLASS_IN);
        ldns_pkt_free(pkt);
    }

    std::vector<std::uint8_t> again = *querybytes(asked, askedid, true);
    // Overwrites the ID in the finished bytes. It goes out high byte first, so 0x0102 has to
    // appear as 01 and then 02 at the very start, whatever the machine's own byte order.
    setqueryid(again, 0x0102);
    EXPECT_EQ(again[0], 0x01);
    EXPECT_EQ(again[1], 0x02);
}

}  // namespace
}  // namespace kestrune
