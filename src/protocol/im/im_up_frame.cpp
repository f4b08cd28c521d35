/*
 * Builds the JSON for the two frames, a message to send and a read acknowledgement. Both builders
 * are static and keep no state, and optional parts are left out rather than written as null or
 * empty.
 */
#include "protocol/im/im_up_frame.h"

#include "core/json_object.h"
#include "core/json_read.h"

namespace pelican {

Json ImUpFrame::send(const QString& text, const QString& corrId,
    const std::vector<ImMention>& mentions, const std::optional<QString>& msgType,
    std::optional<qint64> replyTo)
{
    Json out = Json::object();
    out["type"] = "send";
    out["text"] = json::toStd(text);
    out["corr_id"] = json::toStd(corrId);
    if (msgType && !msgType->isEmpty())
        out["msg_type"] = json::toStd(*msgType);
    // Tests presence, not value, so a given id of 0 would still be written.
    if (replyTo) {
        Json reply = Json::object();
        reply["msg_id"] = *replyTo;
        out["reply_to"] = std::move(reply);
    }
    if (!mentions.empty()) {
        Json list = Json::array();
        for (const auto& mention : mentions)
            list.push_back(mention.toJson());
        out["mentions"] = std::move(list);
    }
    return out;
}

Json ImUpFrame::ack(qint64 upToSeq)
{
    Json out = Json::object();
    out["type"] = "ack";
    out["up_to_seq"] = upToSeq;
    return out;
}

} // namespace pelican
