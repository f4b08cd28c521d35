#pragma once

#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/im/im_reaction.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

class ImReactionApi;
class Timer;

/// The reactions of the messages one open room shows. The room controller tells it which
/// messages are shown (`setMessages`), when to fetch again (`invalidate`) and when to forget
/// everything (`reset`); it fetches in batches of 100 with a back-off of 1 to 30 s after a failed
/// fetch, keeps the newest state per message and performs the user's own changes (`set`).
/// Notifies after each fetched batch and around each change. UI thread only.
class RoomReactionsController final : public ControllerBase {
    Q_OBJECT
public:
    static constexpr int kBatchSize = 100;
    static constexpr qint64 kInitialBackoffMs = 1000;
    static constexpr qint64 kMaxBackoffMs = 30000;

    RoomReactionsController(std::shared_ptr<ImReactionApi> client, QString roomId, QObject* parent = nullptr);
    ~RoomReactionsController() override;

    /// Written by the owner before every `setMessages`; sent with each change.
    void setMembershipEpoch(std::optional<qint64> epoch) { m_membershipEpoch = epoch; }
    std::optional<qint64> membershipEpoch() const { return m_membershipEpoch; }

    /// Tracks exactly these ids (in this order) and fetches those not tracked before, except
    /// `unreacted`: a message that has just been created cannot carry reactions yet, so it is
    /// tracked with none; later ones reach it through `invalidate`.
    void setMessages(const std::vector<qint64>& messageIds, std::optional<qint64> unreacted = std::nullopt);
    /// `setMessages` with the tracked ids followed by `messageIds`: the timeline only grew.
    void addMessages(const std::vector<qint64>& messageIds, std::optional<qint64> unreacted = std::nullopt);
    qsizetype trackedCount() const { return m_trackedOrder.size(); }
    /// No fetch runs and none waits to start.
    bool idle() const { return !m_fetching && m_pending.isEmpty(); }
    /// Fetches every tracked message again; with a revision only when it is newer than the held one.
    void invalidate(std::optional<qint64> revision = std::nullopt);
    std::vector<ImReaction> reactionsOf(qint64 messageId) const;
    bool isBusy(qint64 messageId) const { return m_busy.contains(messageId); }
    /// Adds (`present`) or removes one reaction of the user; true when the server applied it.
    Task<bool> set(qint64 messageId, QString kind, QString content, std::optional<QString> color, bool present);
    /// Forgets tracked messages, states, the epoch and the revision; voids work under way.
    void reset();
    void dispose() override;

    qint64 revision() const { return m_revision; }
    QList<qint64> tracked() const { return m_trackedOrder; }
    qint64 backoffMs() const { return m_backoffMs; }

private:
    void startFetch();
    Task<> fetchLoop();
    void apply(const ImReactionSnapshot& snapshot);
    void appendPending(qint64 id);

    std::shared_ptr<ImReactionApi> m_client;
    QString m_roomId;
    std::optional<qint64> m_membershipEpoch;
    QHash<qint64, ImReactionSnapshot> m_latest;
    QList<qint64> m_trackedOrder;
    QSet<qint64> m_tracked;
    QList<qint64> m_pending;
    QSet<qint64> m_pendingSet;
    QSet<qint64> m_busy;
    quint64 m_epoch = 0;
    qint64 m_revision = 0;
    bool m_fetching = false;
    std::unique_ptr<Timer> m_retryTimer;
    qint64 m_backoffMs = kInitialBackoffMs;
};

} // namespace pelican
