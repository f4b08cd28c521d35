/*
 * Sizes and paints the two kinds of inline object in the composer's document, choosing by the
 * format's object type. Painting a thumbnail asks `thumbImage` for its picture; the first ask for
 * a path starts a worker decode, whose end stores the result and emits `thumbDecoded`, so that a
 * later paint finds it. The sticker picture is read once, at its first paint, on the painting
 * thread. `retain` prunes both the finished images and the set of running decodes, and that set
 * decides whether a late result is still wanted.
 */
#include "ui/im/inline_image_text_objects.h"

#include "state/sticker/builtin_sticker.h"
#include "state/composer/composer_text_span.h"
#include "state/composer/inline_image_controller.h"
#include "ui/im/inline_thumb.h"
#include "ui/kit/style/theme.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QTextFormat>

#include <algorithm>
#include <cmath>

namespace pelican {

InlineImageTextObjects::InlineImageTextObjects(QObject* parent)
    : QObject(parent)
{
}

QSizeF InlineImageTextObjects::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    if (format.objectType() == kStickerObject)
        return { ComposerStickerPicture::size, ComposerStickerPicture::size };
    if (format.objectType() == kThumbObject)
        return InlineThumb::outerSize(
            format.doubleProperty(kAspectProperty), InlineImageController::kThumbHeight);
    return {};
}

void InlineImageTextObjects::drawObject(
    QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format)
{
    if (format.objectType() == kThumbObject) {
        const double aspect = format.doubleProperty(kAspectProperty);
        const auto image = thumbImage(format.stringProperty(kPathProperty), aspect);
        // No value means the decode still runs and paints the bare ground; a null image means it
        // failed and paints the broken-image icon.
        InlineThumb::paint(*painter, rect, image.value_or(QImage()), !image);
        return;
    }
    if (format.objectType() != kStickerObject)
        return;
    const QImage& image = stickerImage();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (!image.isNull()) {
        painter->drawImage(rect, image);
    } else {
        const ComposerTokens& t = theme().composer;
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(t.stickerFallback);
        painter->drawRoundedRect(rect, rect.width() / 4, rect.width() / 4);
        painter->setPen(t.stickerFallbackInk);
        QFont font = painter->font();
        // Qt accepts only pixel sizes above zero, so a tiny rect still gets 1.
        font.setPixelSize(std::max(1, int(rect.height() * 0.5)));
        painter->setFont(font);
        painter->drawText(rect, Qt::AlignCenter, QStringLiteral("狗"));
    }
    painter->restore();
}

void InlineImageTextObjects::retain(const QSet<QString>& paths)
{
    for (auto it = m_thumbs.begin(); it != m_thumbs.end();) {
        if (paths.contains(it.key()))
            ++it;
        else
            it = m_thumbs.erase(it);
    }
    // The worker of a dropped path runs on, but its result finds the path gone from this set and
    // is discarded.
    for (auto it = m_decoding.begin(); it != m_decoding.end();) {
        if (paths.contains(*it))
            ++it;
        else
            it = m_decoding.erase(it);
    }
}

std::optional<QImage> InlineImageTextObjects::thumbImage(const QString& path, double aspect)
{
    // A stored null image counts as found too, so an undecodable file is not tried again until
    // `retain` drops its entry.
    const auto found = m_thumbs.constFind(path);
    if (found != m_thumbs.constEnd())
        return *found;
    if (m_decoding.contains(path))
        return std::nullopt;
    m_decoding.insert(path);
    // The cache is keyed by path alone, so the aspect of the ask that starts the decode fixes the
    // pixel size for later ones.
    const QSizeF box = InlineThumb::boxSize(aspect, InlineImageController::kThumbHeight);
    // Room for a high-density screen; the reader never decodes more than this.
    const QSize pixels(int(std::ceil(box.width() * 2)), int(std::ceil(box.height() * 2)));
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        if (!m_decoding.remove(path))
            return;
        m_thumbs.insert(path, watcher->result());
        Q_EMIT thumbDecoded();
    });
    watcher->setFuture(InlineThumb::decodeOnWorker(path, pixels));
    return std::nullopt;
}

const QImage& InlineImageTextObjects::stickerImage()
{
    if (!m_stickerLoaded) {
        // Set before the read, so a picture that fails to load is not read again at each paint;
        // `drawObject` draws its fallback instead.
        m_stickerLoaded = true;
        // Compiled in with the sticker pack, like every built-in sticker picture.
        QImageReader reader(
            builtinStickerResourcePath(QString::fromUtf16(ComposerStickerPicture::asset)));
        const QSize size = reader.size();
        // Keeps the ratio: a 200 x 100 source gets a height of half `decodeWidth`. The product is
        // 64-bit so it cannot overflow, and the clamp keeps a very flat picture at least 1 high.
        if (size.isValid() && size.width() > 0)
            reader.setScaledSize(QSize(ComposerStickerPicture::decodeWidth,
                int(std::clamp<qint64>(
                    qint64(size.height()) * ComposerStickerPicture::decodeWidth / size.width(), 1,
                    4096))));
        m_sticker = reader.read();
    }
    return m_sticker;
}

} // namespace pelican
