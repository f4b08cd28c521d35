/*
 * Turns a login result into a storable session and names the load states. A login without an app
 * session yields nothing to store, which callers must handle as a normal case.
 */
#include "auth/identity/stored_app_session.h"

#include "auth/identity/login_result.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

std::optional<StoredAppSession> StoredAppSession::fromLoginResult(const LoginResult& result)
{
    if (!result.appSession)
        return std::nullopt;
    // A login without an identity address still gives a session, with an empty address; nothing
    // here rejects it.
    return StoredAppSession { *result.appSession, result.identityApiUrl.value_or(QString()),
        result.me };
}

QString StoredAppSession::toString() const
{
    return u"StoredAppSession(appSession: <redacted>, identityApiUrl: <redacted>, me: "_s
        + me.toString() + u')';
}

QString toString(AppSessionLoadStatus status)
{
    switch (status) {
    case AppSessionLoadStatus::Absent:
        return u"AppSessionLoadStatus.absent"_s;
    case AppSessionLoadStatus::Valid:
        return u"AppSessionLoadStatus.valid"_s;
    case AppSessionLoadStatus::Invalid:
        return u"AppSessionLoadStatus.invalid"_s;
    }
    return {};
}

AppSessionLoadResult AppSessionLoadResult::valid(StoredAppSession session)
{
    return { AppSessionLoadStatus::Valid, std::move(session) };
}

} // namespace pelican
