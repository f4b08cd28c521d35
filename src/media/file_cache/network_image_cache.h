#pragma once

#include "core/completer.h"
#include "core/life_guard.h"
#include "core/task.h"

#include <QHash>
#include <QImage>
#include <QSize>
#include <QUrl>

#include <functional>
#include <list>
#include <optional>

namespace pelican {

class HttpClient;

/// Decoded network images shared by every view the cache is lent to (`WindowServicesScope`).
/// Identical loads in flight share one request; failures are not kept (the next load tries
/// again); the least recently used images go when the count or the decoded bytes pass their
/// bounds (the newest always stays); `evict` drops one image (all its decoded sizes) on demand.
/// Bytes are decoded on a worker thread. UI thread only otherwise.
class NetworkImageCache {
public:
    /// Room for the faces of a long list and the chip strip of a large selection.
    static constexpr int kDefaultCapacity = 2048;
    /// Decoded bytes kept at most: a few full-size previews, or thousands of faces.
    static constexpr qint64 kDefaultByteBudget = 268435456;
    /// A body past this fails the load.
    static constexpr qint64 kMaxImageBytes = 104857600;
    /// Without bytes for this long a download outside the cache fails.
    static constexpr qint64 kDownloadStallMs = 30000;

    /// Turns the bytes into an image at most `decodeSide` on its shorter side (0: natural
    /// size); null when they are no image. Runs on a worker thread.
    using Decoder = std::function<QImage(const QByteArray& bytes, int decodeSide)>;

    /// `client` must outlive the cache. Without a decoder, `decode` is used.
    explicit NetworkImageCache(HttpClient* client, int capacity = kDefaultCapacity, Decoder decoder = {},
        qint64 byteBudget = kDefaultByteBudget);
    ~NetworkImageCache();
    NetworkImageCache(const NetworkImageCache&) = delete;
    NetworkImageCache& operator=(const NetworkImageCache&) = delete;

    /// The image at `url`, decoded so that its shorter side is at most `decodeSide` physical
    /// pixels when that is set (large sources are not decoded at full size). Throws
    /// `HttpException` when the exchange fails and `FormatError` for a non-2xx status or bytes
    /// that are no image.
    Task<QImage> load(QUrl url, int decodeSide = 0);
    /// The decoded image when it is cached.
    std::optional<QImage> cached(const QUrl& url, int decodeSide = 0) const;
    /// Drops every decoded size of `url`; a load in flight for it still answers its callers but
    /// is not kept. True when something was cached.
    bool evict(const QUrl& url);
    void clear();
    int count() const { return int(m_order.size()); }
    /// The decoded bytes kept now.
    qint64 bytes() const { return m_bytes; }

    /// The body of one GET outside any cache, on a client of its own: redirects followed, at most
    /// `kMaxImageBytes`, `kDownloadStallMs` without bytes at most. None when the exchange fails or
    /// the status is outside 2xx.
    static Task<std::optional<QByteArray>> download(QUrl url);

    /// Decodes `bytes`, scaled down to `decodeSide` (shorter side) when set; null when invalid.
    /// Safe on any thread.
    static QImage decode(const QByteArray& bytes, int decodeSide);

private:
    struct Key {
        QUrl url;
        int side;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed)
    {
        return qHash(key.url, seed) ^ size_t(key.side);
    }

    Task<> fetch(Key key, Completer<QImage> done);
    void store(const Key& key, const QImage& image);
    void touch(const Key& key);
    void dropOldest();

    HttpClient* m_client;
    int m_capacity;
    qint64 m_byteBudget;
    qint64 m_bytes = 0;
    Decoder m_decoder;
    QHash<Key, QImage> m_images;
    std::list<Key> m_order; // most recent first
    QHash<Key, SharedFuture<QImage>> m_inflight;
    QHash<QUrl, quint64> m_evictions;
    /// Counts `clear`s: a load that began before one keeps nothing.
    quint64 m_generation = 0;
    LifeGuard m_life;
};

} // namespace pelican
