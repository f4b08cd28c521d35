#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

namespace pelican {

enum class DesktopNavigationGlyph { Messages, Assistant, Organization, Workbench };

/// The paths of a rail glyph on its 24-unit grid (y down). Unselected glyphs are stroked, so
/// the list may hold several paths; a selected glyph is one path to fill.
QList<QPainterPath> desktopNavigationPaths(DesktopNavigationGlyph glyph, bool selected);
/// A 24-unit glyph painted into `box`: stroked 1.7 units with round ends, or filled when selected.
void paintDesktopNavigationGlyph(QPainter& p, const QRectF& box, DesktopNavigationGlyph glyph, bool selected,
    const QColor& color);

/// A rail icon, 24 x 24; repaints only when its glyph, colour or selection changes.
class DesktopNavigationIcon : public QWidget {
    Q_OBJECT
public:
    DesktopNavigationIcon(DesktopNavigationGlyph glyph, bool selected, QWidget* parent = nullptr);

    DesktopNavigationGlyph glyph() const { return m_glyph; }
    bool isSelected() const { return m_selected; }
    QColor color() const { return m_color; }
    void setState(DesktopNavigationGlyph glyph, bool selected, const QColor& color);
    QSize sizeHint() const override { return { 24, 24 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DesktopNavigationGlyph m_glyph;
    bool m_selected;
    QColor m_color;
};

} // namespace pelican
