#pragma once

#include "core/task.h"
#include "protocol/im/im_forward_invalid_item.h"
#include "state/im/room_forward_picker.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QRandomGenerator;

namespace pelican {

class ImApiException;
class ImForwardApi;

/// "single", "separate", "bundle": part of a forward's request key.
QString roomForwardKindName(RoomForwardKind kind);
/// "mobile-forward-" and 32 lower-case hex digits of 16 random bytes.
QString roomForwardRequestId(QRandomGenerator& random);

/// The forwards of one room page. A request id is minted per (kind, target, ids in order) and
/// kept across failures, so retrying the same forward is idempotent on the server; success,
/// `reset` and `close` drop it. UI thread.
class RoomForwardSession {
public:
    using InvalidItems = std::function<void(const std::vector<ImForwardInvalidItem>& items)>;
    using Succeeded = std::function<Task<>()>;

    RoomForwardSession(std::shared_ptr<ImForwardApi> client, QString sourceRoomId, InvalidItems onInvalidItems,
        Succeeded onSucceeded);
    ~RoomForwardSession();

    const QString& sourceRoomId() const { return m_sourceRoomId; }
    /// Never throws. A forward the server accepted answers success even when the session was
    /// closed meanwhile: reporting it as failed would invite sending it twice.
    Task<RoomForwardOutcome> submit(RoomForwardKind kind, std::vector<qint64> ids, QString targetRoomId);
    void reset();
    void close();
    bool closed() const { return m_life->closed; }
    const std::optional<QString>& requestId() const { return m_requestId; }

    static RoomForwardOutcome successOutcome();
    static RoomForwardOutcome closedOutcome();
    static RoomForwardOutcome tooFewOutcome();
    static RoomForwardOutcome unexpectedOutcome();
    /// The outcome of a refused forward; names the invalid sources through `onInvalidItems`.
    RoomForwardOutcome classifyFailure(const ImApiException& e, const std::vector<qint64>& ids, RoomForwardKind kind);

private:
    struct Life {
        bool closed = false;
    };
    static Task<> notifySucceeded(Succeeded callback);

    std::shared_ptr<ImForwardApi> m_client;
    QString m_sourceRoomId;
    InvalidItems m_onInvalidItems;
    Succeeded m_onSucceeded;
    std::optional<QString> m_requestId;
    std::optional<QString> m_requestKey;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
};

} // namespace pelican
