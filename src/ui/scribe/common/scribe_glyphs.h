#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace pelican {

/// The SVG document (24 by 24 units) of a meeting-page icon by name, drawn in `color` (its
/// alpha is not used). An unknown name gives an empty canvas.
QByteArray detailGlyphSvg(const QString& name, const QColor& color);
/// The same for the booking screens; an unknown name gives the right-pointing chevron.
QByteArray scribeFormIconSvg(const QString& name, const QColor& color);
/// Draws an icon document into `box` (cached per document).
void paintScribeSvg(QPainter& p, const QRectF& box, const QByteArray& svg);

/// A named meeting-page icon of `size` by `size` logical pixels.
class DetailGlyph : public QWidget {
    Q_OBJECT
public:
    DetailGlyph(QString name, qreal size, QColor color, QWidget* parent = nullptr);

    const QString& name() const { return m_name; }
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qreal m_size;
    QColor m_color;
};

/// A named booking-screen icon of `size` by `size` logical pixels.
class ScribeFormIcon : public QWidget {
    Q_OBJECT
public:
    ScribeFormIcon(QString name, qreal size, QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qreal m_size;
    QColor m_color;
};

} // namespace pelican
