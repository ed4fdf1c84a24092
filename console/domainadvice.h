// What the person at the terminal is told of what DNS makes of a listing's names, with the
// size: nothing is filtered, refused or looked up, and no network is touched.
#pragma once

#include "labelcount.h"
#include "said.h"

namespace kestrune {

// The advice for the names of a listing, true of every name: no field at all when every name
// is an ordinary ASCII label; the ASCII forms of the first and the last when every name is a
// label; the first reason that holds for all when none is; otherwise how many are and are not,
// the first of each, and why the first that is not is not. A note follows when DNS maps the
// names to others (capitals to small letters, width forms), and when UTS #46 alone, without
// the rules of IDNA 2008, would take names that are no labels. Every character that came from
// the keyword is shown escaped, in quotes.
fields domainadvice(const namesjudgement& judged);

}  // namespace kestrune
