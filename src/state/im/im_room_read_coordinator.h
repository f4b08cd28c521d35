#pragma once

#include "core/clock.h"
#include "core/completer.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "state/im/im_pending_read.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace pelican {

class ImReadCursorStore;
class ImRoomStateApi;
struct ImRoomReadResult;

/// Turns messages seen on screen into confirmed read acknowledgements. For each room the
/// highest sequence seen is persisted in the cursor store first, posted to "/room.read" 500 ms
/// after the last report that raised it, and removed from the store only once the server
/// confirmed it. One request per room at a time; a read still pending after its request (failed,
/// or overtaken by a newer one) is sent again every 2 s. Reads left pending by an earlier run
/// are sent at `start`. A read whose room changed membership is dropped unsent. UI thread;
/// every call is a no-op after `dispose`.
class ImRoomReadCoordinator {
public:
    using MembershipEpochOf = std::function<std::optional<qint64>(const QString& roomId)>;
    using MentionRevisionOf = std::function<qint64(const QString& roomId)>;
    /// The server's answer with the mention revision taken before the request.
    using OnReadResult
        = std::function<void(const ImRoomReadResult& result, qint64 mentionRevision)>;
    using OnSessionInvalid = std::function<void()>;

    static constexpr qint64 kDebounceMs = 500;
    static constexpr qint64 kRetryMs = 2000;

    ImRoomReadCoordinator(std::shared_ptr<ImRoomStateApi> client,
        MembershipEpochOf membershipEpochOf, MentionRevisionOf mentionRevisionOf,
        OnReadResult onReadResult, OnSessionInvalid onSessionInvalid, QString principal,
        std::shared_ptr<ImReadCursorStore> store);
    ~ImRoomReadCoordinator();
    ImRoomReadCoordinator(const ImRoomReadCoordinator&) = delete;
    ImRoomReadCoordinator& operator=(const ImRoomReadCoordinator&) = delete;

    /// Loads this principal's pending reads and sends them; later calls give the same operation.
    Task<> start();
    /// After `start` (when it was called), sends every pending room now.
    Task<> drain();
    /// The room's message at `seq` was seen; completes once it is persisted (or ignored).
    Task<> enqueueVisible(QString roomId, qint64 seq);
    /// Finishes every persistence, skips the debounce and sends every pending room now.
    Task<> flush();
    /// Pending reads stay in the store for the principal's next coordinator.
    void dispose();

    bool isDisposed() const { return m_disposed; }
    /// The reads still to confirm, by room id.
    const QHash<QString, ImPendingRead>& pendingReads() const { return m_pending; }

private:
    Task<> loadAndDrain(Completer<> done);
    Task<> drainLoaded();
    Task<> persistTracked(QString roomId, qint64 seq, qint64 epoch, quint64 id, Completer<> done);
    Task<> persistVisible(QString roomId, qint64 seq, qint64 epoch);
    Task<> sendRoom(QString roomId);
    void restartDebounce(const QString& roomId);
    void scheduleRetry();
    void dropIfSame(const ImPendingRead& read);
    QString nextRequestId();

    std::shared_ptr<ImRoomStateApi> m_client;
    MembershipEpochOf m_membershipEpochOf;
    MentionRevisionOf m_mentionRevisionOf;
    OnReadResult m_onReadResult;
    OnSessionInvalid m_onSessionInvalid;
    QString m_principal;
    std::shared_ptr<ImReadCursorStore> m_store;

    QHash<QString, ImPendingRead> m_pending;
    std::map<QString, std::unique_ptr<Timer>> m_debounce;
    QSet<QString> m_inFlight;
    QHash<quint64, SharedFuture<>> m_persisting;
    quint64 m_persistIds = 0;
    Timer m_retry;
    std::optional<SharedFuture<>> m_startOperation;
    qint64 m_requestCounter = 0;
    bool m_disposed = false;
    LifeGuard m_life;
};

} // namespace pelican
