/*
 * Defines the preview controller's destructor out of line.
 */
#include "state/artifact/spreadsheet_preview_controller.h"

namespace pelican {

SpreadsheetPreviewController::~SpreadsheetPreviewController() = default;

} // namespace pelican
