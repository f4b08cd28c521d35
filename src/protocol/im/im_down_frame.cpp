/*
 * Decodes and encodes frames of a room channel. parse() turns text into JSON and hands it to
 * tryFromJson(), which picks the payload by type. Bad JSON or an unknown type gives none, but a
 * malformed message block throws out of both.
 */
#include "protocol/im/im_down_frame.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_decode.h"

namespace pelican {

std::optional<ImDownFrame> ImDownFrame::tryFromJson(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto type = im::optText(json, "type");
    if (!type)
        return std::nullopt;
    ImDownFrame frame;
    frame.type = *type;
    if (*type == QLatin1String("message")) {
        const Json* block = im::objectAt(json, "block");
        if (!block)
            return std::nullopt;
        frame.block = ImMessage::fromJson(*block);
        return frame;
    }
    if (*type == QLatin1String("brief-update")) {
        // A brief-update without a brief object still yields a frame, with brief left null,
        // whereas a message without its block is rejected.
        if (const Json* brief = im::objectAt(json, "brief"))
            frame.brief = std::make_shared<const Json>(*brief);
        return frame;
    }
    return std::nullopt;
}

std::optional<ImDownFrame> ImDownFrame::parse(const QString& text)
{
    const auto json = json::parseJsonText(text);
    return json ? tryFromJson(*json) : std::nullopt;
}

Json ImDownFrame::toJson() const
{
    Json out = Json::object();
    out["type"] = json::toStd(type);
    if (block)
        out["block"] = block->toJson();
    if (brief)
        out["brief"] = *brief;
    return out;
}

} // namespace pelican
