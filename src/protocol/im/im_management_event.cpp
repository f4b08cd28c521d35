/*
 * Decodes the record of a group change from JSON and writes it back. ImManagementEvent::fromJson
 * drives the decoding and hands the actor, the targets and the title change to their own types. A
 * title change or visible count that breaks its rule is dropped and the event stays, whereas the
 * required integers can fail the whole event.
 */
#include "protocol/im/im_management_event.h"

#include "core/json_object.h"
#include "core/text.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

namespace pelican {

using namespace im;

ImManagementEventTarget ImManagementEventTarget::fromJson(const Json& object)
{
    // The values fill the members in declaration order, so reordering the struct's two QString
    // fields would swap them silently.
    return { text(object, "principal"), text(object, "display_name_snapshot"),
        reqInt(object, "membership_epoch") };
}

Json ImManagementEventTarget::toJson() const
{
    Json out = Json::object();
    out["principal"] = im::toJson(principal);
    out["display_name_snapshot"] = im::toJson(displayNameSnapshot);
    out["membership_epoch"] = membershipEpoch;
    return out;
}

std::optional<ImRoomTitleChange> ImRoomTitleChange::tryFromProjection(const Json& value)
{
    const auto raw = optText(value, "title");
    if (!raw)
        return std::nullopt;
    QString title = unicodeTrim(*raw);
    // The limit applies after trimming and counts code points, not UTF-16 units: 80 emoji of two
    // units each pass although size() is 160.
    if (title.isEmpty() || codePointCount(title) > kMaxCodePoints)
        return std::nullopt;
    return ImRoomTitleChange { std::move(title) };
}

Json ImRoomTitleChange::toJson() const
{
    Json out = Json::object();
    out["title"] = im::toJson(title);
    return out;
}

std::optional<ImManagementEvent> ImManagementEvent::tryFromJson(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    return fromJson(value);
}

ImManagementEvent ImManagementEvent::fromJson(const Json& object)
{
    ImManagementEvent e;
    e.eventId = text(object, "event_id");
    e.eventType = text(object, "event_type");
    const Json* actor = objectAt(object, "actor");
    // A missing actor is decoded from an empty object, so the snapshot's own reader decides what
    // its fields hold.
    e.actor = ImPrincipalSnapshot::fromJson(actor ? *actor : emptyObject());
    if (const Json* targets = valueAt(object, "targets"))
        e.targets = decodeList<ImManagementEventTarget>(*targets, &ImManagementEventTarget::fromJson);
    e.targetCount = reqInt(object, "target_count");
    e.occurredAt = text(object, "occurred_at");
    e.audienceVersion = reqInt(object, "audience_version");
    if (const Json* title = valueAt(object, "room_title_change"))
        e.roomTitleChange = ImRoomTitleChange::tryFromProjection(*title);
    // Zero and negative counts are left unset, and toJson then omits the key.
    if (auto count = integerLiteralAt(object, "history_visible_count"); count && *count >= 1)
        e.historyVisibleCount = count;
    return e;
}

Json ImManagementEvent::toJson() const
{
    Json out = Json::object();
    out["event_id"] = im::toJson(eventId);
    out["event_type"] = im::toJson(eventType);
    out["actor"] = actor.toJson();
    // The list is written even when empty. The count below comes from its own field, not from the
    // size of this list.
    Json list = Json::array();
    for (const auto& target : targets)
        list.push_back(target.toJson());
    out["targets"] = std::move(list);
    out["target_count"] = targetCount;
    out["occurred_at"] = im::toJson(occurredAt);
    out["audience_version"] = audienceVersion;
    if (roomTitleChange)
        out["room_title_change"] = roomTitleChange->toJson();
    if (historyVisibleCount)
        out["history_visible_count"] = *historyVisibleCount;
    return out;
}

} // namespace pelican
