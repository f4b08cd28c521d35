#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/json.h"
#include "core/serial_queue.h"
#include "core/task.h"
#include "media/files/pending_image.h"
#include "protocol/agents/transcript_message.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// One batch of images the user sent into an agent session, as the session's index keeps it.
struct SentImageRecord {
    /// Epoch seconds when the batch was saved.
    qint64 ts = 0;
    QString corrId;
    QString sentText;
    /// The batch's image file names, in sending order.
    QStringList files;
    /// "sending", "unconfirmed", "failed", "awaiting_transcript", "transcript_unconfirmed" or
    /// "confirmed".
    QString status = QStringLiteral("sending");

    /// {"ts", "corrId", "sentText", "files", "status"} in that order.
    Json toJson() const;
    SentImageRecord withStatus(QString newStatus) const;
    bool operator==(const SentImageRecord&) const = default;
};

/// The transcript with the user's images put back, and what is left over.
struct AugmentResult {
    QList<TranscriptMessage> messages;
    /// Records that matched no message and are not "confirmed", oldest first.
    QList<SentImageRecord> unmatched;
    /// Corr ids of records that matched a message and were not yet "confirmed", in transcript
    /// order.
    QStringList confirmed;
};

/// Where the agent's device staged an attached image inside a message text.
struct StagedPathMatches {
    /// How many paths the text holds.
    int count = 0;
    /// Where the first one starts (the text's length when there is none).
    qsizetype firstStart = 0;
};

/// The matches of "\S*\.compass/paste/attach-\d+-\d+\.\w+" in `text`, found by one linear scan:
/// each occurrence of ".compass/paste/attach-" extended left over non-blanks.
StagedPathMatches findStagedPaths(QStringView text);

/// Re-attaches the images of `records` to the user messages of a transcript (no disk access).
/// `lookup` answers the bytes the page holds for a file name, or none.
AugmentResult augmentTranscript(const QList<TranscriptMessage>& messages,
    const QList<SentImageRecord>& records,
    const std::function<std::optional<QByteArray>(const QString&)>& lookup);

/// A copy of every image batch the user sent into an agent session, per principal, device and
/// session, with a small index per session. Changes run one at a time in call order; reads do
/// not wait for them. After `clearAll` it answers empty and writes nothing. UI thread only;
/// must outlive the tasks it returned.
class SentImageStore {
public:
    /// Records older than this (seconds) go in `cleanup`.
    static constexpr qint64 kRetentionSeconds = 1209600;
    /// The largest index file that is read.
    static constexpr qint64 kMaxIndexBytes = 8 * 1024 * 1024;

    /// The store of `cacheNamespace` under `baseDirectory` (its "principal_cache" lives there).
    SentImageStore(PrincipalCacheNamespace cacheNamespace, QString baseDirectory);
    /// The store over the application documents directory.
    static std::unique_ptr<SentImageStore> open(const PrincipalCacheNamespace& cacheNamespace);

    const PrincipalCacheNamespace& cacheNamespace() const { return m_namespace; }
    /// P + "/sent_images".
    QString rootPath() const;
    QString sessionPath(const QString& deviceId, const QString& sessionId) const;
    bool isClosed() const { return m_closed; }

    /// Saves the images and appends their record to the session's index. The record comes
    /// back even when the store is closed (nothing is written then); a write failure throws.
    /// Throws `ArgumentError` for an image whose file name is not one plain file name.
    Task<SentImageRecord> save(QString corrId, QString deviceId, QList<PendingImage> images,
        QString sentText, QString sessionId, QString status = QStringLiteral("sending"));
    /// The session's records; empty when the index is missing, unreadable or holds one bad
    /// record.
    Task<QList<SentImageRecord>> load(QString deviceId, QString sessionId) const;
    /// Sets `status` on every record of `corrId` that has another.
    Task<> updateStatus(QString deviceId, QString sessionId, QString corrId, QString status);
    /// The bytes of one image of the session, or none (missing file, closed store, or a name
    /// that is not one plain file name).
    Task<std::optional<QByteArray>> readImage(
        QString deviceId, QString sessionId, QString fileName) const;
    /// Drops records older than 14 days with their files; answers how many went.
    Task<int> cleanup();
    /// Closes the store at once and removes everything it holds. Never fails.
    Task<> clearAll();

    /// True for a name that stays inside the session folder: one segment of letters, digits,
    /// ".", "_" and "-", not "." or "..".
    static bool isPlainFileName(const QString& name);

private:
    Task<> saveNow(QString dir, SentImageRecord record, QList<PendingImage> images);
    Task<> updateNow(QString indexPath, QString corrId, QString status);
    Task<int> cleanupNow();
    static Task<> removeRoot(QString root);
    QList<SentImageRecord> readRecords(const QString& indexPath) const;
    static void writeRecords(const QString& indexPath, const QList<SentImageRecord>& records);

    PrincipalCacheNamespace m_namespace;
    QString m_base;
    SerialQueue m_chain;
    bool m_closed = false;
};

} // namespace pelican
