/*
 * Holds one image for a view and loads it by URL, at once from the cache or later through a
 * coroutine. Setting a URL emits `changed` once, and a load that finishes while still current
 * emits it again.
 */
#include "ui/kit/paint/image_slot.h"

#include "core/spawn.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"

#include <QUrl>

namespace pelican {

namespace {

Task<> loadInto(ImageSlot* slot, LifeToken life, NetworkImageCache* cache, QUrl url, int side,
    std::function<void(ImageSlot*, std::optional<QImage>)> done)
{
    std::optional<QImage> image;
    try {
        image = co_await cache->load(url, side);
    } catch (...) {
        image.reset();
    }
    // The slot is touched only after this check, so a result overtaken by a newer URL is dropped.
    if (!life.isCurrent())
        co_return;
    done(slot, std::move(image));
}

} // namespace

ImageSlot::ImageSlot(QObject* view)
    : QObject(view)
{
}

ImageSlot::~ImageSlot() = default;

void ImageSlot::setUrl(const QString& url, int decodeSide)
{
    // Repeating the same request does nothing, except after a failure, where it tries again.
    const QString trimmed = url.trimmed();
    if (trimmed == m_url && decodeSide == m_side && m_state != State::Failed)
        return;
    m_url = trimmed;
    m_side = decodeSide;
    // This outdates the token of a load still running before the next one starts.
    m_life.bump();
    m_image = QImage();
    start();
    Q_EMIT changed();
}

void ImageSlot::start()
{
    if (m_url.isEmpty()) {
        m_state = State::Empty;
        return;
    }
    const QUrl url(m_url);
    auto* cache = NetworkImageCacheScope::maybeOf(parent());
    if (!cache || !url.isValid()) {
        m_state = State::Failed;
        return;
    }
    if (auto hit = cache->cached(url, m_side)) {
        m_image = *hit;
        m_state = State::Loaded;
        return;
    }
    m_state = State::Loading;
    spawn(loadInto(this, m_life.token(), cache, url, m_side, [](ImageSlot* slot, std::optional<QImage> image) {
        slot->m_image = image.value_or(QImage());
        slot->m_state = image ? State::Loaded : State::Failed;
        Q_EMIT slot->changed();
    }));
}

} // namespace pelican
