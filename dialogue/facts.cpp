// The run's listing, as the lines that tell of it know it.
#include "facts.h"

#include "domainadvice.h"
#include "labelcount.h"
#include "shape.h"

namespace kestrune {

listingfacts factsof(std::string_view keyword, const slotpattern& li, std::size_t promptbytes) {
    listingfacts facts;
    facts.keyword = quoteanswer(keyword);
    facts.shape = shapeof(li);
    facts.shape.keywordbytes = keyword.size();
    facts.promptbytes = promptbytes;
    facts.advice = domainadvice(judgenames(keyword, facts.shape.letters, facts.shape.keywordfirst));
    return facts;
}

}  // namespace kestrune
