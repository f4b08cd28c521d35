/*
 * Provides the default opener, which hands addresses to the desktop through QDesktopServices.
 */
#include "state/workbench/sdui_url_opener.h"

#include <QDesktopServices>

namespace pelican {

namespace {

class SystemUrlOpener final : public SduiUrlOpener {
public:
    Task<bool> open(QUrl url) override { co_return QDesktopServices::openUrl(url); }
};

} // namespace

SduiUrlOpener::~SduiUrlOpener() = default;

std::shared_ptr<SduiUrlOpener> SduiUrlOpener::system()
{
    // Made on first use and shared by later callers.
    static const auto opener = std::make_shared<SystemUrlOpener>();
    return opener;
}

} // namespace pelican
