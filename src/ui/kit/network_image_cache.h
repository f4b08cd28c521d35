#pragma once

#include "core/completer.h"
#include "core/life_guard.h"
#include "core/task.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>

#include <list>
#include <optional>

namespace pelican {

class HttpClient;

/// Decoded network images shared by the views of the app. Identical loads in flight share one
/// request; failures are not kept (the next load tries again); the least recently used image
/// goes when the cache is full; `evict` drops one image (all its decoded sizes) on demand.
class NetworkImageCache {
public:
    static constexpr int kDefaultCapacity = 256;

    /// `client` must outlive the cache.
    explicit NetworkImageCache(HttpClient* client, int capacity = kDefaultCapacity);
    ~NetworkImageCache();

    /// The image at `url`, decoded so that its shorter side is at most `decodeSide` physical
    /// pixels when that is set (large sources are not decoded at full size). Throws
    /// `HttpException` when the exchange fails and `FormatError` for a non-2xx status or bytes
    /// that are no image.
    Task<QImage> load(QUrl url, int decodeSide = 0);
    /// The decoded image when it is cached.
    std::optional<QImage> cached(const QUrl& url, int decodeSide = 0) const;
    /// Drops every decoded size of `url`; a load in flight for it is not kept. True when
    /// something was cached.
    bool evict(const QUrl& url);
    void clear();
    int count() const { return int(m_order.size()); }

    /// Decodes `bytes`, scaled down to `decodeSide` (shorter side) when set; null when invalid.
    static QImage decode(const QByteArray& bytes, int decodeSide);

    /// The process-wide cache views use when no scope provides one (may be null).
    static NetworkImageCache* shared();
    static void setShared(NetworkImageCache* cache);

private:
    struct Key {
        QUrl url;
        int side;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHash(key.url, seed) ^ size_t(key.side); }

    Task<QImage> fetch(Key key, Completer<QImage> done);
    void store(const Key& key, const QImage& image);
    void touch(const Key& key);

    HttpClient* m_client;
    int m_capacity;
    QHash<Key, QImage> m_images;
    std::list<Key> m_order; // most recent first
    QHash<Key, SharedFuture<QImage>> m_inflight;
    QHash<QUrl, quint64> m_evictions;
    LifeGuard m_life;
};

/// Hands a cache to every view below the node it is a child of.
class ImageCacheScope : public QObject {
    Q_OBJECT
public:
    ImageCacheScope(NetworkImageCache* cache, QObject* node);
    NetworkImageCache* cache() const { return m_cache; }

private:
    NetworkImageCache* m_cache;
};

/// The cache of the nearest scope above `context`, else the shared one (may be null).
NetworkImageCache* imageCacheOf(const QObject* context);

} // namespace pelican
