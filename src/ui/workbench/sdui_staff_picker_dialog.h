#pragma once

#include "core/task.h"
#include "protocol/workbench/sdui_directory_entry.h"

#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace pelican {

struct SduiStaffPicker;

/// Chooses staff through the app's person picker (a dialog of 560 × 720, 900 × 740 for
/// `multiple`, on the desktop; a pushed page otherwise), starting from `initial`. One person
/// closes it by itself unless `multiple`. The chosen staff, each once, their names remembered
/// in the directory cache; an empty list when nobody was submitted; none when cancelled.
Task<std::optional<std::vector<SduiDirectoryEntry>>> showSduiStaffPicker(QWidget* context, bool desktop,
    bool multiple, SduiStaffPicker picker, std::vector<SduiDirectoryEntry> initial, QString title);

} // namespace pelican
