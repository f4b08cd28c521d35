#pragma once

#include "auth/identity/me.h"
#include "auth/identity/stored_app_session.h"
#include "core/task.h"

#include <functional>
#include <optional>

namespace pelican {

/// What one refresh of a stored CRM session found.
enum class IdentityResumeOutcome {
    Refreshed,
    /// The identity service could not be asked (network, server trouble): try again later.
    Unknown,
    /// The service refused the session, or it now names another person.
    Invalidated,
};

struct IdentityResumeResult {
    IdentityResumeOutcome outcome = IdentityResumeOutcome::Unknown;
    /// Present only with `Refreshed`.
    std::optional<StoredAppSession> session;

    static IdentityResumeResult refreshed(StoredAppSession session)
    {
        return { IdentityResumeOutcome::Refreshed, std::move(session) };
    }
    static IdentityResumeResult unknown() { return { IdentityResumeOutcome::Unknown, {} }; }
    static IdentityResumeResult invalidated()
    {
        return { IdentityResumeOutcome::Invalidated, {} };
    }
};

/// Asks the identity service once who a stored session belongs to.
class IdentityResumeRefresher {
public:
    using FetchMe = std::function<Task<Me>()>;

    explicit IdentityResumeRefresher(FetchMe fetchMe);

    /// `Invalidated` for an unauthorised or forbidden answer or another principal; `Unknown`
    /// for every other failure; never throws.
    Task<IdentityResumeResult> refresh(StoredAppSession session) const;

private:
    FetchMe m_fetchMe;
};

} // namespace pelican
