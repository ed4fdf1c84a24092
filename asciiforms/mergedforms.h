// The ASCII forms of a listing's labels, class by class, merged into byte order as they are
// made: every form of one class is a fixed text, the class's free letters and another fixed
// text, so each class is a stream in the listing's order, and a k-way merge of the streams
// gives every form in order, the first at once, in memory that the number of letters does not
// change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "domainword.h"

namespace kestrune {

// The forms of one class: before, then a word of the free letters, then after, for every word
// in the listing's order.
struct formclass {
    std::string before;
    std::string after;
};

// Where the forms go: whole lines, each ending with a line feed, a block at a time.
using formsink = std::function<void(std::string_view)>;

// Writes the forms of every class, each on a line, in byte order (memcmp's, whatever the
// locale), to take. The lines of one block of a class hold every word of its last few free
// letters, as many as keep the block within blockbudget bytes; from one block to the next
// only the letters before those are written in again.
void mergeforms(const std::vector<formclass>& classes, std::size_t freeletters,
                std::size_t blockbudget, const formsink& take);

// Moves the count letters to the next word in the listing's order; false after the last.
bool nextword(char* letters, std::size_t count);

// How many forms the classes make, and their bytes with a line feed each, in decimal digits.
struct formsize {
    std::string forms;
    std::string bytes;
};
formsize sizeofforms(const std::vector<formclass>& classes, std::size_t freeletters);

}  // namespace kestrune
