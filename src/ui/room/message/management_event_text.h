#pragma once

#include "protocol/im/im_management_event.h"

#include <QString>

#include <optional>

namespace pelican {

/// The name shown for a person: the trimmed snapshot, else the principal after its first ":"
/// (when something follows it), else the whole principal.
QString managementEventSnapshotName(const QString& displayNameSnapshot, const QString& principal);

/// The grey sentence of a group management event. Collapsed, the targets are cut to two names
/// and the server's count. `myPrincipal` turns the subject into "你" where the sentence allows.
QString managementEventText(
    const ImManagementEvent& event, bool expanded, const std::optional<QString>& myPrincipal);

/// The second line of an invitation that opens the last 100 messages; none otherwise.
std::optional<QString> managementEventSecondaryText(const ImManagementEvent& event);

/// More targets than the two a collapsed sentence names.
bool managementEventCanExpand(const ImManagementEvent& event);

} // namespace pelican
