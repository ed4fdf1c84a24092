// Punycode decoding, step by step, with the parameters and overflow checks of RFC 3492.
#include "punycode.h"

#include <limits>

namespace kestrune {
namespace {

constexpr std::uint32_t base = punycodebase;
constexpr std::uint32_t tmin = punycodetmin;
constexpr std::uint32_t tmax = punycodetmax;
constexpr std::uint32_t skew = punycodeskew;
constexpr std::uint32_t damp = punycodedamp;
// The decoder works in signed 32-bit arithmetic, as ICU's does.
constexpr std::uint32_t maxint = std::numeric_limits<std::int32_t>::max();

// The caller passes the output's length with the new code point counted, so points is at least 1
// and the division is defined.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    // The comparisons come first so that k - bias cannot wrap below zero. With a bias of 72, k of
    // 36 and 72 give 1, and 108 gives 26.
    return k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
}

bool iscodepoint(std::uint32_t n) { return n <= 0x10ffff && (n < 0xd800 || n > 0xdfff); }

}  // namespace

punycodestep decodedigit(punycodestate& s, unsigned digit) {
    punycodestep step;
    if (!s.reading) {
        s.oldi = s.i;
        s.w = 1;
        s.k = base;
        s.reading = true;
    }
    // Dividing first tests the sum without computing it; s.i never exceeds maxint, so the
    // subtraction cannot wrap.
    if (digit > (maxint - s.i) / s.w) {
        step.what = punycodestep::failed;
        return step;
    }
    s.i += digit * s.w;
    const std::uint32_t t = threshold(s.k, s.bias);
    if (digit >= t) {
        if (s.w > maxint / (base - t)) {
            step.what = punycodestep::failed;
            return step;
        }
        s.w *= base - t;
        s.k += base;
        return step;
    }
    // The integer is whole: it says which code point goes where.
    s.reading = false;
    // This needs s.i still whole and s.out not yet counting the insertion, so it comes before the
    // updates below.
    s.bias = adapt(s.i - s.oldi, s.out + 1, s.oldi == 0);
    if (s.i / (s.out + 1) > maxint - s.n || !iscodepoint(s.n + s.i / (s.out + 1))) {
        step.what = punycodestep::failed;
        return step;
    }
    // The quotient moves the code point on and the remainder is the index. For "bcher-kva", s.i is
    // 745 and s.out 5: 745 / 6 is 124, so 128 + 124 gives U+00FC, at index 1.
    s.n += s.i / (s.out + 1);
    s.i %= s.out + 1;
    step.what = punycodestep::inserted;
    step.codepoint = static_cast<UChar32>(s.n);
    step.where = s.i;
    // The next integer counts from the place just after this insertion.
    ++s.i;
    ++s.out;
    return step;
}

punycodeparts splitpunycode(std::string_view encoded) {
    const std::size_t delimiter = encoded.rfind(punycodedelimiter);
    if (delimiter == std::string_view::npos || delimiter == 0) {
        return {{}, encoded};
    }
    return {encoded.substr(0, delimiter), encoded.substr(delimiter + 1)};
}

std::optional<std::vector<UChar32>> decodepunycode(std::string_view encoded) {
    const punycodeparts parts = splitpunycode(encoded);
    std::vector<UChar32> output;
    for (const char c : parts.basic) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return std::nullopt;
        }
        output.push_back(static_cast<unsigned char>(c));
    }
    punycodestate state;
    // The decoder must count the copied code points too, or its indexes would not fit the output.
    state.out = static_cast<std::uint32_t>(output.size());
    for (const char c : parts.digits) {
        const std::optional<unsigned> digit = punycodedigit(c);
        if (!digit) {
            return std::nullopt;
        }
        const punycodestep step = decodedigit(state, *digit);
        if (step.what == punycodestep::failed) {
            return std::nullopt;
        }
        if (step.what == punycodestep::inserted) {
            // The index is at most the output's size, since it is a remainder modulo s.out + 1;
            // inserting at the end is allowed.
            output.insert(output.begin() + step.where, step.codepoint);
        }
    }
    // The digits ran out inside an integer. With no digits at all, the basic part is returned
    // unchanged, even if empty.
    if (state.reading) {
        return std::nullopt;
    }
    return output;
}

}  // namespace kestrune
