/*
 * Keeps the output in input order, whatever order the names are decided in. admit puts a name at
 * the tail, and collectdecided writes from the head until it meets a name not yet decided. head
 * and tail only count up here; slotindex turns them into places in the ring, which are used again.
 */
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

// The word for a decided name: the zone's, or the registry's where it was asked.
std::string_view wordfor(const nameslot& slot) {
    // The registry's word goes before the zone's, which counts only where registry is none.
    switch (slot.registry) {
        case registrysays::registered:
            return "registered";
        case registrysays::free:
            return "free";
        case registrysays::none:
            break;
    }
    return verdictword(slot.result);
}

}  // namespace

std::uint32_t admit(namering& r, std::string_view label) {
    // Needs ringfull to be false: in a full ring the tail falls on the head's slot, and a name not
    // yet written would be lost.
    const std::uint32_t index = slotindex(r.tail);
    nameslot& slot = r.slots[index];
    // Clears what the slot's last name left, such as its stage and doubts.
    slot = nameslot{};
    slot.length = static_cast<std::uint8_t>(std::min(label.size(), longestlabel));
    std::copy_n(label.begin(), slot.length, slot.label.begin());
    ++r.tail;
    return index;
}

void collectdecided(namering& r, const lineform& form, std::string& lines) {
    while (r.head < r.tail) {
        const std::uint32_t index = slotindex(r.head);
        const nameslot& slot = r.slots[index];
        if (slot.stage != namestage::decided) {
            break;
        }
        const bool shown = form.all || (form.registry ? slot.registry == registrysays::free
                                                      : slot.result == verdict::notinzone);
        if (shown) {
            lines += slot.text();
            if (form.all) {
                lines += '\t';
                lines += wordfor(slot);
                if (slot.registry == registrysays::registered && form.statuses != nullptr) {
                    if (const auto found = form.statuses->find(index);
                        found != form.statuses->end() && !found->second.empty()) {
                        lines += '\t';
                        lines += found->second;
                    }
                }
            }
            lines += '\n';
        }
        // Names that are not shown leave the ring too, or their slots would never come free.
        ++r.head;
    }
}

}  // namespace kestrune
