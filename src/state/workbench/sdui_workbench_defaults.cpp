/*
 * Keeps one process-wide pair of workbench client and staff picker source in a function-local
 * static. Installing replaces both together; clearing empties both and the directory name cache
 * with them.
 */
#include "state/workbench/sdui_workbench_defaults.h"

#include "state/workbench/sdui_directory_cache.h"

namespace pelican {

namespace {

struct WorkbenchDefaultsSlot {
    std::shared_ptr<SduiClient> client;
    SduiHost::StaffPickerSource staffPicker;
};

WorkbenchDefaultsSlot& workbenchDefaultsSlot()
{
    // Built on first use, so it does not depend on the order of static initialisation.
    static WorkbenchDefaultsSlot slot;
    return slot;
}

} // namespace

void SduiWorkbenchDefaults::install(
    std::shared_ptr<SduiClient> client, SduiHost::StaffPickerSource staffPicker)
{
    auto& slot = workbenchDefaultsSlot();
    slot.client = std::move(client);
    slot.staffPicker = std::move(staffPicker);
}

void SduiWorkbenchDefaults::clearIf(const SduiClient* client)
{
    // An owner that goes late must not remove the defaults a newer one has installed, so the
    // pointers are compared first.
    if (workbenchDefaultsSlot().client.get() == client)
        clear();
}

void SduiWorkbenchDefaults::clear()
{
    auto& slot = workbenchDefaultsSlot();
    slot.client.reset();
    slot.staffPicker = {};
    // Names seen under one account must not show under the next.
    SduiDirectoryCache::clear();
}

std::shared_ptr<SduiClient> SduiWorkbenchDefaults::client() { return workbenchDefaultsSlot().client; }

SduiHost::StaffPickerSource SduiWorkbenchDefaults::staffPicker()
{
    return workbenchDefaultsSlot().staffPicker;
}

} // namespace pelican
