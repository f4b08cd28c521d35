/*
 * Reads and writes who recalled which message, and words the notice shown in its place. The same
 * data arrives in two forms: a system event, which carries the target's ids, and a projection,
 * whose ids the caller supplies. Both readers check `valid()` and give none when it fails, whereas
 * `fromJson` and `mergedWith` return their result unchecked.
 */
#include "protocol/im/im_recall_info.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_system_event.h"

using namespace Qt::StringLiterals;

namespace pelican {

using namespace im;

ImRecallInfo ImRecallInfo::fromJson(const Json& object)
{
    return { reqInt(object, "target_message_id"), reqInt(object, "target_room_seq"),
        text(object, "actor_principal"), text(object, "actor_display"),
        text(object, "sender_principal"), text(object, "sender_display") };
}

std::optional<ImRecallInfo> ImRecallInfo::tryFromSystem(const Json& value)
{
    if (!isSystemEvent(value, "system.message_recalled"))
        return std::nullopt;
    const Json* recall = objectAt(value, "recall");
    if (!recall)
        return std::nullopt;
    auto info = fromJson(*recall);
    return info.valid() ? std::optional(std::move(info)) : std::nullopt;
}

std::optional<ImRecallInfo> ImRecallInfo::tryFromProjection(
    const Json& value, qint64 messageId, qint64 roomSeq)
{
    if (!value.is_object())
        return std::nullopt;
    ImRecallInfo info { messageId, roomSeq, text(value, "actor_principal"), text(value, "actor_display"),
        text(value, "sender_principal"), text(value, "sender_display") };
    return info.valid() ? std::optional(std::move(info)) : std::nullopt;
}

bool ImRecallInfo::valid() const
{
    // Display names are not required, so text built from them has to cope with empty ones.
    return targetMessageId > 0 && targetRoomSeq > 0 && !actorPrincipal.isEmpty()
        && !senderPrincipal.isEmpty();
}

// Fills gaps field by field, with this record winning. Ids 0 and 9 merged with 5 and 8 give 5 and
// 9, so the result can mix both sources.
ImRecallInfo ImRecallInfo::mergedWith(const ImRecallInfo& other) const
{
    const auto id = [](qint64 mine, qint64 theirs) { return mine >= 1 ? mine : theirs; };
    const auto str = [](const QString& mine, const QString& theirs) {
        return mine.isEmpty() ? theirs : mine;
    };
    return { id(targetMessageId, other.targetMessageId), id(targetRoomSeq, other.targetRoomSeq),
        str(actorPrincipal, other.actorPrincipal), str(actorDisplay, other.actorDisplay),
        str(senderPrincipal, other.senderPrincipal), str(senderDisplay, other.senderDisplay) };
}

Json ImRecallInfo::toJson() const
{
    Json out = Json::object();
    out["target_message_id"] = targetMessageId;
    out["target_room_seq"] = targetRoomSeq;
    out["actor_principal"] = im::toJson(actorPrincipal);
    if (!actorDisplay.isEmpty())
        out["actor_display"] = im::toJson(actorDisplay);
    out["sender_principal"] = im::toJson(senderPrincipal);
    if (!senderDisplay.isEmpty())
        out["sender_display"] = im::toJson(senderDisplay);
    return out;
}

// Omits the two ids, so `tryFromProjection` needs them passed in to read this back. Unlike in
// `toJson`, empty display names are written too.
Json ImRecallInfo::toProjectionJson() const
{
    Json out = Json::object();
    out["actor_principal"] = im::toJson(actorPrincipal);
    out["actor_display"] = im::toJson(actorDisplay);
    out["sender_principal"] = im::toJson(senderPrincipal);
    out["sender_display"] = im::toJson(senderDisplay);
    return out;
}

Json ImRecallInfo::toSystemJson() const
{
    Json out = systemObject("system.message_recalled", systemActorJson(actorPrincipal, actorDisplay), nullptr);
    // The actor goes out both on the event and inside "recall"; `tryFromSystem` takes it from
    // "recall".
    out["recall"] = toJson();
    return out;
}

QString imRecallPlaceholderText(
    const QString& actorDisplay, bool byMe, bool byOther, const QString& senderDisplay)
{
    if (byMe && !byOther)
        return u"你撤回了一条消息"_s;
    if (byOther) {
        // With both flags set, the viewer recalled someone else's message: for sender "A" the text
        // is "你撤回了A的一条消息". If either name is empty, the general wording is used.
        const QString actor = byMe ? u"你"_s : actorDisplay;
        if (!senderDisplay.isEmpty() && !actor.isEmpty())
            return actor + u"撤回了"_s + senderDisplay + u"的一条消息"_s;
        return u"有人撤回了一条消息"_s;
    }
    // With neither flag set, the sender is named as the one who recalled, and `actorDisplay` is
    // not used.
    if (!senderDisplay.isEmpty())
        return senderDisplay + u"撤回了一条消息"_s;
    return u"有人撤回了一条消息"_s;
}

} // namespace pelican
