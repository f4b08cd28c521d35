/*
 * Turns Qt's synchronous desktop open call into an awaitable launcher function.
 */
#include "ui/platform/external_url_launcher.h"

#include <QDesktopServices>

namespace pelican {

ExternalUrlLauncher systemUrlLauncher()
{
    return [](QUrl url) -> Task<bool> { co_return QDesktopServices::openUrl(url); };
}

} // namespace pelican
