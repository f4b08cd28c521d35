#pragma once

#include "auth/identity/login_result.h"
#include "auth/identity/stored_app_session.h"
#include "core/task.h"
#include "auth/identity/hub_config.h"

#include <QString>

#include <functional>
#include <optional>

namespace pelican {

class AppSessionStore;
class CompassLegacyCredentialStore;

/// What the stored app-session record was.
enum class StoredIdentityState {
    Valid,
    Absent,
    Invalid,
};

/// "StoredIdentityState.valid".
QString toString(StoredIdentityState state);

/// The stored CRM login to restore, if any.
struct StoredLoginLoad {
    StoredIdentityState state = StoredIdentityState::Absent;
    std::optional<LoginResult> loginResult;
};

/// Turns what secure storage holds for CRM into one `StoredLoginLoad`: the v2 session with the
/// legacy hub credentials of the same hub user (those of another user are deleted), a legacy
/// team login from hub credentials alone, or nothing. Legacy credentials are not read for an
/// invalid session nor for an identity without the compass capability. Failures of the three
/// operations pass through unchanged.
Task<StoredLoginLoad> loadStoredLogin(std::function<Task<bool>()> clearLegacy,
    std::function<Task<AppSessionLoadResult>()> loadAppSession,
    std::function<Task<std::optional<HubConfig>>()> loadLegacyHubConfig);

/// `loadStoredLogin` over the two stores (each runs its operations on its own chain).
Task<StoredLoginLoad> loadStoredLogin(
    AppSessionStore& appSessions, CompassLegacyCredentialStore& legacy);

} // namespace pelican
