/*
 * Converts a forwarded-chat bundle between JSON and structs, one item per forwarded message.
 * Decoding runs from ImBundleDetail down through decodeList to ImBundleItem, and encoding walks
 * back the same way. The attachment metadata stays raw JSON on the item until fileMeta() is asked
 * to validate it.
 */
#include "protocol/im/im_bundle_detail.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

using namespace Qt::StringLiterals;

namespace pelican {

using namespace im;

ImBundleItem ImBundleItem::fromJson(const Json& object)
{
    ImBundleItem item;
    item.ordinal = reqInt(object, "ordinal");
    // The im:: prefix is required: inside this struct a plain text would name the member field,
    // and likewise toJson the member function.
    item.senderDisplayName = im::text(object, "sender_display_name");
    item.senderAvatarUrl = optText(object, "sender_avatar_url");
    item.senderRole = optText(object, "sender_role");
    item.sentAt = im::text(object, "sent_at");
    item.renderType = im::text(object, "render_type");
    item.text = optText(object, "text");
    // A JSON null counts as absent here, so toJson() leaves the key out instead of writing null.
    if (const Json* meta = valueAt(object, "file_meta"); meta && !meta->is_null())
        item.fileMetaValue = std::make_shared<const Json>(*meta);
    // A rich_body on an item of another render type is ignored, and toJson() applies the same
    // condition.
    if (item.renderType == u"rich"_s) {
        if (const Json* body = valueAt(object, "rich_body"))
            item.richBody = ImRichBody::tryFromJson(*body);
    }
    return item;
}

Json ImBundleItem::toJson() const
{
    Json out = Json::object();
    out["ordinal"] = ordinal;
    out["sender_display_name"] = im::toJson(senderDisplayName);
    if (senderAvatarUrl)
        out["sender_avatar_url"] = im::toJson(*senderAvatarUrl);
    if (senderRole)
        out["sender_role"] = im::toJson(*senderRole);
    out["sent_at"] = im::toJson(sentAt);
    out["render_type"] = im::toJson(renderType);
    if (text)
        out["text"] = im::toJson(*text);
    if (fileMetaValue)
        out["file_meta"] = *fileMetaValue;
    if (renderType == u"rich"_s && richBody)
        out["rich_body"] = richBody->toJson();
    return out;
}

std::optional<ImFileMeta> ImBundleItem::fileMeta() const
{
    if (!fileMetaValue)
        return std::nullopt;
    // An object is first turned into compact text, so both wire forms pass through the same
    // fromContent check. A number or array gives none.
    if (fileMetaValue->is_object())
        return ImFileMeta::fromContent(compactText(*fileMetaValue));
    if (fileMetaValue->is_string())
        return ImFileMeta::fromContent(json::toQString(fileMetaValue->get_ref<const std::string&>()));
    return std::nullopt;
}

ImBundleDetail ImBundleDetail::fromJson(const Json& object)
{
    ImBundleDetail d;
    d.title = im::text(object, "title");
    d.count = reqInt(object, "count");
    // The count is taken as sent and not compared with the list: count 5 with three items stays 5.
    if (const Json* items = valueAt(object, "items"))
        d.items = decodeList<ImBundleItem>(*items, &ImBundleItem::fromJson);
    return d;
}

Json ImBundleDetail::toJson() const
{
    Json out = Json::object();
    out["title"] = im::toJson(title);
    out["count"] = count;
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(item.toJson());
    out["items"] = std::move(list);
    return out;
}

} // namespace pelican
