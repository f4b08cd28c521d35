/*
 * Builds the detail side of the reports pane from the selected summary and the loaded detail, and
 * runs the actions its buttons start. The cards are not updated in place: rebuildDetail() throws
 * the old content away and builds it again from the members, so button labels and enabled states
 * are fixed at build time. A click spawns a coroutine holding its own copies of the detail,
 * version or share. The share, rollback and revoke coroutines use m_busy as a common lock: they
 * leave if it is set, fill it before the gateway or share call, and clear it at the end, calling
 * refresh() after each change. After an await they test the life token before touching the pane
 * again.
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
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/theme.h"
#include "ui/report/report_canvas_pane_parts.h"

#include <QGridLayout>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pelican {

namespace {

/// A white rounded card of the detail pane.
class WorkspaceDetailCard : public QWidget {
public:
    // The key becomes the object name, by which the card can be found in the widget tree.
    explicit WorkspaceDetailCard(const QString& key)
    {
        setObjectName(key);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 12, 14, 12);
        column->setSpacing(8);
    }
    // The cast holds because the constructor installs a QVBoxLayout and nothing here replaces it.
    QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme().report.cardBorder, 1));
        p.setBrush(theme().report.card);
        // The half-pixel inset keeps the one-pixel outline inside the widget: at a width of 100
        // the path runs from 0.5 to 99.5, and the pen covers 0 to 100. Without it the outer half
        // of the line would be clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

// Makes a button of the detail cards, with the key as its object name. Only the resting ground of
// a primary button takes the report accent; its other states keep the colours of the dialog style.
// The common minimum height of 32 lets filled and text buttons stand in one row.
StyledButton* workspaceAction(const QString& key, const QString& label, bool enabled, bool primary = false)
{
    ButtonStyle style = primary ? desktopNeutralDialogFilledButtonStyle() : desktopNeutralDialogTextButtonStyle();
    if (primary)
        style.ground.normal = theme().report.accent;
    style.minimumSize = QSizeF(0, 32);
    auto* button = new StyledButton(style, label);
    button->setObjectName(key);
    button->setEnabled(enabled);
    return button;
}

QLabel* workspaceSmallText(const QString& text)
{
    auto* label = assistantLabel(text, 12, 400, theme().report.meta);
    label->setWordWrap(true);
    return label;
}

// Words for the state of a share. Any state other than "revoked" and "room_accepted", an unknown
// one too, reads as not delivered. A delivered share with version 3 reads "已送达 · 分享时 v3…", and one
// without a version number reads "v-".
QString workspaceShareStateText(const ReportShareInfo& share)
{
    if (share.state == QStringLiteral("revoked"))
        return QStringLiteral("已撤销 · 群内卡片显示“已撤销”");
    if (share.state == QStringLiteral("room_accepted"))
        return QStringLiteral("已送达 · 分享时 v")
            + (share.sharedVersionNo ? QString::number(*share.sharedVersionNo) : QStringLiteral("-"))
            + QStringLiteral("，群内始终显示最新版本，不可下载");
    return QStringLiteral("未送达 · 报表没进群，群成员打不开；可重试分享");
}

// Falls back to the room id when the share carries no room name. An empty name that is present is
// shown as it is.
QString workspaceRoomName(const ReportShareInfo& share) { return share.roomName.value_or(share.roomId); }

} // namespace

void ReportsWorkspacePane::rebuildDetail()
{
    // The position has to be read before the content is taken out, as the bar belongs to the
    // content shown now. With no content yet, the rebuild starts at the top.
    const int scroll = m_detailScroll->widget() ? m_detailScroll->verticalScrollBar()->value() : 0;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    const ReportSummary* summary = selectedSummary();
    // No summary means nothing is selected or the selection cannot be found, and then neither the
    // detail nor its error is shown. The two stretches centre the hint vertically.
    if (!summary) {
        column->addStretch(1);
        auto* none = assistantLabel(QStringLiteral("选择一份报表查看详情"), 13, 400, theme().report.caption);
        none->setAlignment(Qt::AlignHCenter);
        column->addWidget(none);
        column->addStretch(1);
    } else {
        column->addWidget(buildHeaderCard(*summary));
        // The spinner stands only for a first load. While a detail that is already here is loaded
        // again, its cards stay and no spinner appears.
        if (m_detailLoading && !m_detail)
            column->addWidget(new BusySpinner(theme().report.strongAccent, 18), 0, Qt::AlignHCenter);
        // An error does not hide the cards: if an older detail is still held, they follow below
        // the message.
        if (m_detailError) {
            auto* error = workspaceSmallText(*m_detailError);
            error->setObjectName(QStringLiteral("reports-workspace-detail-error"));
            column->addWidget(error);
        }
        // Both card builders dereference m_detail without a test, so they may only be called under
        // this condition.
        if (m_detail) {
            column->addWidget(buildHistoryCard());
            column->addWidget(buildSharesCard());
        }
        column->addStretch(1);
    }
    // The old content may hold the button whose click led here.
    reportRetireWidget(m_detailScroll->takeWidget());
    // takeWidget() has to come first: setWidget() deletes a widget that is still set, and with it
    // the button that may be in the middle of its click.
    m_detailScroll->setWidget(content);
    // The bar limits the value to its current range, so an old position beyond the new content
    // ends at the last one possible.
    m_detailScroll->verticalScrollBar()->setValue(scroll);
}

// Builds the title, pills, facts and action buttons. It works before the detail has arrived, from
// the summary alone, and prefers the detail's lifecycle and current version once they are there.
QWidget* ReportsWorkspacePane::buildHeaderCard(const ReportSummary& summary)
{
    const ReportTokens& t = theme().report;
    const QString lifecycle = m_detail ? m_detail->lifecycle : summary.lifecycle;
    const bool revoked = reportWorkspaceRevoked(lifecycle);
    // The conditional yields a temporary, which the const reference keeps alive until the end of
    // the method. It is empty both without a detail and for a detail that has no current version.
    const auto& current = m_detail ? m_detail->currentVersion : std::optional<ReportVersionInfo>();
    const QString status = current ? current->status : summary.status;
    const std::optional<qint64> versionNo = current ? std::optional(current->versionNo) : summary.currentVersionNo;
    // The fallback is made field by field: a current version without a data time still takes the
    // time from the summary, although its status and number come from the detail.
    const std::optional<QString> dataAsOf = current && current->dataAsOf ? current->dataAsOf : summary.dataAsOf;
    // An "empty" report can be opened too, since it has a page that explains the missing data.
    // Revocation wins over the status: "ready" with the lifecycle "revoking" is not openable.
    const bool openable = !revoked && (status == QStringLiteral("ready") || status == QStringLiteral("empty"));
    const bool showing = m_params.canvas && m_params.canvas->isShowingReport(summary.reportId);

    auto* card = new WorkspaceDetailCard(QStringLiteral("reports-workspace-detail-header"));
    auto* title = assistantLabel(summary.title.isEmpty() ? QStringLiteral("报表") : summary.title, 16, 600, t.ink);
    title->setWordWrap(true);
    card->column()->addWidget(title);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(6);
    pills->addWidget(new ReportPill(reportWorkspaceStatusLabel(status, lifecycle), status == QStringLiteral("ready") && !revoked));
    if (versionNo)
        pills->addWidget(new ReportPill(QStringLiteral("最新 v") + QString::number(*versionNo), !revoked));
    pills->addStretch(1);
    card->column()->addLayout(pills);
    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(12);
    facts->setVerticalSpacing(4);
    // The owner is known only from the detail, so the creator reads "—" until that is loaded. A
    // missing source or data time gives the same dash.
    const QList<std::pair<QString, QString>> lines {
        { QStringLiteral("来源会话"), summary.sourceConversationId.value_or(QStringLiteral("—")) },
        { QStringLiteral("数据截止"),
            dataAsOf && !dataAsOf->isEmpty() ? reportDisplayTimestamp(*dataAsOf) : QStringLiteral("—") },
        { QStringLiteral("创建者"),
            !m_detail ? QStringLiteral("—") : m_detail->ownerIsMe ? QStringLiteral("我") : QStringLiteral("其他人") },
    };
    for (int i = 0; i < lines.size(); ++i) {
        auto* key = assistantLabel(lines[i].first, 12, 400, t.meta);
        key->setFixedWidth(56);
        facts->addWidget(key, i, 0);
        facts->addWidget(new AssistantElidedLabel(lines[i].second, theme().font(12), t.body), i, 1);
    }
    card->column()->addLayout(facts);
    if (status == QStringLiteral("empty"))
        card->column()->addWidget(
            workspaceSmallText(QStringLiteral("该报表查询成功但当期没有数据，页面显示的是解释型内容，不算失败。")));

    auto* actions = new QWidget;
    auto* flow = new AssistantFlowLayout(actions, 8);
    // Only revoking and sharing wait for this. Opening and continuing do not go through m_busy and
    // stay usable while an action runs.
    const bool idle = !m_busy;
    // The label changes to "已打开" when the canvas shows this report, but the button stays enabled
    // and calls the same callback.
    auto* open = workspaceAction(QStringLiteral("reports-workspace-open"),
        showing ? QStringLiteral("已打开") : QStringLiteral("打开"), openable, openable);
    // The click comes after this method has returned, when the referenced summary may have been
    // replaced by a reload, so the handlers hold a copy. The callbacks are read from m_params at
    // the click, which makes newer inputs count.
    const ReportSummary copy = summary;
    connect(open, &QAbstractButton::clicked, this, [this, copy] {
        if (m_params.onOpenReport)
            m_params.onOpenReport(copy);
    });
    flow->addWidget(open);
    // Continuing needs a conversation to return to, so an absent or empty source id disables the
    // button.
    const bool hasSource = summary.sourceConversationId && !summary.sourceConversationId->isEmpty();
    auto* cont = workspaceAction(QStringLiteral("reports-workspace-continue"), QStringLiteral("继续调整"),
        m_params.canCreateAdjust && !revoked && hasSource);
    connect(cont, &QAbstractButton::clicked, this, [this, copy] {
        if (m_params.onContinueReport)
            m_params.onContinueReport(copy);
    });
    flow->addWidget(cont);
    // For a report of someone else, a revoked one or one whose detail is not loaded, the button is
    // left out, not just disabled.
    if (m_detail && m_detail->ownerIsMe && !revoked) {
        auto* revoke = workspaceAction(QStringLiteral("reports-workspace-revoke-report"),
            m_busy == QStringLiteral("revoke-report") ? QStringLiteral("撤销中…") : QStringLiteral("撤销报表"), idle);
        const ReportDetail detail = *m_detail;
        connect(revoke, &QAbstractButton::clicked, this, [this, detail] { spawn(runRevokeReport(detail)); });
        flow->addWidget(revoke);
    }
    // Sharing needs the callback, an openable report, a loaded detail and no running action. With
    // one of them lacking, the button stays visible but disabled.
    auto* share = workspaceAction(QStringLiteral("reports-workspace-share"), QStringLiteral("分享"),
        bool(m_params.onShareReport) && openable && m_detail && idle);
    share->setToolTip(assistantReportShareTooltip(bool(m_params.onShareReport), m_params.shareDisabledReason));
    // Without a detail there is nothing to hand to runShare(), and the button is disabled anyway,
    // so no handler is connected.
    if (m_detail) {
        const ReportDetail detail = *m_detail;
        connect(share, &QAbstractButton::clicked, this, [this, detail] { spawn(runShare(detail)); });
    }
    flow->addWidget(share);
    card->column()->addWidget(actions);
    return card;
}

// Lists the versions with a rollback button on every one but the current. Needs m_detail, which
// gives the lifecycle and is handed to runRollback().
QWidget* ReportsWorkspacePane::buildHistoryCard()
{
    const ReportTokens& t = theme().report;
    auto* card = new WorkspaceDetailCard(QStringLiteral("reports-workspace-history"));
    card->column()->addWidget(assistantLabel(QStringLiteral("历史记录（仅用于回退）"), 13, 600, t.ink));
    if (m_history.empty())
        card->column()->addWidget(workspaceSmallText(QStringLiteral("还没有历史版本")));
    const bool revoked = reportWorkspaceRevoked(m_detail->lifecycle);
    for (size_t i = 0; i < m_history.size(); ++i) {
        const ReportHistoryItem& version = m_history[i];
        // The rule goes before every row but the first, so three versions get two rules.
        if (i > 0)
            card->column()->addWidget(new ReportCanvasRule);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new ReportPill(QStringLiteral("v") + QString::number(version.versionNo), version.isCurrent), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new AssistantElidedLabel(reportVersionHeadline(version, false), theme().font(13), t.ink));
        texts->addWidget(new AssistantElidedLabel(reportVersionTimes(version), theme().font(11), t.meta));
        row->addLayout(texts, 1);
        if (version.isCurrent) {
            row->addWidget(new ReportPill(QStringLiteral("当前"), true), 0, Qt::AlignVCenter);
        } else {
            // Must be spelled just as runRollback() fills m_busy. For the version id "a1" both use
            // "rollback:a1", so only that row reads "回退中…", while any running action disables the
            // buttons of all rows.
            const QString key = QStringLiteral("rollback:") + version.versionId;
            auto* button = workspaceAction(QStringLiteral("reports-workspace-rollback-") + version.versionId,
                m_busy == key ? QStringLiteral("回退中…") : QStringLiteral("回退到此版"), !revoked && !m_busy);
            const ReportDetail detail = *m_detail;
            connect(button, &QAbstractButton::clicked, this, [this, detail, version] { spawn(runRollback(detail, version)); });
            row->addWidget(button, 0, Qt::AlignVCenter);
        }
        card->column()->addLayout(row);
    }
    return card;
}

// Lists the shares of the loaded detail, so it needs m_detail. A revoked share keeps its row as a
// record.
QWidget* ReportsWorkspacePane::buildSharesCard()
{
    const ReportTokens& t = theme().report;
    auto* card = new WorkspaceDetailCard(QStringLiteral("reports-workspace-shares"));
    card->column()->addWidget(assistantLabel(QStringLiteral("分享记录"), 13, 600, t.ink));
    if (m_detail->shares.empty())
        card->column()->addWidget(workspaceSmallText(QStringLiteral("尚未分享。分享后群成员看到的始终是这份报表的最新版本。")));
    for (const ReportShareInfo& share : m_detail->shares) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new AssistantElidedLabel(QStringLiteral("→ ") + workspaceRoomName(share), theme().font(13), t.ink));
        auto* state = new AssistantElidedLabel(workspaceShareStateText(share), theme().font(11), t.meta, 2);
        // The detail scrolls, and a scroll area sizes its content by hints, not by height for width.
        state->setReserveLines(true);
        texts->addWidget(state);
        row->addLayout(texts, 1);
        // An undelivered share can be revoked as well; only one already revoked has no button.
        if (share.state != QStringLiteral("revoked")) {
            // The same key as in runRevokeShare(), so the progress label appears on the row that
            // was clicked and on no other.
            const QString key = QStringLiteral("revoke:") + share.shareId;
            auto* button = workspaceAction(QStringLiteral("reports-workspace-revoke-") + share.shareId,
                m_busy == key ? QStringLiteral("撤销中…") : QStringLiteral("撤销"), !m_busy);
            const ReportDetail detail = *m_detail;
            connect(button, &QAbstractButton::clicked, this, [this, detail, share] { spawn(runRevokeShare(detail, share)); });
            row->addWidget(button, 0, Qt::AlignVCenter);
        }
        card->column()->addLayout(row);
    }
    return card;
}

Task<> ReportsWorkspacePane::followUp(QString reportId, std::shared_ptr<ReportWorkspaceGateway> gateway)
{
    const LifeToken life = m_life.token();
    auto detailing = runLoadDetail(reportId);
    co_await std::move(detailing);
    // Loading the detail may outlast the pane or its gateway. The life token is tested first,
    // because m_params must not be read once the pane is gone.
    if (!life || m_params.gateway != gateway)
        co_return;
    auto reloading = runReload();
    co_await std::move(reloading);
}

Task<> ReportsWorkspacePane::runShare(ReportDetail detail)
{
    // A click can arrive after the inputs or the busy state have changed, so the conditions of the
    // button are tested again here.
    if (!m_params.onShareReport || m_busy)
        co_return;
    const LifeToken life = m_life.token();
    m_busy = QStringLiteral("share");
    refresh();
    // Used on both ways out. It captures the pane pointer, which is why it tests the life token
    // before using it.
    const auto clearBusy = [this, life] {
        if (life) {
            m_busy.reset();
            refresh();
        }
    };
    bool delivered = false;
    try {
        auto sharing = m_params.onShareReport(detail);
        delivered = co_await std::move(sharing);
        // Only a delivered share reloads the detail and the list. m_busy stays set meanwhile, so
        // no other action starts on the old detail.
        if (delivered && life) {
            auto following = followUp(detail.reportId, m_params.gateway);
            co_await std::move(following);
        }
    } catch (...) {
        // Whatever is thrown goes on to the caller, but the busy mark has to go first, or the
        // actions would stay locked.
        clearBusy();
        throw;
    }
    clearBusy();
}

Task<> ReportsWorkspacePane::runRollback(ReportDetail detail, ReportHistoryItem version)
{
    if (m_busy || !m_params.gateway)
        co_return;
    const LifeToken life = m_life.token();
    // The local pointer keeps the gateway alive through the awaits, even if setParams() puts
    // another one in the inputs.
    const auto gateway = m_params.gateway;
    m_busy = QStringLiteral("rollback:") + version.versionId;
    // The notice host is looked up before the first await and held weakly, so it becomes null if
    // it is destroyed while the call runs.
    QPointer<QWidget> host = SnackBarHost::of(this);
    refresh();
    try {
        auto rolling = gateway->rollback(detail.reportId, version.versionId);
        const ReportHistoryItem current = co_await std::move(rolling);
        if (!life)
            co_return;
        // A rollback does not move back to the old version but makes a new one from it: going back
        // to version 2 may be answered with version 6, and the notice names both numbers.
        showNotice(host, QStringLiteral("已回退到 v") + QString::number(version.versionNo)
                + QStringLiteral("，生成了新的当前版本 v") + QString::number(current.versionNo));
        // The canvas holds its own view of the report, so it is refreshed separately, and only if
        // it shows this one. The refresh is spawned and not waited for.
        if (m_params.canvas && m_params.canvas->isShowingReport(detail.reportId))
            spawn(m_params.canvas->refresh());
        auto reloading = runReload();
        co_await std::move(reloading);
    } catch (const ReportGatewayException& error) {
        // The gateway's own message is preferred. If it is empty, the label of the error code
        // follows the "回退失败：" prefix.
        if (life)
            showNotice(host, error.message().isEmpty() ? QStringLiteral("回退失败：") + reportErrorUiLabel(error.code())
                                                       : error.message());
    } catch (const std::exception&) {
        if (life)
            showNotice(host, QStringLiteral("回退失败，请稍后重试"));
    }
    if (!life)
        co_return;
    m_busy.reset();
    refresh();
}

// Revokes one share, then loads the detail and the list again through followUp(), so that the
// share's row shows its new state. The room name in the notice comes from the copied share, which
// does not depend on that reload.
Task<> ReportsWorkspacePane::runRevokeShare(ReportDetail detail, ReportShareInfo share)
{
    if (m_busy || !m_params.gateway)
        co_return;
    const LifeToken life = m_life.token();
    const auto gateway = m_params.gateway;
    m_busy = QStringLiteral("revoke:") + share.shareId;
    QPointer<QWidget> host = SnackBarHost::of(this);
    refresh();
    try {
        auto revoking = gateway->revokeShare(share.shareId);
        co_await std::move(revoking);
        if (!life)
            co_return;
        showNotice(host, QStringLiteral("已撤销对「") + workspaceRoomName(share) + QStringLiteral("」的分享"));
        auto following = followUp(detail.reportId, gateway);
        co_await std::move(following);
    } catch (const ReportGatewayException& error) {
        if (life)
            showNotice(host, error.message().isEmpty() ? QStringLiteral("撤销失败：") + reportErrorUiLabel(error.code())
                                                       : error.message());
    } catch (const std::exception&) {
        if (life)
            showNotice(host, QStringLiteral("撤销失败，请稍后重试"));
    }
    if (!life)
        co_return;
    m_busy.reset();
    refresh();
}

// Asks first, then revokes the whole report with its shares. Ownership is tested here again,
// although the button is built for the owner only.
Task<> ReportsWorkspacePane::runRevokeReport(ReportDetail detail)
{
    if (m_busy || !detail.ownerIsMe || !m_params.gateway)
        co_return;
    const LifeToken life = m_life.token();
    const auto gateway = m_params.gateway;
    ConfirmDialogSpec ask { QStringLiteral("撤销这份报表？"),
        QStringLiteral("撤销后将无法打开或继续调整，所有群分享同时失效。此操作不能恢复。"), QStringLiteral("确认撤销"),
        QStringLiteral("取消") };
    auto asking = ConfirmDialog::ask(this, std::move(ask));
    const DialogAnswer answer = co_await std::move(asking);
    // After the question the pane may be gone or work with another gateway, and a report id
    // belongs to the gateway it came from. In both cases the action ends without touching the
    // pane's state.
    const auto stillOurs = [&] { return bool(life) && m_params.gateway == gateway; };
    // m_busy is not set while the question is open, so another action may have started meanwhile.
    // It is tested again, and any answer but a confirmation also ends here.
    if (!stillOurs() || answer != DialogAnswer::Confirmed || m_busy)
        co_return;
    m_busy = QStringLiteral("revoke-report");
    QPointer<QWidget> host = SnackBarHost::of(this);
    refresh();
    try {
        auto revoking = gateway->revokeReport(detail.reportId);
        co_await std::move(revoking);
        if (!stillOurs())
            co_return;
        if (m_params.canvas)
            m_params.canvas->invalidate();
        auto following = followUp(detail.reportId, gateway);
        co_await std::move(following);
    } catch (const ReportGatewayException& error) {
        // Only the label of the error code is shown here, not the message of the gateway as in the
        // other two actions.
        if (stillOurs())
            showNotice(host, reportErrorUiLabel(error.code()));
    } catch (const std::exception&) {
        if (stillOurs())
            showNotice(host, QStringLiteral("撤销失败，请重试"));
    }
    if (!stillOurs())
        co_return;
    m_busy.reset();
    refresh();
}

} // namespace pelican
