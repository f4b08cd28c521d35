#pragma once

#include "core/task.h"

#include <QtGlobal>

namespace pelican {

class RoomChatController;

/// The home page as the identity coordinator drives it. All calls come on the UI thread; the
/// tasks never fail.
class IdentityShellBindings {
public:
    virtual ~IdentityShellBindings();

    virtual bool isShellMounted() const = 0;
    /// Rebuilds the home page and re-chooses the push transport (only while mounted).
    virtual void refreshShell() = 0;
    /// Drops push, notification and viewing state of earlier identities.
    virtual void invalidatePushIdentity(quint64 identityEpoch) = 0;
    /// Chains a "clear" of the large text reader behind the previous one.
    virtual Task<> queueLargeTextReaderClear() = 0;
    /// Closes the report gateway and retires the assistant capabilities.
    virtual void retirePrincipalServices() = 0;
    virtual void disposeAiDataConsent() = 0;
    /// Disposes the agent-hub chat controller and removes its route.
    virtual void teardownBeaconController() = 0;
    /// Completes when the retired assistant capabilities have closed.
    virtual Task<> pendingRetirement() = 0;
    /// Pops every route above the home page.
    virtual void popPrincipalRoutes() = 0;
    virtual void clearModeSnapshot() = 0;
    virtual void syncModeSnapshot() = 0;
    /// Closes IM of the current epoch and namespace; `purgeCursors` also deletes the read-cursor
    /// and directory files.
    virtual Task<> teardownIm(bool purgeCursors) = 0;
    /// Starts IM for the coordinator's current identity, or marks it unavailable.
    virtual void setupIm() = 0;
    /// The room timeline shown now, if any.
    virtual RoomChatController* currentRoomController() = 0;
};

} // namespace pelican
