#pragma once

#include "core/json.h"
#include "core/task.h"
#include "protocol/workbench/sdui_action.h"
#include "protocol/workbench/sdui_tap.h"
#include "state/workbench/sdui_view_context.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace pelican {

class SduiHost;

// Taps and actions of workbench pages. Each run reads the host's current payload when it
// starts, keeps no state, and ends silently once `context` is no longer mounted or the host is
// gone after a wait. Nothing here throws for the server's or the user's doing.

/// Handles one tap: its menu, else "open" (a workbench page), else "url" (http or https in the
/// browser), else "native" (the host's native router), else "act" (a named action of the
/// page). `label` is the tapped element's text, the default label of a named action.
Task<> sduiHandleTap(SduiViewContext context, QPointer<SduiHost> host, SduiTap tap,
    std::optional<QString> label = std::nullopt);

/// Runs one action: "open" opens its page; "http" and "submit" go through the input sheet,
/// the confirmation, the server call and the reading of the result and follow-up.
Task<> sduiRunAction(SduiViewContext context, QPointer<SduiHost> host, SduiAction action,
    std::optional<QString> label = std::nullopt);

/// Applies an action's follow-up to its answer: "refresh", "back", or {"open": expression,
/// "nav": "replace"} evaluated with "resp" bound to the answer.
Task<> sduiApplyThen(SduiViewContext context, QPointer<SduiHost> host, Json then, Json response);

/// Merges the values of an input sheet (an object) into a request body: "form.<name>" keys go
/// into the body's "form" object, every other key onto the body itself.
void sduiMergeActionInput(Json& body, const Json& inputs);

} // namespace pelican
