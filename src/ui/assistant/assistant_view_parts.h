#pragma once

#include <QLabel>
#include <QLayout>
#include <QList>

class QPainter;

namespace pelican {

/// Lays its items out left to right and wraps them, `spacing` apart both ways.
class AssistantFlowLayout : public QLayout {
public:
    explicit AssistantFlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~AssistantFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> m_items;
    int m_gap;
};

/// A label of at most `maxLines` lines, the last cut with an ellipsis; with `reserveLines`
/// it always takes that many lines of height.
class AssistantElidedLabel : public QWidget {
    Q_OBJECT
public:
    AssistantElidedLabel(QString text, QFont font, QColor color, int maxLines = 1, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    void setReserveLines(bool reserve) { m_reserve = reserve; updateGeometry(); }
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; update(); }
    /// The lines as painted at the current width.
    QStringList visibleLines() const { return linesFor(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList linesFor(int width) const;

    QString m_text;
    QFont m_font;
    QColor m_color;
    int m_maxLines;
    bool m_reserve = false;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

/// A text label in the app's font at `px` and `weight`, in `color`.
QLabel* assistantLabel(const QString& text, qreal px, int weight, const QColor& color, QWidget* parent = nullptr);

/// A rounded card with the thin assistant border, filled with `fill`.
void paintAssistantCardFrame(QPainter& p, const QRectF& box, qreal radius, const QColor& fill);

/// Content that changes by itself: labelled for screen readers and announced when it changes.
void markAssistantLiveRegion(QWidget* widget, const QString& label);
/// True for a widget marked by `markAssistantLiveRegion`.
bool isAssistantLiveRegion(const QWidget* widget);

} // namespace pelican
