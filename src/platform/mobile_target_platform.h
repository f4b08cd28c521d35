#pragma once

namespace pelican {

/// Whether the code runs its mobile branch (the hub push transport, agent notification intents,
/// mobile room routes). False in this desktop build.
bool isMobileTargetPlatform();

} // namespace pelican
