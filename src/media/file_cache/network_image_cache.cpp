/*
 * Loads images over HTTP, decodes them on a worker and keeps the results in least-recently-used
 * order. A load is answered from the kept images, from a fetch already running for the same URL
 * and side, or from a new fetch whose shared future later callers join. The image map, the order
 * list and the byte total describe the same set, so they must change together. Eviction counts and
 * the clear generation tell a finishing fetch whether it may still keep its image.
 */
#include "media/file_cache/network_image_cache.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "core/spawn.h"
#include "core/worker_pool.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace pelican {

NetworkImageCache::NetworkImageCache(HttpClient* client, int capacity, Decoder decoder, qint64 byteBudget)
    : m_client(client)
    , m_capacity(std::max(1, capacity))
    , m_byteBudget(std::max<qint64>(0, byteBudget))
    , m_decoder(decoder ? std::move(decoder) : Decoder(&NetworkImageCache::decode))
{
}

NetworkImageCache::~NetworkImageCache() = default;

Task<QImage> NetworkImageCache::load(QUrl url, int decodeSide)
{
    // Negative sides count as 0, so they share the entry of the natural size.
    const Key key { url, std::max(0, decodeSide) };
    if (auto it = m_images.find(key); it != m_images.end()) {
        touch(key);
        // A copy: co_return moves from what it names, which would empty the kept one.
        QImage kept = it.value();
        co_return kept;
    }
    SharedFuture<QImage> future;
    if (auto it = m_inflight.find(key); it != m_inflight.end()) {
        future = it.value();
    } else {
        Completer<QImage> done;
        future = done.future();
        // Registered before the fetch starts, so that the fetch finds its entry to remove however
        // soon it ends.
        m_inflight.insert(key, future);
        spawn(fetch(key, done));
    }
    co_return co_await future;
}

Task<> NetworkImageCache::fetch(Key key, Completer<QImage> done)
{
    // The cache may be destroyed during either await. What is needed later is therefore copied
    // into locals, and members are touched again only after the life token has been checked.
    const auto life = m_life.token();
    const quint64 evictions = m_evictions.value(key.url);
    const quint64 generation = m_generation;
    HttpClient* client = m_client;
    const Decoder decoder = m_decoder;
    try {
        auto request = HttpRequest::get(key.url);
        request.followRedirects = true;
        // An endless answer must not grow memory until the time-out.
        request.maxBodyBytes = kMaxImageBytes;
        const auto response = co_await client->send(std::move(request));
        if (!response.isSuccess())
            throw FormatError(QStringLiteral("image status %1").arg(response.status));
        // Decoding a large photo would stall painting: a worker does it.
        QFuture<QImage> decoding
            = QtConcurrent::run(workerPool(), decoder, response.body, key.side);
        QImage image = co_await decoding;
        if (image.isNull())
            throw FormatError(QStringLiteral("image bytes not decodable"));
        if (life) {
            // The entry goes before the waiters are answered, so a caller that loads again at once
            // does not join a finished fetch.
            m_inflight.remove(key);
            // Both counts are needed because clear resets the evictions: a URL evicted once (0 to
            // 1) and then cleared reads 0 again, and only the changed generation shows it.
            if (m_generation == generation && m_evictions.value(key.url) == evictions)
                store(key, image);
        }
        done.complete(image);
    } catch (...) {
        if (life)
            m_inflight.remove(key);
        done.fail(std::current_exception());
    }
}

std::optional<QImage> NetworkImageCache::cached(const QUrl& url, int decodeSide) const
{
    const auto it = m_images.find(Key { url, std::max(0, decodeSide) });
    if (it == m_images.end())
        return std::nullopt;
    return it.value();
}

bool NetworkImageCache::evict(const QUrl& url)
{
    // Counted even when nothing is cached, since a fetch in flight compares this number before it
    // stores.
    ++m_evictions[url];
    bool removed = false;
    for (auto it = m_order.begin(); it != m_order.end();) {
        if (it->url == url) {
            m_bytes -= m_images.take(*it).sizeInBytes();
            it = m_order.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

void NetworkImageCache::clear()
{
    // Loads in flight keep nothing; the counts of single evictions start afresh.
    ++m_generation;
    m_evictions.clear();
    m_images.clear();
    m_order.clear();
    m_bytes = 0;
}

void NetworkImageCache::store(const Key& key, const QImage& image)
{
    if (auto it = m_images.find(key); it != m_images.end()) {
        // The replaced image's bytes leave the total before the new ones are added.
        m_bytes -= it->sizeInBytes();
        touch(key);
    } else {
        m_order.push_front(key);
    }
    m_images.insert(key, image);
    m_bytes += image.sizeInBytes();
    // With capacity 2, a third image makes the size 3 and drops the last key. An image larger than
    // the whole budget drops all others but stays itself, as the loop stops at one.
    while (m_order.size() > 1 && (int(m_order.size()) > m_capacity || m_bytes > m_byteBudget))
        dropOldest();
}

void NetworkImageCache::dropOldest()
{
    // The key is read from the list node, so the image must be taken out before the node is
    // popped.
    m_bytes -= m_images.take(m_order.back()).sizeInBytes();
    m_order.pop_back();
}

void NetworkImageCache::touch(const Key& key)
{
    auto it = std::find(m_order.begin(), m_order.end(), key);
    // Splicing moves the node itself, so no key is copied and the map is left alone.
    if (it != m_order.end())
        m_order.splice(m_order.begin(), m_order, it);
}

Task<std::optional<QByteArray>> NetworkImageCache::download(QUrl url)
{
    HttpClient client;
    HttpRequest request = HttpRequest::get(std::move(url));
    request.followRedirects = true;
    // A stalled or endless answer must end: the picture then shows its retry face.
    request.connectTimeoutMs = kDownloadStallMs;
    request.idleTimeoutMs = kDownloadStallMs;
    request.responseTimeoutMs = 0;
    request.maxBodyBytes = kMaxImageBytes;
    HttpResponse response;
    try {
        Task<HttpResponse> sending = client.send(std::move(request));
        response = co_await std::move(sending);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!response.isSuccess())
        co_return std::nullopt;
    co_return response.body;
}

QImage NetworkImageCache::decode(const QByteArray& bytes, int decodeSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The size comes from the header, before any pixels are decoded; if the format does not report
    // one, the image is read at its natural size.
    const QSize natural = reader.size();
    if (decodeSide > 0 && natural.isValid()) {
        const int shorter = std::min(natural.width(), natural.height());
        if (shorter > decodeSide) {
            // For 4000 x 3000 and a side of 300 the factor is 0.1, which gives 400 x 300.
            const qreal f = qreal(decodeSide) / shorter;
            reader.setScaledSize(QSize(std::max(1, qRound(natural.width() * f)),
                std::max(1, qRound(natural.height() * f))));
        }
    }
    return reader.read();
}

} // namespace pelican
