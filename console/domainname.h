// What the rules of DNS make of a listing's names, as the person at the terminal is told it
// with the size: nothing is filtered, refused or looked up, and no network is touched.
#pragma once

#include <cstddef>
#include <string_view>

#include "said.h"

namespace kestrune {

// The names longer than this are not worked through: their ASCII form is far beyond 63 bytes.
inline constexpr std::size_t longestcheckedname = std::size_t{1} << 20;

// The advice for the names of a listing (the keyword with `letters` letters "a" to "z" after
// it, or before it), from the first and the last of them under UTS #46 (STD3 rules, the bidi
// and CONTEXTJ checks, nontransitional processing): no field at all when every name is an
// ordinary ASCII label; why no name can be a label, when one reason holds for all of them;
// otherwise the ASCII form that a registry takes, of the first and the last name.
fields domainadvice(std::string_view keyword, std::size_t letters, bool keywordfirst);

}  // namespace kestrune
