// SPDX-License-Identifier: Apache-2.0
// What a host that closes and reopens the effect's binary pays for each round: the
// time of a dlopen/dlclose pair and the heap it leaves behind (mallinfo2's bytes in
// use, after a first round that sets up the loader's own one-time state).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <malloc.h>

namespace {

void BM_BinaryOpenClose(benchmark::State& state)
{
    const char* binary = DOVEDADI_BENCH_BINARY;
    if (void* first = dlopen(binary, RTLD_NOW | RTLD_LOCAL)) {
        dlclose(first);
    } else {
        state.SkipWithError(dlerror());
        return;
    }
    const long before = long(mallinfo2().uordblks);
    long rounds = 0;
    for (auto _ : state) {
        void* lib = dlopen(binary, RTLD_NOW | RTLD_LOCAL);
        benchmark::DoNotOptimize(lib);
        if (!lib || dlclose(lib) != 0) {
            state.SkipWithError("the binary did not open or close");
            return;
        }
        ++rounds;
    }
    state.counters["heap_bytes_per_round"] = double(long(mallinfo2().uordblks) - before) / double(rounds);
}
BENCHMARK(BM_BinaryOpenClose)->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
