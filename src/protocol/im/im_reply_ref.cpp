/*
 * Converts the reference to an answered message between JSON and a value record, and derives its
 * recalled form. `tryFromJson` only filters out non-objects and leaves the decoding to `fromJson`.
 */
#include "protocol/im/im_reply_ref.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

namespace pelican {

using namespace im;

ImReplyRef ImReplyRef::fromJson(const Json& object)
{
    // Positional: the order must follow the field declarations, since two swapped texts or flags
    // would still compile. The last value records that the key was present, not what it held.
    return { reqInt(object, "msg_id"), reqInt(object, "room_seq"), text(object, "sender_principal"),
        text(object, "sender_display"), text(object, "excerpt"), flag(object, "excerpt_restricted"),
        flag(object, "excerpt_recalled"), hasKey(object, "excerpt_recalled") };
}

std::optional<ImReplyRef> ImReplyRef::tryFromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    return fromJson(value);
}

Json ImReplyRef::toJson() const
{
    Json out = Json::object();
    out["msg_id"] = msgId;
    out["room_seq"] = roomSeq;
    out["sender_principal"] = im::toJson(senderPrincipal);
    out["sender_display"] = im::toJson(senderDisplay);
    out["excerpt"] = im::toJson(excerpt);
    out["excerpt_restricted"] = excerptRestricted;
    // A record read without the key and not recalled is written without it.
    if (hasExcerptRecalledKey || excerptRecalled)
        out["excerpt_recalled"] = excerptRecalled;
    return out;
}

ImReplyRef ImReplyRef::asRecalled() const
{
    ImReplyRef copy = *this;
    copy.excerpt.clear();
    copy.excerptRecalled = true;
    return copy;
}

} // namespace pelican
