#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/task.h"
#include "media/files/local_file.h"
#include "protocol/im/im_mention.h"
#include "protocol/im/im_reply_draft.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

/// A message the person sent that failed, kept so that it can be sent again after a restart.
struct ImFailedSend {
    QString roomId;
    /// The failed attempt's client id ("corr_id"): a stored copy that names it settles it.
    QString clientMsgId;
    /// The message; for "file", the encoded file metadata, empty until the upload finished.
    QString text;
    /// "text", "rich" or "file".
    QString msgType;
    /// A file send's local file, to upload again: the picked file itself, or for a file the
    /// application made (a recording, a screenshot, a pasted picture) the store's own copy.
    std::optional<LocalFile> file;
    std::vector<ImMention> mentions;
    std::optional<ImReplyDraft> replyTo;
    qint64 createdAtMicros = 0;

    bool operator==(const ImFailedSend&) const = default;
};

/// The unsettled sends of one principal in "im_failed_sends.json" of its folder, oldest
/// first, at most `kMaxSends` (the oldest go first). Every write replaces the whole file through
/// a temporary beside it on a worker thread, so a crash leaves the old list or the new one,
/// never a torn one; two stores over one file (a sign-out and in while a write is queued) change
/// it one at a time and keep each other's entries. Operations run in call order and yield their
/// fallback (empty, false) instead of failing; a damaged file reads as empty and is replaced by
/// the next write. `clear` removes the file and closes the store. UI thread. Operations already
/// queued keep the store's state alive when the store itself goes.
class ImFailedSendStore {
public:
    static constexpr int kMaxSends = 200;
    /// Larger files are not read.
    static constexpr qint64 kMaxFileBytes = 8LL * 1024 * 1024;
    /// Longer texts are not kept (nor read back).
    static constexpr qsizetype kMaxTextUnits = 64 * 1024;
    static constexpr int kMaxMentions = 100;

    explicit ImFailedSendStore(PrincipalCacheNamespace ns);
    ~ImFailedSendStore();
    ImFailedSendStore(const ImFailedSendStore&) = delete;
    ImFailedSendStore& operator=(const ImFailedSendStore&) = delete;

    /// Resolved on each call (the documents directory may be overridden in tests).
    QString filePath() const;
    /// Where the store keeps its copies of files the application made, in the person's cache.
    QString copiesPath() const;

    /// The failed sends of `roomId`, oldest first.
    Task<std::vector<ImFailedSend>> load(QString roomId);
    /// Adds `send`, replacing a kept one of the same room and client id. A file the application
    /// made is copied first (its original goes when the send settles). False when it cannot be
    /// kept (written, copied, too long, closed).
    Task<bool> keep(ImFailedSend send);
    /// Removes the send of `roomId` with `clientMsgId`; true when none is left.
    Task<bool> forget(QString roomId, QString clientMsgId);
    /// How many sends the file keeps, of every room, read on the calling thread without waiting
    /// for queued changes (a question that must show at once). Every write replaces the file
    /// whole, so the read needs no lock.
    int countNow() const;
    /// Removes the file and the copies; the store takes nothing more.
    Task<> clear();

    struct State;

private:
    PrincipalCacheNamespace m_ns;
    std::shared_ptr<State> m_state;
};

} // namespace pelican
