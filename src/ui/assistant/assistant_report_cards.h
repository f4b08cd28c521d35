#pragma once

#include "protocol/report/report_ref_v1.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace pelican {

class AssistantButton;

/// The reference's status is `ready` or `empty`.
bool reportRefOpenable(const ReportRefV1& ref);

/// The colours of a report card's badge.
enum class AssistantReportTone { accent, dim, failed };
enum class AssistantReportBadge { chart, warning, lock, desktop };

/// What a report card shows, from the reference alone.
struct AssistantReportCardFacts {
    QString title;
    AssistantReportBadge badge = AssistantReportBadge::chart;
    AssistantReportTone tone = AssistantReportTone::accent;
    QString statusText;
    /// "本轮 v3" (full card) or "v3" (degraded); none for version 0.
    std::optional<QString> pill;
    bool pillHighlighted = false;
    /// "数据截止 2024-05-06 07:08"; none without a data time.
    std::optional<QString> dataAsOf;
    bool actions = false;
    QString accessibleName;
    bool operator==(const AssistantReportCardFacts&) const = default;
};

AssistantReportCardFacts assistantReportCardFacts(const ReportRefV1& ref);
AssistantReportCardFacts assistantReportDegradedCardFacts(const ReportRefV1& ref);
/// "分享到群" with a share action, else the reason, else "分享暂不可用".
QString assistantReportShareTooltip(bool canShare, const std::optional<QString>& reason);

/// The small fully rounded version label, shared with the reports workspace and canvas.
class ReportPill : public QWidget {
    Q_OBJECT
public:
    ReportPill(QString label, bool highlighted, QWidget* parent = nullptr);

    const QString& label() const { return m_label; }
    bool highlighted() const { return m_highlighted; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    bool m_highlighted;
};

/// The report an answer built or updated: title, this turn's version, the status, the data time
/// and, for an openable report, "打开报表" (or "已打开") and "分享".
class AssistantReportCard : public QWidget {
    Q_OBJECT
public:
    AssistantReportCard(ReportRefV1 reportRef, bool isOpen, std::function<void()> onOpen,
        std::function<void()> onShare = {}, std::optional<QString> shareUnavailableReason = std::nullopt,
        QWidget* parent = nullptr);

    const AssistantReportCardFacts& facts() const { return m_facts; }
    /// Null without actions.
    AssistantButton* openAction() const { return m_open; }
    AssistantButton* shareAction() const { return m_share; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AssistantReportCardFacts m_facts;
    AssistantButton* m_open = nullptr;
    AssistantButton* m_share = nullptr;
};

/// The reference where reports cannot be opened: title, version and "仅桌面可查看".
class AssistantReportDegradedCard : public QWidget {
    Q_OBJECT
public:
    explicit AssistantReportDegradedCard(ReportRefV1 reportRef, QWidget* parent = nullptr);
    const AssistantReportCardFacts& facts() const { return m_facts; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AssistantReportCardFacts m_facts;
};

} // namespace pelican
