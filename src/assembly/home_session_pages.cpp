/*
 * Collects the parts an agent session page needs, or gives none as soon as one is absent or a
 * cache is of another principal.
 */
#include "assembly/home_session_pages.h"

#include "core/errors.h"
#include "media/files/sent_image_store.h"
#include "state/agents/agent_mode_controller.h"
#include "state/agents/session_detail_controller.h"
#include "state/agents/transcript_cache.h"
#include "state/agents/truth_store.h"

namespace pelican {

std::optional<SessionDetailInputs> homeSessionDetailInputs(AgentModeController* mode, TruthStore* truth,
    const std::optional<Me>& me, const std::optional<PrincipalCacheNamespace>& ns, const DeviceState& device,
    const SessionSnapshot& session)
{
    // A null mode yields a null hub, so the test below also guards the later use of mode.
    HubClient* hub = mode ? mode->hubClient() : nullptr;
    // A sign-in without an IM identity (the legacy team one) has no capabilities to lack.
    if (!hub || !truth || (me && !me->capabilities.compass) || !ns)
        return std::nullopt;
    // The result receives this store as a plain pointer and takes no share in owning it, unlike
    // the transcript cache, which is moved in.
    const std::shared_ptr<SentImageStore> sent = mode->sentImages();
    if (!sent || sent->cacheNamespace() != *ns)
        return std::nullopt;
    std::shared_ptr<TranscriptCache> transcripts;
    // A StateError here means no page; other exceptions reach the caller.
    try {
        transcripts = TranscriptCache::shared();
    } catch (const StateError&) {
        return std::nullopt;
    }
    if (!transcripts || transcripts->principalNamespace() != *ns)
        return std::nullopt;
    return SessionDetailInputs {
        .hub = hub,
        .truthStore = truth,
        .device = device,
        .session = session,
        .transcriptCache = std::move(transcripts),
        .sentImageStore = sent.get(),
    };
}

} // namespace pelican
