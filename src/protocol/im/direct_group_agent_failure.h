#pragma once

#include <QString>

#include <exception>

namespace pelican {

/// The server said plainly why adding the agent to a new group failed: an `ImApiException` that
/// is not retriable and whose kind is known. Anything else leaves the result unknown.
bool isExplicitDirectGroupAgentFailure(const std::exception& error);

/// The user text kept with a group whose agent could not be added.
QString directGroupAgentFailureText(const std::exception& error);

} // namespace pelican
