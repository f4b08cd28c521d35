#pragma once

#include "state/workbench/sdui_host.h"

#include <memory>

namespace pelican {

class SduiClient;

/// The app-wide workbench client and staff picker that pages opened without their own use
/// (deep links, links in chat). The home page installs them with its client and clears them
/// when that client goes (sign-out, a new token cache, its end); clearing also forgets the
/// directory names seen under the leaving account. UI thread.
class SduiWorkbenchDefaults {
public:
    SduiWorkbenchDefaults() = delete;

    static void install(std::shared_ptr<SduiClient> client, SduiHost::StaffPickerSource staffPicker);
    /// Clears the defaults when `client` installed them; otherwise nothing.
    static void clearIf(const SduiClient* client);
    /// Clears whatever is installed.
    static void clear();

    /// Null when none is installed.
    static std::shared_ptr<SduiClient> client();
    /// Empty when none is installed.
    static SduiHost::StaffPickerSource staffPicker();
};

} // namespace pelican
