#include "namering.h"

#include <algorithm>

namespace kestrune {
namespace {

std::string_view verdictword(verdict v) {
    switch (v) {
        case verdict::taken:
            return "taken";
        case verdict::notinzone:
            return "not-in-zone";
        case verdict::unknown:
            break;
    }
    return "unknown";
}

}  // namespace

std::uint32_t admit(namering& r, std::string_view label) {
    const std::uint32_t index = slotindex(r.tail);
    nameslot& slot = r.slots[index];
    slot = nameslot{};
    slot.length = static_cast<std::uint8_t>(std::min(label.size(), longestlabel));
    std::copy_n(label.begin(), slot.length, slot.label.begin());
    ++r.tail;
    return index;
}

void collectdecided(namering& r, bool all, std::string& lines) {
    while (r.head < r.tail) {
        const nameslot& slot = r.slots[slotindex(r.head)];
        if (slot.stage != namestage::decided) {
            break;
        }
        if (all || slot.result == verdict::notinzone) {
            lines += slot.text();
            if (all) {
                lines += '\t';
                lines += verdictword(slot.result);
            }
            lines += '\n';
        }
        ++r.head;
    }
}

}  // namespace kestrune
