#pragma once

#include "core/task.h"
#include "protocol/im/im_reaction.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// The reaction operations of the IM server. Failures are `ImApiException`s, argument errors
/// before any request and `FormatError` for answers that do not fit the request.
class ImReactionApi {
public:
    virtual ~ImReactionApi();
    /// One snapshot per requested id, in the requested order.
    virtual Task<std::vector<ImReactionSnapshot>> listReactions(QString roomId, std::vector<qint64> msgIds) = 0;
    /// Adds (`present`) or removes one reaction; the message's snapshot after the change.
    virtual Task<ImReactionSnapshot> setReaction(QString roomId, qint64 msgId, QString kind, QString content,
        std::optional<QString> color, bool present, std::optional<qint64> expectedMembershipEpoch) = 0;
};

} // namespace pelican
