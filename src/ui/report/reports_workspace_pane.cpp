/*
 * Shows reports as a painted list with a detail column beside it, fed by a gateway that answers
 * asynchronously. Clicks, new params and canvas changes start coroutines that fill the items,
 * cursor, selection and detail, and `refresh` redraws the pane from that state. Answers can come
 * late, so list reads are checked against a sequence number, detail reads against the selected id,
 * and both against a life token that moves when the gateway is replaced. `setParams` takes in a
 * changed gateway, canvas or active flag and decides whether a load is due.
 */
#include "ui/report/reports_workspace_pane.h"

#include "core/spawn.h"
#include "protocol/report/report_display_timestamp.h"
#include "protocol/report/report_error_code.h"
#include "state/report/report_canvas_controller.h"
#include "state/report/report_gateway_exception.h"
#include "state/report/report_workspace_gateway.h"
#include "ui/assistant/assistant_report_cards.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/theme.h"
#include "ui/report/report_block_card.h"
#include "ui/report/report_canvas_pane_parts.h"

#include <QFontMetricsF>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace pelican {

namespace {

constexpr int kWorkspaceRowHeight = 64;
constexpr int kWorkspaceLoadMoreHeight = 48;
const QString kWorkspaceLoadMoreKey = QStringLiteral("reports-workspace-load-more");

// The gateway's own message wins; the label for the error code stands in only when that message is
// empty.
QString workspaceFailureText(const ReportGatewayException& error)
{
    return error.message().isEmpty() ? reportErrorUiLabel(error.code()) : error.message();
}

// Absent values drop out with their separator: version 2, no times and three shares give "v2 · 已分享
// 3 处".
QString workspaceRowSecondLine(const ReportSummary& summary)
{
    QStringList parts;
    if (summary.currentVersionNo)
        parts << QStringLiteral("v") + QString::number(*summary.currentVersionNo);
    if (summary.dataAsOf && !summary.dataAsOf->isEmpty())
        parts << QStringLiteral("数据截止 ") + reportDisplayTimestamp(*summary.dataAsOf);
    if (!summary.updatedAt.isEmpty())
        parts << QStringLiteral("更新于 ") + reportDisplayTimestamp(summary.updatedAt);
    if (summary.shareCount > 0)
        parts << QStringLiteral("已分享 ") + QString::number(summary.shareCount) + QStringLiteral(" 处");
    return parts.join(QStringLiteral(" · "));
}

/// Paints a `ReportPill` ending at `right`; answers its left edge.
qreal workspacePaintPill(QPainter& p, qreal right, qreal centreY, const QString& label, bool highlighted)
{
    // A temporary widget that is never shown; no layout sizes it, so it is resized to its hint
    // before it is rendered.
    ReportPill pill(label, highlighted);
    const QSize size = pill.sizeHint();
    pill.resize(size);
    const QPointF at(right - size.width(), centreY - size.height() / 2.0);
    // Rendered into a clear picture first: straight into the delegate's painter it lands off
    // the row, and a grab would fill the rounded corners.
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Allocated in device pixels and then tagged with the ratio: at ratio 2 a 50 x 20 pill gets a
    // 100 x 40 picture that still draws as 50 x 20, and stays sharp.
    QPixmap picture(size * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    // `DrawChildren` alone leaves out the window background, which would otherwise fill the
    // transparent corners.
    pill.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    p.drawPixmap(at, picture);
    return at.x();
}

} // namespace

// A withdrawal still in progress already counts as done, so both lifecycles get the same label and
// a plain pill.
bool reportWorkspaceRevoked(const QString& lifecycle)
{
    return lifecycle == QStringLiteral("revoked") || lifecycle == QStringLiteral("revoking");
}

QString reportsWorkspaceRowKey(const QString& reportId) { return QStringLiteral("reports-workspace-row-") + reportId; }

QString reportWorkspaceStatusLabel(const QString& status, const QString& lifecycle)
{
    // The lifecycle outranks the status: a "ready" report that is being revoked reads "已撤销".
    if (reportWorkspaceRevoked(lifecycle))
        return QStringLiteral("已撤销");
    static const QHash<QString, QString> labels {
        { QStringLiteral("ready"), QStringLiteral("可查看") },
        { QStringLiteral("empty"), QStringLiteral("无数据") },
        { QStringLiteral("failed"), QStringLiteral("生成失败") },
        { QStringLiteral("denied"), QStringLiteral("无权限") },
        { QStringLiteral("queued"), QStringLiteral("生成中") },
        { QStringLiteral("running"), QStringLiteral("生成中") },
        { QStringLiteral("superseded"), QStringLiteral("已替换") },
    };
    if (status.isEmpty())
        return QStringLiteral("—");
    // A status without an entry is shown as it came, so a new value stays visible instead of
    // turning blank.
    return labels.value(status, status);
}

ReportsWorkspacePane::ReportsWorkspacePane(ReportsWorkspacePaneInputs params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("desktop-reports-workspace"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Left empty here; `refresh` gives it a layout and children, and does so anew on each call.
    m_header = new QWidget;
    column->addWidget(m_header);
    auto* divider = new ReportCanvasRule;
    divider->setObjectName(QStringLiteral("reports-workspace-divider"));
    column->addWidget(divider);

    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_listArea = new QWidget;
    auto* listColumn = new QVBoxLayout(m_listArea);
    listColumn->setContentsMargins(0, 0, 0, 0);
    m_list = new PaintedListView;
    m_list->setObjectName(QStringLiteral("reports-workspace-list"));
    // The row after the last report is the load-more row: with 20 items, rows 0 to 19 are 64 high
    // and row 20 is 48. The callbacks read `m_items` when called, so they follow the list as it
    // changes.
    m_list->setPainter([this](QPainter& p, const PaintContext&, const QRectF& box, int r) { paintRow(p, box, r); },
        [this](int r, int) { return r < int(m_items.size()) ? kWorkspaceRowHeight : kWorkspaceLoadMoreHeight; },
        [this](int r) {
            return r < int(m_items.size()) ? m_items[size_t(r)].title : QStringLiteral("加载更多");
        });
    listColumn->addWidget(m_list, 1);
    connect(m_list, &PaintedListView::rowClicked, this, [this](int r, QPointF) {
        if (r >= 0 && r < int(m_items.size()))
            select(m_items[size_t(r)].reportId);
        else if (r == int(m_items.size()))
            loadMore();
    });
    row->addWidget(m_listArea, 1);
    auto* vline = new QWidget;
    vline->setFixedWidth(1);
    vline->setAutoFillBackground(true);
    QPalette linePalette = vline->palette();
    linePalette.setColor(QPalette::Window, theme().report.cardBorder);
    vline->setPalette(linePalette);
    row->addWidget(vline);
    m_detailPane = new QWidget;
    m_detailPane->setObjectName(QStringLiteral("reports-workspace-detail"));
    m_detailPane->setAutoFillBackground(true);
    QPalette detailPalette = m_detailPane->palette();
    detailPalette.setColor(QPalette::Window, theme().report.paneGround);
    m_detailPane->setPalette(detailPalette);
    m_detailPane->setFixedWidth(320);
    auto* detailColumn = new QVBoxLayout(m_detailPane);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    m_detailScroll = new QScrollArea;
    m_detailScroll->setFrameShape(QFrame::NoFrame);
    m_detailScroll->setWidgetResizable(true);
    m_detailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Unfilled, so the ground colour of the detail pane shows through the scroll area.
    m_detailScroll->viewport()->setAutoFillBackground(false);
    detailColumn->addWidget(m_detailScroll);
    row->addWidget(m_detailPane);
    column->addWidget(body, 1);

    m_gatewayUp = m_params.gateway && m_params.gateway->isAvailable();
    attachCanvas(m_params.canvas);
    rememberCanvasPhase();
    refresh();
    // An inactive pane loads nothing; `setParams` starts the first load once it turns active.
    if (m_params.active)
        reload();
}

ReportsWorkspacePane::~ReportsWorkspacePane()
{
    // Ends the life that the load tokens were taken from. Each load tests its token after awaiting
    // and before touching a member, so one that resumes later leaves the destroyed pane alone.
    m_life.kill();
    // The base class would cut this connection too, but only after the members used by
    // `onCanvasChanged` are gone.
    disconnect(m_canvasConnection);
}

void ReportsWorkspacePane::attachCanvas(ReportCanvasController* canvas)
{
    // Cut first so that one canvas at most drives the pane; a null canvas leaves no connection.
    disconnect(m_canvasConnection);
    if (canvas)
        m_canvasConnection = connect(canvas, &ChangeNotifier::changed, this, [this] { onCanvasChanged(); });
}

// Stores the phase and report id that `onCanvasChanged` compares with. Without a canvas the
// baseline is `closed` and no id.
void ReportsWorkspacePane::rememberCanvasPhase()
{
    m_lastCanvasPhase = ReportCanvasPhase::closed;
    m_lastCanvasReportId.reset();
    if (!m_params.canvas)
        return;
    const ReportCanvasState& state = m_params.canvas->state();
    m_lastCanvasPhase = state.phase;
    if (state.source)
        m_lastCanvasReportId = state.source->reportId;
}

void ReportsWorkspacePane::setParams(ReportsWorkspacePaneInputs params)
{
    // These comparisons need the old params, so they come before the move below overwrites them.
    const bool wasActive = m_params.active;
    const bool newCanvas = params.canvas != m_params.canvas;
    const bool newGateway = params.gateway != m_params.gateway;
    m_params = std::move(params);
    const bool up = m_params.gateway && m_params.gateway->isAvailable();
    const bool cameUp = up && !std::exchange(m_gatewayUp, up);
    if (newCanvas) {
        attachCanvas(m_params.canvas);
        // Takes the new canvas's present phase as the baseline, so a withdrawal it already shows
        // does not count as a change.
        rememberCanvasPhase();
    }
    if (newGateway) {
        // Cleared before the refresh, so rows of the old gateway are gone even while the pane is
        // inactive and nothing reloads.
        resetForGateway();
        refresh();
        if (m_params.active)
            reload();
        return;
    }
    refresh();
    // A list asked for before the link was up failed; it loads once the link comes up.
    const bool due = !m_loaded || (cameUp && m_listError);
    // With the link down, a load runs only on the step to active, where `runReload` puts up the
    // failure text with its retry. A pane that was active already waits for the link.
    if (m_params.active && !m_loading && due && (up || !wasActive))
        reload();
}

void ReportsWorkspacePane::resetForGateway()
{
    // Work started for the old gateway sees the generation move and drops its answer.
    m_life.bump();
    m_items.clear();
    m_nextCursor.reset();
    m_loaded = false;
    // Loads that find their token outdated return without lowering their flags, so this is done
    // for them here. A flag left up would hold back later loads.
    m_loading = false;
    m_loadingMore = false;
    m_listError.reset();
    m_selectedId.reset();
    m_detail.reset();
    m_history.clear();
    m_detailError.reset();
    m_detailLoading = false;
    m_busy.reset();
}

// The pointer leads into `m_items` and is good only until that list changes. It is null without a
// selection or when the selected id is not among the loaded rows.
const ReportSummary* ReportsWorkspacePane::selectedSummary() const
{
    if (!m_selectedId)
        return nullptr;
    for (const auto& item : m_items) {
        if (item.reportId == *m_selectedId)
            return &item;
    }
    return nullptr;
}

QString ReportsWorkspacePane::subtitleText() const
{
    const QString tail = QStringLiteral("归档与查找入口，修改请回到对应会话");
    // Counts the rows loaded so far, not the total: 20 rows with a further page waiting read "20
    // 份". `m_loaded` is also set by a failed load, hence the second test.
    if (m_loaded && !m_listError)
        return QString::number(m_items.size()) + QStringLiteral(" 份 · ") + tail;
    return tail;
}

void ReportsWorkspacePane::onCanvasChanged()
{
    if (!m_params.canvas)
        return;
    const ReportCanvasState& state = m_params.canvas->state();
    const std::optional<QString> reportId = state.source ? std::optional(state.source->reportId) : std::nullopt;
    const bool withdrawn = state.phase == ReportCanvasPhase::revoked || state.phase == ReportCanvasPhase::permissionChanged;
    // True on entering a withdrawn phase or when another report is in one. A repeated notice with
    // the same phase and id gives false, so it does not reload the list again.
    const bool due = withdrawn && (state.phase != m_lastCanvasPhase || reportId != m_lastCanvasReportId);
    // Must follow the comparison above; storing the new phase earlier would make `due` false each
    // time.
    rememberCanvasPhase();
    // Runs even when no reload is due, because the "已打开" pill on the rows depends on the canvas.
    refresh();
    if (!due || !reportId)
        return;
    // A report that is not among the loaded rows changes nothing here, so the list is left as it
    // is.
    const bool listed = std::any_of(m_items.begin(), m_items.end(), [&](const ReportSummary& s) { return s.reportId == *reportId; });
    if (listed)
        reload();
}

void ReportsWorkspacePane::reload() { spawn(runReload()); }

void ReportsWorkspacePane::loadMore() { spawn(runLoadMore()); }

void ReportsWorkspacePane::select(const QString& reportId)
{
    // Only a selection whose detail has arrived is skipped. After a failed load `m_detail` is
    // empty, so a click on the same row tries again.
    if (m_selectedId == reportId && m_detail)
        return;
    // Set before the load starts, since `runLoadDetail` drops its answer unless its id is still
    // the selected one. The old detail goes now, so it is not shown under the new row.
    m_selectedId = reportId;
    m_detail.reset();
    m_history.clear();
    m_detailError.reset();
    refresh();
    spawn(runLoadDetail(reportId));
}

Task<> ReportsWorkspacePane::runReload()
{
    const auto gateway = m_params.gateway;
    if (!gateway)
        co_return;
    if (!gateway->isAvailable()) {
        // Said with its retry rather than left as an empty list; `setParams` loads again once
        // the link is up.
        ++m_listSeq;
        // The step of `m_listSeq` makes a reload still under way stale, and a stale one leaves the
        // flag alone, so it is lowered here.
        m_loading = false;
        // Means that an attempt has finished, not that it succeeded; `m_listError` tells the two
        // apart.
        m_loaded = true;
        m_listError = QStringLiteral("报表列表暂时无法加载");
        refresh();
        co_return;
    }
    const LifeToken life = m_life.token();
    // Reloads and page reads draw from one counter, so the newest list request outdates the
    // others: when 5 starts, the answer to 4 is dropped.
    const quint64 seq = ++m_listSeq;
    m_loading = true;
    m_listError.reset();
    refresh();
    try {
        auto listing = gateway->listReports(std::nullopt);
        ReportPage page = co_await std::move(listing);
        // The token is a local and is asked first: once the pane is gone, `||` stops before
        // `m_listSeq`, a member, is read.
        if (!life.isCurrent() || seq != m_listSeq)
            co_return;
        m_items = std::move(page.items);
        m_nextCursor = page.nextCursor;
        m_loaded = true;
        m_loading = false;
        // A page read overtaken by this reload gives up its claim: the flag drops here, and with
        // `m_moreSeq` cleared its late answer no longer matches.
        m_loadingMore = false;
        m_moreSeq = 0;
        // Looked up in the rows just read. A selection still listed has its detail read again
        // while the old one stays up; with none, the first row is chosen; one that vanished is
        // cleared and no other row takes its place.
        const bool listed = selectedSummary() != nullptr;
        if (m_selectedId && listed) {
            spawn(runLoadDetail(*m_selectedId));
        } else if (!m_selectedId && !m_items.empty()) {
            select(m_items.front().reportId);
        } else if (m_selectedId) {
            m_selectedId.reset();
            m_detail.reset();
            m_history.clear();
            m_detailError.reset();
        }
    } catch (const ReportGatewayException& error) {
        // A failure is tested for staleness as well, or an old request could put its error over a
        // newer list.
        if (!life.isCurrent() || seq != m_listSeq)
            co_return;
        m_loading = false;
        m_loaded = true;
        // The items are kept, so rows loaded earlier stay on view; `refreshList` shows this text
        // only when there are none.
        m_listError = workspaceFailureText(error);
    } catch (const std::exception&) {
        if (!life.isCurrent() || seq != m_listSeq)
            co_return;
        m_loading = false;
        m_loaded = true;
        m_listError = QStringLiteral("报表列表暂时无法加载");
    }
    refresh();
}

Task<> ReportsWorkspacePane::runLoadMore()
{
    // A page asked for while the first page reloads would join a list it was not read with.
    if (!m_nextCursor || m_loadingMore || m_loading || !m_params.gateway)
        co_return;
    const auto gateway = m_params.gateway;
    const LifeToken life = m_life.token();
    const quint64 seq = ++m_listSeq;
    const QString cursor = *m_nextCursor;
    m_loadingMore = true;
    // Notes which page read owns `m_loadingMore`, so that an older one cannot lower the flag of a
    // newer one.
    m_moreSeq = seq;
    refresh();
    try {
        auto listing = gateway->listReports(cursor);
        ReportPage page = co_await std::move(listing);
        if (!life.isCurrent())
            co_return;
        // Two separate questions: `m_moreSeq` tells whether the flag is still this read's,
        // `m_listSeq` whether the list is still the one its cursor belongs to. If page read 7 is
        // overtaken by reload 8, its items are dropped.
        if (seq == m_moreSeq)
            m_loadingMore = false;
        if (seq == m_listSeq) {
            // Reports can shift between two page reads and come back a second time. The set skips
            // those, and it grows with each item added, so repeats within the page are caught too.
            QSet<QString> listed;
            for (const auto& item : m_items)
                listed.insert(item.reportId);
            for (auto& item : page.items) {
                if (listed.contains(item.reportId))
                    continue;
                listed.insert(item.reportId);
                m_items.push_back(std::move(item));
            }
            // Moves on only together with the items. After a failure the old cursor remains.
            m_nextCursor = page.nextCursor;
        }
    } catch (const std::exception&) {
        // No error is shown for a failed page: the row goes back to "加载更多", and a click asks for
        // the same page again.
        if (!life.isCurrent())
            co_return;
        if (seq == m_moreSeq)
            m_loadingMore = false;
    }
    refresh();
}

// Takes the id by value, because the coroutine can outlive the row it came from: a reload replaces
// `m_items` while this one waits.
Task<> ReportsWorkspacePane::runLoadDetail(QString reportId)
{
    const auto gateway = m_params.gateway;
    if (!gateway)
        co_return;
    const LifeToken life = m_life.token();
    m_detailLoading = true;
    m_detailError.reset();
    refresh();
    auto detailTask = gateway->getReport(reportId);
    auto historyTask = gateway->history(reportId);
    std::optional<ReportDetail> detail;
    std::vector<ReportHistoryItem> versions;
    std::exception_ptr failure;
    // Both calls are under way already; each is awaited so neither is left running.
    try {
        detail = co_await std::move(detailTask);
    } catch (...) {
        // Kept for later because C++ allows no `co_await` inside a handler, and the second call
        // has still to be awaited.
        failure = std::current_exception();
    }
    try {
        versions = co_await std::move(historyTask);
    } catch (...) {
        // When both calls fail, the first failure is the one reported.
        if (!failure)
            failure = std::current_exception();
    }
    // With another row selected by now, the detail fields and the loading flag belong to that
    // row's load, so nothing is touched.
    if (!life.isCurrent() || m_selectedId != reportId)
        co_return;
    m_detailLoading = false;
    // Both answers or neither: a detail whose history failed counts as a failed load.
    if (!failure) {
        m_detail = std::move(detail);
        m_history = std::move(versions);
    } else {
        try {
            // Rethrown so that the handlers below can pick the text by exception type.
            std::rethrow_exception(failure);
        } catch (const ReportGatewayException& error) {
            m_detailError = workspaceFailureText(error);
        } catch (...) {
            m_detailError = QStringLiteral("报表详情暂时无法加载");
        }
    }
    refresh();
}

void ReportsWorkspacePane::showNotice(QPointer<QWidget> host, const QString& text)
{
    // The pointer turns null if the host is destroyed first, and the cast of null is null, so the
    // notice is then dropped.
    if (auto* bar = qobject_cast<SnackBarHost*>(host.data())) {
        SnackBarSpec spec;
        spec.text = text;
        bar->controller()->show(std::move(spec));
    }
}

void ReportsWorkspacePane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // 320 wide below 900 and 360 from 900 on; the constructor starts with 320.
    m_detailPane->setFixedWidth(width() < 900 ? 320 : 360);
}

void ReportsWorkspacePane::refresh()
{
    QPalette palette = this->palette();
    // An invalid colour means that none was given, and the card colour of the theme is used.
    palette.setColor(QPalette::Window, m_params.background.isValid() ? m_params.background : theme().report.card);
    setPalette(palette);

    // Header.
    delete m_header->layout();
    // Deleting a layout leaves its widgets as children of the header, so they are removed one by
    // one here.
    for (QWidget* child : m_header->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The leading widget comes from the params and is not rebuilt; it is kept and put into the
        // new layout.
        if (child == m_params.leading.data())
            continue;
        reportRetireWidget(child);
    }
    m_header->setFixedHeight(m_params.headerHeight);
    // Possible only because the old layout was deleted above: a widget accepts no second one.
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(m_params.leading ? 8 : 20, 0, 16, 0);
    row->setSpacing(10);
    if (m_params.leading)
        row->addWidget(m_params.leading.data());
    row->addWidget(assistantLabel(QStringLiteral("AI报表"), 15, 600, theme().report.ink));
    auto* subtitle = new AssistantElidedLabel(subtitleText(), theme().font(12), theme().report.meta);
    subtitle->setObjectName(QStringLiteral("reports-workspace-subtitle"));
    row->addWidget(subtitle, 1);
    // A new button on each refresh, so a pointer to it must not be held across calls.
    m_refresh = new StyledButton(desktopNeutralDialogIconButtonStyle(), QString());
    m_refresh->setIcon(lineIcon(paintRefreshIcon));
    m_refresh->setObjectName(QStringLiteral("reports-workspace-refresh"));
    m_refresh->setToolTip(QStringLiteral("刷新列表"));
    m_refresh->setAccessibleName(QStringLiteral("刷新列表"));
    m_refresh->setEnabled(!m_loading);
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { reload(); });
    row->addWidget(m_refresh);
    ButtonStyle accent = desktopNeutralDialogFilledButtonStyle();
    accent.ground.normal = theme().report.accent;
    m_new = new StyledButton(accent, QStringLiteral("新建报表"));
    m_new->setIcon(lineIcon(paintAddIcon));
    m_new->setObjectName(QStringLiteral("reports-workspace-new"));
    m_new->setEnabled(m_params.canCreateAdjust);
    connect(m_new, &QAbstractButton::clicked, this, [this] {
        // Read at click time, so the callback of the latest `setParams` is the one used; it may be
        // unset.
        if (m_params.onNewReport)
            m_params.onNewReport();
    });
    row->addWidget(m_new);
    // Found by the object name set in the constructor; the two strings must stay equal or the line
    // loses its colour.
    if (auto* divider = findChild<QWidget*>(QStringLiteral("reports-workspace-divider"))) {
        QPalette dp = divider->palette();
        dp.setColor(QPalette::Window, m_params.dividerColor);
        divider->setPalette(dp);
    }
    refreshList();
    rebuildDetail();
}

void ReportsWorkspacePane::refreshList()
{
    // At most one notice stands in for the list. The old one is retired first, and none is made
    // when rows exist.
    if (m_listState) {
        reportRetireWidget(m_listState);
        m_listState = nullptr;
    }
    const bool rows = !m_items.empty();
    // Adds only the stretch above the text. Each caller adds the one below, after any button of
    // its own, and the two together centre the content vertically.
    auto centred = [](const QString& text) {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->addStretch(1);
        auto* label = assistantLabel(text, 13, 400, theme().report.caption);
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        column->addWidget(label);
        return std::make_pair(box, column);
    };
    // All three cases require an empty list, so a reload or an error over existing rows leaves
    // them visible. Before the first load none applies and the empty list itself is shown.
    if (m_loading && !rows) {
        m_listState = centred(QStringLiteral("正在加载报表…")).first;
        m_listState->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    } else if (m_listError && !rows) {
        auto [box, column] = centred(*m_listError);
        auto* retry = new StyledButton(desktopNeutralDialogTextButtonStyle(), QStringLiteral("重试"));
        retry->setObjectName(QStringLiteral("reports-workspace-retry"));
        connect(retry, &QAbstractButton::clicked, this, [this] { reload(); });
        column->addWidget(retry, 0, Qt::AlignHCenter);
        column->addStretch(1);
        m_listState = box;
    } else if (m_loaded && !rows) {
        auto* box = new ReportCanvasStateView(AssistantGlyph::Chart, QStringLiteral("这里会显示你的报表"),
            QStringLiteral("在左侧 AI助手 中提出需求，生成成功后页面会自动打开。"), QString(), {});
        box->setObjectName(QStringLiteral("reports-workspace-empty"));
        m_listState = box;
    }
    m_list->setVisible(!m_listState);
    if (m_listState)
        m_listArea->layout()->addWidget(m_listState);
    // Key order fixes the row numbers: reports first, then load-more at index `m_items.size()`,
    // which the painter and the click handler rely on.
    QStringList keys;
    for (const auto& item : m_items)
        keys << reportsWorkspaceRowKey(item.reportId);
    if (m_nextCursor)
        keys << kWorkspaceLoadMoreKey;
    // Answers true for each key, because selection, pills and the loading text can change while
    // the keys stay the same.
    m_list->setKeys(keys, [](const QString&) { return true; });
}

void ReportsWorkspacePane::paintRow(QPainter& p, const QRectF& box, int r) const
{
    const ReportTokens& t = theme().report;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Handled before `m_items` is indexed, as this row has no item behind it.
    if (r >= int(m_items.size())) {
        const bool busy = m_loadingMore;
        p.setFont(theme().font(13, 500));
        // Muted during a reload too, since `runLoadMore` ignores clicks then.
        p.setPen(busy || m_loading ? t.meta : t.strongAccent);
        p.drawText(box, Qt::AlignCenter, busy ? QStringLiteral("加载中…") : QStringLiteral("加载更多"));
        p.restore();
        return;
    }
    const ReportSummary& item = m_items[size_t(r)];
    if (m_selectedId == item.reportId)
        p.fillRect(box, t.selectedRow);
    // The line sits at the top of each row but the first, so none doubles the header's divider.
    if (r > 0)
        p.fillRect(QRectF(box.left(), box.top(), box.width(), 1), t.cardBorder);
    // Pills are laid from right to left and move this edge inwards. With the box ending at 600, a
    // 50 wide status pill starts at 534 and the next must end at 528; the text gets what is left.
    qreal right = box.right() - 16;
    const bool revoked = reportWorkspaceRevoked(item.lifecycle);
    right = workspacePaintPill(p, right, box.center().y(), reportWorkspaceStatusLabel(item.status, item.lifecycle),
                item.status == QStringLiteral("ready") && !revoked)
        - 6;
    if (m_params.canvas && m_params.canvas->isShowingReport(item.reportId))
        right = workspacePaintPill(p, right, box.center().y(), QStringLiteral("已打开"), true) - 6;
    const qreal left = box.left() + 20;
    // Held at 0 for when the pills take up the whole row.
    const qreal room = std::max<qreal>(0, right - 8 - left);
    const QFont titleFont = theme().font(14, 600);
    p.setFont(titleFont);
    p.setPen(t.ink);
    p.drawText(QRectF(left, box.top() + 12, room, 20), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(titleFont).elidedText(item.title.isEmpty() ? QStringLiteral("报表") : item.title, Qt::ElideRight, room));
    const QFont small = theme().font(12);
    p.setFont(small);
    p.setPen(t.meta);
    p.drawText(QRectF(left, box.top() + 36, room, 18), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(small).elidedText(workspaceRowSecondLine(item), Qt::ElideRight, room));
    p.restore();
}

} // namespace pelican
