#pragma once

#include "core/json.h"
#include "core/task.h"
#include "scribe/scribe_client.h"

#include <memory>

namespace pelican {

/// The workbench home's extra activity card: the latest finished minutes the user has not read.
/// Answers a list that is empty, or holds one card {"kind", "at", "section", "title", "sub",
/// "status_text", "status_tone", "icon", "steps", "tap"} in that order. Asks the gateway only
/// when the home's "apps" hold the app "scribe" and `client` is active; every failure (a
/// time-out of 35 s included) gives the empty list. Never throws.
Task<Json> loadScribeWorkbenchActivities(Json homeData, std::shared_ptr<ScribeClient> client);

} // namespace pelican
