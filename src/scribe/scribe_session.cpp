/*
 * Keeps the stored session as a shared, immutable copy, so handing a ScribeSession on copies a
 * pointer, not the session.
 */
#include "scribe/scribe_session.h"

#include "auth/identity/stored_app_session.h"

namespace pelican {

ScribeSession::ScribeSession()
    : m_stored(std::make_shared<const StoredAppSession>())
{
}

ScribeSession::ScribeSession(const StoredAppSession& session)
    : m_stored(std::make_shared<const StoredAppSession>(session))
{
}

const StoredAppSession& ScribeSession::stored() const { return *m_stored; }

} // namespace pelican
