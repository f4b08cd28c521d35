/*
 * Shows one chat picture taken from an asset, a local file or a URL, in that order of preference.
 * Showing the widget starts a load; the load stores the image and sets the phase, and the phase
 * decides what is painted and whether a retry button lies on top. The retry count ties these
 * together: it tells showEvent whether a load is due and lets a finished coroutine recognise that
 * its result is out of date. The widget's size is fixed at construction, so loading does not move
 * its surroundings. Painting is a free function that needs no widget.
 */
#include "ui/image/chat_image_bubble.h"

#include "media/files/local_picture_loader.h"

#include "core/spawn.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "media/files/local_picture_loader.h"
#include "ui/im/sticker_panel_actions.h"
#include "ui/image/image_preview_dialog.h"
#include "ui/image/network_image_preview.h"
#include "ui/kit/style/theme.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

constexpr qreal kBubbleRadius = 12;

// Lies over the failed face and supplies the click, the cursor and the accessible name. It paints
// nothing because the bubble below draws the visible text.
class RetryFace : public QAbstractButton {
public:
    explicit RetryFace(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("点按重试"));
    }

protected:
    void paintEvent(QPaintEvent*) override { }
};

// The crack is a zigzag in fractions of the frame. A 20 by 20 box gives a 16 by 14 frame, and the
// line starts 2.4 from its left edge and 2.8 above its bottom.
void paintBrokenImage(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    QPen pen(color, 1.6);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF frame = box.adjusted(2, 3, -2, -3);
    p.drawRoundedRect(frame, 2, 2);
    QPainterPath crack;
    crack.moveTo(frame.left() + frame.width() * 0.15, frame.bottom() - frame.height() * 0.2);
    crack.lineTo(frame.left() + frame.width() * 0.4, frame.top() + frame.height() * 0.45);
    crack.lineTo(frame.left() + frame.width() * 0.6, frame.bottom() - frame.height() * 0.35);
    crack.lineTo(frame.right() - frame.width() * 0.15, frame.top() + frame.height() * 0.3);
    p.drawPath(crack);
    p.restore();
}

} // namespace

// The smaller ratio wins, so both sides fit. 600x400 in 240x300 has ratios 0.4 and 0.75 and
// becomes 240x160. 100x50 grows to 240x120, or stays 100x50 with scaleDown.
std::optional<QSizeF> chatImageBubbleSize(
    std::optional<int> pixelWidth, std::optional<int> pixelHeight, QSizeF maxSize, bool scaleDown)
{
    if (!pixelWidth || !pixelHeight || *pixelWidth < 1 || *pixelHeight < 1)
        return std::nullopt;
    const qreal w = *pixelWidth;
    const qreal h = *pixelHeight;
    qreal scale = std::min(maxSize.width() / w, maxSize.height() / h);
    if (scaleDown)
        scale = std::min<qreal>(scale, 1);
    return QSizeF(w * scale, h * scale);
}

ChatImageBubble::ChatImageBubble(ChatImageBubbleInputs options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    if (!m_options.gestureKey.isEmpty())
        setObjectName(m_options.gestureKey);
    const QSize size = sizeHint();
    setFixedSize(size);
    // The same condition under which mouseReleaseEvent acts on a tap: a bubble without a URL does
    // not react, even when it shows an asset or a file.
    if (m_options.interactive && !m_options.url.isEmpty())
        setCursor(Qt::PointingHandCursor);
}

ChatImageBubble::~ChatImageBubble() = default;

bool ChatImageBubble::isRemote() const
{
    return m_options.assetPath.isEmpty() && m_options.filePath.isEmpty();
}

// The sources are checked in the same order as in load(), so the key names the picture that is
// really loaded.
QString ChatImageBubble::pictureKey() const
{
    const QString suffix = QStringLiteral("#") + QString::number(m_retries);
    if (!m_options.assetPath.isEmpty())
        return QStringLiteral("asset:") + m_options.assetPath + suffix;
    if (!m_options.filePath.isEmpty())
        return QStringLiteral("file:") + m_options.filePath + suffix;
    return m_options.url + suffix;
}

QSizeF ChatImageBubble::displaySize() const
{
    return chatImageBubbleSize(m_options.pixelWidth, m_options.pixelHeight, m_options.maxSize, m_options.scaleDown)
        .value_or(m_options.maxSize);
}

// Uses the widest allowed width, not the displayed one: 240 at a pixel ratio of 1.5 gives 360. The
// preview receives the same value as its thumbnail width.
int ChatImageBubble::decodeWidth() const
{
    return int(std::lround(m_options.maxSize.width() * devicePixelRatioF()));
}

QSize ChatImageBubble::sizeHint() const
{
    const QSizeF s = displaySize();
    // Rounded up so the picture is not cut: 500x333 in 240x300 is 159.84 high and takes 160.
    return QSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

void ChatImageBubble::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The loaded attempt starts at -1 and the retry count at 0, so the first show loads. Later
    // shows do nothing until a retry raises the count.
    if (m_loadedAttempt != m_retries)
        load();
}

void ChatImageBubble::load()
{
    // Recorded before the work starts, so hiding and showing the bubble during a load does not
    // start a second one.
    m_loadedAttempt = m_retries;
    if (!m_options.assetPath.isEmpty()) {
        const QPixmap pixmap = stickerAssetPixmap(m_options.assetPath);
        // An asset keeps its previous picture when the new one does not come.
        if (!pixmap.isNull())
            m_image = pixmap.toImage();
        setPhase(m_image.isNull() ? Phase::Failed : Phase::Ready);
        return;
    }
    if (!m_options.filePath.isEmpty()) {
        // A photo of this device is decoded on a worker at the drawn size, once per size.
        const QImage kept = LocalPictureLoader::shared().cached(m_options.filePath, localDecodeBox());
        if (!kept.isNull()) {
            m_image = kept;
            setPhase(Phase::Ready);
            return;
        }
        // A picture already on screen stays there while the file is decoded again.
        if (m_image.isNull())
            setPhase(Phase::Loading);
        spawn(loadLocal(m_retries));
        return;
    }
    // Unlike an asset or a file, a remote picture is dropped at once, so a failed reload shows the
    // failed face.
    m_image = QImage();
    setPhase(Phase::Loading);
    spawn(loadRemote(m_retries));
}

// A displayed size of 240x160 at a pixel ratio of 1.5 gives 360x240. Each side is at least 1, even
// when the displayed size is zero.
QSize ChatImageBubble::localDecodeBox() const
{
    const QSizeF shown = displaySize() * devicePixelRatioF();
    return QSize(std::max(1, int(std::ceil(shown.width()))), std::max(1, int(std::ceil(shown.height()))));
}

Task<> ChatImageBubble::loadLocal(int attempt)
{
    // Taken before the wait, because the bubble may be destroyed during it. Afterwards the token
    // is tested first; reading m_retries is allowed only while the bubble is alive.
    const auto life = m_life.token();
    QImage image = co_await LocalPictureLoader::shared().load(m_options.filePath, localDecodeBox());
    if (!life.isAlive() || attempt != m_retries)
        co_return;
    // A file that no longer decodes keeps the picture shown before.
    if (!image.isNull())
        m_image = std::move(image);
    setPhase(m_image.isNull() ? Phase::Failed : Phase::Ready);
}

Task<> ChatImageBubble::loadRemote(int attempt)
{
    const auto life = m_life.token();
    auto* cache = NetworkImageCacheScope::maybeOf(this);
    // With no cache in scope or no URL there is nothing to wait for, and the bubble fails
    // directly.
    if (!cache || m_options.url.isEmpty()) {
        setPhase(Phase::Failed);
        co_return;
    }
    // Held in a local until the checks below pass, so a late result touches neither a destroyed
    // bubble nor a newer attempt.
    QImage image;
    try {
        image = co_await cache->load(QUrl(m_options.url), decodeWidth());
    } catch (const std::exception&) {
        image = QImage();
    }
    if (!life.isAlive() || attempt != m_retries)
        co_return;
    m_image = image;
    setPhase(image.isNull() ? Phase::Failed : Phase::Ready);
}

void ChatImageBubble::retry()
{
    if (isRemote() && !m_options.url.isEmpty()) {
        if (auto* cache = NetworkImageCacheScope::maybeOf(this))
            cache->evict(QUrl(m_options.url));
    }
    // Makes any load still running out of date. A hidden bubble does not load now; showEvent sees
    // the changed count and does it later.
    ++m_retries;
    if (isVisible())
        load();
}

// Keeps the retry button present exactly while the phase is Failed. A repeated failure reuses the
// existing button.
void ChatImageBubble::setPhase(Phase phase)
{
    const bool failed = phase == Phase::Failed;
    if (failed && !m_retry) {
        m_retry = new RetryFace(this);
        if (!m_options.retryKey.isEmpty())
            m_retry->setObjectName(m_options.retryKey);
        m_retry->setGeometry(rect());
        connect(m_retry, &QAbstractButton::clicked, this, [this] { retry(); });
        m_retry->show();
    } else if (!failed && m_retry) {
        // This can run inside the button's own clicked signal, through retry() and load(), so the
        // button must outlive the call. Clearing the pointer lets a later failure create a new
        // one.
        m_retry->deleteLater();
        m_retry->hide();
        m_retry = nullptr;
    }
    const bool changed = phase != m_phase;
    m_phase = phase;
    // Repaints even when the phase is unchanged, since the image may be new. The signal comes
    // last, so listeners already read the new phase.
    update();
    if (changed)
        Q_EMIT phaseChanged(phase);
}

void ChatImageBubble::resizeEvent(QResizeEvent*)
{
    if (m_retry)
        m_retry->setGeometry(rect());
}

void ChatImageBubble::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintChatImageBubble(p, QRectF(QPointF(0, 0), QSizeF(size())), m_phase, m_image, m_options);
}

void paintChatImageBubble(QPainter& p, const QRectF& box, ChatImageBubble::Phase phase, const QImage& image,
    const ChatImageBubbleInputs& options)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, kBubbleRadius, kBubbleRadius);
    p.setClipPath(clip);
    // The fit uses the decoded image's own size. In a 240x300 box, a 100x50 image is drawn 240x120
    // from y = 90; with scaleDown it stays 100x50, centred at (70, 125).
    if (phase == ChatImageBubble::Phase::Ready && !image.isNull()) {
        // Without a stated pixel size the picture is fitted into the box as it came.
        const QSizeF drawn = chatImageBubbleSize(image.width(), image.height(), box.size(), options.scaleDown)
                                 .value_or(box.size());
        p.drawImage(QRectF(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), image);
    } else if (phase == ChatImageBubble::Phase::Failed) {
        p.fillRect(box, QColor::fromRgba(0xFFEDEAE5));
        const QColor grey = QColor::fromRgba(0xFF9A9A9A);
        const QFont f1 = theme().font(12);
        QFont f2 = theme().font(11.5, 600);
        const qreal h1 = QFontMetricsF(f1).height();
        const qreal h2 = QFontMetricsF(f2).height();
        // Icon, gap, first line, gap, second line, centred as one block. With line heights 15 and
        // 14 the total is 57, so in a box 300 high it starts at y = 121.5. The later step of 26 is
        // the icon plus its gap.
        const qreal total = 20 + 6 + h1 + 2 + h2;
        qreal y = box.center().y() - total / 2;
        paintBrokenImage(p, QRectF(box.center().x() - 10, y, 20, 20), grey);
        y += 26;
        p.setFont(f1);
        p.setPen(grey);
        p.drawText(QRectF(box.x(), y, box.width(), h1), Qt::AlignCenter, QStringLiteral("图片无法显示"));
        y += h1 + 2;
        p.setFont(f2);
        p.setPen(QColor::fromRgba(0xFFC25E3F));
        p.drawText(QRectF(box.x(), y, box.width(), h2), Qt::AlignCenter, QStringLiteral("点按重试"));
    }
    // While loading the box stays empty at its final size.
    if (options.bordered) {
        // The clip would cut into the border's smooth outer edge. The half-pixel inset puts the
        // one-pixel line fully inside the box.
        p.setClipping(false);
        p.setPen(QPen(QColor::fromRgba(0x14000000), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kBubbleRadius, kBubbleRadius);
    }
    if (options.busy) {
        // Set again because drawing the border may have switched clipping off.
        p.setClipPath(clip);
        p.fillRect(box, QColor::fromRgba(0x59000000));
        QPen ring(Qt::white, 2);
        ring.setCapStyle(Qt::RoundCap);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        // Starts at twelve o'clock and runs clockwise, as the span is negative, through 270° to
        // nine o'clock, leaving the upper left quarter open.
        p.drawArc(QRectF(box.center() - QPointF(12, 12), QSizeF(24, 24)), 90 * 16, -270 * 16);
    }
    p.restore();
}

void ChatImageBubble::mousePressEvent(QMouseEvent* event)
{
    // Pressing another button while the left one is held clears the flag and so cancels the tap.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ChatImageBubble::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (!tap || !m_options.interactive || m_options.url.isEmpty())
        return;
    if (m_options.onTap) {
        m_options.onTap();
        return;
    }
    ImagePreviewUrlInputs preview;
    preview.onSave = m_options.onSave;
    preview.thumbnailCacheWidth = decodeWidth();
    spawn(showImagePreviewUrl(this, m_options.url, preview));
}

void ChatImageBubble::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_options.interactive || !m_options.onCopy) {
        // Ignoring the event passes it on to the parent widget, which may have a menu of its own.
        event->ignore();
        return;
    }
    event->accept();
    spawn(showImageCopyMenu(this, event->globalPos(), m_options.onCopy));
}

} // namespace pelican
