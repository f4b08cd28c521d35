#pragma once

#include "core/clock.h"
#include "state/shell/transient_notice.h"
#include "ui/kit/paint/paint_context.h"

#include <QPointer>
#include <QWidget>

namespace pelican {

/// Shows the text of a `TransientNotice` as a dark pill centred at the top of its host; takes
/// no pointer input, is a live region for assistive technology, and cross-fades (at once when
/// motion is reduced).
class NoticePill : public QWidget {
    Q_OBJECT
public:
    explicit NoticePill(TransientNotice* notice, QWidget* parent = nullptr);
    ~NoticePill() override;

    void setNotice(TransientNotice* notice);

    /// Where the pill goes in a host rect for `text` (pure layout).
    static QRect placement(const QRect& host, const QString& text, const PaintContext& ctx);
    void paint(QPainter& p, const PaintContext& ctx) const;

    QString shownText() const { return m_text; }
    qreal opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    void step();

    QPointer<TransientNotice> m_notice;
    QString m_text;
    qreal m_opacity = 0;
    qreal m_target = 0;
    Timer m_fade;
};

/// A top-of-window toast: one `TransientNotice` of the window rendered by a `NoticePill`.
class ToastHost : public QObject {
    Q_OBJECT
public:
    /// The toast host of `context`'s window (created on first use).
    static ToastHost* of(QWidget* context);
    /// Shows `text` on `context`'s window for `durationMs`.
    static void show(QWidget* context, const QString& text, int durationMs = TransientNotice::kDefaultDurationMs);

    TransientNotice* notice() const { return m_notice; }
    NoticePill* pill() const { return m_pill; }
    void show(const QString& text, int durationMs);

private:
    explicit ToastHost(QWidget* window);

    TransientNotice* m_notice = nullptr;
    QPointer<NoticePill> m_pill;
    QWidget* m_window;
    int m_durationMs = TransientNotice::kDefaultDurationMs;
};

} // namespace pelican
