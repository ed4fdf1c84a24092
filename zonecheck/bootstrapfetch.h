// IANA's bootstrap file of the RDAP services, as kestrune-check gets it: a file named with
// --bootstrap, or the copy kept in the user's cache directory while its HTTP caching headers
// say it is fresh, or else fetched anew (and kept, where those headers allow).
#pragma once

#include <string>

#include "rdaptransport.h"

namespace kestrune {

// Where IANA publishes the file (RFC 9224 section 3), unless KESTRUNE_RDAP_BOOTSTRAP names
// another URL.
inline constexpr const char* ianabootstrap = "https://data.iana.org/rdap/dns.json";

struct bootstrapsource {
    std::string file;      // --bootstrap FILE, or empty
    std::string url;       // where it is fetched from
    std::string cachedir;  // $XDG_CACHE_HOME/kestrune or ~/.cache/kestrune; empty for none
    rdapsettings settings;
};

// The source as the environment says: KESTRUNE_RDAP_BOOTSTRAP, XDG_CACHE_HOME, HOME.
bootstrapsource bootstrapfromenvironment(std::string file, const rdapsettings& settings);

struct gotbootstrap {
    std::string text;          // the file's bytes, where there are any
    std::string fault;         // why there are none: a read's or a fetch's words
    bool interrupted = false;  // an ending signal came during the fetch
};

gotbootstrap getbootstrap(const bootstrapsource& source);

}  // namespace kestrune
