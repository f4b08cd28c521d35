#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;

namespace pelican {

/// The font of the theme at `px` logical pixels.
QFont roomCardFont(qreal px, int weight = 400, bool italic = false, bool tabular = false);

/// The height of one line of `font` at the CSS-like `lineHeight` factor (0: the font's own).
qreal roomLineHeight(const QFont& font, qreal lineHeight);

/// A paragraph broken into lines at `width`, cut to `maxLines` (0: all) with an ellipsis on the
/// last kept line. Pure: the same inputs give the same lines.
struct RoomWrappedText {
    QStringList lines;
    QFont font;
    qreal lineHeight = 0;
    /// The widest line.
    qreal width = 0;
    bool elided = false;

    qreal height() const { return lineHeight * lines.size(); }
    void paint(QPainter& p, QPointF topLeft, const QColor& color, qreal boxWidth = -1,
        Qt::Alignment align = Qt::AlignLeft) const;
};

RoomWrappedText roomWrapText(
    const QString& text, const QFont& font, qreal width, qreal lineHeight = 0, int maxLines = 0);

/// A flat button with a label, drawn by the cards of the timeline (notice actions, "打开").
class RoomCardButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QColor fill;
        QColor text;
        std::optional<QColor> border;
        qreal radius = 8;
        qreal height = 40;
        qreal padH = 8;
        qreal minWidth = 0;
        QFont font;
    };

    RoomCardButton(QString text, Look look, QWidget* parent = nullptr);
    const Look& look() const { return m_look; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Look m_look;
};

/// The time of a duration in microseconds: "0:07", "12:05", "1:02:05".
QString formatVideoDuration(qint64 micros);

} // namespace pelican
