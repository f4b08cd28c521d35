/*
 * Fits an image's aspect ratio into a bounded box, decodes the file on the worker pool to fit the
 * pixel box it is given and paints the result in a rounded, bordered frame. Sizing, decoding and
 * painting are static and take what they need as arguments or from the theme, so the widget and
 * the text document's inline objects share them. The widget starts its decode in the constructor
 * and repaints when the result arrives. It pairs a mouse press with its release to recognise a
 * tap, then calls the handler for that button.
 */
#include "ui/im/inline_thumb.h"

#include "core/worker_pool.h"
#include "ui/kit/style/theme.h"

#include <QContextMenuEvent>
#include <QFutureWatcher>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace pelican {

namespace {

void paintInlineThumbBrokenIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    const qreal w = box.width();
    // Stroke width follows the icon: 28 wide gives 2, and 14 or less gives the minimum of 1.
    QPen pen(color, std::max<qreal>(1.0, w / 14));
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF frame = box.adjusted(w * 0.1, w * 0.18, -w * 0.1, -w * 0.18);
    // A picture frame torn by a zigzag.
    QPainterPath left;
    left.moveTo(frame.left() + frame.width() * 0.55, frame.top());
    left.lineTo(frame.topLeft());
    left.lineTo(frame.bottomLeft());
    left.lineTo(frame.left() + frame.width() * 0.45, frame.bottom());
    p.drawPath(left);
    QPainterPath right;
    right.moveTo(frame.left() + frame.width() * 0.65, frame.top());
    right.lineTo(frame.topRight());
    right.lineTo(frame.bottomRight());
    right.lineTo(frame.left() + frame.width() * 0.55, frame.bottom());
    p.drawPath(right);
    // The zigzag starts midway in the gap the two halves leave at the top (0.55 to 0.65) and ends
    // midway in the one at the bottom (0.45 to 0.55).
    QPainterPath tear;
    tear.moveTo(frame.left() + frame.width() * 0.6, frame.top());
    tear.lineTo(frame.left() + frame.width() * 0.45, frame.center().y());
    tear.lineTo(frame.left() + frame.width() * 0.6, frame.center().y());
    tear.lineTo(frame.left() + frame.width() * 0.5, frame.bottom());
    p.drawPath(tear);
}

} // namespace

InlineThumb::InlineThumb(InlineAttachment attachment, int ordinal, qreal height, Handler onTap,
    Handler onSecondaryTap, QWidget* parent)
    : QWidget(parent)
    , m_attachment(std::move(attachment))
    , m_ordinal(ordinal)
    , m_height(height)
    , m_onTap(std::move(onTap))
    , m_onSecondaryTap(std::move(onSecondaryTap))
{
    setObjectName(QStringLiteral("inline-thumb"));
    setCursor(Qt::PointingHandCursor);
    const QSizeF box = boxSize(m_attachment.aspect, m_height);
    // The watcher is a child: a thumbnail gone before the decode ends never hears of it.
    auto* watcher = new QFutureWatcher<QImage>(this);
    // Connected before the future is set, so that even a decode that ends at once is heard.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        m_image = watcher->result();
        // Cleared together with storing the image: a null image with this flag off is what `paint`
        // and `isBroken` take as a failed decode.
        m_decoding = false;
        watcher->deleteLater();
        update();
    });
    watcher->setFuture(decodeOnWorker(
        m_attachment.file.path, QSize(int(std::ceil(box.width())), int(std::ceil(box.height())))));
    setFixedSize(sizeHint());
}

QSizeF InlineThumb::boxSize(double aspect, qreal height)
{
    // Must precede the division below, which would otherwise meet zero or NaN.
    if (!std::isfinite(aspect) || aspect <= 0)
        aspect = 1.6;
    const qreal maxWidth = theme().composer.thumbMaxWidth;
    // With a maximum width of 280 and a height of 100, an aspect of 2 gives 200 x 100; an aspect
    // of 4 would be 400 wide and becomes 280 x 70.
    if (aspect * height > maxWidth)
        return { maxWidth, maxWidth / aspect };
    return { aspect * height, height };
}

QSizeF InlineThumb::outerSize(double aspect, qreal height)
{
    const QSizeF box = boxSize(aspect, height);
    return { box.width() + 2 * theme().composer.thumbMargin, box.height() };
}

QImage InlineThumb::decode(const QString& path, QSize box)
{
    if (path.isEmpty() || box.isEmpty())
        return {};
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Only shrinks: a picture that already fits, or whose size the reader cannot tell, is read as
    // it is. 4000 x 2000 in a 200 x 200 box becomes 200 x 100, while 4000 x 1 would round to a
    // height of 0 and is lifted to 1.
    const QSize size = reader.size();
    // Decode straight at the shown size, so a huge picture never lands in memory whole.
    if (size.isValid() && (size.width() > box.width() || size.height() > box.height()))
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

QFuture<QImage> InlineThumb::decodeOnWorker(const QString& path, QSize box)
{
    // Path and box are captured by value, since the caller may be gone before the worker runs.
    return QtConcurrent::run(workerPool(), [path, box] { return decode(path, box); });
}

void InlineThumb::paint(QPainter& painter, const QRectF& outer, const QImage& image, bool decoding)
{
    const ComposerTokens& t = theme().composer;
    // Takes off the margins `outerSize` added, so an `outer` of that size leaves exactly the
    // `boxSize` box.
    const QRectF box = outer.adjusted(t.thumbMargin, 0, -t.thumbMargin, 0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    QPainterPath clip;
    clip.addRoundedRect(box, t.thumbRadius, t.thumbRadius);
    painter.setClipPath(clip);
    painter.fillRect(box, t.thumbGround);
    if (image.isNull() && !decoding) {
        const qreal side = std::min({ t.brokenIconSize, box.width(), box.height() });
        paintInlineThumbBrokenIcon(painter,
            QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), t.brokenIcon);
    } else if (!image.isNull()) {
        // The picture may be smaller or larger than the box, as the decode size is the caller's
        // choice; it is scaled to fit and centred, and the ground shows in what it leaves free.
        QSizeF shown = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatio);
        painter.drawImage(
            QRectF(box.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), image);
    }
    painter.setClipping(false);
    QPen pen(t.thumbBorder, t.thumbBorderWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on its path, so moving the path in by half the width keeps the whole
    // border inside the box: 0.5 for a width of 1.
    const qreal half = t.thumbBorderWidth / 2;
    painter.drawRoundedRect(box.adjusted(half, half, -half, -half), t.thumbRadius, t.thumbRadius);
    painter.restore();
}

QSize InlineThumb::sizeHint() const
{
    // Rounded up to whole pixels, so the fixed size never cuts off a fraction of the border or
    // margin.
    const QSizeF outer = outerSize(m_attachment.aspect, m_height);
    return { int(std::ceil(outer.width())), int(std::ceil(outer.height())) };
}

void InlineThumb::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(QPointF(0, 0), outerSize(m_attachment.aspect, m_height)), m_image,
        m_decoding);
}

void InlineThumb::mousePressEvent(QMouseEvent* event)
{
    // Each press replaces the last: after left then right go down, releasing left is no tap.
    m_pressed = event->button();
    event->accept();
}

void InlineThumb::mouseReleaseEvent(QMouseEvent* event)
{
    // Clears the stored button first, so one press yields at most one tap, even if the handler
    // re-enters.
    const Qt::MouseButton pressed = std::exchange(m_pressed, Qt::NoButton);
    event->accept();
    // A tap needs the same button released inside the widget; dragging off before letting go
    // cancels it.
    if (pressed != event->button() || !rect().contains(event->position().toPoint()))
        return;
    // Copies: the handler may delete this thumbnail.
    const Handler handler = pressed == Qt::LeftButton ? m_onTap
        : pressed == Qt::RightButton                  ? m_onSecondaryTap
                                                      : Handler();
    // The attachment is passed as a copy because the handler takes a reference, which would dangle
    // if it deleted this widget. Touch no member after this call.
    if (handler)
        handler(InlineAttachment(m_attachment), m_ordinal);
}

void InlineThumb::contextMenuEvent(QContextMenuEvent* event)
{
    // The secondary tap is the thumbnail's own; no menu of a parent opens over it.
    event->accept();
}

} // namespace pelican
