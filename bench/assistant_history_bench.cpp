/*
 * Times saving, loading and encoding an assistant history of 10,000 messages. One builder makes
 * the same data for the three benchmarks: two pass it through a JSON store with the platform paths
 * pointed at a temporary directory, the third runs the codec alone in memory. Save and load return
 * tasks that are awaited by pumping events, so the application object must exist before the
 * benchmarks run.
 */
#include "auth/identity/principal_cache_namespace.h"
#include "core/platform_paths.h"
#include "protocol/assistant/assistant_history_codec.h"
#include "state/assistant/json_assistant_history_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kSecond = 1000000;

// The largest history the file keeps: 100 conversations of 100 messages each.
QList<pelican::AssistantConversation> fullHistory()
{
    QList<pelican::AssistantConversation> list;
    for (int c = 0; c < 100; ++c) {
        const QString id = u"conversation-%1"_s.arg(c);
        QList<pelican::AssistantMessage> messages;
        for (int m = 0; m < 100; ++m) {
            pelican::AssistantMessage message;
            // Ids start again at message-0 in each conversation, so only together with
            // conversationId are they unique.
            message.id = u"message-%1"_s.arg(m);
            message.conversationId = id;
            message.role = m % 2 ? pelican::AssistantMessageRole::Assistant
                                 : pelican::AssistantMessageRole::User;
            message.markdown = u"本周销售额环比增长 12%，主要来自华东区域。| 区域 | 金额 |\n"_s.repeated(4);
            // Conversation 2 gets messages at seconds 2000 to 2099 and is itself stamped 3000
            // below, so the times of two conversations never overlap.
            message.createdAt = (c * 1000 + m) * kSecond;
            if (m % 2) {
                message.requestId = u"request-%1"_s.arg(m);
                message.replyMeta = pelican::AssistantReplyMeta { pelican::AssistantResultState::Success,
                    false, message.createdAt, { u"Beacon"_s } };
            }
            messages.append(std::move(message));
        }
        list.append(pelican::AssistantConversation::make(id, u"销售周报 %1"_s.arg(c), kSecond,
            (c + 1) * 1000 * kSecond, std::move(messages),
            { .archivedAt = c >= 50 ? std::optional<qint64>(kSecond) : std::nullopt }));
    }
    return list;
}

// Pumps this thread's events until the task is ready, so work that completes through the event
// loop can finish; waitFor then only hands over the result.
template<typename T>
T awaitTask(pelican::Task<T> task)
{
    while (!task.isReady())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return QCoro::waitFor(std::move(task));
}

void BM_SaveFullHistory(benchmark::State& state)
{
    // Destroyed in reverse order: the store first, then the path override, the directory last.
    QTemporaryDir dir;
    const pelican::PlatformPathsOverride paths(dir.path());
    pelican::JsonAssistantHistoryStore store(pelican::PrincipalCacheNamespace::forProvider(
        pelican::BusinessProviderCode::Crm, u"bench"_s));
    const auto history = fullHistory();
    for (auto _ : state) {
        const auto result = awaitTask(store.save(history));
        if (!result.ok)
            state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations() * 100 * 100);
}
// Wall time, because the CPU time of this thread would leave out any waiting for the task.
BENCHMARK(BM_SaveFullHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadFullHistory(benchmark::State& state)
{
    QTemporaryDir dir;
    const pelican::PlatformPathsOverride paths(dir.path());
    pelican::JsonAssistantHistoryStore store(pelican::PrincipalCacheNamespace::forProvider(
        pelican::BusinessProviderCode::Crm, u"bench"_s));
    // A failure reported before the loop makes it run no iterations.
    if (!awaitTask(store.save(fullHistory())).ok)
        state.SkipWithError("save failed");
    for (auto _ : state) {
        const auto result = awaitTask(store.load());
        // The count check keeps a load that lost conversations from passing as a good one.
        if (!result.ok || result.conversations.size() != 100)
            state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(state.iterations() * 100 * 100);
}
BENCHMARK(BM_LoadFullHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeDecodeFullHistory(benchmark::State& state)
{
    // Bounded once, outside the loop, so the figure holds only the codec's work.
    const auto history = pelican::boundAssistantHistory(fullHistory(), false);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray encoded = pelican::encodeAssistantHistory(history);
        auto decoded = pelican::decodeAssistantHistory(encoded);
        benchmark::DoNotOptimize(decoded);
        // A round trip counts its encoded size once, though the bytes are both written and read.
        bytes += encoded.size();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_EncodeDecodeFullHistory)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
