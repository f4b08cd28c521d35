#pragma once

#include "core/errors.h"
#include "core/task.h"
#include "protocol/assistant/assistant_message_attachments.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QObject;

namespace pelican {

class ImClipboard;

/// An address that cannot be found, or a picture download that failed.
class DocImageResolveException : public PelicanError {
public:
    DocImageResolveException();
};

/// A picture of the document service known only by its document id: the address is looked up
/// once per id and process (a failed lookup is forgotten so the next one asks again), the bytes
/// come through the `NetworkImageCache` of the view's scope. Two sources of one id are equal.
class DocUrlImage {
public:
    /// Looks one id up; throws on failure. The default asks `DocUploadClient::resolveUrl` with
    /// the document service's hosts, "pelican-im", 180 s and 10 s.
    using Resolver = std::function<Task<QString>(QString docId)>;

    /// Without bytes for this long the download fails.
    static constexpr qint64 kFetchStallMs = 30000;
    /// A body past this fails.
    static constexpr qint64 kFetchMaxBytes = 104857600;

    explicit DocUrlImage(QString docId);

    const QString& docId() const { return m_docId; }
    /// "DocUrlImage(" + id + ")".
    QString toString() const;
    friend bool operator==(const DocUrlImage&, const DocUrlImage&) = default;
    friend size_t qHash(const DocUrlImage& image, size_t seed = 0) { return qHash(image.m_docId, seed); }

    /// The address, or none (shared by concurrent callers of one id; never throws).
    Task<std::optional<QString>> resolveUrl() const;
    /// The address when a finished lookup holds it.
    std::optional<QString> knownUrl() const;
    /// The body of a GET: a status outside 2xx, 30 s without bytes or a body over 100 MiB throw
    /// `DocImageResolveException`; the client goes in every case.
    static Task<QByteArray> fetchBytes(QUrl uri);
    /// The decoded picture through the cache of `context`'s scope (a direct download without
    /// one); throws `DocImageResolveException` on every failure.
    Task<QImage> load(const QObject* context, int decodeSide = 0) const;
    /// Drops this source's picture from the cache of `context`'s scope.
    void evict(const QObject* context) const;

    /// Replaces the resolver of the process and forgets every address (tests); returns the old one.
    static Resolver setResolver(Resolver resolver);

private:
    QString m_docId;
};

/// `DocUrlImage(docId)`.
DocUrlImage defaultAssistantImageResolver(const QString& docId);

/// Puts the picture of `url` on the clipboard; false for an address without a host or any failure.
Task<bool> copyImageUrlToClipboard(QString url, ImClipboard* clipboard = nullptr);
/// The local file while it exists, else the document's address; false on any failure.
Task<bool> copyAssistantMessageImage(AssistantMessageImage image, ImClipboard* clipboard = nullptr);

} // namespace pelican
