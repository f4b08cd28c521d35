/*
 * Passes the parent on; the selected index starts at 0.
 */
#include "state/shell/app_shell_selection_controller.h"

namespace pelican {

AppShellSelectionController::AppShellSelectionController(QObject* parent)
    : ChangeNotifier(parent)
{
}

} // namespace pelican
