/*
 * Shows the canvas controller's current report state under a header, with the history list
 * floating over the body. Changes from the controller, the generating notifier, the parameters or
 * a click end in rebuild, which makes the header area and overlay anew from state and keeps the
 * body when the same bundle is still shown at the same density. History loading and rollback run
 * as coroutines that can outlast the pane: they carry a life token, check it after waiting, write
 * their result into the overlay fields and call rebuild. Those fields belong to one report and are
 * reset when the source changes.
 */
#include "ui/report/report_canvas_pane.h"

#include "core/spawn.h"
#include "protocol/report/report_display_timestamp.h"
#include "protocol/report/report_error_code.h"
#include "state/report/report_canvas_controller.h"
#include "state/report/report_gateway_exception.h"
#include "ui/assistant/assistant_button.h"
#include "ui/assistant/assistant_glyphs.h"
#include "ui/assistant/assistant_report_cards.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/theme.h"
#include "ui/report/report_block_card.h"
#include "ui/report/report_bundle_view.h"
#include "ui/report/report_canvas_pane_parts.h"

#include <QGraphicsDropShadowEffect>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace pelican {

namespace {

constexpr int kCanvasHeaderHeight = 48;
constexpr int kOverlayMaxHeight = 360;

// A missing or unknown mode gives no label, and the query bar then leaves the period out. The
// refresh mode below instead falls back to the manual label.
std::optional<QString> reportPeriodModeLabel(const std::optional<QString>& mode)
{
    if (mode == QStringLiteral("relative"))
        return QStringLiteral("相对期间");
    if (mode == QStringLiteral("fixed"))
        return QStringLiteral("固定期间");
    return std::nullopt;
}

QString reportRefreshModeLabel(const QString& mode)
{
    if (mode == QStringLiteral("daily_open"))
        return QStringLiteral("每天首次打开时查询");
    if (mode == QStringLiteral("every_open"))
        return QStringLiteral("每次打开时查询");
    return QStringLiteral("手动查询");
}

// The exception's own message is preferred; the label for its code stands in when the message is
// empty.
QString reportFailureText(const ReportGatewayException& error)
{
    return error.message().isEmpty() ? reportErrorUiLabel(error.code()) : error.message();
}

} // namespace

QString reportChangeKindLabel(const QString& changeKind)
{
    static const QHash<QString, QString> labels {
        { QStringLiteral("create"), QStringLiteral("首次生成") },
        { QStringLiteral("presentation"), QStringLiteral("展示调整") },
        { QStringLiteral("explanation"), QStringLiteral("解释补充") },
        { QStringLiteral("report_local_input"), QStringLiteral("本地输入") },
        { QStringLiteral("query_semantics"), QStringLiteral("口径调整") },
        { QStringLiteral("refresh"), QStringLiteral("数据刷新") },
        { QStringLiteral("revert"), QStringLiteral("回退") },
    };
    // An unknown kind is shown as it came, so a new one still appears in the list, if
    // untranslated.
    return labels.value(changeKind, changeKind);
}

QString reportCanvasRollbackKey(const QString& versionId) { return QStringLiteral("report-canvas-rollback-") + versionId; }

ReportCanvasPane::ReportCanvasPane(ReportCanvasController* controller, ReportCanvasPaneInputs params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
    , m_column(new QVBoxLayout(this))
    , m_bodyHost(new QWidget)
{
    setObjectName(QStringLiteral("report-canvas-pane"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme().report.paneGround);
    setPalette(palette);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The body host takes the stretch, so it fills what the header area leaves; rebuild inserts
    // that area above it at index 0.
    m_column->addWidget(m_bodyHost, 1);
    new QVBoxLayout(m_bodyHost);
    m_bodyHost->layout()->setContentsMargins(0, 0, 0, 0);
    // The overlay is in no layout, so the host's resizes are watched to place it again.
    m_bodyHost->installEventFilter(this);
    // The controller must be attached before the overlay is reset, because the reset records the
    // report id that the controller currently shows.
    attach(controller);
    followGenerating();
    resetOverlay();
    rebuild();
}

ReportCanvasPane::~ReportCanvasPane()
{
    // Ends the token first: a history load or rollback still waiting finds it dead on resuming and
    // returns without touching the pane. The connections are then cut so that no late signal
    // starts a rebuild during destruction.
    m_life.kill();
    disconnect(m_connection);
    disconnect(m_generatingConnection);
}

void ReportCanvasPane::followGenerating()
{
    // The old notifier is dropped first; otherwise each setParams would add a connection and one
    // change would rebuild several times.
    disconnect(m_generatingConnection);
    if (m_params.generatingChanges)
        m_generatingConnection = connect(m_params.generatingChanges.data(), &ChangeNotifier::changed, this, [this] { rebuild(); });
}

// Swaps the connection only; the callers reset the overlay and rebuild. A null controller is
// allowed and leaves the pane with a default title and an empty body.
void ReportCanvasPane::attach(ReportCanvasController* controller)
{
    disconnect(m_connection);
    m_controller = controller;
    if (controller)
        m_connection = connect(controller, &ChangeNotifier::changed, this, [this] { onControllerChanged(); });
}

void ReportCanvasPane::setController(ReportCanvasController* controller)
{
    if (controller == m_controller)
        return;
    attach(controller);
    // Done even if both controllers show the same report, since the history and any pending
    // rollback came from the previous one.
    resetOverlay();
    rebuild();
}

void ReportCanvasPane::setParams(ReportCanvasPaneInputs params)
{
    // The overlay's state is kept: new callbacks or a new share reason do not close an open
    // history list.
    m_params = std::move(params);
    followGenerating();
    rebuild();
}

std::optional<QString> ReportCanvasPane::sourceReportId() const
{
    if (!m_controller || !m_controller->state().source)
        return std::nullopt;
    return m_controller->state().source->reportId;
}

// Clears what the overlay shows and notes the report it now belongs to. A load already under way
// is not cancelled; loadHistoryFor drops its versions if the report is different when they arrive.
// The caller has to rebuild.
void ReportCanvasPane::resetOverlay()
{
    m_historyOpen = false;
    m_historyLoading = false;
    m_historyError.reset();
    m_history.clear();
    m_rollingBackVersionId.reset();
    m_historyReportId = sourceReportId();
}

void ReportCanvasPane::onControllerChanged()
{
    // A change within the same report, such as a new version, leaves an open history list alone; a
    // different source closes it.
    if (sourceReportId() != m_historyReportId)
        resetOverlay();
    rebuild();
}

// Closing merely hides the list. Each opening loads it again, with the loading state set and
// painted before the request starts.
void ReportCanvasPane::toggleHistory()
{
    if (m_historyOpen) {
        m_historyOpen = false;
        rebuild();
        return;
    }
    m_historyOpen = true;
    m_historyLoading = true;
    m_historyError.reset();
    m_historyReportId = sourceReportId();
    rebuild();
    spawn(loadHistoryFor(this, m_life.token(), m_historyReportId));
}

// Static, with its arguments held by value in the coroutine, because the pane may be destroyed
// during the wait. `self` may be used after a co_await only once `life` has been checked.
Task<> ReportCanvasPane::loadHistoryFor(ReportCanvasPane* self, LifeToken life, std::optional<QString> reportId)
{
    QPointer<ReportCanvasController> controller = self->m_controller;
    if (!controller)
        co_return;
    try {
        auto loading = controller->loadHistory();
        auto versions = co_await std::move(loading);
        // The order matters: `life` must be tested before `self` is read. The second test discards
        // versions that belong to a report the pane has since left.
        if (!life || self->sourceReportId() != reportId)
            co_return;
        self->m_history = std::move(versions);
        self->m_historyLoading = false;
    } catch (const ReportGatewayException& error) {
        if (!life)
            co_return;
        self->m_historyLoading = false;
        self->m_historyError = reportFailureText(error);
    } catch (const std::exception&) {
        if (!life)
            co_return;
        self->m_historyLoading = false;
        self->m_historyError = QStringLiteral("历史记录暂时无法加载");
    }
    self->rebuild();
}

void ReportCanvasPane::rollback(const ReportHistoryItem& version)
{
    // m_rollingBackVersionId is both the lock that admits one rollback at a time and the mark for
    // the row in progress. It is set before the rebuild so that the rows are disabled before the
    // request goes out.
    if (m_rollingBackVersionId || !m_controller)
        return;
    m_rollingBackVersionId = version.versionId;
    rebuild();
    spawn(rollbackTo(this, m_life.token(), version));
}

// Takes the version by value, since the caller's reference need not last through the wait. Success
// closes the history list; failure leaves it open for another try. Either way the lock is released
// and a notice is shown.
Task<> ReportCanvasPane::rollbackTo(ReportCanvasPane* self, LifeToken life, ReportHistoryItem version)
{
    // Looked up before the wait and held weakly: if the host is gone by the end, the notice is
    // dropped.
    QPointer<SnackBarHost> host = SnackBarHost::of(self);
    QPointer<ReportCanvasController> controller = self->m_controller;
    QString notice;
    try {
        auto rolling = controller->rollback(version.versionId);
        const ReportHistoryItem current = co_await std::move(rolling);
        if (!life)
            co_return;
        self->m_rollingBackVersionId.reset();
        self->m_historyOpen = false;
        // Two numbers are named because a rollback makes a new version: choosing version 3 and
        // getting back 8 reads as a return to v3 with v8 as the current one.
        notice = QStringLiteral("已回退到 v") + QString::number(version.versionNo) + QStringLiteral("，生成了新的当前版本 v")
            + QString::number(current.versionNo);
    } catch (const ReportGatewayException& error) {
        if (!life)
            co_return;
        self->m_rollingBackVersionId.reset();
        // The failure prefix goes only with the code's label; a message from the exception is
        // shown as it is.
        notice = error.message().isEmpty() ? QStringLiteral("回退失败：") + reportErrorUiLabel(error.code()) : error.message();
    } catch (const std::exception&) {
        if (!life)
            co_return;
        self->m_rollingBackVersionId.reset();
        notice = QStringLiteral("回退失败，请稍后重试");
    }
    self->rebuild();
    if (host) {
        SnackBarSpec spec;
        spec.text = notice;
        host->controller()->show(std::move(spec));
    }
}

// The envelope's number comes before the bundle's, as in the header, so the two places agree.
// Needs a controller; rebuild checks for one before calling.
QString ReportCanvasPane::shownVersionText() const
{
    const ReportCanvasState& state = m_controller->state();
    if (state.envelope)
        return QString::number(state.envelope->versionNo);
    if (state.bundle)
        return QString::number(state.bundle->versionNo);
    return QString();
}

void ReportCanvasPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool compact = width() < kCompactBelow;
    // The bundle view follows ordinary width changes by itself. Crossing kCompactBelow needs a
    // rebuild, because the compact flag is fixed when the view is constructed.
    if (m_bundleView && compact != m_bundleCompact)
        rebuild();
}

bool ReportCanvasPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_bodyHost && event->type() == QEvent::Resize)
        placeOverlay();
    return QWidget::eventFilter(watched, event);
}

// Brings the whole pane in line with the current state, in three parts: the header area is
// replaced each time, the body only if buildBody returns another widget, and the overlay is
// replaced or removed. Keeping the body preserves the scroll position and the built blocks while
// messages and progress come and go above it.
void ReportCanvasPane::rebuild()
{
    if (m_chrome) {
        m_column->removeWidget(m_chrome);
        // This can run from a click on the history button, which sits inside the old header area;
        // deleting that area on the spot would destroy the button while its signal is still being
        // handled.
        reportRetireWidget(m_chrome);
    }
    m_chrome = new QWidget;
    auto* chrome = new QVBoxLayout(m_chrome);
    chrome->setContentsMargins(0, 0, 0, 0);
    chrome->setSpacing(0);
    chrome->addWidget(buildHeader());
    chrome->addWidget(new ReportCanvasRule);
    if (m_controller) {
        const ReportCanvasState& state = m_controller->state();
        ReportQueryController& query = m_controller->query();
        // buildQueryBar dereferences both the bundle and the query state without checks of its
        // own, so this condition is its precondition.
        if (state.bundle && query.state() && query.state()->canQuery)
            chrome->addWidget(buildQueryBar());
        if (query.message())
            chrome->addWidget(new ReportCanvasBanner(ReportCanvasBanner::Tone::info, AssistantGlyph::Info, *query.message()));
        if (m_controller->generating()) {
            auto* progress = new ReportCanvasProgressLine;
            progress->setObjectName(QStringLiteral("report-canvas-progress"));
            chrome->addWidget(progress);
            // The promise to keep showing the old version makes sense only if there is one; a
            // first generation shows just the progress line.
            if (state.bundle) {
                const QString shown = shownVersionText();
                chrome->addWidget(new ReportCanvasBanner(ReportCanvasBanner::Tone::info, AssistantGlyph::Hourglass,
                    QStringLiteral("正在生成新版本，完成前继续显示 v") + (shown.isEmpty() ? QStringLiteral("-") : shown)));
            }
        }
        if (state.message)
            chrome->addWidget(new ReportCanvasBanner(ReportCanvasBanner::Tone::warning, AssistantGlyph::Warning, *state.message));
    }
    m_column->insertWidget(0, m_chrome);

    QWidget* body = buildBody();
    // The same pointer means the bundle view was reused and must stay in the layout untouched.
    if (body != m_body) {
        if (m_body) {
            m_bodyHost->layout()->removeWidget(m_body);
            reportRetireWidget(m_body);
        }
        m_body = body;
        if (m_body)
            m_bodyHost->layout()->addWidget(m_body);
    }
    if (m_overlay) {
        reportRetireWidget(m_overlay);
        m_overlay = nullptr;
    }
    if (m_historyOpen) {
        m_overlay = buildHistoryOverlay();
        m_overlay->setParent(m_bodyHost);
        // setParent leaves a widget hidden, so it has to be shown again; raising it puts it above
        // the body, which shares the same host.
        m_overlay->show();
        m_overlay->raise();
        placeOverlay();
    }
}

QWidget* ReportCanvasPane::buildHeader()
{
    const ReportTokens& t = theme().report;
    auto* header = new QWidget;
    header->setFixedHeight(kCanvasHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 0, 4, 0);
    row->setSpacing(0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 4, 0, 4);
    QString title;
    std::optional<QString> version;
    QString dataAsOf;
    bool shared = false, ready = false;
    if (m_controller) {
        const ReportCanvasState& state = m_controller->state();
        if (state.bundle)
            title = state.bundle->title;
        // The source's title fills in until a bundle has arrived, or when the bundle's title is
        // empty; after that the generic title is used.
        if (title.isEmpty() && state.source && state.source->title)
            title = *state.source->title;
        if (state.envelope)
            version = QString::number(state.envelope->versionNo);
        else if (state.bundle)
            version = QString::number(state.bundle->versionNo);
        if (state.bundle)
            dataAsOf = state.bundle->dataAsOf;
        shared = state.isShared();
        ready = state.phase == ReportCanvasPhase::ready;
    }
    auto* titleLabel = new AssistantElidedLabel(title.isEmpty() ? QStringLiteral("报表") : title, theme().font(14, 600), t.ink);
    titleLabel->setObjectName(QStringLiteral("report-canvas-title"));
    texts->addWidget(titleLabel);
    auto* marks = new QHBoxLayout;
    marks->setSpacing(6);
    if (version)
        marks->addWidget(new ReportPill(QStringLiteral("当前 v") + *version, true));
    if (shared && m_controller) {
        const auto& query = m_controller->query().state();
        // A shared report that its reader cannot query is marked as preview only; an absent query
        // state counts as not allowed.
        if (!query || !query->canQuery)
            marks->addWidget(new ReportPill(QStringLiteral("仅预览"), false));
    }
    if (!dataAsOf.isEmpty()) {
        auto* date = new AssistantElidedLabel(QStringLiteral("数据截止 ") + reportDisplayTimestamp(dataAsOf),
            theme().font(12), t.meta);
        date->setObjectName(QStringLiteral("report-canvas-data-as-of"));
        marks->addWidget(date, 1);
    } else {
        // Without a date there is nothing to take up the rest of the row, so the stretch holds the
        // pills to the left.
        marks->addStretch(1);
    }
    texts->addLayout(marks);
    row->addLayout(texts, 1);
    // History and sharing are for a report that is open and not itself a shared copy; the close
    // button below is there in any state.
    if (!shared && ready) {
        auto* history = reportCanvasIconButton(QStringLiteral("report-canvas-history"), AssistantGlyph::Hourglass,
            QStringLiteral("历史记录（仅用于回退）"), m_historyOpen);
        connect(history, &QAbstractButton::clicked, this, [this] { toggleHistory(); });
        row->addWidget(history);
        const bool canShare = bool(m_params.onShare);
        auto* share = reportCanvasIconButton(QStringLiteral("report-canvas-share"), AssistantGlyph::Share,
            assistantReportShareTooltip(canShare, m_params.shareDisabledReason), false);
        // Without a share callback the button stays visible but disabled, and its tooltip can give
        // the reason.
        share->setEnabled(canShare);
        connect(share, &QAbstractButton::clicked, this, [this] {
            if (m_params.onShare)
                m_params.onShare();
        });
        row->addWidget(share);
    }
    auto* close = reportCanvasIconButton(QStringLiteral("report-canvas-close"), AssistantGlyph::Close,
        QStringLiteral("关闭报表画布"), false);
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_params.onClose)
            m_params.onClose();
    });
    row->addWidget(close);
    return header;
}

QWidget* ReportCanvasPane::buildQueryBar()
{
    const ReportCanvasState& state = m_controller->state();
    ReportQueryController& query = m_controller->query();
    QStringList lines;
    const auto& displayed = query.displayedState();
    // The period and finish time describe one version's data. While the displayed query state
    // names another version than the bundle on screen, both lines are left out, so they are not
    // read as belonging to it.
    const bool counts = displayed && state.bundle && displayed->currentVersionId == state.bundle->versionId;
    // Needs both ends; the text marks the end as exclusive.
    if (counts && displayed->periodStart && displayed->periodEnd)
        lines << QStringLiteral("统计期间 ") + reportDisplayTimestamp(*displayed->periodStart) + QStringLiteral(" 至 ")
                + reportDisplayTimestamp(*displayed->periodEnd) + QStringLiteral("（不含）");
    // The policy comes from the query state, not the displayed one, and so is shown even when the
    // version check above fails.
    if (query.state()->queryPolicy) {
        QStringList policy;
        if (const auto period = reportPeriodModeLabel(query.state()->queryPolicy->periodMode))
            policy << *period;
        policy << reportRefreshModeLabel(query.state()->queryPolicy->refreshMode);
        lines << policy.join(QStringLiteral(" · "));
    }
    if (counts && displayed->queryFinishedAt)
        lines << QStringLiteral("查询完成 ") + reportDisplayTimestamp(*displayed->queryFinishedAt, true);
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("report-canvas-query-bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    for (const QString& line : lines)
        column->addWidget(new AssistantElidedLabel(line, theme().font(12), theme().report.caption));
    row->addLayout(column, 1);
    auto* button = new StyledButton(desktopNeutralDialogTextButtonStyle(), query.buttonLabel());
    button->setObjectName(QStringLiteral("report-canvas-query"));
    button->setEnabled(!query.busy());
    // The controller is looked up at the click instead of being captured, so a replaced or removed
    // one is not used.
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            spawn(m_controller->query().query());
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
    return bar;
}

// Picks the body for the phase and keeps m_bundleView and m_bundleShown in step with it: every
// path that does not show a bundle clears them, so resizeEvent and the reuse test do not act on a
// retired view. Null means an empty body, as for a closed canvas or a ready one without a bundle.
QWidget* ReportCanvasPane::buildBody()
{
    if (!m_controller)
        return nullptr;
    const ReportCanvasState& state = m_controller->state();
    const bool shared = state.isShared();
    auto stateView = [this](AssistantGlyph glyph, const QString& title, const QString& text,
                         std::function<void()> action = {}) -> QWidget* {
        m_bundleView = nullptr;
        m_bundleShown = nullptr;
        // Read before `action` is moved into the view below. With no action the label is empty, as
        // in the revoked and permission cases, where trying again is not offered.
        const QString label = action ? QStringLiteral("重试") : QString();
        return new ReportCanvasStateView(glyph, title, text, label, std::move(action));
    };
    switch (state.phase) {
    case ReportCanvasPhase::closed: break;
    case ReportCanvasPhase::loading: {
        m_bundleView = nullptr;
        m_bundleShown = nullptr;
        return new ReportCanvasLoadingView;
    }
    case ReportCanvasPhase::ready: {
        if (!state.bundle)
            break;
        const bool compact = width() < kCompactBelow;
        // Bundles are compared by address, not content. The view shares ownership of its bundle,
        // so while the view exists that address cannot pass to a new one; the test for the view
        // therefore has to come first.
        if (m_bundleView && m_bundleShown == state.bundle.get() && m_bundleCompact == compact)
            return m_body;
        auto* wrap = new QWidget;
        wrap->setObjectName(QStringLiteral("report-canvas-body"));
        auto* fill = new QVBoxLayout(wrap);
        fill->setContentsMargins(0, 0, 0, 0);
        m_bundleView = new ReportBundleView(state.bundle, compact);
        fill->addWidget(m_bundleView);
        m_bundleShown = state.bundle.get();
        m_bundleCompact = compact;
        return wrap;
    }
    // Of the failure phases, this one alone gets a retry, which refreshes through whatever
    // controller is attached at the time of the click.
    case ReportCanvasPhase::error:
        return stateView(AssistantGlyph::Warning, state.errorLabel.value_or(QStringLiteral("暂时无法打开")),
            QStringLiteral("报表页面暂时打不开，请稍后重试。"), [this] {
                if (m_controller)
                    spawn(m_controller->refresh());
            });
    case ReportCanvasPhase::revoked:
        return stateView(AssistantGlyph::Close, state.errorLabel.value_or(QStringLiteral("报表已撤销")),
            shared ? QStringLiteral("这份分享已撤销，群内不再可见。") : QStringLiteral("创建者已撤销这份报表，其分享副本均不再可见。"));
    case ReportCanvasPhase::permissionChanged:
        return stateView(AssistantGlyph::Lock, state.errorLabel.value_or(QStringLiteral("权限已变化")),
            QStringLiteral("你对这份报表的访问权限已变化，页面已停止显示。如需继续查看，请联系报表创建者重新分享。"));
    }
    m_bundleView = nullptr;
    m_bundleShown = nullptr;
    return nullptr;
}

QWidget* ReportCanvasPane::buildHistoryOverlay()
{
    const bool generating = m_controller && m_controller->generating();
    ReportCanvasHistoryCard::Rows rows;
    // While a version is being generated or a rollback runs, the second value is false for all
    // rows; the third is true just for the version being rolled back to.
    for (const auto& version : m_history)
        rows.push_back({ version, !generating && !m_rollingBackVersionId, m_rollingBackVersionId == version.versionId });
    auto* card = new ReportCanvasHistoryCard(m_historyLoading, m_historyError, std::move(rows),
        [this](const ReportHistoryItem& version) { rollback(version); });
    card->setObjectName(QStringLiteral("report-canvas-history-list"));
    return card;
}

// Sizes the card by hand, 8 from the sides and 6 from the top. In a host of 500 × 300 it is 484
// wide and at most 288 tall; in one 600 tall the limit is 360. A shorter card keeps its own
// height.
void ReportCanvasPane::placeOverlay()
{
    if (!m_overlay)
        return;
    // Held at 0 or above, since a host not yet laid out, or a very small one, would give a
    // negative size.
    const int width = std::max(0, m_bodyHost->width() - 16);
    // Wrapped text makes the height depend on the width, so the width is settled first.
    const int wanted = m_overlay->hasHeightForWidth() ? m_overlay->heightForWidth(width) : m_overlay->sizeHint().height();
    m_overlay->setGeometry(8, 6, width, std::min({ wanted, kOverlayMaxHeight, std::max(0, m_bodyHost->height() - 12) }));
}

} // namespace pelican
