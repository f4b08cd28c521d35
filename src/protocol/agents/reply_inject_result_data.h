#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// The "data" of a "reply_inject" result.
struct ReplyInjectResultData {
    QString disposition; ///< "queued" when the agent queued the reply
    std::optional<QString> queuedSubmissionId; ///< required and non-empty when queued

    static ReplyInjectResultData fromJson(const Json& json);
    Json toJson() const;
};

} // namespace pelican
