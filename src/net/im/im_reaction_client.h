#pragma once

#include "net/im/im_reaction_api.h"

#include <memory>

namespace pelican {

class ImClient;

/// The reaction operations over the IM request core.
class ImReactionClient final : public ImReactionApi {
public:
    explicit ImReactionClient(std::shared_ptr<ImClient> core);

    /// Ids must number at most 100, each at least 1 (`ArgumentError` "invalid reaction message
    /// ids"); none gives none without a request. The answer must name the room and list only
    /// requested messages (`FormatError`); a requested message without a snapshot gets an empty
    /// one at the answer's revision.
    Task<std::vector<ImReactionSnapshot>> listReactions(QString roomId, std::vector<qint64> msgIds) override;
    /// The answer must name the room and message of the request, else `FormatError`
    /// "unexpected reaction response".
    Task<ImReactionSnapshot> setReaction(QString roomId, qint64 msgId, QString kind, QString content,
        std::optional<QString> color, bool present, std::optional<qint64> expectedMembershipEpoch) override;

private:
    std::shared_ptr<ImClient> m_core;
};

} // namespace pelican
