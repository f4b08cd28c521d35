// The room page's timeline over a room of 10,000 and of 40,000 mixed messages at 1000 px:
// opening it, scrolling one viewport, a live message, the user's reaction on a message, and a
// re-fetch of every shown message's reactions (a reconnect or a newer room revision: one answer
// per 100 messages). Each reports the time of the step and how many rows it laid out
// ("rows/frame"): only rows on screen are ever built, and a change costs the same in a room of
// any size. The changes also report "x repaint": their time over that of a full repaint of the
// same page, measured between the changes of the same run so that the machine's speed weighs
// on both alike (BM_FullRepaint is that baseline on its own), and "x repaint cpu", the same
// ratio of the UI thread's CPU time, steadier on a loaded machine.

#include "held_history_im_api.h"
#include "net/im/im_reaction_api.h"
#include "net/im/im_room_channel.h"
#include "offscreen_bench_main.h"
#include "protocol/im/im_history_page.h"
#include "protocol/im/im_message.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_reactions_controller.h"
#include "ui/room/page/room_page.h"
#include "ui/room/page/room_timeline_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimeZone>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

using namespace pelican;

ImMessage timelineViewMessage(qint64 seq)
{
    ImMessage m;
    m.roomSeq = seq;
    m.msgId = 100000 + seq;
    m.roomId = u"r1"_s;
    m.msgType = u"text"_s;
    m.senderRole = u"team"_s;
    m.createdAt = QDateTime::fromSecsSinceEpoch(1767200000 + seq * 90, QTimeZone::utc()).toString(Qt::ISODate);
    m.senderPrincipal = seq % 4 ? u"staff:2"_s : u"staff:1"_s;
    switch (seq % 5) {
    case 0:
        m.content = u"第%1条：这批面料明天到货，颜色按样卡走。仓库那边已经确认过，周三上午可以提货，"
                    u"请采购同事提前安排车辆，另外把质检报告一并带回来。"_s.arg(seq);
        break;
    case 1:
        m.content = u"@我 看一下第%1批的报价 https://example.com/q/%1"_s.arg(seq);
        m.mentions.push_back(ImMention { u"person"_s, u"staff:1"_s, u"我"_s });
        break;
    case 2:
        m.content = u"收到 👍"_s;
        break;
    case 3:
        m.content = u"第一行\n第二行\n第三行 %1"_s.arg(seq);
        break;
    default:
        m.content = u"好的"_s;
    }
    return m;
}

/// Answers one thumbs-up on the newest message while `on`; a change is answered at the revision
/// already adopted, so it re-fetches nothing.
class TimelineViewReactions final : public ImReactionApi {
public:
    explicit TimelineViewReactions(qint64 newest)
        : newest(newest)
    {
    }
    qint64 newest;
    bool on = false;
    qint64 revision = 0;
    qint64 lists = 0;
    Task<std::vector<ImReactionSnapshot>> listReactions(QString, std::vector<qint64> ids) override
    {
        std::vector<ImReactionSnapshot> out;
        ++lists;
        for (qint64 id : ids) {
            ImReactionSnapshot s;
            s.messageId = id;
            s.revision = revision;
            if (id == 100000 + newest && on)
                s.reactions.push_back(ImReaction { u"emoji"_s, u"👍"_s, u"staff:2"_s, u"李雷"_s, std::nullopt });
            out.push_back(s);
        }
        co_return out;
    }
    Task<ImReactionSnapshot> setReaction(QString, qint64 messageId, QString kind, QString content,
        std::optional<QString>, bool present, std::optional<qint64>) override
    {
        ImReactionSnapshot s;
        s.messageId = messageId;
        s.revision = revision;
        if (present)
            s.reactions.push_back(ImReaction { kind, content, u"staff:1"_s, u"我"_s, std::nullopt });
        co_return s;
    }
};

class TimelineViewChannel final : public ImRoomChannel {
public:
    std::function<void(const ImMessage&)> onMessage;
    bool send(QString, QString, std::vector<ImMention>, std::optional<QString>, std::optional<qint64>) override
    {
        return true;
    }
    void ack(qint64) override { }
    Task<> close() override { co_return; }
    bool connected() const override { return true; }
};

struct TimelineViewRoom {
    qint64 held;
    std::shared_ptr<TimelineViewChannel> channel = std::make_shared<TimelineViewChannel>();
    std::shared_ptr<TimelineViewReactions> reactions;
    std::unique_ptr<RoomChatController> controller;
    std::unique_ptr<RoomPage> page;

    explicit TimelineViewRoom(qint64 held)
        : held(held)
        , reactions(std::make_shared<TimelineViewReactions>(held))
    {
        RoomChatSetup setup;
        setup.roomId = u"r1"_s;
        setup.myPrincipal = u"staff:1"_s;
        setup.api = std::make_shared<bench::HeldHistoryImApi>(held, timelineViewMessage);
        setup.reactionApi = reactions;
        setup.openRoom = [channel = channel](QString, qint64, std::function<void(const ImMessage&)> onMessage,
                             std::function<void(ImErrorKind)>) -> std::shared_ptr<ImRoomChannel> {
            channel->onMessage = std::move(onMessage);
            return channel;
        };
        controller = std::make_unique<RoomChatController>(std::move(setup));
        auto attach = controller->attach();
        open();
    }
    void open()
    {
        RoomPageInputs params;
        params.controller = controller.get();
        params.title = u"面料群"_s;
        params.isGroup = true;
        params.desktop = true;
        params.attachController = false;
        page = std::make_unique<RoomPage>(std::move(params));
        page->setAttribute(Qt::WA_DontShowOnScreen);
        page->resize(1000, 900);
        page->show();
        frame();
    }
    void frame()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    int laidOut() { return page->timeline()->takeLayoutCount(); }
};

void timelineViewReport(benchmark::State& state, qint64 rows)
{
    state.counters["rows/frame"] = benchmark::Counter(double(rows) / double(std::max<qint64>(1, state.iterations())));
}

qint64 timelineViewThreadCpuNs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

/// Times each change by hand and, between changes, a full repaint of the page.
class RepaintRatio {
public:
    RepaintRatio(benchmark::State& state, TimelineViewRoom& room)
        : m_state(state)
        , m_room(room)
    {
    }
    ~RepaintRatio()
    {
        if (m_repaintNs > 0)
            m_state.counters["x repaint"] = double(m_changeNs) / double(m_repaintNs);
        if (m_repaintCpuNs > 0)
            m_state.counters["x repaint cpu"] = double(m_changeCpuNs) / double(m_repaintCpuNs);
        m_state.counters["repaint us"] = double(m_repaintNs) / 1000.0 / double(std::max<qint64>(1, m_state.iterations()));
    }
    template<typename Change>
    void step(Change change)
    {
        QElapsedTimer timer;
        timer.start();
        qint64 cpu = timelineViewThreadCpuNs();
        change();
        const qint64 ns = timer.nsecsElapsed();
        m_changeCpuNs += timelineViewThreadCpuNs() - cpu;
        m_changeNs += ns;
        m_state.SetIterationTime(double(ns) / 1e9);
        timer.restart();
        cpu = timelineViewThreadCpuNs();
        m_room.page->repaint();
        m_repaintNs += timer.nsecsElapsed();
        m_repaintCpuNs += timelineViewThreadCpuNs() - cpu;
    }

private:
    benchmark::State& m_state;
    TimelineViewRoom& m_room;
    qint64 m_changeNs = 0;
    qint64 m_repaintNs = 0;
    qint64 m_changeCpuNs = 0;
    qint64 m_repaintCpuNs = 0;
};

// The baseline of the changes: the whole page painted again, with nothing laid out anew.
void BM_FullRepaint(benchmark::State& state)
{
    TimelineViewRoom room(state.range(0));
    room.frame();
    room.laidOut();
    for (auto _ : state)
        room.page->repaint();
    timelineViewReport(state, room.laidOut());
}
BENCHMARK(BM_FullRepaint)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);

void BM_OpenRoom(benchmark::State& state)
{
    TimelineViewRoom room(state.range(0));
    if (room.controller->maxSeq() != room.held) {
        state.SkipWithError("the room did not load");
        return;
    }
    qint64 rows = 0;
    for (auto _ : state) {
        room.open();
        rows += room.laidOut();
    }
    timelineViewReport(state, rows);
}
BENCHMARK(BM_OpenRoom)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);

void BM_ScrollOneViewport(benchmark::State& state)
{
    TimelineViewRoom room(state.range(0));
    auto* list = room.page->timeline();
    room.laidOut();
    qint64 rows = 0;
    for (auto _ : state) {
        qreal next = list->offset() + list->viewportHeight();
        if (next >= list->maxExtent())
            next = 0;
        list->jumpTo(next);
        rows += room.laidOut();
    }
    timelineViewReport(state, rows);
}
BENCHMARK(BM_ScrollOneViewport)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);

void BM_LiveMessage(benchmark::State& state)
{
    TimelineViewRoom room(state.range(0));
    room.laidOut();
    qint64 seq = room.held;
    qint64 rows = 0;
    {
        RepaintRatio ratio(state, room);
        for (auto _ : state) {
            ratio.step([&] {
                room.channel->onMessage(timelineViewMessage(++seq));
                room.frame();
            });
            rows += room.laidOut();
        }
    }
    timelineViewReport(state, rows);
}
BENCHMARK(BM_LiveMessage)->Arg(10000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The user's thumbs-up on the newest message, added and removed in turn: the busy mark, the
// answer, and the chips of that one row.
void BM_ReactionChange(benchmark::State& state)
{
    TimelineViewRoom room(state.range(0));
    room.frame();
    room.laidOut();
    const qint64 newest = 100000 + room.held;
    bool present = false;
    qint64 rows = 0;
    {
        RepaintRatio ratio(state, room);
        for (auto _ : state) {
            present = !present;
            ratio.step([&] {
                auto setting = room.controller->reactions().set(newest, u"emoji"_s, u"👍"_s, std::nullopt, present);
                room.frame();
            });
            rows += room.laidOut();
        }
    }
    if (room.controller->reactions().reactionsOf(newest).empty() == present)
        state.SkipWithError("the reaction did not change");
    timelineViewReport(state, rows);
}
BENCHMARK(BM_ReactionChange)->Arg(10000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Every shown message's reactions fetched again, the newest one's changed: one answer (and one
// notification) per 100 messages, so the whole round grows with the room while each answer
// ("per answer") stays the same.
void BM_ReactionRefetch(benchmark::State& state)
{
    TimelineViewRoom room(state.range(0));
    room.frame();
    room.laidOut();
    qint64 rows = 0;
    qint64 answers = 0;
    for (auto _ : state) {
        room.reactions->on = !room.reactions->on;
        const qint64 before = room.reactions->lists;
        room.controller->reactions().invalidate();
        room.frame();
        answers += room.reactions->lists - before;
        rows += room.laidOut();
    }
    timelineViewReport(state, rows);
    state.counters["per answer"] = benchmark::Counter(double(std::max<qint64>(1, answers)),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReactionRefetch)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return pelican::bench::runOffscreenBenchmarks(argc, argv); }
