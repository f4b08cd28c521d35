// Workbench expressions over large page data: one path lookup per member of a large object and
// deep equality of two large objects, on 10 KB, 100 KB and 1 MB of data.

#include "model/workbench/sdui_expression.h"
#include "support/numbered_object.h"

#include <benchmark/benchmark.h>
#include "core/json_object.h"

#include <string>

namespace {

using namespace pelican;

/// An object of about `bytes` bytes of JSON.
Json objectOfSize(std::int64_t bytes, bool reversed = false)
{
    return test::numberedObject(int(bytes / 11), reversed);
}

void pathLookups(benchmark::State& state)
{
    const Json big = objectOfSize(state.range(0));
    std::vector<Json> paths;
    for (int i = 0; i < int(big.size()); ++i)
        paths.push_back(Json { { "p", { "big", "k" + std::to_string(i) } } });
    for (auto _ : state) {
        // A new page each time: what it hashes, it hashes while being evaluated.
        const SduiScope scope(SduiJson(Json { { "big", big } }));
        for (const Json& path : paths)
            benchmark::DoNotOptimize(sduiEval(path, scope));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["lookups"] = double(paths.size());
}

void equalLargeObjects(benchmark::State& state)
{
    const Json a = objectOfSize(state.range(0));
    const Json b = objectOfSize(state.range(0), true);
    for (auto _ : state)
        benchmark::DoNotOptimize(sduiJsonEquals(a, b));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

BENCHMARK(pathLookups)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(equalLargeObjects)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
