/*
 * Converts refused forward items between JSON and a struct, one at a time or as a list.
 */
#include "protocol/im/im_forward_invalid_item.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_decode.h"

namespace pelican {

ImForwardInvalidItem ImForwardInvalidItem::fromJson(const Json& json)
{
    ImForwardInvalidItem item;
    auto id = json.find("source_msg_id");
    // A missing or null id is tolerated and leaves sourceMsgId at 0, so 0 can also mean that none
    // was given.
    if (id != json.end() && !id->is_null()) {
        auto n = json::truncatedInteger(*id);
        if (!n)
            throw FormatError(QStringLiteral("source_msg_id: expected a number"));
        item.sourceMsgId = *n;
    }
    item.reasonCode = im::text(json, "reason_code");
    return item;
}

std::vector<ImForwardInvalidItem> ImForwardInvalidItem::decodeList(const Json& json)
{
    // Passes fromJson as the decoder for the elements, so its rules for the id apply to list items
    // too.
    return im::decodeList<ImForwardInvalidItem>(json, &ImForwardInvalidItem::fromJson);
}

Json ImForwardInvalidItem::toJson() const
{
    Json out = Json::object();
    out["source_msg_id"] = sourceMsgId;
    out["reason_code"] = json::toStd(reasonCode);
    return out;
}

} // namespace pelican
