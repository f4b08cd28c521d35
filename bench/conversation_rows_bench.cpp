// Rebuilding the conversation list of 500 to 20,000 rooms as the sidebar does on every store
// change: rows, a type filter, the unread filter, a search and the display order. "per room"
// stays the same at every size when the rebuild is linear; the baseline of the same run is one
// walk over the store's rooms copying each title and time, the least a rebuild must do.
// `rebuildRowsAfterOneChange` is the common case: a live message in one room, then the list
// the sidebar keeps (`ConversationShownList`) brought up to date.

#include "core/json_object.h"
#include "protocol/im/im_message.h"
#include "state/im/conversation_list.h"
#include "state/im/conversation_rows.h"
#include "state/im/im_store.h"
#include "state/im/memory_im_api.h"

#include <QCoreApplication>
#include <QDateTime>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

namespace {

using namespace pelican;

ImRoomListV2 benchList(int rooms)
{
    ImRoomListV2 list;
    list.schemaVersion = 2;
    for (int i = 0; i < rooms; ++i) {
        ImRoomSummaryV2 room;
        room.roomId = QStringLiteral("room-%1").arg(i);
        const bool group = i % 3 != 0;
        room.roomType = group ? QStringLiteral("group") : QStringLiteral("direct");
        room.title = group ? QStringLiteral("面料供应群 %1").arg(i) : QStringLiteral("王芳 %1").arg(i);
        if (!group)
            room.directPeerPrincipal = QStringLiteral("staff:%1").arg(1000 + i);
        room.scene = QStringLiteral("chat");
        room.phase = QStringLiteral("active");
        room.lastSeq = 40;
        room.unreadMessageCount = i % 7;
        room.updatedAt = QStringLiteral("2026-01-01T%1:%2:00Z").arg(i / 60 % 24, 2, 10, QChar(u'0')).arg(i % 60, 2, 10, QChar(u'0'));
        if (i % 50 == 0)
            room.pinnedAt = QStringLiteral("2026-01-01T00:00:00Z");
        room.muted = i % 11 == 0;
        room.membershipEpoch = 1;
        list.rooms.push_back(room);
    }
    return list;
}

struct BenchStore {
    std::shared_ptr<test::MemoryImApi> api = std::make_shared<test::MemoryImApi>();
    std::shared_ptr<test::MemoryCursorSink> sink = std::make_shared<test::MemoryCursorSink>();
    std::unique_ptr<ImStore> store;

    explicit BenchStore(int rooms)
    {
        api->list = benchList(rooms);
        for (const auto& room : api->list.rooms) {
            ImMessage m;
            m.roomSeq = 40;
            m.msgType = QStringLiteral("text");
            m.senderRole = QStringLiteral("team");
            m.createdAt = room.updatedAt;
            m.senderPrincipal = QStringLiteral("staff:2");
            m.content = QStringLiteral("这批 Fabric 明天到货，请确认尺码和颜色");
            api->history.insert(room.roomId, { m });
            api->members.insert(room.roomId,
                { ImMember::fromJson(Json { { "principal", "staff:2" }, { "role", "team" }, { "status", 0 },
                    { "display_name_snapshot", "王芳" } }) });
        }
        store = std::make_unique<ImStore>(api, api, sink, QStringLiteral("staff:1"), [] {});
        QCoro::waitFor(store->loadCursors());
        QCoro::waitFor(store->refresh());
    }
};

void perRoom(benchmark::State& state)
{
    state.counters["per room"] = benchmark::Counter(double(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// The rows the sidebar shows for a search, built as it builds them.
QList<ConversationRow> searchedRows(const ImStore& store, const QString& query)
{
    auto rows = imConversationRows(store);
    rows = filterConversations(rows, ConversationFilter::All);
    rows = filterConversationsByRead(rows, ConversationReadFilter::All);
    rows = searchImConversations(rows, query);
    return recentFirstConversations(rows);
}

void rebuildRows(benchmark::State& state)
{
    BenchStore fixture(int(state.range(0)));
    const QString query = QStringLiteral("fabric");
    qsizetype kept = 0;
    for (auto _ : state) {
        auto rows = searchedRows(*fixture.store, query);
        kept = rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(kept);
    perRoom(state);
}

// The sidebar's case: one live message changes one room, then the list is brought up to date
// as the sidebar does it, from the rows it showed before and the store's word on what changed.
void rebuildRowsAfterOneChange(benchmark::State& state)
{
    const int count = int(state.range(0));
    BenchStore fixture(count);
    ConversationListQuery query;
    query.search = QStringLiteral("fabric");
    ConversationShownList shown;
    shown.update(imConversationRows(*fixture.store), conversationRowStampOf(*fixture.store), query);
    qint64 seq = 40;
    int changed = count / 2;
    for (auto _ : state) {
        // The store's own work on the message is not the rows' cost.
        state.PauseTiming();
        ImMessage m;
        m.roomSeq = ++seq;
        m.msgType = QStringLiteral("text");
        m.senderRole = QStringLiteral("team");
        m.senderPrincipal = QStringLiteral("staff:2");
        m.content = QStringLiteral("Fabric 新消息 %1").arg(seq);
        // A message of its own second, later than every room's: the room moves to the top.
        m.createdAt = QDateTime::fromSecsSinceEpoch(1767400000 + seq, Qt::UTC).toString(Qt::ISODate);
        fixture.store->applyLiveMessage(fixture.store->rooms()[changed].roomId, m);
        state.ResumeTiming();
        // The list holds the rows it shows, as the sidebar holds them.
        shown.update(imConversationRows(*fixture.store), conversationRowStampOf(*fixture.store), query);
        benchmark::DoNotOptimize(shown.order().data());
        changed = (changed + 7919) % count;
    }
    state.counters["rows"] = double(shown.size());
    perRoom(state);
}

void walkRooms(benchmark::State& state)
{
    BenchStore fixture(int(state.range(0)));
    for (auto _ : state) {
        QList<std::pair<QString, qint64>> seen;
        seen.reserve(fixture.store->rooms().size());
        for (const auto& room : fixture.store->rooms())
            seen.append({ room.title, room.updatedAtEpochSeconds() });
        benchmark::DoNotOptimize(seen);
    }
    perRoom(state);
}

} // namespace

// The time column is µs per rebuild.
BENCHMARK(rebuildRows)->Arg(500)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(rebuildRowsAfterOneChange)->Arg(500)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(walkRooms)->Arg(500)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
