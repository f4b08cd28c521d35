#pragma once

#include "core/task.h"
#include "protocol/agents/session_title.h"

#include <QString>

#include <optional>

namespace pelican {

class HubClient;
class TruthStore;
struct TruthStoreNamespaceLease;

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

} // namespace pelican
