/*
 * Puts a session test in front of another artifact access. A resolve is tested before the inner
 * call and again before its answer is handed out; reading the contract is tested once and closing
 * not at all. The inner contract signal is forwarded as this object's own.
 */
#include "state/artifact/session_guarded_artifact_access.h"

#include "protocol/artifact/artifact_failure.h"

namespace pelican {

namespace {

void requireCurrent(const std::function<bool()>& isCurrent)
{
    // An empty function counts as an ended session.
    if (!isCurrent || !isCurrent())
        throw ArtifactAccessException(ArtifactTransportErrorKind::Unavailable, false);
}

} // namespace

SessionGuardedArtifactAccess::SessionGuardedArtifactAccess(
    std::shared_ptr<ArtifactAccess> inner, std::function<bool()> isCurrent)
    : m_inner(std::move(inner))
    , m_isCurrent(std::move(isCurrent))
{
    connect(m_inner.get(), &ArtifactAccess::contractChanged, this,
        &ArtifactAccess::contractChanged);
}

void SessionGuardedArtifactAccess::checkSession() const { requireCurrent(m_isCurrent); }

Task<ResolveResultV1> SessionGuardedArtifactAccess::resolve(ArtifactResolveRequestV1 request)
{
    // Copies: the guard may be gone when the inner answer arrives.
    const auto inner = m_inner;
    const auto isCurrent = m_isCurrent;
    requireCurrent(isCurrent);
    auto resolving = inner->resolve(std::move(request));
    auto result = co_await std::move(resolving);
    // The session may have ended during the await; the answer is then dropped.
    requireCurrent(isCurrent);
    co_return result;
}

ArtifactContractSnapshot SessionGuardedArtifactAccess::contract()
{
    checkSession();
    return m_inner->contract();
}

Task<> SessionGuardedArtifactAccess::close()
{
    const auto inner = m_inner;
    co_await inner->close();
}

} // namespace pelican
