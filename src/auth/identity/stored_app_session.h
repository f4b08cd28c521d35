#pragma once

#include "auth/identity/me.h"

#include <QString>

#include <optional>

namespace pelican {

struct LoginResult;

/// A known CRM app session: the session text, the identity service that accepts it and the
/// identity it belongs to. The first two are secrets.
struct StoredAppSession {
    QString appSession;
    QString identityApiUrl;
    Me me;

    /// The session of a v2 login; none for a legacy team login.
    static std::optional<StoredAppSession> fromLoginResult(const LoginResult& result);
    /// Text form for diagnostics; the session and the address show as "<redacted>".
    QString toString() const;

    friend bool operator==(const StoredAppSession&, const StoredAppSession&) = default;
};

/// What `AppSessionStore::load` found.
enum class AppSessionLoadStatus {
    /// None of the keys is stored.
    Absent,
    Valid,
    /// Something is stored but it is no valid session, or storage failed.
    Invalid,
};

/// "AppSessionLoadStatus.absent".
QString toString(AppSessionLoadStatus status);

struct AppSessionLoadResult {
    AppSessionLoadStatus status = AppSessionLoadStatus::Absent;
    /// Present only when `status` is `Valid`.
    std::optional<StoredAppSession> session;

    static AppSessionLoadResult valid(StoredAppSession session);
    static AppSessionLoadResult absent() { return {}; }
    static AppSessionLoadResult invalid()
    {
        return { AppSessionLoadStatus::Invalid, std::nullopt };
    }
};

} // namespace pelican
