#pragma once

#include "core/json.h"
#include "protocol/im/im_mention.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// The frames a client sends up a room channel.
/// {"type":"send","text":"收到","corr_id":"c-1","reply_to":{"msg_id":9}} and
/// {"type":"ack","up_to_seq":41}
struct ImUpFrame {
    /// "type", "text", "corr_id", then "msg_type" when given and not empty, "reply_to" when
    /// given and "mentions" when not empty.
    static Json send(const QString& text, const QString& corrId,
        const std::vector<ImMention>& mentions, const std::optional<QString>& msgType,
        std::optional<qint64> replyTo);
    /// "type", "up_to_seq": the highest room sequence read.
    static Json ack(qint64 upToSeq);
};

} // namespace pelican
