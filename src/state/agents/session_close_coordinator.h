#pragma once

#include "core/task.h"
#include "protocol/agents/session_snapshot.h"
#include "state/agents/truth_store.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace pelican {

class HubClient;

enum class SessionCloseState { Closing, Unknown };

struct SessionCloseOutcome {
    bool closed = false;
    QString message;
};

/// Ends agent sessions through "session_close" for one binding of a truth store, never twice
/// for one session: a close in flight or with an unproven outcome blocks the next one until the
/// store is bound to another namespace. The session leaves the list only after a confirmed
/// close when it shows no newer activity. UI thread only.
class SessionCloseCoordinator : public std::enable_shared_from_this<SessionCloseCoordinator> {
public:
    /// The store's coordinator while its lease is accepted, else a fresh one. Throws the
    /// store's `StateError` while it is unbound.
    static std::shared_ptr<SessionCloseCoordinator> forStore(TruthStore* store);

    explicit SessionCloseCoordinator(TruthStoreNamespaceLease lease);

    const TruthStoreNamespaceLease& lease() const { return m_lease; }
    /// Why "结束执行" cannot run now; none when it can.
    std::optional<QString> unavailableReason(const HubClient& hub, const QString& deviceId,
        const SessionSnapshot& snapshot, const TruthStore& store) const;
    std::optional<SessionCloseState> state(const QString& deviceId, const SessionSnapshot& snapshot) const;
    Task<SessionCloseOutcome> close(HubClient* hub, QString deviceId, SessionSnapshot snapshot, TruthStore* store);
    /// Hides the session from the list without asking the device.
    bool hide(const QString& deviceId, const SessionSnapshot& snapshot, TruthStore& store) const;

    /// The text of a refused close by its "error_code" and "error".
    static QString failureMessage(const std::optional<QString>& errorCode, const std::optional<QString>& error);

private:
    static QString keyOf(const QString& deviceId, const SessionSnapshot& snapshot);

    TruthStoreNamespaceLease m_lease;
    QHash<QString, SessionCloseState> m_states;
};

/// How a close asked from the session page ended: the session ended or hidden, and the notice
/// for the user when there is one.
struct SessionCloseResult {
    bool closed = false;
    std::optional<QString> notice;
};

/// One close asked from a session page, on the hub and the store it was asked with: the checks
/// before the sheet opens, why "结束执行" cannot run, and the chosen answer carried out through
/// the store's coordinator. UI thread only.
class SessionCloseRequest {
public:
    SessionCloseRequest(HubClient* hub, TruthStore* store, QString deviceId, SessionSnapshot session);
    ~SessionCloseRequest();

    const SessionSnapshot& session() const { return m_session; }
    /// Why the sheet does not open (the notice), none when it may; takes the store's coordinator.
    std::optional<QString> refusal();
    /// Why "结束执行" cannot run now; only after `refusal()` let the sheet open.
    std::optional<QString> stopUnavailableReason() const;
    /// Carries out "stop" (ends the agent's work) or "hide" (only the list entry).
    Task<SessionCloseResult> run(QString answer);

private:
    QPointer<HubClient> m_hub;
    QPointer<TruthStore> m_store;
    QString m_deviceId;
    SessionSnapshot m_session;
    std::shared_ptr<SessionCloseCoordinator> m_coordinator;
};

} // namespace pelican
