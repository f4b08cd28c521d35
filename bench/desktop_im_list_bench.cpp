// The desktop IM list over 500 to 20,000 conversations at 300 px, with an empty search:
// one store change (a new message moves one room to the top and raises its unread count)
// handed to the sidebar, which diffs the shown ids and repaints only what changed; in
// BM_OneStoreChangeMarked the store also says which row it changed, and in
// BM_OneStoreChangeMarkedSearching a search text that every row holds is typed in. Reported
// per change; the baseline of the same run, BM_BareListOneChange, is a bare QListView over a
// QStringListModel of as many rows taking the same change (the row moved to the top, its text
// changed) and repainting.

#include "offscreen_bench_main.h"
#include "state/im/conversation_rows.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/kit/lists/painted_list_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QStringListModel>

using namespace Qt::StringLiterals;

namespace {

using namespace pelican;

QList<ConversationRow> imBenchRows(int count)
{
    QList<ConversationRow> rows;
    for (int i = 0; i < count; ++i) {
        ConversationRowData row;
        row.id = u"im:r%1"_s.arg(i);
        row.title = u"面料供应商 %1"_s.arg(i);
        row.preview = u"这批面料明天到货，颜色按样卡走"_s;
        row.updatedAtSeconds = 1767200000 - i * 60;
        row.isGroup = i % 3 == 0;
        row.unreadCount = i % 7 == 0 ? 2 : 0;
        rows.append(ConversationRow(std::move(row)));
    }
    return rows;
}

// `marks`: the store says which row changed, as the app's store does; else every row is compared.
// `query`: a search text typed in (every row's title holds it).
void oneStoreChange(benchmark::State& state, bool marks, const QString& query = QString())
{
    const int count = int(state.range(0));
    auto log = std::make_shared<ConversationRowLog>();
    log->noteAll();
    DesktopImSidebar sidebar;
    sidebar.resize(300, 900);
    DesktopImSidebarSpec spec;
    spec.rows = imBenchRows(count);
    spec.toolbar.searchOpen = !query.isEmpty();
    spec.toolbar.query = query;
    if (marks)
        spec.rowStamp = { log, log->version() };
    sidebar.setSpec(spec);
    sidebar.show();
    QApplication::processEvents();
    qint64 now = 1767300000;
    int moved = count / 2;
    for (auto _ : state) {
        // The store hands over a new list; making it is the store's cost, not the sidebar's.
        state.PauseTiming();
        // Made as the store makes rows, so the order and search read their keys as they do there.
        ConversationRowData row = *spec.rows[moved];
        row.updatedAtSeconds = ++now;
        row.unreadCount += 1;
        row.preview = u"新消息 %1"_s.arg(now);
        spec.rows[moved] = ConversationRow(std::move(row));
        if (marks) {
            log->noteChanged({ moved });
            spec.rowStamp = { log, log->version() };
        }
        DesktopImSidebarSpec next = spec;
        state.ResumeTiming();
        sidebar.setSpec(std::move(next));
        sidebar.list()->viewport()->repaint();
        moved = (moved + 7919) % count;
    }
    state.counters["rows"] = count;
}
void BM_OneStoreChange(benchmark::State& state) { oneStoreChange(state, false); }
void BM_OneStoreChangeMarked(benchmark::State& state) { oneStoreChange(state, true); }
void BM_OneStoreChangeMarkedSearching(benchmark::State& state) { oneStoreChange(state, true, u"面料"_s); }

BENCHMARK(BM_OneStoreChange)->Arg(500)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneStoreChangeMarked)->Arg(500)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneStoreChangeMarkedSearching)->Arg(500)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_BareListOneChange(benchmark::State& state)
{
    const int count = int(state.range(0));
    QStringList texts;
    for (const auto& row : imBenchRows(count))
        texts << row->title + u"  "_s + row->preview;
    QStringListModel model(texts);
    QListView list;
    // Its fastest form: one row height for all, so a change lays out nothing per row.
    list.setUniformItemSizes(true);
    list.setModel(&model);
    list.resize(300, 900);
    list.show();
    QApplication::processEvents();
    qint64 now = 1767300000;
    int moved = count / 2;
    for (auto _ : state) {
        model.moveRows(QModelIndex(), moved, 1, QModelIndex(), 0);
        model.setData(model.index(0), u"面料供应商 新消息 %1"_s.arg(++now));
        list.viewport()->repaint();
        moved = (moved + 7919) % count;
    }
    state.counters["rows"] = count;
}
BENCHMARK(BM_BareListOneChange)->Arg(500)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return pelican::bench::runOffscreenBenchmarks(argc, argv); }
