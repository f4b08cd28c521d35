/*
 * Shows images loaded from URLs in the preview dialog, singly or as a gallery. On its first show
 * an image view loads through the cache found in its scope: a thumbnail if a width was given, and
 * the full image, which fades in over it. The outcome is applied in a post-frame callback and
 * announced by a signal, which text extraction waits for when the full image isn't there yet. The
 * gallery remembers the id of the current item and rebuilds from a fresh list when the items
 * change or a neighbour is chosen.
 */
#include "ui/image/network_image_preview.h"

#include "core/completer.h"
#include "core/spawn.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/style/theme.h"

#include <QPainter>
#include <QUrl>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace pelican {

NetworkPreviewImage::NetworkPreviewImage(QString url, std::optional<int> cacheWidth, QWidget* parent)
    : PreviewImageView(parent)
    , m_url(std::move(url))
    , m_cacheWidth(cacheWidth)
    , m_fade(new QVariantAnimation(this))
    , m_retry(new StyledButton(desktopNeutralDialogFilledButtonStyle(), u"重新加载"_s, this))
{
    setObjectName(u"image-preview-network-image"_s);
    m_fade->setDuration(kFadeMs);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fullOpacity = value.toReal();
        update();
    });
    m_retry->setObjectName(u"image-preview-retry"_s);
    m_retry->setAccessibleName(u"重新加载"_s);
    m_retry->hide();
    connect(m_retry, &QAbstractButton::clicked, this, &NetworkPreviewImage::retry);
}

NetworkPreviewImage::~NetworkPreviewImage() = default;

// A different source makes the loads under way stale. Before the first show it is only remembered,
// as showEvent does the starting; otherwise start drops the old full image and loads the new one.
void NetworkPreviewImage::setSource(QString url, std::optional<int> cacheWidth)
{
    if (url == m_url && cacheWidth == m_cacheWidth)
        return;
    m_url = std::move(url);
    m_cacheWidth = cacheWidth;
    m_thumbnail = QImage();
    m_phase = NetworkPreviewPhase::Loading;
    m_pendingPhase.reset();
    ++m_attempt;
    m_life.bump();
    placeParts();
    if (m_started)
        start();
}

// Keeps the thumbnail and loads only the full image again. The cached entry is evicted before
// loadFull asks the same cache for the URL, and the raised m_attempt makes an earlier loadFull
// drop its answer.
void NetworkPreviewImage::retry()
{
    if (auto* cache = NetworkImageCacheScope::maybeOf(this))
        cache->evict(QUrl(m_url));
    m_phase = NetworkPreviewPhase::Loading;
    m_pendingPhase.reset();
    ++m_attempt;
    m_full = QImage();
    m_fade->stop();
    m_fullOpacity = 0;
    m_retry->hide();
    placeParts();
    Q_EMIT phaseChanged(m_phase);
    update();
    spawn(loadFull(m_attempt));
}

void NetworkPreviewImage::showEvent(QShowEvent*)
{
    // Loads once the view hangs in its window, where the scopes are.
    if (!m_started) {
        m_started = true;
        start();
    }
}

void NetworkPreviewImage::start()
{
    m_full = QImage();
    m_fullOpacity = 0;
    m_retry->hide();
    placeParts();
    if (m_cacheWidth)
        spawn(loadThumbnail(m_attempt));
    spawn(loadFull(m_attempt));
    update();
}

Task<> NetworkPreviewImage::loadThumbnail(int attempt)
{
    auto life = m_life.token();
    auto* cache = NetworkImageCacheScope::maybeOf(this);
    if (!cache)
        co_return;
    QImage image;
    try {
        image = co_await cache->load(QUrl(m_url), std::max(1, *m_cacheWidth));
    } catch (...) {
        // A failed thumbnail leaves the plain box.
    }
    if (!life.isCurrent() || attempt > m_attempt)
        co_return;
    if (!image.isNull()) {
        m_thumbnail = image;
        placeParts();
        update();
    }
}

Task<> NetworkPreviewImage::loadFull(int attempt)
{
    auto life = m_life.token();
    auto* cache = NetworkImageCacheScope::maybeOf(this);
    // Without a cache in scope this stays null and ends as Failed, just like a load that throws.
    QImage image;
    if (cache) {
        try {
            image = co_await cache->load(QUrl(m_url));
        } catch (...) {
            image = QImage();
        }
    }
    // A retry raises only m_attempt, while a new source also bumps m_life. Both are checked after
    // the wait, so a late answer cannot replace a newer image.
    if (!life.isCurrent() || attempt != m_attempt)
        co_return;
    if (image.isNull()) {
        schedulePhase(NetworkPreviewPhase::Failed);
        co_return;
    }
    // Text extraction can use the image from here on, before the phase says Ready. On screen it
    // waits for the fade that schedulePhase starts, as start and retry set its opacity to 0.
    m_full = image;
    placeParts();
    schedulePhase(NetworkPreviewPhase::Ready);
    update();
}

// Applies the phase in a post-frame callback, not at once. A repeat of the current or pending
// phase is ignored. The callback acts only while m_pendingPhase holds the phase it was queued for;
// setSource and retry clear that field.
void NetworkPreviewImage::schedulePhase(NetworkPreviewPhase phase)
{
    if (phase == m_phase || phase == m_pendingPhase)
        return;
    m_pendingPhase = phase;
    update();
    addPostFrameCallback(this, [this, phase] {
        if (m_pendingPhase != phase)
            return;
        m_pendingPhase.reset();
        m_phase = phase;
        if (phase == NetworkPreviewPhase::Ready) {
            m_fade->stop();
            m_fade->setStartValue(m_fullOpacity);
            m_fade->setEndValue(1.0);
            m_fade->start();
        }
        m_retry->setVisible(phase == NetworkPreviewPhase::Failed);
        // Places the button and the accessible parts for the new phase. The handler ignores its
        // event, so null will do.
        resizeEvent(nullptr);
        update();
        Q_EMIT phaseChanged(phase);
    });
}

void NetworkPreviewImage::resizeEvent(QResizeEvent*)
{
    const QSize hint = m_retry->sizeHint();
    // Starting 8 px below the centre puts the button on the failure card, which paintEvent draws
    // from 48 px above the centre to 56 px below it.
    m_retry->setGeometry(QRect(QPoint((width() - hint.width()) / 2, height() / 2 + 8), hint));
    placeParts();
}

void NetworkPreviewImage::placeParts()
{
    const QPointF c = QRectF(rect()).center();
    const auto fitted = [this](const QImage& image) {
        // The largest box of the image's shape within the widget: 400 × 200 in 300 × 300 gives 300
        // × 150 with its top at 75. A null image gives an empty rect.
        const QSizeF box = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        return image.isNull() ? QRect() : QRectF(QRectF(rect()).center() - QPointF(box.width() / 2, box.height() / 2), box).toAlignedRect();
    };
    placeAccessiblePart(this, u"image-preview-thumbnail"_s, fitted(m_thumbnail));
    placeAccessiblePart(this, u"image-preview-full-image"_s, fitted(m_full), u"图片"_s);
    placeAccessiblePart(this, u"image-preview-loading"_s,
        m_phase == NetworkPreviewPhase::Loading ? QRectF(c - QPointF(22, 22), QSizeF(44, 44)).toAlignedRect() : QRect(), u"正在加载"_s);
}

void NetworkPreviewImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_thumbnail.isNull()) {
        paintFitted(p, m_thumbnail);
    } else {
        // The plain light box stands in for a missing thumbnail.
        const QSizeF box = QSizeF(4, 3).scaled(QSizeF(size()) * 0.6, Qt::KeepAspectRatio);
        // The box is 4:3 within 60 % of each side: a 1000 × 600 widget leaves 600 × 360, which
        // holds 480 × 360.
        p.fillRect(QRectF(QRectF(rect()).center() - QPointF(box.width() / 2, box.height() / 2), box),
            QColor::fromRgba(0xFFEDEAE5));
    }
    if (!m_full.isNull())
        paintFitted(p, m_full, m_fullOpacity);
    const QPointF c = QRectF(rect()).center();
    if (m_phase == NetworkPreviewPhase::Loading) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 120));
        p.drawEllipse(c, 22, 22);
        p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree and negative spans run clockwise: from the top,
        // three quarters round to the left.
        p.drawArc(QRectF(c - QPointF(11, 11), QSizeF(22, 22)), 90 * 16, -270 * 16);
    } else if (m_phase == NetworkPreviewPhase::Failed) {
        const QRectF card(c.x() - 110, c.y() - 48, 220, 104);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xF0FFFFFF));
        p.drawRoundedRect(card, 14, 14);
        p.setPen(QColor::fromRgba(0xFF666666));
        p.setFont(theme().font(14));
        p.drawText(QRectF(card.left(), card.top() + 12, card.width(), 28), Qt::AlignCenter, u"图片无法显示"_s);
    }
}

namespace {

/// The full image once it has loaded; null when loading failed or the view went.
Task<QImage> loadedFullImage(QPointer<NetworkPreviewImage> image)
{
    if (!image)
        co_return QImage();
    // Only the first answer counts: the loaded image, or null on a failure or the view's end.
    Completer<QImage> loaded;
    // Loading, which a retry announces, is skipped, so the wait goes on until Ready or Failed.
    // After a failure the full image is still null, and that is the answer.
    QObject::connect(image, &NetworkPreviewImage::phaseChanged, image, [image, loaded](NetworkPreviewPhase phase) mutable {
        if (phase != NetworkPreviewPhase::Loading)
            loaded.complete(image ? image->fullImage() : QImage());
    });
    // Without this, a view destroyed in mid-load would leave the reader waiting for ever.
    QObject::connect(image, &QObject::destroyed, [loaded]() mutable { loaded.complete(QImage()); });
    co_return co_await loaded.future();
}

/// The text is read from the full image, waited for when it is still loading.
std::function<ImageTextSource()> networkTextSource(NetworkPreviewImage* image)
{
    QPointer<NetworkPreviewImage> guard(image);
    return [guard]() -> ImageTextSource {
        // Answers at once when the outcome is known: the image, or null after a failure or once
        // the view is gone. Otherwise the caller gets a pending source that waits in
        // loadedFullImage.
        if (!guard || !guard->fullImage().isNull() || guard->phase() == NetworkPreviewPhase::Failed)
            return guard ? guard->fullImage() : QImage();
        return ImageTextPending([guard] { return loadedFullImage(guard); });
    };
}

} // namespace

Task<> showImagePreviewUrl(QWidget* context, QString url, ImagePreviewUrlInputs options)
{
    ImagePreviewSpec spec;
    spec.onSave = std::move(options.onSave);
    spec.textHost = imageTextHostOf(context);
    auto* image = new NetworkPreviewImage(url, options.thumbnailCacheWidth);
    if (options.allowTextExtraction)
        spec.textSourceLater = networkTextSource(image);
    co_await showImagePreviewDialog(context, new ImagePreviewDialog(image, std::move(spec)));
}

ImagePreviewGallery::ImagePreviewGallery(
    QString initialId, Items items, ChangeSubscription changes, ChannelHost* textHost, QWidget* parent)
    : QWidget(parent)
    , m_currentId(std::move(initialId))
    , m_items(std::move(items))
    , m_textHost(textHost)
{
    setObjectName(u"image-preview-gallery"_s);
    if (changes)
        changes(this, [this] { rebuild(); });
    rebuild();
}

ImagePreviewGallery::~ImagePreviewGallery() = default;

// Brings the dialog in line with the current list. If the current id is gone, the gallery closes.
// If the item's id and URL, its neighbours and the counter are unchanged, the dialog stays, and
// with it the user's zoom and rotation; a change in one of these brings a new dialog.
void ImagePreviewGallery::rebuild()
{
    const QList<ImagePreviewItem> items = m_items ? m_items() : QList<ImagePreviewItem>();
    qsizetype index = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].id == m_currentId) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        if (m_dialog)
            m_dialog->hide();
        if (!m_closeScheduled) {
            m_closeScheduled = true;
            QPointer<ImagePreviewGallery> self(this);
            // Queued because the constructor can get here too, before showImagePreviewGallery has
            // opened the route that ModalRoute::of looks for. The guard covers a gallery destroyed
            // in the meantime.
            QMetaObject::invokeMethod(this, [self] {
                if (auto* route = self ? ModalRoute::of(self) : nullptr)
                    route->dismiss();
            }, Qt::QueuedConnection);
        }
        return;
    }
    const ImagePreviewItem& item = items[index];
    const QString key = item.id + u'\n' + item.url;
    const qsizetype n = items.size();
    // The neighbours are found by id when pressed, so a rebuild in between cannot skip one.
    const QString previousId = index > 0 ? items[index - 1].id : QString();
    const QString nextId = index + 1 < n ? items[index + 1].id : QString();
    // Index 1 of 3 items gives "2 / 3"; a lone item has no counter.
    const QString counter = n >= 2 ? QString::number(index + 1) + u" / "_s + QString::number(n) : QString();
    if (m_dialog && key == m_dialogKey && m_dialog->property("counter").toString() == counter
        && m_dialog->property("previous").toString() == previousId
        && m_dialog->property("next").toString() == nextId)
        return;
    ImagePreviewSpec spec;
    auto* image = new NetworkPreviewImage(item.url, item.cacheWidth);
    spec.textSourceLater = networkTextSource(image);
    spec.textHost = m_textHost;
    spec.onSave = item.onSave;
    if (n >= 2)
        spec.counterLabel = counter;
    if (!previousId.isEmpty())
        spec.onPrevious = [this, previousId] { showItem(previousId); };
    if (!nextId.isEmpty())
        spec.onNext = [this, nextId] { showItem(nextId); };
    auto* next = new ImagePreviewDialog(image, std::move(spec), this);
    next->setProperty("counter", counter);
    next->setProperty("previous", previousId);
    next->setProperty("next", nextId);
    next->setGeometry(rect());
    if (m_dialog) {
        m_dialog->hide();
        // The arrow handlers are held by the old dialog's spec and reach this line through
        // showItem, so the dialog must outlive the call; deleteLater waits for the event loop.
        m_dialog->deleteLater();
    }
    m_dialog = next;
    m_dialogKey = key;
    next->show();
    next->setFocus(Qt::OtherFocusReason);
}

void ImagePreviewGallery::showItem(const QString& id)
{
    m_currentId = id;
    rebuild();
}

void ImagePreviewGallery::resizeEvent(QResizeEvent*)
{
    if (m_dialog)
        m_dialog->setGeometry(rect());
}

Task<> showImagePreviewGallery(QWidget* context, ChangeSubscription changes, QString initialId,
    ImagePreviewGallery::Items items)
{
    auto* gallery = new ImagePreviewGallery(
        std::move(initialId), std::move(items), std::move(changes), imageTextHostOf(context));
    auto* route = ModalRoute::open(context, gallery);
    route->setBarrierColor(ImagePreviewDialog::barrierColor());
    auto future = route->result();
    co_await future;
}

} // namespace pelican
