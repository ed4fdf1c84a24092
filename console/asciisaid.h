// What kestrune-ascii says, in Chinese as kestrune does: the names it leaves out, how its run
// ended, and its reports. Pure text over plain data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "said.h"
#include "shape.h"

namespace kestrune {

// A count of the names of a listing of so many letters as a person reads it: exact, with
// thousands separators, up to exactletters letters; past them as kestrune's size line gives
// its names, with a power of 26.
std::string asciicount(const namecount& count, std::size_t letters);

// The line on the names that are no label, as fields: how many (when they are counted) and
// the advice on the listing's names. Nothing when every name is a label.
fields leftoutfields(const std::optional<namecount>& leftout, std::size_t letters,
                     const fields& advice);
// The same, counted once every name has been judged.
fields judgedleftoutfields(std::uint64_t names, std::uint64_t labels);

// The interrupted line: how many forms were written whole, and the last of them.
fields asciiinterruptedfields(std::uint64_t forms, std::string_view last);

// The reports, each after "kestrune-ascii: ".
inline constexpr std::string_view asciiname = "kestrune-ascii: ";
inline constexpr std::string_view asciiusage = "usage: kestrune-ascii KEYWORD LETTERS POSITION\n";
std::string asciinotnumber(std::string_view answer);
std::string asciiwritefailed(const std::string& reason);
std::string asciispillfailed(const std::string& reason);
inline constexpr std::string_view asciinomemory = "内存不足";

}  // namespace kestrune
