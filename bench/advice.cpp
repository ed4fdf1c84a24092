// How long the advice on the names takes in a fresh process, ICU's loading included: the
// time the person waits for it before the listing starts. Prints milliseconds.
//     advice KEYWORD LETTERS PLACE
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "domainadvice.h"
#include "labelcount.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        (void)std::fputs("usage: advice KEYWORD LETTERS PLACE\n", stderr);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const kestrune::fields advice = kestrune::domainadvice(
        kestrune::judgenames(argv[1], std::strtoul(argv[2], nullptr, 10), argv[3][0] == '0'));
    const std::chrono::duration<double, std::milli> taken =
        std::chrono::steady_clock::now() - start;
    std::printf("%.2f %zu\n", taken.count(), advice.size());
    return 0;
}
