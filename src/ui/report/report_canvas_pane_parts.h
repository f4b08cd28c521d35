#pragma once

#include "protocol/report/report_history_item.h"
#include "ui/assistant/assistant_glyphs.h"
#include "ui/kit/navigation/clock_animation.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace pelican {

class AssistantButton;

/// Takes `widget` off screen and out of its parent now and deletes it from the event loop, so
/// that a click that rebuilt the view may still return into it.
void reportRetireWidget(QWidget* widget);

/// A 44 × 44 icon button with a 19 glyph; `selected` draws it on a tint.
AssistantButton* reportCanvasIconButton(const QString& key, AssistantGlyph glyph, const QString& toolTip, bool selected);

/// A one-pixel line in the hairline colour.
class ReportCanvasRule : public QWidget {
public:
    explicit ReportCanvasRule(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// An icon and at most two lines of text on a tinted strip.
class ReportCanvasBanner : public QWidget {
    Q_OBJECT
public:
    enum class Tone { info, warning };
    ReportCanvasBanner(Tone tone, AssistantGlyph glyph, const QString& text, QWidget* parent = nullptr);
    Tone tone() const { return m_tone; }
    const QString& text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tone m_tone;
    QString m_text;
};

/// The thin indeterminate progress line (2 high): a segment sweeps across it while it is shown,
/// on the ambient clock; with reduced motion it stands still.
class ReportCanvasProgressLine : public QWidget {
public:
    static constexpr int kSweepMs = 1400;

    explicit ReportCanvasProgressLine(QWidget* parent = nullptr);
    /// Where the moving segment lies now.
    QRectF segment() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void sweep();

    qreal m_phase = 0.5;
    ClockAnimation m_sweep;
};

/// A small spinner above "正在打开报表…", centred.
class ReportCanvasLoadingView : public QWidget {
public:
    explicit ReportCanvasLoadingView(QWidget* parent = nullptr);
};

/// Icon tile, title, text and an optional text button, centred.
class ReportCanvasStateView : public QWidget {
public:
    ReportCanvasStateView(AssistantGlyph glyph, const QString& title, const QString& text, const QString& actionLabel,
        std::function<void()> action, QWidget* parent = nullptr);
    const QString& title() const { return m_title; }
    QWidget* actionButton() const { return m_action; }

private:
    QString m_title;
    QWidget* m_action = nullptr;
};

/// The raised card of versions over the canvas body.
class ReportCanvasHistoryCard : public QWidget {
public:
    struct Row {
        ReportHistoryItem version;
        bool enabled = true;
        bool rollingBack = false;
    };
    using Rows = std::vector<Row>;
    ReportCanvasHistoryCard(bool loading, const std::optional<QString>& error, Rows rows,
        std::function<void(const ReportHistoryItem&)> onRollback, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
};

/// "v3 · 刷新数据", or the change kind's label when the summary is empty.
QString reportVersionHeadline(const ReportHistoryItem& version, bool withNumber);
/// "生成于 …" and "数据截止 …", those that apply, joined by " · ".
QString reportVersionTimes(const ReportHistoryItem& version);

} // namespace pelican
