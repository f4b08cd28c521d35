/*
 * Raises a request counter before notifying, so listeners woken by the change already read the new
 * count.
 */
#include "state/shell/desktop_workspace_selection_controller.h"

namespace pelican {

DesktopWorkspaceSelectionController::DesktopWorkspaceSelectionController(QObject* parent)
    : ChangeNotifier(parent)
{
}

void DesktopWorkspaceSelectionController::showMessages()
{
    if (isDisposed())
        return;
    ++m_requests;
    notifyChanged();
}

} // namespace pelican
