#pragma once

#include <memory>

namespace pelican {

struct StoredAppSession;

/// The signed-in session as the Scribe screens hand it on: they open the session's runtime with
/// it (`ScribeRuntime::open`) and never read it, so its tokens and user stay in this layer.
class ScribeSession {
public:
    ScribeSession();
    /// Implicit: the creator hands its stored session over as it is.
    ScribeSession(const StoredAppSession& session); // NOLINT(google-explicit-constructor)

private:
    friend class ScribeRuntime;
    const StoredAppSession& stored() const;

    std::shared_ptr<const StoredAppSession> m_stored;
};

} // namespace pelican
