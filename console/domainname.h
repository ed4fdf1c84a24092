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
// it, or before it), true of every name (labelcount.h): no field at all when every name is an
// ordinary ASCII label; the ASCII forms of the first and the last when every name is a label;
// the first reason that holds for all when none is; otherwise how many are and are not, the
// first of each, and why the first that is not is not. A note follows when DNS maps the names
// to others (capitals to small letters, width forms), and when UTS #46 alone, without the
// rules of IDNA 2008, would take names that are no labels.
fields domainadvice(std::string_view keyword, std::size_t letters, bool keywordfirst);

}  // namespace kestrune
