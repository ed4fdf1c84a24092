// One label as a registry judges it, and the Punycode decoder under it: the faults and the code
// points they are about. The expected A-labels and decodings were worked out apart from ICU,
// by Python's own Punycode codec; the Punycode samples are RFC 3492's own (section 7.1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "labelrules.h"
#include "punycode.h"

namespace kestrune {
namespace {

// IDNA 2008's derived property (RFC 5892 section 2), a few rows for each of its rules in the
// order section 3 applies them, and every exception at the edges of its ranges.
TEST(LabelRules, DerivesTheIdna2008PropertyRuleByRule) {
    struct propertycase {
        UChar32 c;
        derivedproperty expected;
    };
    using enum derivedproperty;
    const std::vector<propertycase> cases = {
        // F, the exceptions, ahead of every other rule.
        {0x00df, pvalid},  // ß: case folding would make it "ss"
        {0x03c2, pvalid},
        {0x06fd, pvalid},
        {0x06fe, pvalid},
        {0x0f0b, pvalid},
        {0x3007, pvalid},
        {0x00b7, contexto},
        {0x0375, contexto},
        {0x05f3, contexto},
        {0x05f4, contexto},
        {0x30fb, contexto},
        {0x0660, contexto},  // Arabic-Indic digits, the whole range
        {0x0669, contexto},
        {0x066a, disallowed},  // past it: the Arabic percent sign
        {0x06f0, contexto},    // extended Arabic-Indic digits, the whole range
        {0x06f9, contexto},
        {0x0640, disallowed},  // the Arabic tatweel
        {0x07fa, disallowed},
        {0x302e, disallowed},
        {0x302f, disallowed},
        {0x3031, disallowed},
        {0x3035, disallowed},
        {0x303b, disallowed},
        // J, unassigned; a noncharacter is assigned, and disallowed.
        {0x0378, unassigned},
        {0xe0080, unassigned},
        {0xfdd0, disallowed},
        {0x10fffe, disallowed},
        // E, LDH.
        {'a', pvalid},
        {'z', pvalid},
        {'0', pvalid},
        {'9', pvalid},
        {'-', pvalid},
        // H, join controls.
        {0x200c, contextj},
        {0x200d, contextj},
        // B, unstable under NFKC_Casefold.
        {'A', disallowed},
        {0x2488, disallowed},  // ⒈, "1." in compatibility
        {0xff41, disallowed},  // a full-width "a"
        {0x02b0, disallowed},  // a modifier letter, "h" in compatibility
        // C, ignorable properties: default-ignorable, white space, noncharacters.
        {0x034f, disallowed},
        {' ', disallowed},
        {0x1680, disallowed},  // the Ogham space mark, stable
        {0x3000, disallowed},
        // D, ignorable blocks: marks that would be letter-digits but for their block.
        {0x20d0, disallowed},
        {0x1d165, disallowed},
        {0x1d242, disallowed},
        // I, old Hangul jamo; a precomposed syllable is a letter.
        {0x1100, disallowed},
        {0x1161, disallowed},
        {0x11a8, disallowed},
        {0xac00, pvalid},
        // A, letter-digits: Ll Lu Lo Nd Lm Mn Mc, once stable.
        {0x00e9, pvalid},
        {0x4e00, pvalid},
        {0x0966, pvalid},
        {0x02c1, pvalid},
        {0x0301, pvalid},
        {0x0903, pvalid},
        // Anything else.
        {'.', disallowed},
        {0x2800, disallowed},
        {0x1f600, disallowed},
    };
    for (const propertycase& c : cases) {
        EXPECT_EQ(derivedpropertyof(c.c), c.expected) << std::hex << c.c;
    }
}

// Each contextual rule of RFC 5892 appendix A on each code point it governs: labels that meet
// it, labels that break it at an end or by a neighbour, and labels that hold a character that
// meets its rule beside one that breaks its own, either first, where the fault is about the
// one that breaks it.
TEST(LabelRules, AppliesEachContextualRuleToItsOwnCharacter) {
    struct contextcase {
        std::string label;
        labelfault fault;  // labelfault::count for a label
        UChar32 about;
    };
    const std::vector<contextcase> cases = {
        // A.1 ZERO WIDTH NON-JOINER: after a virama, or between joining letters with
        // transparent ones between.
        {"\u0915\u094d\u200c\u0937", labelfault::count, nocodepoint},
        {"\u0628\u200c\u0628", labelfault::count, nocodepoint},
        {"\u0628\u064b\u200c\u064b\u0628", labelfault::count, nocodepoint},  // fathatan is T
        {"a\u200cb", labelfault::contextj, 0x200c},
        {"\u0628\u200c", labelfault::contextj, 0x200c},  // nothing joins after it
        {"\u0915\u094d\u200d\u0937a\u200cb", labelfault::contextj, 0x200c},
        // A.2 ZERO WIDTH JOINER: after a virama only.
        {"\u0915\u094d\u200d\u0937", labelfault::count, nocodepoint},
        {"\u0628\u200d\u0628", labelfault::contextj, 0x200d},
        {"\u0628\u200c\u0628\u200d\u0628", labelfault::contextj, 0x200d},
        // A.3 MIDDLE DOT: an "l" on each side.
        {"l\u00b7l", labelfault::count, nocodepoint},
        {"a\u00b7l", labelfault::contexto, 0x00b7},
        {"l\u00b7", labelfault::contexto, 0x00b7},
        {"\u00b7l", labelfault::contexto, 0x00b7},
        {"l\u00b7l\u30fb", labelfault::contexto, 0x30fb},  // as Python's idna: U+30FB
        {"\u30a2\u30fba\u00b7b", labelfault::contexto, 0x00b7},
        // A.4 GREEK LOWER NUMERAL SIGN (KERAIA): Greek after it.
        {"\u03b1\u0375\u03b2", labelfault::count, nocodepoint},
        {"\u0375a", labelfault::contexto, 0x0375},
        {"\u03b1\u0375", labelfault::contexto, 0x0375},
        {"l\u00b7l\u0375a", labelfault::contexto, 0x0375},
        {"\u0375\u03b1a\u00b7b", labelfault::contexto, 0x00b7},
        // A.5 and A.6 HEBREW PUNCTUATION GERESH and GERSHAYIM: Hebrew before them.
        {"\u05d0\u05f3", labelfault::count, nocodepoint},
        {"\u05d0\u05f4", labelfault::count, nocodepoint},
        {"\u0800\u05f3", labelfault::contexto, 0x05f3},  // a Samaritan letter is no Hebrew
        {"\u0800\u05f4", labelfault::contexto, 0x05f4},
        {"\u05f3\u05d0", labelfault::contexto, 0x05f3},
        {"\u05d0\u05f3\u0800\u05f4", labelfault::contexto, 0x05f4},
        {"\u0800\u05f3\u05d0\u05f4", labelfault::contexto, 0x05f3},
        // A.7 KATAKANA MIDDLE DOT: Hiragana, Katakana or Han anywhere in the label.
        {"\u30a2\u30fb", labelfault::count, nocodepoint},
        {"\u30fb\u3042", labelfault::count, nocodepoint},
        {"\u30fb\u4e00", labelfault::count, nocodepoint},
        {"ab\u30fb", labelfault::contexto, 0x30fb},
        {"\u30fb\u30fb", labelfault::contexto, 0x30fb},  // itself is no Katakana
        // A.8 and A.9: the two kinds of Arabic-Indic digits never in one label; the first of
        // either kind is the one told.
        {"\u0628\u0660\u0669", labelfault::count, nocodepoint},
        {"\u0628\u06f0\u06f9", labelfault::count, nocodepoint},
        {"\u0628\u0669\u06f1", labelfault::contexto, 0x0669},
        {"\u0628\u06f9\u0660", labelfault::contexto, 0x06f9},
        {"\u0628\u0660\u30fb\u0628", labelfault::contexto, 0x30fb},
        {"\u0628\u06f0\u0375\u0628", labelfault::contexto, 0x0375},
    };
    for (const contextcase& c : cases) {
        const labelverdict v = judgelabel(c.label);
        const bool valid = c.fault == labelfault::count;
        EXPECT_EQ(v.valid(), valid) << c.label;
        if (!valid) {
            EXPECT_EQ(firstfault(v.faults), c.fault) << c.label;
            EXPECT_EQ(v.codepointof(c.fault), c.about) << c.label;
        }
    }
}

// The character a fault is about is the first of its kind in the label: bytes that are no UTF-8
// as the label holds them, a code point Unicode has not assigned told as one though no host
// name holds it either.
TEST(LabelRules, TellsTheFirstCharacterOfEachKind) {
    struct charactercase {
        std::string label;
        labelfault fault;
        UChar32 about;
        std::string hostbytes;  // for labelfault::hostcharacter
    };
    const std::vector<charactercase> cases = {
        {"a b!c", labelfault::hostcharacter, ' ', " "},
        {"a!b c", labelfault::hostcharacter, '!', "!"},
        {"a\xff"
         "b\xfe",
         labelfault::hostcharacter, 0xfffd, "\xff"},
        {"ab\xe4\xb8", labelfault::hostcharacter, 0xfffd, "\xe4\xb8"},  // a sequence cut short
        {"\ufffd", labelfault::hostcharacter, 0xfffd, "\ufffd"},
        {"\u0378", labelfault::unassigned, 0x0378, ""},
        {"\U000e0080", labelfault::unassigned, 0xe0080, ""},
        {"a\u0379b\u0378", labelfault::unassigned, 0x0379, ""},
        {"\u0378 ", labelfault::hostcharacter, ' ', " "},  // told ahead of the unassigned one
        {"a\U0001f600b\u2800", labelfault::disallowed, 0x1f600, ""},
        {"a\u2800b\U0001f600", labelfault::disallowed, 0x2800, ""},
    };
    for (const charactercase& c : cases) {
        const labelverdict v = judgelabel(c.label);
        EXPECT_EQ(firstfault(v.faults), c.fault) << c.label;
        EXPECT_EQ(v.codepointof(c.fault), c.about) << c.label;
        EXPECT_EQ(v.hostbytes, c.hostbytes) << c.label;
    }
}

// The ASCII form's length: 63 bytes is the longest label, whichever form it is typed in.
TEST(LabelRules, SixtyThreeBytesIsTheLongestLabel) {
    struct lengthcase {
        std::string label;
        std::size_t asciibytes;
    };
    const std::string a55(55, 'a');
    const std::vector<lengthcase> cases = {
        {std::string(63, 'a'), 63},   {std::string(64, 'a'), 64},
        {a55 + "\u00fc", 63},  // xn--aaa…aaa-8yf
        {a55 + "a\u00fc", 64},        {"xn--" + a55 + "-8yf", 63},
        {"xn--" + a55 + "a-t2f", 64},
    };
    for (const lengthcase& c : cases) {
        const labelverdict v = judgelabel(c.label);
        EXPECT_EQ(v.asciibytes, c.asciibytes) << c.label;
        EXPECT_EQ(v.valid(), c.asciibytes <= 63) << c.label;
        EXPECT_EQ(v.has(labelfault::toolong), c.asciibytes > 63) << c.label;
    }
}

// An "xn--" label that is no A-label: why, and the code point of the decoded label that it is
// about.
TEST(LabelRules, SaysWhyAnXnLabelIsNoALabel) {
    struct alabelcase {
        std::string label;
        alabelfault why;
        labelfault decodedfault;  // for alabelfault::rules
        UChar32 about;
    };
    const std::vector<alabelcase> cases = {
        {"xn--bcher-kva", alabelfault::none, labelfault::count, nocodepoint},
        {"xn---abc", alabelfault::undecodable, labelfault::count, nocodepoint},
        {"xn--abc-", alabelfault::asciionly, labelfault::count, nocodepoint},
        {"xn--a-xbb", alabelfault::notnormal, labelfault::count, nocodepoint},  // a, U+0301
        {"xn--a-ecp", alabelfault::character, labelfault::count, 0x2488},       // a⒈
        {"xn--ab-10y", alabelfault::character, labelfault::count, 0x2800},      // a⠀b
        {"xn--ab-0ea", alabelfault::rules, labelfault::contexto, 0x00b7},       // a·b
        {"xn--a-gjc", alabelfault::rules, labelfault::bidi, 0x05e9},            // aש
    };
    for (const alabelcase& c : cases) {
        const labelverdict v = judgelabel(c.label);
        EXPECT_EQ(v.valid(), c.why == alabelfault::none) << c.label;
        EXPECT_EQ(v.alabel, c.why) << c.label;
        EXPECT_EQ(v.codepointof(labelfault::badalabel), c.about) << c.label;
        if (c.why == alabelfault::rules) {
            EXPECT_EQ(v.decodedfault, c.decodedfault) << c.label;
        }
    }
}

// "--" third and fourth is counted in code points, not in ICU's UTF-16 units: a character
// beyond the BMP among the first two does not move it.
TEST(LabelRules, TheHyphensRuleCountsCodePoints) {
    struct hyphencase {
        std::string label;
        bool hyphens34;
        std::string ascii;
    };
    const std::vector<hyphencase> cases = {
        {"\U00020000--ab", false, "xn----ab-kq84c"},  // U+20000 is two UTF-16 units
        {"a\U00020000--b", true, "xn--a--b-lq84c"},
        {"\U00020000\U00020001--", true, ""},
        {"\u4e2d--ab", false, "xn----ab-zf5f"},
        {"ab--c", true, "ab--c"},
        {"abc--", false, ""},  // only its trailing hyphen
    };
    for (const hyphencase& c : cases) {
        const labelverdict v = judgelabel(c.label);
        EXPECT_EQ(v.has(labelfault::hyphens34), c.hyphens34) << c.label;
        EXPECT_EQ(v.valid(), !c.hyphens34 && !c.ascii.empty() && c.label != "abc--") << c.label;
        if (!c.ascii.empty()) {
            EXPECT_EQ(v.ascii, c.ascii) << c.label;
        }
    }
}

// Each part of the bidi rule that a label can break, the first in the RFC's order, with the
// character it is about.
TEST(LabelRules, SaysWhichPartOfTheBidiRuleIsBroken) {
    struct bidicase {
        std::string label;
        bidirule rule;
        UChar32 about;
    };
    const std::vector<bidicase> cases = {
        {"\u0663", bidirule::first, 0x0663},  // an Arabic-Indic digit first
        {"\u0661\u0662\u0663", bidirule::first, 0x0661},
        {"1\u05e9", bidirule::first, '1'},  // a European digit first
        {"\u05e9\u05dc\u05d5\u05ddaaa", bidirule::rtlcharacter, 'a'},
        {"\u05e9-", bidirule::rtlend, '-'},
        {"\u05e91\u0661", bidirule::digits, 0x0661},             // the second kind's first
        {"\u0628\u0661\u0660\u06f1", bidirule::digits, 0x06f1},  // U+06F1 is EN
        {"a\u05e9", bidirule::ltrcharacter, 0x05e9},
        {"a\u0661", bidirule::ltrcharacter, 0x0661},    // an Arabic number is no LTR
        {"\u05e9\u0301", bidirule::none, nocodepoint},  // a mark at the end is skipped
        {"\u05e9-\u0301", bidirule::rtlend, '-'},
        {"\u05e91\u0661\u0301", bidirule::digits, 0x0661},  // it ends with an Arabic number
        {"\u05e9-1", bidirule::none, nocodepoint},
        {"shop", bidirule::none, nocodepoint},
    };
    for (const bidicase& c : cases) {
        const labelverdict v = judgelabel(c.label);
        EXPECT_EQ(v.bidi, c.rule) << c.label;
        EXPECT_EQ(v.has(labelfault::bidi), c.rule != bidirule::none) << c.label;
        EXPECT_EQ(v.codepointof(labelfault::bidi), c.about) << c.label;
    }
}

// The ends of a label (rules 3 and 6) are its last characters that are no marks, for either
// direction; rule 6 is asked of a left-to-right label of a domain name that holds
// right-to-left text elsewhere.
TEST(LabelRules, TheBidiRuleTakesALabelsEndPastItsMarks) {
    struct endcase {
        std::u32string label;
        bidirule rule;
        UChar32 about;
    };
    const std::vector<endcase> cases = {
        {U"\u05e9-", bidirule::rtlend, '-'},
        {U"\u05e9-\u0301\u0301", bidirule::rtlend, '-'},
        {U"\u05e9\u0301\u0301", bidirule::none, nocodepoint},
        {U"\u05e91\u0301", bidirule::none, nocodepoint},
        {U"\u05e9\u0661\u0301", bidirule::none, nocodepoint},
        {U"a-", bidirule::ltrend, '-'},
        {U"a-\u0301\u0301", bidirule::ltrend, '-'},
        {U"a\u0301\u0301", bidirule::none, nocodepoint},
        {U"a1\u0301", bidirule::none, nocodepoint},
        {U"a\u0301-", bidirule::ltrend, '-'},
    };
    for (std::size_t row = 0; row < cases.size(); ++row) {
        const endcase& c = cases[row];
        const bidibreak broken = bidibroken(std::vector<UChar32>(c.label.begin(), c.label.end()));
        EXPECT_EQ(broken.rule, c.rule) << "row " << row;
        EXPECT_EQ(broken.about, c.about) << "row " << row;
    }
}

TEST(Punycode, DecodesAsRfc3492Says) {
    struct decodecase {
        std::string encoded;
        std::u32string decoded;
        bool decodes;
    };
    const std::vector<decodecase> cases = {
        {"bcher-kva", U"bücher", true},
        {"hxt814e", U"\u7f51\u5e97", true},
        // A decoder takes the digits in capitals too (RFC 3492 section 5).
        {"bcher-KVA", U"b\u00fccher", true},
        {"HXT814E", U"\u7f51\u5e97", true},
        // RFC 3492's samples (A), (B), (D), (L), (M), (R) and (S), with the basic code points
        // in the case they were given.
        {"egbpdaj6bu4bxfgehfvwxn",
         U"\u0644\u064a\u0647\u0645\u0627\u0628\u062a\u0643\u0644\u0645\u0648\u0634\u0639"
         U"\u0631\u0628\u064a\u061f",
         true},
        {"ihqwcrb4cv8a8dqg056pqjye", U"\u4ed6\u4eec\u4e3a\u4ec0\u4e48\u4e0d\u8bf4\u4e2d\u6587",
         true},
        {"Proprostnemluvesky-uyb24dma41a", U"Pro\u010dprost\u011bnemluv\u00ed\u010desky", true},
        {"3B-ww4c5e180e575a65lsy2b", U"3\u5e74B\u7d44\u91d1\u516b\u5148\u751f", true},
        {"Hello-Another-Way--fc4qua05auwb3674vfr0b",
         U"Hello-Another-Way-\u305d\u308c\u305e\u308c\u306e\u5834\u6240", true},
        {"-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n",
         U"\u5b89\u5ba4\u5948\u7f8e\u6075-with-SUPER-MONKEYS", true},
        {"-> $1.00 <--", U"-> $1.00 <-", true},
        {"aa", U"\u0080\u0080", true},
        {"abc-", U"abc", true},
        {"", U"", true},
        {"-abc", U"", false},  // a hyphen first is no delimiter: it is a digit, and not one
        {"zz", U"", false},    // an integer left unended
        {"a_", U"", false},
        {"99999999999", U"", false},  // past what 32 bits hold
        // Past 31 bits only once the weight is taken in: ignoring it, the value wraps to
        // U+CBEEC.
        {"rb664456v", U"", false},
        // The code points at the edges of the surrogates and of Unicode.
        {"hb9b", U"\ud7ff", true},
        {"ib9b", U"", false},    // U+D800
        {"a-qo7g", U"", false},  // "a" and U+DFFF
        {"0y0c", U"\ue000", true},
        {"dn32g", U"\U0010ffff", true},
        {"en32g", U"", false},  // U+110000
    };
    for (const decodecase& c : cases) {
        const std::optional<std::vector<UChar32>> got = decodepunycode(c.encoded);
        ASSERT_EQ(got.has_value(), c.decodes) << c.encoded;
        if (got) {
            EXPECT_EQ(std::u32string(got->begin(), got->end()), c.decoded) << c.encoded;
        }
    }
}

}  // namespace
}  // namespace kestrune
