// The question kestrune-check asks of a zone's servers and the judging of the answers, over
// answers that ldns builds as a server would send them.
#include <gtest/gtest.h>
#include "ldnsheaders.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "zonequestion.h"

namespace kestrune {
namespace {

constexpr std::uint16_t askedid = 0x4b1d;
const std::string asked = "shopab.com.";

// One answer as a server would build it.
struct answercase {
    const char* what;
    std::string name = asked;  // the question it echoes
    ldns_rr_type type = LDNS_RR_TYPE_NS;
    std::uint16_t id = askedid;
    bool response = true;
    bool authoritative = false;
    bool truncated = false;
    ldns_pkt_rcode rcode = LDNS_RCODE_NOERROR;
    std::vector<std::string> answer = {};
    std::vector<std::string> authority = {};
    answerkind expected = answerkind::foreign;
};

void push(ldns_pkt* pkt, ldns_pkt_section section, const std::vector<std::string>& records) {
    for (const std::string& text : records) {
        ldns_rr* rr = nullptr;
        ASSERT_EQ(ldns_rr_new_frm_str(&rr, text.c_str(), 3600, nullptr, nullptr), LDNS_STATUS_OK)
            << text;
        ASSERT_TRUE(ldns_pkt_push_rr(pkt, section, rr));
    }
}

std::vector<std::uint8_t> wireof(const answercase& given) {
    ldns_pkt* pkt = ldns_pkt_query_new(ldns_dname_new_frm_str(given.name.c_str()), given.type,
                                       LDNS_RR_CLASS_IN, 0);
    ldns_pkt_set_id(pkt, given.id);
    ldns_pkt_set_qr(pkt, given.response);
    ldns_pkt_set_aa(pkt, given.authoritative);
    ldns_pkt_set_tc(pkt, given.truncated);
    ldns_pkt_set_rcode(pkt, static_cast<std::uint8_t>(given.rcode));
    push(pkt, LDNS_SECTION_ANSWER, given.answer);
    push(pkt, LDNS_SECTION_AUTHORITY, given.authority);
    std::uint8_t* wire = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(ldns_pkt2wire(&wire, pkt, &size), LDNS_STATUS_OK);
    std::vector<std::uint8_t> bytes(wire, wire + size);
    std::free(wire);  // NOLINT(cppcoreguidelines-no-malloc): ldns's allocation
    ldns_pkt_free(pkt);
    return bytes;
}

const char* const delegation = "shopab.com. NS ns1.shopab.net.";
const char* const soa =
    "com. SOA a.gtld-servers.net. nstld.verisign-grs.com. 1 1800 900 604800 86400";

TEST(ZoneQuestion, JudgesEachKindOfAnswer) {
    using enum answerkind;
    const std::vector<answercase> cases = {
        {.what = "referral", .authority = {delegation}, .expected = referral},
        {.what = "referral, the name in capitals",
         .name = "SHOPAB.Com.",
         .authority = {"SHOPAB.COM. NS ns1.shopab.net."},
         .expected = referral},
        {.what = "authoritative answer",
         .authoritative = true,
         .answer = {delegation},
         .expected = answer},
        {.what = "authoritative NODATA (a TXT only)",
         .authoritative = true,
         .authority = {soa},
         .expected = nodata},
        {.what = "authoritative NXDOMAIN",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .expected = nxdomain},
        {.what = "truncated NXDOMAIN: the header decides",
         .authoritative = true,
         .truncated = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .expected = nxdomain},
        {.what = "truncated referral", .truncated = true, .expected = truncated},
        {.what = "NXDOMAIN without AA",
         .rcode = LDNS_RCODE_NXDOMAIN,
         .authority = {soa},
         .expected = unauthoritative},
        {.what = "answer without AA", .answer = {delegation}, .expected = unauthoritative},
        {.what = "NOERROR without AA, no referral",
         .authority = {soa},
         .expected = unauthoritative},
        {.what = "SERVFAIL", .rcode = LDNS_RCODE_SERVFAIL, .expected = servfail},
        {.what = "REFUSED", .rcode = LDNS_RCODE_REFUSED, .expected = refused},
        {.what = "FORMERR", .rcode = LDNS_RCODE_FORMERR, .expected = otherrcode},
        {.what = "upward referral to the root",
         .authority = {". NS a.root-servers.net."},
         .expected = upward},
        {.what = "lame referral to the TLD",
         .authority = {"com. NS a.gtld-servers.net."},
         .expected = upward},
        {.what = "another ID",
         .id = askedid ^ 1,
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .expected = foreign},
        {.what = "another name",
         .name = "shopac.com.",
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .expected = foreign},
        {.what = "another type",
         .type = LDNS_RR_TYPE_A,
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .expected = foreign},
        {.what = "a query, not a response",
         .response = false,
         .authoritative = true,
         .rcode = LDNS_RCODE_NXDOMAIN,
         .expected = foreign},
    };
    for (const answercase& given : cases) {
        EXPECT_EQ(judgeanswer(wireof(given), asked, askedid), given.expected) << given.what;
    }
}

TEST(ZoneQuestion, OnlyTheDecidingAnswersGiveAVerdict) {
    using enum answerkind;
    EXPECT_EQ(decidedby(referral), verdict::taken);
    EXPECT_EQ(decidedby(answer), verdict::taken);
    EXPECT_EQ(decidedby(nodata), verdict::taken);
    EXPECT_EQ(decidedby(nxdomain), verdict::notinzone);
    for (const answerkind doubt :
         {foreign, truncated, refused, servfail, unauthoritative, upward, otherrcode}) {
        EXPECT_EQ(decidedby(doubt), std::nullopt) << static_cast<int>(doubt);
    }
}

TEST(ZoneQuestion, BytesThatAreNoWholeAnswerAreForeign) {
    const std::vector<std::uint8_t> whole =
        wireof({.what = "", .authoritative = true, .rcode = LDNS_RCODE_NXDOMAIN});
    for (std::size_t length :
         {std::size_t{0}, std::size_t{2}, std::size_t{11}, std::size_t{13}, whole.size() - 1}) {
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + length);
        EXPECT_EQ(judgeanswer(cut, asked, askedid), answerkind::foreign) << length;
    }
}

TEST(ZoneQuestion, TheQueryAsksNsWithoutRecursionUnderEdns) {
    const std::optional<std::vector<std::uint8_t>> query =
        querybytes(questionname("shopab", "com"), askedid);
    ASSERT_TRUE(query);
    ldns_pkt* pkt = nullptr;
    ASSERT_EQ(ldns_wire2pkt(&pkt, query->data(), query->size()), LDNS_STATUS_OK);
    EXPECT_EQ(ldns_pkt_id(pkt), askedid);
    EXPECT_FALSE(ldns_pkt_qr(pkt));
    EXPECT_FALSE(ldns_pkt_rd(pkt));
    EXPECT_EQ(ldns_pkt_edns_udp_size(pkt), ednsudpbytes);
    ASSERT_EQ(ldns_pkt_qdcount(pkt), 1);
    const ldns_rr* question = ldns_rr_list_rr(ldns_pkt_question(pkt), 0);
    char* owner = ldns_rdf2str(ldns_rr_owner(question));
    EXPECT_STREQ(owner, asked.c_str());
    std::free(owner);  // NOLINT(cppcoreguidelines-no-malloc): ldns's allocation
    EXPECT_EQ(ldns_rr_get_type(question), LDNS_RR_TYPE_NS);
    EXPECT_EQ(ldns_rr_get_class(question), LDNS_RR_CLASS_IN);
    ldns_pkt_free(pkt);

    std::vector<std::uint8_t> again = *query;
    setqueryid(again, 0x0102);
    EXPECT_EQ(again[0], 0x01);
    EXPECT_EQ(again[1], 0x02);
}

}  // namespace
}  // namespace kestrune
