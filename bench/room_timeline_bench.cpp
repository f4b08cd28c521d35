// Live messages arriving in an open room that already holds 5,000 messages: every message is
// stored, acknowledged and published, and every publish projects the whole timeline again.

#include "held_history_im_api.h"
#include "net/im/im_reaction_api.h"
#include "net/im/im_room_channel.h"
#include "protocol/im/im_history_page.h"
#include "protocol/im/im_message.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_timeline_projection.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace {

using namespace pelican;

// Compares two ways to the same kind of timeline. The live benchmark loads a controller from a
// fake history, catches the message handler the controller passes when it opens the room, and then
// calls that handler directly, so no network takes part. The fresh one skips the controller and
// fills a message map itself, then projects it with a new projection each time. Both draw on
// benchMessage and start from this many messages.
constexpr qint64 kHeld = 5000;

// Fully determined by seq: one message in four comes from staff:1, the user of both benchmarks,
// and each tenth mentions that user. Message 20 does both.
ImMessage benchMessage(qint64 seq)
{
    ImMessage m;
    m.roomSeq = seq;
    m.msgId = 100000 + seq;
    m.roomId = u"r1"_s;
    m.msgType = u"text"_s;
    m.senderRole = u"team"_s;
    m.createdAt = u"2026-01-01T11:00:00Z"_s;
    m.senderPrincipal = seq % 4 ? u"staff:2"_s : u"staff:1"_s;
    m.content = u"第%1条：这批面料明天到货，颜色按样卡走"_s.arg(seq);
    if (seq % 10 == 0)
        m.mentions.push_back(ImMention { u"person"_s, u"staff:1"_s, u"我"_s });
    return m;
}

class BenchReactions final : public ImReactionApi {
public:
    Task<std::vector<ImReactionSnapshot>> listReactions(QString, std::vector<qint64>) override
    {
        co_return std::vector<ImReactionSnapshot> {};
    }
    Task<ImReactionSnapshot> setReaction(QString, qint64, QString, QString, std::optional<QString>, bool,
        std::optional<qint64>) override
    {
        co_return ImReactionSnapshot {};
    }
};

/// A connected channel that keeps its message handler for the bench to call.
class BenchChannel final : public ImRoomChannel {
public:
    // Empty until the controller opens the room.
    std::function<void(const ImMessage&)> onMessage;
    bool send(QString, QString, std::vector<ImMention>, std::optional<QString>, std::optional<qint64>) override
    {
        return true;
    }
    void ack(qint64) override { }
    Task<> close() override { co_return; }
    bool connected() const override { return true; }
};

void BM_LiveMessagesIntoAFullRoom(benchmark::State& state)
{
    auto channel = std::make_shared<BenchChannel>();
    RoomChatSetup setup;
    setup.roomId = u"r1"_s;
    setup.myPrincipal = u"staff:1"_s;
    setup.api = std::make_shared<bench::HeldHistoryImApi>(kHeld, benchMessage);
    setup.reactionApi = std::make_shared<BenchReactions>();
    // Returns the one channel the bench also holds, so the stored handler can be called from the
    // loop; the starting position and the error callback are ignored.
    setup.openRoom = [channel](QString, qint64, std::function<void(const ImMessage&)> onMessage,
                         std::function<void(ImErrorKind)>) -> std::shared_ptr<ImRoomChannel> {
        channel->onMessage = std::move(onMessage);
        return channel;
    };
    RoomChatController controller(std::move(setup));
    // Declared after the controller, so it is destroyed before it.
    auto attach = controller.attach();
    // No event loop runs here, so the history must be in and the handler set by the time attach()
    // returns; otherwise the loop would time an empty room or call an empty function.
    if (controller.maxSeq() != kHeld || !channel->onMessage) {
        state.SkipWithError("the room did not load");
        return;
    }
    qint64 seq = kHeld;
    for (auto _ : state) {
        // The first message is 5001, directly after the held ones. The room keeps growing: after
        // 1,000 iterations it has been sent 1,000 messages beyond the initial 5,000.
        channel->onMessage(benchMessage(++seq));
        benchmark::DoNotOptimize(controller.rows()->size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("messages per second");
}
BENCHMARK(BM_LiveMessagesIntoAFullRoom)->Unit(benchmark::kMicrosecond);

/// The same timeline projected from nothing every time: what the row cache saves.
void BM_FreshProjectionOfAFullRoom(benchmark::State& state)
{
    RoomMessageMap messages;
    for (qint64 seq = 1; seq <= kHeld; ++seq)
        messages[seq] = RoomStoredMessage { benchMessage(seq), quint64(seq) };
    const QHash<qint64, ImRecallInfo> recalls;
    const QSet<qint64> none;
    const std::vector<ImMember> members;
    const std::optional<QString> me = u"staff:1"_s;
    const std::vector<RoomPendingEcho> echoes;
    const std::optional<RoomTerminalState> terminal;
    // Everything passed here is a named local that outlives the loop; the one empty set fills four
    // of the slots.
    const RoomProjectionInputs inputs { messages, recalls, none, none, none, members, 0, me, echoes, terminal, none };
    for (auto _ : state) {
        // Constructed inside the loop so that no rows carry over from the previous pass; its
        // construction and destruction are timed too.
        RoomTimelineProjection projection;
        projection.rebuild(inputs);
        benchmark::DoNotOptimize(projection.rows()->size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FreshProjectionOfAFullRoom)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the benchmarks run and outlive them, which BENCHMARK_MAIN would not
    // arrange.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
