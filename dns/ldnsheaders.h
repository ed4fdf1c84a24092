// ldns's headers, for C++. Unless stdbool.h has said so, ldns's common.h takes the compiler
// for one without a bool and defines bool, true and false as macros, which break the standard
// library's headers that come after it; C++'s stdbool.h only says that they exist.
#pragma once

// NOLINTNEXTLINE(modernize-deprecated-headers): the C header is the one that says it
#include <stdbool.h>

#include <ldns/ldns.h>
