// The listing alone, into /dev/null: what the hot loop costs without the kernel's copy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "domainword.h"

namespace {

void listing(benchmark::State& state) {
    const std::string key(static_cast<std::size_t>(state.range(0)), 'k');
    const kestrune::wholenumber letters{false, std::to_string(state.range(1))};
    const kestrune::slotpattern li = kestrune::getdomainword(key, letters, {});
    const int devnull = open("/dev/null", O_WRONLY);
    std::size_t names = 1;
    for (int i = 0; i < state.range(1); ++i) {
        names *= 26;
    }
    for (auto _ : state) {
        kestrune::listdomainwords(li, kestrune::openoutput(devnull));
    }
    close(devnull);
    const auto linebytes = static_cast<std::size_t>(state.range(0) + state.range(1) + 1);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * names * linebytes));
}

// Keyword lengths 1 to 256, letter counts 3 to 7 (26^7 names of 264 bytes: 2.1 TB a run).
BENCHMARK(listing)
    ->ArgsProduct({{1, 4, 16, 64, 256}, {3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond);

// Building the pattern alone, for very many letters.
void pattern(benchmark::State& state) {
    const kestrune::wholenumber letters{false, std::to_string(state.range(0))};
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::getdomainword("shop", letters, {}));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

BENCHMARK(pattern)->RangeMultiplier(10)->Range(1000, 10000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
