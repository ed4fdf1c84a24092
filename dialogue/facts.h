// What the lines that tell of the run's listing are drawn from, put together from the answers.
#pragma once

#include <cstddef>
#include <string_view>

#include "domainword.h"
#include "said.h"

namespace kestrune {

// The facts of the listing of li, whose keyword is the answer as typed and whose names come
// after promptbytes bytes of prompts on standard output; the advice is what DNS makes of the
// names.
listingfacts factsof(std::string_view keyword, const slotpattern& li, std::size_t promptbytes);

}  // namespace kestrune
