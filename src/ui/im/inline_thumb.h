#pragma once

#include "media/files/inline_attachment.h"

#include <QFuture>
#include <QImage>
#include <QWidget>

#include <functional>

class QPainter;

namespace pelican {

/// The thumbnail of one inline image of the composer: a box of the image's aspect ratio fitted into
/// 280 x the given height, 3 px of margin left and right, a 1 px border with corner radius 3, the
/// file scaled to fit (a broken-image icon when it cannot be decoded). Tap and secondary tap report
/// the attachment and its ordinal. The composer's text field draws the same picture through
/// `paint`. The file is decoded on a worker; until then the box shows its ground. UI thread only.
class InlineThumb : public QWidget {
    Q_OBJECT
public:
    using Handler = std::function<void(const InlineAttachment&, int)>;

    InlineThumb(InlineAttachment attachment, int ordinal, qreal height, Handler onTap,
        Handler onSecondaryTap, QWidget* parent = nullptr);

    const InlineAttachment& attachment() const { return m_attachment; }
    int ordinal() const { return m_ordinal; }
    /// True while the worker still decodes the file.
    bool isDecoding() const { return m_decoding; }
    /// True when the file could not be decoded.
    bool isBroken() const { return !m_decoding && m_image.isNull(); }

    /// The bordered box: aspect x 1 scaled to fit into 280 x `height`. A ratio that is not a
    /// positive finite number counts as 1.6.
    static QSizeF boxSize(double aspect, qreal height);
    /// The box with its margins: what the thumbnail takes in a line of text.
    static QSizeF outerSize(double aspect, qreal height);
    /// Decodes `path` at no more than `box` device pixels; a null image when it cannot.
    static QImage decode(const QString& path, QSize box);
    /// `decode` on the worker pool: a large picture would stall painting for a noticeable time.
    static QFuture<QImage> decodeOnWorker(const QString& path, QSize box);
    /// Draws the thumbnail into `outer` (margins included); a null `image` draws the broken-image
    /// icon, or only the ground while `decoding`.
    static void paint(
        QPainter& painter, const QRectF& outer, const QImage& image, bool decoding = false);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    InlineAttachment m_attachment;
    int m_ordinal;
    qreal m_height;
    Handler m_onTap;
    Handler m_onSecondaryTap;
    QImage m_image;
    bool m_decoding = true;
    Qt::MouseButton m_pressed = Qt::NoButton;
};

} // namespace pelican
