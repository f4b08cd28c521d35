/*
 * Times augmentTranscript on two inputs built before the timing loop: 300 short messages with 50
 * image records, and one user message of 1 MiB without a space or line break. The image bytes come
 * from a lambda, which answers every request in the first case and none in the second.
 */
#include "media/files/sent_image_store.h"

#include <benchmark/benchmark.h>

// Re-attaching sent images runs every time a session page builds its transcript.
namespace {

using pelican::SentImageRecord;
using pelican::TranscriptMessage;

QList<TranscriptMessage> augmentMessages(int count)
{
    QList<TranscriptMessage> out;
    for (int i = 0; i < count; ++i) {
        TranscriptMessage m;
        m.role = i % 2 ? QStringLiteral("assistant") : QStringLiteral("user");
        m.text = QStringLiteral("请看这张图 %1\n/home/u/.compass/paste/attach-%1-0.png").arg(i);
        out.append(std::move(m));
    }
    return out;
}

QList<SentImageRecord> augmentRecords(int count)
{
    QList<SentImageRecord> out;
    for (int i = 0; i < count; ++i) {
        // Record i carries the number i * 6, from 0 to 294, so its text equals the first line of
        // that message; even numbers keep it on user messages.
        out.append(
            { i, QStringLiteral("corr-%1").arg(i), QStringLiteral("请看这张图 %1").arg(i * 6),
                { QStringLiteral("%1-0.jpg").arg(i) }, QStringLiteral("sending") });
    }
    return out;
}

void BM_AugmentTranscript(benchmark::State& state)
{
    const auto messages = augmentMessages(300);
    const auto records = augmentRecords(50);
    const auto lookup
        = [](const QString&) { return std::optional<QByteArray>(QByteArray(16, 'x')); };
    for (auto _ : state)
        benchmark::DoNotOptimize(pelican::augmentTranscript(messages, records, lookup));
}
BENCHMARK(BM_AugmentTranscript)->Unit(benchmark::kMicrosecond);

void BM_AugmentUnbrokenMegabyte(benchmark::State& state)
{
    TranscriptMessage m;
    m.role = QStringLiteral("user");
    m.text = QString(1 << 20, QLatin1Char('a'));
    // The marker is 22 characters long, so each replacement keeps the length at 1,048,576, and the
    // loop plants 256 markers.
    for (int i = 0; i < m.text.size(); i += 4096)
        m.text.replace(i, 22, QStringLiteral(".compass/paste/attach-"));
    const QList<TranscriptMessage> messages { m };
    const auto records = augmentRecords(50);
    const auto lookup = [](const QString&) { return std::optional<QByteArray>(); };
    for (auto _ : state)
        benchmark::DoNotOptimize(pelican::augmentTranscript(messages, records, lookup));
}
BENCHMARK(BM_AugmentUnbrokenMegabyte)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
