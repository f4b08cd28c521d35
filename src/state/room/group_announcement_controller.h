#pragma once

#include "core/completer.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/im/im_group_announcement.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ImGroupAnnouncementApi;

/// Fixed when the controller is made; tests shorten nothing but may pin the request ids.
struct GroupAnnouncementSettings {
    /// Wait before asking again when an "applying" answer gives no delay.
    qint64 pollDelayMs = 1000;
    /// Set calls of one submit at most.
    int maxPolls = 10;
    /// Limit of every get and set call.
    qint64 requestTimeoutMs = 15000;
    /// Client request id of a new mutation; 32 random lower-case hex digits by default.
    std::function<QString()> requestIdFactory;
};

/// The announcement of one group room: the last snapshot read, whether the signed-in user may
/// maintain it, a failure text for the screens and the one publish or delete that may run.
/// Refreshes coalesce into one read loop; a mutation is polled until the server finalizes it
/// and is resent with the same request id when the user repeats it unchanged.
class GroupAnnouncementController : public ControllerBase {
    Q_OBJECT
public:
    GroupAnnouncementController(std::shared_ptr<ImGroupAnnouncementApi> api, QString roomId,
        GroupAnnouncementSettings settings = {}, QObject* parent = nullptr);
    ~GroupAnnouncementController() override;

    const QString& roomId() const { return m_roomId; }
    const std::optional<ImGroupAnnouncementSnapshot>& snapshot() const { return m_snapshot; }
    const std::optional<QString>& error() const { return m_error; }
    bool loading() const { return m_loading; }
    bool submitting() const { return m_submitting; }
    bool permissionConfirmed() const { return m_permissionConfirmed; }
    bool disposed() const { return isDisposed(); }
    /// Moves on every reset; screens compare it to notice that their state was dropped.
    quint64 lifecycleGeneration() const { return generation(); }
    /// Whether the screens may offer editing and deleting now.
    bool canEdit() const;

    /// Reads the announcement again. Calls while a read loop runs share its future and are
    /// served by one more pass of it. Never fails.
    SharedFuture<> refresh();
    /// Drops everything that depends on membership and notifies.
    void invalidate();
    /// Publishes `content` (trimmed) or, when empty, deletes the announcement, based on
    /// `expectedRevision`. True once the server finalized it; otherwise `error()` says why.
    Task<bool> submit(QString content, qint64 expectedRevision,
        std::optional<ImAnnouncementRichContent> richContent = std::nullopt);
    void dispose() override;

    /// 16 secure random bytes as 32 lower-case hex digits.
    static QString newRequestId();

private:
    Task<> drainRefresh();
    Task<bool> runSubmit(ImGroupAnnouncementSetRequest request, quint64 refreshGeneration);
    /// Stores `next` after the room and revision checks (`FormatError` otherwise).
    void acceptSnapshot(const ImGroupAnnouncementSnapshot& next, bool preservePermissions = false);
    void clearState();
    bool refuse(const QString& text);

    std::shared_ptr<ImGroupAnnouncementApi> m_api;
    QString m_roomId;
    GroupAnnouncementSettings m_settings;

    std::optional<ImGroupAnnouncementSnapshot> m_snapshot;
    std::optional<QString> m_error;
    bool m_loading = false;
    bool m_submitting = false;
    bool m_permissionConfirmed = false;

    quint64 m_refreshGeneration = 0;
    bool m_refreshRequested = false;
    SharedFuture<> m_drain;
    std::optional<ImGroupAnnouncementSetRequest> m_pendingRequest;
};

} // namespace pelican
