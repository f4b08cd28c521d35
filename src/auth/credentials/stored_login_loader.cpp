/*
 * Combines the app session record and the legacy hub credentials into one login to restore. The
 * app session is read first, and its status decides whether the legacy credentials are read at
 * all. The logic works on three callables; the overload taking stores only binds them.
 */
#include "auth/credentials/stored_login_loader.h"

#include "auth/credentials/app_session_store.h"
#include "auth/credentials/compass_legacy_credential_store.h"
#include "core/json_object.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

QString toString(StoredIdentityState state)
{
    switch (state) {
    case StoredIdentityState::Valid:
        return u"StoredIdentityState.valid"_s;
    case StoredIdentityState::Absent:
        return u"StoredIdentityState.absent"_s;
    case StoredIdentityState::Invalid:
        return u"StoredIdentityState.invalid"_s;
    }
    return {};
}

Task<StoredLoginLoad> loadStoredLogin(std::function<Task<bool>()> clearLegacy,
    std::function<Task<AppSessionLoadResult>()> loadAppSession,
    std::function<Task<std::optional<HubConfig>>()> loadLegacyHubConfig)
{
    const AppSessionLoadResult app = co_await loadAppSession();
    switch (app.status) {
    case AppSessionLoadStatus::Invalid:
        co_return StoredLoginLoad { StoredIdentityState::Invalid, std::nullopt };
    case AppSessionLoadStatus::Absent: {
        auto legacy = co_await loadLegacyHubConfig();
        if (!legacy)
            co_return StoredLoginLoad { StoredIdentityState::Absent, std::nullopt };
        // The state describes the app session record alone, so it stays `Absent` although a login
        // is returned. Callers must look at `loginResult` to know whether there is something to
        // restore.
        co_return StoredLoginLoad { StoredIdentityState::Absent,
            LoginResult::legacyTeam(std::move(*legacy)) };
    }
    case AppSessionLoadStatus::Valid:
        break;
    }
    // Guards the dereference below: a `Valid` status without a session is treated as `Invalid`.
    if (!app.session)
        co_return StoredLoginLoad { StoredIdentityState::Invalid, std::nullopt };

    const StoredAppSession& session = *app.session;
    std::optional<HubConfig> hub;
    if (session.me.capabilities.compass) {
        hub = co_await loadLegacyHubConfig();
        // A missing `compassUserId` is compared as an empty string, so hub credentials with a
        // non-empty `userId` then count as another user's.
        if (hub && hub->userId != session.me.principal.compassUserId.value_or(QString())) {
            co_await clearLegacy();
            // The mismatched credentials are dropped from this login whatever `clearLegacy()`
            // returned; an exception from it leaves the function before this point.
            hub.reset();
        }
    }
    co_return StoredLoginLoad { StoredIdentityState::Valid,
        LoginResult::v2(
            session.appSession, session.identityApiUrl, session.me.toJson(), std::move(hub)) };
}

Task<StoredLoginLoad> loadStoredLogin(
    AppSessionStore& appSessions, CompassLegacyCredentialStore& legacy)
{
    // The callables are passed by value and so live as long as the coroutine, but they hold the
    // stores by reference: both stores must outlive the returned task.
    return loadStoredLogin([&legacy] { return legacy.clear(); },
        [&appSessions] { return appSessions.load(); }, [&legacy] { return legacy.load(); });
}

} // namespace pelican
