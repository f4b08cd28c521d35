#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace pelican {

/// Draws the line icon of a Material glyph name into `box` in `color` ("refresh",
/// "arrow_back_ios_new", "wifi_off", "lock_clock", "cloud_off", "sync_problem",
/// "error_outline", "check_circle", "info", "delete", "error", "close", "calendar_month",
/// "chevron_left", "chevron_right", "person_add", "search", "check"). Other names draw a ring.
void paintSduiGlyph(QPainter& p, const QRectF& box, const QColor& color, const QString& glyph);

/// A round icon button of one glyph with a hover ground; its tooltip names its action.
class SduiGlyphButton : public QAbstractButton {
    Q_OBJECT
public:
    SduiGlyphButton(QString glyph, QColor color, qreal box, QString tooltip, QWidget* parent = nullptr);
    void setGlyphColor(QColor color);
    const QString& glyph() const { return m_glyph; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_glyph;
    QColor m_color;
    qreal m_box;
    bool m_hover = false;
};

} // namespace pelican
