/*
 * Measures what a log line costs at its stages: masking, masking with formatting, the logging call
 * with no store attached here, and writing batches to files. The file benchmarks start a task and
 * turn the event loop until it is ready, so they need the application object that `main` creates
 * first. Those that log through the shared `Log` state reset it before and after their loop.
 */
#include "log/log.h"
#include "log/log_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

const QString kTag = u"im.room"_s;
const QString kPlain = u"history room=!abc:im.example count=50 cursor=t_1234 elapsed_ms=87"_s;
const QString kSecret = u"POST /auth?ticket=ST-99&x=1 Authorization: Bearer eyJ.abc.def "
                        u"{\"accessToken\":\"tok\",\"app_session\":\"s-1\"} mobile=13812345678"_s;

// Keeps processing events while it waits, so work that needs this thread's event loop can finish.
// There is no deadline: a task that never becomes ready keeps the caller here.
void runUntilReady(const pelican::Task<>& task)
{
    while (!task.isReady())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

void BM_MaskAndFormat(benchmark::State& state)
{
    const QString& message = state.range(0) ? kSecret : kPlain;
    for (auto _ : state) {
        auto line = pelican::Log::formatLine(u'I', kTag, pelican::Log::redact(message));
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "with secrets" : "plain");
}
BENCHMARK(BM_MaskAndFormat)->Arg(0)->Arg(1);

// Masking throughput by line length: short lines, then lines of 1 MiB (a plain one, one made of
// secrets, and one of long quoted values), so the bytes per second of both can be compared.
QString megabyteLine(int kind)
{
    const qsizetype mib = 1 << 20;
    switch (kind) {
    case 0:
        return QString(mib, u'x');
    case 1:
        // The division rounds down, so the line holds whole copies of `kSecret` and is at most 1
        // MiB characters long.
        return kSecret.repeated(mib / kSecret.size());
    default:
        return u"{\"app_session\":\""_s + QString(mib, u'v') + u"\",\"password\":\"p\"}"_s;
    }
}

void BM_MaskShortLine(benchmark::State& state)
{
    const QString& message = state.range(0) ? kSecret : kPlain;
    for (auto _ : state) {
        auto masked = pelican::Log::redact(message);
        benchmark::DoNotOptimize(masked);
    }
    // Counts two bytes for each UTF-16 unit, the size in memory and not that of UTF-8 text; the
    // megabyte benchmark counts the same way, which keeps the two rates comparable.
    state.SetBytesProcessed(state.iterations() * message.size() * qsizetype(sizeof(char16_t)));
    state.SetLabel(state.range(0) ? "short, with secrets" : "short, plain");
}
BENCHMARK(BM_MaskShortLine)->Arg(0)->Arg(1);

void BM_MaskMegabyteLine(benchmark::State& state)
{
    const QString message = megabyteLine(int(state.range(0)));
    for (auto _ : state) {
        auto masked = pelican::Log::redact(message);
        benchmark::DoNotOptimize(masked);
    }
    state.SetBytesProcessed(state.iterations() * message.size() * qsizetype(sizeof(char16_t)));
    static const char* const labels[] = { "1 MiB, plain", "1 MiB, secrets", "1 MiB, quoted value" };
    // The argument picks both the line kind and its label, so a new kind needs its own entry in
    // `labels`.
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_MaskMegabyteLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LogLineDetached(benchmark::State& state)
{
    pelican::Log::resetForTesting();
    for (auto _ : state)
        pelican::Log::i(kTag, kSecret);
    state.SetItemsProcessed(state.iterations());
    pelican::Log::resetForTesting();
}
BENCHMARK(BM_LogLineDetached);

// Lines logged and then flushed in one batch to a daily file in a temporary directory.
void BM_LogAndFlushToFile(benchmark::State& state)
{
    QTemporaryDir dir;
    pelican::Log::resetForTesting();
    pelican::Log::attachStore(std::make_shared<pelican::LogStore>(dir.path()));
    const int batch = int(state.range(0));
    for (auto _ : state) {
        for (int n = 0; n < batch; ++n)
            pelican::Log::i(kTag, kPlain);
        // Logging and flushing are both timed, and each flush is complete before the next batch
        // begins.
        auto flush = pelican::Log::flush();
        runUntilReady(flush);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    // Resets while the temporary directory still exists; `dir` removes it on leaving the function.
    pelican::Log::resetForTesting();
}
// Uses wall time, because waiting for a flush takes little CPU time on this thread and would
// otherwise hardly show.
BENCHMARK(BM_LogAndFlushToFile)->Arg(50)->Arg(199)->UseRealTime();

void BM_StoreAppendBatch(benchmark::State& state)
{
    QTemporaryDir dir;
    pelican::LogStore store(dir.path());
    QStringList lines;
    // The 200 lines are formatted before the loop, so only the append and the wait for it are
    // timed.
    for (int n = 0; n < 200; ++n)
        lines.append(pelican::Log::formatLine(u'I', kTag, kPlain));
    for (auto _ : state) {
        auto append = store.append(lines);
        runUntilReady(append);
    }
    state.SetItemsProcessed(state.iterations() * lines.size());
    state.SetBytesProcessed(state.iterations() * lines.join(u'\n').toUtf8().size());
}
BENCHMARK(BM_StoreAppendBatch)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the benchmarks run, since waiting for a task processes this application's
    // events.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
