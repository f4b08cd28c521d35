/*
 * Turns one fetch of the person into an outcome the resume coordinator can act on, with exceptions
 * from the fetch becoming results.
 */
#include "state/identity/identity_resume_refresher.h"

#include "auth/signin/identity_api_exception.h"

namespace pelican {

IdentityResumeRefresher::IdentityResumeRefresher(FetchMe fetchMe)
    : m_fetchMe(std::move(fetchMe))
{
}

Task<IdentityResumeResult> IdentityResumeRefresher::refresh(StoredAppSession session) const
{
    const FetchMe fetch = m_fetchMe;
    try {
        Me me = co_await fetch();
        if (me.principal.sub != session.me.principal.sub)
            co_return IdentityResumeResult::invalidated();
        // Only the person is new; the app session and service URL are carried over, so sameSession
        // can still match.
        co_return IdentityResumeResult::refreshed(
            StoredAppSession { session.appSession, session.identityApiUrl, std::move(me) });
    } catch (const IdentityApiException& e) {
        if (e.kind() == IdentityApiErrorKind::Unauthorized
            || e.kind() == IdentityApiErrorKind::Forbidden)
            co_return IdentityResumeResult::invalidated();
        co_return IdentityResumeResult::unknown();
    } catch (...) {
        // The coordinator's StateError for a stale refresh ends here too, as Unknown.
        co_return IdentityResumeResult::unknown();
    }
}

} // namespace pelican
