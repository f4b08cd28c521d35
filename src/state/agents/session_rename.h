#pragma once

#include "core/task.h"
#include "protocol/agents/session_snapshot.h"
#include "protocol/agents/session_title.h"
#include "state/agents/truth_store.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace pelican {

class HubClient;

enum class SessionRenameSubmitKind { Success, Offline, Rejected, Stale, Timeout, Unsupported, Malformed };

/// How one rename ended; `message` is for the user, none on success.
struct SessionRenameSubmission {
    SessionRenameSubmitKind kind = SessionRenameSubmitKind::Success;
    std::optional<QString> message;
};

/// Why a rename cannot be saved now, the first that applies; none when it can.
std::optional<QString> sessionRenameUnavailableReason(const HubClient& hub, const QString& deviceId,
    const TruthStoreNamespaceLease& lease, const QString& sessionId, const QString& source,
    const TruthStore& store);
/// The user text of a refused rename by the device's error text.
QString sessionRenameFailureMessage(const std::optional<QString>& error);
/// The sheet's message for a typed title, none when it may be saved or is unchanged.
std::optional<QString> sessionRenameValidationMessage(const SessionTitleValidation& validation,
    const QString& typed);
/// Checks again, validates, sends "session_rename" (30 s) and settles: the title override is
/// installed only when the device's revision did not move while the command travelled. Never
/// retried, never queued.
Task<SessionRenameSubmission> submitAgentSessionRename(HubClient* hub, QString deviceId,
    TruthStoreNamespaceLease lease, QString sessionId, QString source, TruthStore* store, QString title);

/// One rename asked from a session page, on the hub and the store it was asked with: the checks
/// before the editor opens, why the title cannot be saved now, and the submit. `changed()` when
/// the hub link or the store changed, so the reason may have. UI thread only.
class SessionRenameRequest : public QObject {
    Q_OBJECT
public:
    SessionRenameRequest(HubClient* hub, TruthStore* store, QString deviceId, QString sessionId, QString source,
        QObject* parent = nullptr);
    ~SessionRenameRequest() override;

    /// Why the editor does not open (the notice), none when it may; takes the observed session
    /// and the store's namespace lease.
    std::optional<QString> refusal();
    /// The observed session; only after `refusal()` let the editor open.
    const SessionSnapshot& session() const { return *m_session; }
    const QString& source() const { return m_source; }
    std::optional<QString> unavailableReason() const;
    Task<SessionRenameSubmission> submit(QString title) const;

Q_SIGNALS:
    void changed();

private:
    QPointer<HubClient> m_hub;
    QPointer<TruthStore> m_store;
    QString m_deviceId;
    QString m_sessionId;
    QString m_source;
    std::optional<SessionSnapshot> m_session;
    std::optional<TruthStoreNamespaceLease> m_lease;
};

} // namespace pelican
