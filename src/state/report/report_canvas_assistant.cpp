/*
 * Gives the interface's defaulted virtual destructor its one out-of-line definition.
 */
#include "state/report/report_canvas_assistant.h"

namespace pelican {

ReportCanvasAssistant::~ReportCanvasAssistant() = default;

} // namespace pelican
