#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <string>

namespace {

using pelican::Json;

// One object of `keys` distinct keys, about 11 bytes each: {"k0000000":0,...}.
QByteArray wideObject(int keys)
{
    QByteArray text("{");
    for (int i = 0; i < keys; ++i) {
        if (i > 0)
            text.append(',');
        text.append("\"k").append(QByteArray::number(i).rightJustified(7, '0')).append("\":").append(
            QByteArray::number(i % 10));
    }
    text.append('}');
    return text;
}

// The worst shape for an object whose lookups are linear: every key is new, so every insert
// while parsing searches the whole object.
void BM_ParseWideObject(benchmark::State& state)
{
    const QByteArray text = wideObject(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto parsed = pelican::json::parseJson(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
    state.counters["bytes"] = static_cast<double>(text.size());
}
// 10 KB, 100 KB and 1 MB.
BENCHMARK(BM_ParseWideObject)->Arg(900)->Arg(9000)->Arg(90000)->Unit(benchmark::kMillisecond);

void BM_LookUpEveryKey(benchmark::State& state)
{
    const int keys = static_cast<int>(state.range(0));
    const Json object = *pelican::json::parseJson(wideObject(keys));
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(keys));
    for (const auto& item : object.items())
        names.push_back(item.key());
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& name : names)
            sum += object.find(name)->get<std::int64_t>();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * keys);
}
BENCHMARK(BM_LookUpEveryKey)->Arg(900)->Arg(9000)->Arg(90000)->Unit(benchmark::kMillisecond);

// A document of many small objects, the common shape of server answers, both ways.
QByteArray manySmallObjects(int count)
{
    QByteArray text("[");
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text.append(',');
        text.append(R"({"id":)").append(QByteArray::number(i)).append(
            R"(,"name":"条目","score":12.5,"tags":["a","b"],"owner":{"id":7,"role":"team"}})");
    }
    text.append(']');
    return text;
}

void BM_ParseAndWriteSmallObjects(benchmark::State& state)
{
    const QByteArray text = manySmallObjects(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto parsed = pelican::json::parseJson(text);
        benchmark::DoNotOptimize(pelican::json::writeCompact(*parsed));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ParseAndWriteSmallObjects)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
