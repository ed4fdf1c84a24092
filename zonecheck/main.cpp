// kestrune-check TLD: asks the TLD's name servers about every name read on standard input.
#include <unistd.h>

#include <string_view>

#include "descriptors.h"

namespace {

constexpr int usagestatus = 2;
constexpr std::string_view usage =
    "usage: kestrune-check [--all] [--rate N] [--server ADDRESS[:PORT]]... TLD\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "--version") {
            return kestrune::writemessage(STDOUT_FILENO, usage) == 0 ? 0 : 1;
        }
    }
    (void)kestrune::writemessage(STDERR_FILENO, usage);
    return usagestatus;
}
