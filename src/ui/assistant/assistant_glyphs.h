#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace pelican {

/// The line glyphs of the assistant views, each drawn into a square box.
enum class AssistantGlyph {
    Chart,
    Warning,
    Lock,
    Desktop,
    Share,
    Open,
    Refresh,
    Info,
    SearchOff,
    Document,
    Sparkle,
    ArrowUp,
    ArrowDown,
    Hourglass,
    BrokenImage,
    Table,
    Download,
    Error,
    Close,
};

void paintAssistantGlyph(QPainter& p, AssistantGlyph glyph, const QRectF& box, const QColor& color);

/// A glyph as a fixed-size view.
class AssistantGlyphView : public QWidget {
public:
    AssistantGlyphView(AssistantGlyph glyph, QColor color, int side, QWidget* parent = nullptr);
    AssistantGlyph glyph() const { return m_glyph; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AssistantGlyph m_glyph;
    QColor m_color;
};

} // namespace pelican
