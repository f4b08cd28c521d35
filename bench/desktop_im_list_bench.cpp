// The desktop IM list over 5,000 conversations at 300 px: one store change (a new message
// moves one room to the top and raises its unread count) handed to the sidebar, which diffs
// the shown ids and repaints only what changed. Reported per change.

#include "state/im/conversation_rows.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/kit/painted_list_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>

using namespace Qt::StringLiterals;

namespace {

using namespace pelican;

constexpr int kImBenchRows = 5000;

QList<ConversationRow> imBenchRows()
{
    QList<ConversationRow> rows;
    for (int i = 0; i < kImBenchRows; ++i) {
        ConversationRow row;
        row.id = u"im:r%1"_s.arg(i);
        row.title = u"面料供应商 %1"_s.arg(i);
        row.preview = u"这批面料明天到货，颜色按样卡走"_s;
        row.updatedAtSeconds = 1767200000 - i * 60;
        row.isGroup = i % 3 == 0;
        row.unreadCount = i % 7 == 0 ? 2 : 0;
        rows.append(row);
    }
    return rows;
}

void BM_OneStoreChangeOnFiveThousandRows(benchmark::State& state)
{
    DesktopImSidebar sidebar;
    sidebar.resize(300, 900);
    DesktopImSidebarSpec spec;
    spec.rows = imBenchRows();
    sidebar.setSpec(spec);
    sidebar.show();
    QApplication::processEvents();
    qint64 now = 1767300000;
    int moved = kImBenchRows / 2;
    for (auto _ : state) {
        auto& row = spec.rows[moved];
        row.updatedAtSeconds = ++now;
        row.unreadCount += 1;
        row.preview = u"新消息 %1"_s.arg(now);
        sidebar.setSpec(spec);
        sidebar.list()->viewport()->repaint();
        moved = (moved + 7919) % kImBenchRows;
    }
    state.counters["rows"] = kImBenchRows;
}
BENCHMARK(BM_OneStoreChangeOnFiveThousandRows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
