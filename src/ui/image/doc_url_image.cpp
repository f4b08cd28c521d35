/*
 * Finds the web address of a picture from its document id, then downloads, decodes, evicts or
 * copies that picture. Two process-wide tables back it: one holds the shared future of each
 * lookup, the other the addresses that were found. The first caller of an id starts the lookup and
 * later callers wait on the same future; loading and copying both go through that step. Loading
 * reports failure by throwing, while the clipboard functions turn it into false.
 */
#include "ui/image/doc_url_image.h"

#include "core/completer.h"
#include "core/spawn.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "media/files/clipboard_access.h"
#include "media/files/clipboard_images.h"
#include "media/upload/doc_upload_client.h"

#include <QFileInfo>
#include <QHash>

namespace pelican {

namespace {

using DocUrlLookup = SharedFuture<std::optional<QString>>;

// The client lives in this coroutine's frame, so it stays alive until the awaited answer is there.
Task<QString> docUrlDefaultResolve(QString docId)
{
    DocUploadOptions options;
    options.bizId = QStringLiteral("pelican-im");
    options.uploadTimeoutMs = 180000;
    options.resolveTimeoutMs = 10000;
    const DocUploadClient client(std::move(options));
    Task<QString> resolving = client.resolveUrl(std::move(docId));
    co_return co_await std::move(resolving);
}

DocUrlImage::Resolver& docUrlResolver()
{
    static DocUrlImage::Resolver resolver = docUrlDefaultResolve;
    return resolver;
}

/// Lives as long as the process; only failed lookups leave it.
QHash<QString, DocUrlLookup>& docUrlLookups()
{
    static QHash<QString, DocUrlLookup> lookups;
    return lookups;
}

/// The addresses found, for evicting a picture by its source.
QHash<QString, QString>& docUrlFound()
{
    static QHash<QString, QString> found;
    return found;
}

// Turns each outcome into a completed future: an exception becomes an empty result, so waiters are
// released and never see the resolver's error.
Task<> runDocUrlLookup(QString docId, Completer<std::optional<QString>> done)
{
    std::optional<QString> url;
    try {
        // A copy, not a reference: `setResolver` may replace the global callable while this lookup
        // is still waiting on the old one.
        const DocUrlImage::Resolver resolver = docUrlResolver();
        Task<QString> resolving = resolver(docId);
        url = co_await std::move(resolving);
    } catch (...) {
        url.reset();
    }
    // Stored before `complete`, so a waiter that resumes already finds the address through
    // `knownUrl`. An empty string counts as a failure and is not stored.
    if (url && !url->isEmpty())
        docUrlFound().insert(docId, *url);
    done.complete(url);
}

} // namespace

DocImageResolveException::DocImageResolveException()
    : PelicanError(QStringLiteral("document image unavailable"))
{
}

DocUrlImage::DocUrlImage(QString docId)
    : m_docId(std::move(docId))
{
}

QString DocUrlImage::toString() const
{
    return QStringLiteral("DocUrlImage(") + m_docId + u')';
}

Task<std::optional<QString>> DocUrlImage::resolveUrl() const
{
    // Everything below, including the part after the wait, reads this copy and not the member.
    const QString id = m_docId;
    auto& lookups = docUrlLookups();
    auto found = lookups.constFind(id);
    DocUrlLookup lookup;
    if (found == lookups.constEnd()) {
        Completer<std::optional<QString>> done;
        lookup = done.future();
        // The future enters the table before the lookup starts, so a second call for this id joins
        // it instead of starting another.
        lookups.insert(id, lookup);
        spawn(runDocUrlLookup(id, done));
    } else {
        lookup = *found;
    }
    // `lookup` is a copy taken out of the table, because entries can be added or erased during the
    // wait.
    const std::optional<QString> url = co_await lookup;
    if (!url || url->isEmpty()) {
        // Only this lookup goes: a newer one of the same id may have taken its place.
        auto& map = docUrlLookups();
        const auto current = map.constFind(id);
        if (current != map.constEnd() && current->isFinished() && !docUrlFound().contains(id))
            map.erase(current);
        co_return std::nullopt;
    }
    co_return url;
}

std::optional<QString> DocUrlImage::knownUrl() const
{
    const auto& found = docUrlFound();
    const auto it = found.constFind(m_docId);
    if (it == found.constEnd())
        return std::nullopt;
    return *it;
}

Task<QByteArray> DocUrlImage::fetchBytes(QUrl uri)
{
    Task<std::optional<QByteArray>> downloading = NetworkImageCache::download(std::move(uri));
    std::optional<QByteArray> body = co_await std::move(downloading);
    if (!body)
        throw DocImageResolveException();
    co_return std::move(*body);
}

// Failures of the lookup, cache, download and decoding all surface as the one exception type, so
// callers need a single handler.
Task<QImage> DocUrlImage::load(const QObject* context, int decodeSide) const
{
    Task<std::optional<QString>> resolving = resolveUrl();
    const std::optional<QString> url = co_await std::move(resolving);
    if (!url)
        throw DocImageResolveException();
    const QUrl address(*url);
    if (NetworkImageCache* cache = NetworkImageCacheScope::maybeOf(context)) {
        try {
            Task<QImage> loading = cache->load(address, decodeSide);
            co_return co_await std::move(loading);
        } catch (...) {
            throw DocImageResolveException();
        }
    }
    Task<QByteArray> fetching = fetchBytes(address);
    const QByteArray bytes = co_await std::move(fetching);
    // Decoding reports bad data as a null image and not by throwing, hence the explicit check.
    const QImage image = NetworkImageCache::decode(bytes, decodeSide);
    if (image.isNull())
        throw DocImageResolveException();
    co_return image;
}

// Builds the `QUrl` from the found address just as `load` does. Without a finished, successful
// lookup there is nothing to evict.
void DocUrlImage::evict(const QObject* context) const
{
    NetworkImageCache* cache = NetworkImageCacheScope::maybeOf(context);
    const std::optional<QString> url = knownUrl();
    if (cache && url)
        cache->evict(QUrl(*url));
}

DocUrlImage::Resolver DocUrlImage::setResolver(Resolver resolver)
{
    // The old resolver is moved out before the assignment overwrites it. An empty function selects
    // the default, so the stored resolver is always callable.
    Resolver previous = std::move(docUrlResolver());
    docUrlResolver() = resolver ? std::move(resolver) : Resolver(docUrlDefaultResolve);
    docUrlLookups().clear();
    docUrlFound().clear();
    return previous;
}

DocUrlImage defaultAssistantImageResolver(const QString& docId)
{
    return DocUrlImage(docId);
}

Task<bool> copyImageUrlToClipboard(QString url, ImClipboard* clipboard)
{
    // Strict parsing rejects malformed text instead of repairing it. The host check also refuses
    // relative addresses such as "a.png", which count as valid but name no server.
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty())
        co_return false;
    try {
        Task<QByteArray> fetching = DocUrlImage::fetchBytes(address);
        const QByteArray bytes = co_await std::move(fetching);
        // Kept in the coroutine frame because the copy takes a clipboard by reference and may
        // still use it while awaited.
        QtImClipboard system;
        auto copying = copyImageBytesToClipboard(clipboard ? *clipboard : system, bytes);
        co_return co_await std::move(copying);
    } catch (...) {
        co_return false;
    }
}

// An existing local file decides the result alone: if copying it fails, the answer is false and
// the address is not tried.
Task<bool> copyAssistantMessageImage(AssistantMessageImage image, ImClipboard* clipboard)
{
    try {
        if (image.localPath && !image.localPath->isEmpty() && QFileInfo(*image.localPath).isFile()) {
            QtImClipboard system;
            auto copying = copyImageFileToClipboard(clipboard ? *clipboard : system, *image.localPath);
            co_return co_await std::move(copying);
        }
        Task<std::optional<QString>> resolving = DocUrlImage(image.docId).resolveUrl();
        const std::optional<QString> url = co_await std::move(resolving);
        if (!url || url->isEmpty())
            co_return false;
        Task<bool> copying = copyImageUrlToClipboard(*url, clipboard);
        co_return co_await std::move(copying);
    } catch (...) {
        co_return false;
    }
}

} // namespace pelican
