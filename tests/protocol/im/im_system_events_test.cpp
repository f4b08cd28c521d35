/*
 * Checks the parsers and writers for system events in a room: message recalls, agent status, agent
 * membership and profile changes, and management events. The tryFromSystem parsers take a whole
 * envelope and return an empty optional when it lacks what they need, but throw FormatError when
 * an integer field has the wrong type. Most tests then write the value back with toSystemJson or
 * toJson and parse it again, expecting an equal value. Small helpers splice raw JSON fragments
 * into a fixed envelope, so that each case varies only the part under test.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "protocol/im/im_agent_membership_change.h"
#include "protocol/im/im_agent_presentation_status.h"
#include "protocol/im/im_agent_profile_change.h"
#include "protocol/im/im_management_event.h"
#include "protocol/im/im_recall_info.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::parse;

// Both arguments are pasted in as raw JSON text, so the caller controls the type: "1" becomes a
// number and "\"1\"" a string. Each must be valid JSON on its own.
Json recallSystem(const char* v, const char* recall)
{
    return parse((std::string(R"({"v":)") + v + R"(,"event_type":"system.message_recalled","recall":)" + recall + "}").c_str());
}

TEST(ImRecallInfoTest, SystemEventsAndProjections)
{
    const char* valid = R"({"target_message_id":42,"target_room_seq":7,"actor_principal":"staff:1","sender_principal":"staff:2"})";
    EXPECT_TRUE(ImRecallInfo::tryFromSystem(recallSystem("1", valid)));
    // The version is compared by numeric value, so 1.0 passes as 1. A string version is refused
    // without throwing, unlike a string in target_message_id below.
    EXPECT_TRUE(ImRecallInfo::tryFromSystem(recallSystem("1.0", valid)));
    EXPECT_FALSE(ImRecallInfo::tryFromSystem(recallSystem("2", valid)));
    EXPECT_FALSE(ImRecallInfo::tryFromSystem(recallSystem("\"1\"", valid)));
    EXPECT_FALSE(ImRecallInfo::tryFromSystem(parse(R"({"event_type":"system.message_recalled","recall":{}})")));
    // A missing target id makes the event unusable and gives an empty result; a target id of the
    // wrong type throws. Callers need to handle both outcomes.
    EXPECT_FALSE(ImRecallInfo::tryFromSystem(recallSystem("1", R"({"target_room_seq":7,"actor_principal":"a","sender_principal":"b"})")));
    EXPECT_THROW(ImRecallInfo::tryFromSystem(recallSystem("1", R"({"target_message_id":"5"})")), FormatError);

    // A projection carries only the people involved; the message id and room sequence are passed
    // in separately. An empty sender_principal or a message id of 0 rejects it.
    const Json projection = parse(R"({"actor_principal":"staff:1","sender_principal":""})");
    EXPECT_FALSE(ImRecallInfo::tryFromProjection(projection, 42, 7));
    const auto ok = ImRecallInfo::tryFromProjection(parse(R"({"actor_principal":"staff:1","sender_principal":"staff:1"})"), 42, 7);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->targetMessageId, 42);
    // byOther compares the two principals: staff:1 recalled a message sent by staff:1, so it is
    // false.
    EXPECT_FALSE(ok->byOther());
    EXPECT_FALSE(ImRecallInfo::tryFromProjection(parse(R"({"actor_principal":"a","sender_principal":"b"})"), 0, 7));
}

TEST(ImRecallInfoTest, MergeKeepsHeldValuesAndWritesBack)
{
    // The fields run: message id, room sequence, actor principal, actor display, sender principal,
    // sender display. The held value has gaps in the first, third and last of them.
    const ImRecallInfo held { 0, 7, u""_s, u"王芳"_s, u"staff:2"_s, u""_s };
    const ImRecallInfo reported { 9, 8, u"staff:1"_s, u"别人"_s, u"staff:3"_s, u"李雷"_s };
    const auto merged = held.mergedWith(reported);
    // A held value wins unless it is 0 or empty. The 7 stays although 8 was reported, while the
    // message id 0 is filled with 9. Swapping receiver and argument would therefore change the
    // result.
    EXPECT_EQ(merged, (ImRecallInfo { 9, 7, u"staff:1"_s, u"王芳"_s, u"staff:2"_s, u"李雷"_s }));

    const ImRecallInfo quiet { 1, 2, u"staff:1"_s, u""_s, u"staff:2"_s, u""_s };
    // Empty display names are left out here, whereas toProjectionJson below writes them as "" and
    // leaves out the target ids.
    EXPECT_EQ(quiet.toJson().dump(), R"({"target_message_id":1,"target_room_seq":2,"actor_principal":"staff:1","sender_principal":"staff:2"})");
    const Json system = quiet.toSystemJson();
    // The recall envelope writes targets as null, while an agent status writes an empty array; the
    // two forms are not interchangeable.
    EXPECT_EQ(system["targets"], nullptr);
    EXPECT_FALSE(system["actor"].contains("display"));
    EXPECT_EQ(ImRecallInfo::tryFromSystem(system), quiet);
    EXPECT_EQ(quiet.toProjectionJson().dump(), R"({"actor_principal":"staff:1","actor_display":"","sender_principal":"staff:2","sender_display":""})");
}

TEST(ImRecallInfoTest, PlaceholderTexts)
{
    struct Case {
        const char* actor;
        bool byMe;
        bool byOther;
        const char* sender;
        const char* expected;
    };
    // byMe is decided first and makes the actor's name irrelevant. When byOther is set and byMe is
    // not, both names are needed: a known actor with an unnamed sender still gives the neutral
    // "有人" text, not a sentence with a hole in it.
    const Case cases[] = {
        { "我", true, false, "我", "你撤回了一条消息" },
        { "我", true, true, "李雷", "你撤回了李雷的一条消息" },
        { "王芳", false, true, "李雷", "王芳撤回了李雷的一条消息" },
        { "王芳", false, true, "", "有人撤回了一条消息" },
        { "", false, true, "李雷", "有人撤回了一条消息" },
        { "李雷", false, false, "李雷", "李雷撤回了一条消息" },
        { "", false, false, "", "有人撤回了一条消息" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(imRecallPlaceholderText(QString::fromUtf8(c.actor), c.byMe, c.byOther, QString::fromUtf8(c.sender)),
            QString::fromUtf8(c.expected))
            << c.expected;
    }
}

Json statusSystem(const char* payload)
{
    return parse((std::string(R"({"v":1,"event_type":"system.agent_status","agent_status":)") + payload + "}").c_str());
}

TEST(ImAgentPresentationStatusTest, ValidityAndRoundTrip)
{
    // The first row is the valid baseline, reused below for the round trip. The others show that
    // dismissed may accompany "done" but not "thinking", that state is case-sensitive, and that
    // attempt starts at 1, so 0 and a missing value both fail. A numeric invocation_id is refused
    // quietly because it is a text field.
    const std::pair<const char*, bool> cases[] = {
        { R"({"invocation_id":"i","attempt":1,"agent_id":"a","trigger_event_id":"e","trigger_room_seq":3,"state":"thinking"})", true },
        { R"({"invocation_id":"i","attempt":1,"agent_id":"a","trigger_event_id":"e","trigger_room_seq":3,"state":"done","dismissed":true})", true },
        { R"({"invocation_id":"i","attempt":1,"agent_id":"a","trigger_event_id":"e","trigger_room_seq":3,"state":"thinking","dismissed":true})", false },
        { R"({"invocation_id":"i","attempt":1,"agent_id":"a","trigger_event_id":"e","trigger_room_seq":3,"state":"Done"})", false },
        { R"({"invocation_id":"i","attempt":0,"agent_id":"a","trigger_event_id":"e","trigger_room_seq":3,"state":"done"})", false },
        { R"({"invocation_id":"i","agent_id":"a","trigger_event_id":"e","trigger_room_seq":3,"state":"done"})", false },
        { R"({"invocation_id":5,"attempt":1,"agent_id":"a","trigger_event_id":"e","trigger_room_seq":3,"state":"done"})", false },
    };
    for (const auto& [payload, ok] : cases)
        EXPECT_EQ(ImAgentPresentationStatus::tryFromSystem(statusSystem(payload)).has_value(), ok) << payload;
    EXPECT_THROW(ImAgentPresentationStatus::tryFromSystem(statusSystem(R"({"attempt":"1"})")), FormatError);

    const auto status = ImAgentPresentationStatus::tryFromSystem(statusSystem(cases[0].first));
    ASSERT_TRUE(status);
    // A false dismissed flag is expressed by leaving the key out.
    EXPECT_FALSE(status->toJson().contains("dismissed"));
    const Json system = status->toSystemJson();
    // The actor is not stored separately but derived from agent_id: "a" becomes "agent:a".
    EXPECT_EQ(system["actor"].dump(), R"({"principal":"agent:a"})");
    EXPECT_EQ(system["targets"], Json::array());
    EXPECT_EQ(ImAgentPresentationStatus::tryFromSystem(system), status);
}

// Targets are all or nothing. One entry that is not an object, or has no principal, discards the
// whole event, so a partial membership change is not reported. An empty list and a bare object in
// place of the array are refused too.
TEST(ImAgentMembershipChangeTest, TargetsMustAllBeObjectsWithPrincipals)
{
    const auto change = [](const char* targets) {
        return ImAgentMembershipChange::tryFromSystem(parse((std::string(
            R"({"v":1,"event_type":"system.agent_added","actor":{"principal":"staff:1","display":"王芳"},"targets":)")
            + targets + "}").c_str()));
    };
    EXPECT_FALSE(change("[]"));
    EXPECT_FALSE(change(R"([{"principal":"agent:a1"},3])"));
    EXPECT_FALSE(change(R"([{"display":"x"}])"));
    EXPECT_FALSE(change(R"({"principal":"agent:a1"})"));
    const auto ok = change(R"([{"principal":"agent:a1","principal_type":"agent","display":"","after_role":"agent"}])");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->added());
    // The empty display given in the input is dropped on writing; the round trip below still
    // yields an equal value because a missing display reads as empty.
    EXPECT_EQ(ok->targets[0].toJson().dump(), R"({"principal":"agent:a1","principal_type":"agent","after_role":"agent"})");
    EXPECT_EQ(ImAgentMembershipChange::tryFromSystem(ok->toSystemJson()), ok);

    // The target is valid here, so it is the actor given as plain text that causes the refusal.
    EXPECT_FALSE(ImAgentMembershipChange::tryFromSystem(
        parse(R"({"v":1,"event_type":"system.agent_removed","actor":"x","targets":[{"principal":"agent:a"}]})")));
    const auto removed = ImAgentMembershipChange::tryFromSystem(
        parse(R"({"v":1,"event_type":"system.agent_removed","actor":{"principal":"s"},"targets":[{"principal":"agent:a"}]})"));
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->added());
}

TEST(ImAgentProfileChangeTest, ValidityAndRoundTrip)
{
    const auto change = [](const char* actor, const char* profile) {
        return ImAgentProfileChange::tryFromSystem(parse((std::string(
            R"({"v":1,"event_type":"system.agent_profile_changed","actor":)") + actor + R"(,"agent_profile":)" + profile + "}").c_str()));
    };
    const auto ok = change(R"({"principal":"staff:1"})", R"({"agent_id":"a1","profile_version":4,"customized":true})");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->customized);
    EXPECT_EQ(ImAgentProfileChange::tryFromSystem(ok->toSystemJson()), ok);
    // A blank agent_id counts as missing, so the spaces do not pass as an identifier.
    EXPECT_FALSE(change(R"({"principal":"staff:1"})", R"({"agent_id":"  ","profile_version":4})"));
    EXPECT_FALSE(change(R"("staff:1")", R"({"agent_id":"a1","profile_version":4})"));
    EXPECT_FALSE(change(R"({"principal":"staff:1"})", R"({"agent_id":"a1"})"));
    // A customized flag of the wrong type reads as false and leaves the event valid; the
    // dereference relies on that. A string profile_version on the next line throws instead.
    EXPECT_FALSE(change(R"({"principal":"staff:1"})", R"({"agent_id":"a1","profile_version":4,"customized":"true"})")->customized);
    EXPECT_THROW(change(R"({"principal":"staff:1"})", R"({"agent_id":"a1","profile_version":"4"})"), FormatError);
}

TEST(ImManagementEventTest, LenientFieldsStrictIntegers)
{
    // Unlike a membership change, this event skips the stray 7 among its targets and keeps the
    // rest.
    const auto event = ImManagementEvent::fromJson(parse(R"({"event_type":"room_renamed","actor":null,
        "targets":[{"principal":"staff:2","membership_epoch":3},7],"target_count":12,
        "room_title_change":{"title":"  面料群  "},"history_visible_count":100})"));
    EXPECT_EQ(event.actor, (ImPrincipalSnapshot {}));
    ASSERT_EQ(event.targets.size(), 1u);
    // The count is taken as sent and not recomputed, so it may differ from the number of targets
    // held: 12 against 1 here.
    EXPECT_EQ(event.targetCount, 12);
    ASSERT_TRUE(event.roomTitleChange);
    EXPECT_EQ(event.roomTitleChange->title, u"面料群"_s);
    EXPECT_EQ(event.historyVisibleCount, 100);
    EXPECT_EQ(ImManagementEvent::fromJson(event.toJson()), event);

    // history_visible_count departs from the strict integer rule: even the string "100" gives no
    // value instead of throwing. It must be a positive integer literal.
    for (const char* count : { "0", "-1", "100.0", "\"100\"" }) {
        const auto e = ImManagementEvent::fromJson(parse((std::string(R"({"history_visible_count":)") + count + "}").c_str()));
        EXPECT_EQ(e.historyVisibleCount, std::nullopt) << count;
    }
    // The limit is 80 characters inclusive. A longer title is refused, not shortened: 81 fails and
    // the first 80 of the same text pass.
    const QString long81 = QString(81, u'名');
    EXPECT_FALSE(ImRoomTitleChange::tryFromProjection(Json { { "title", long81.toStdString() } }));
    EXPECT_TRUE(ImRoomTitleChange::tryFromProjection(Json { { "title", long81.left(80).toStdString() } }));
    EXPECT_FALSE(ImRoomTitleChange::tryFromProjection(parse(R"({"title":"   "})")));
    // A blank title removes only the title change; the event around it still parses.
    EXPECT_FALSE(ImManagementEvent::fromJson(parse(R"({"room_title_change":{"title":" "}})")).roomTitleChange);

    const auto bare = ImManagementEvent::fromJson(parse(R"({"actor":{"principal":"staff:1"}})"));
    EXPECT_EQ(bare.actor.displayNameSnapshot, QString());
    EXPECT_FALSE(bare.toJson().contains("room_title_change"));
    EXPECT_FALSE(bare.toJson().contains("history_visible_count"));
    EXPECT_FALSE(ImManagementEvent::tryFromJson(parse(R"("x")")));

    EXPECT_THROW(ImManagementEvent::fromJson(parse(R"({"target_count":"2"})")), FormatError);
    EXPECT_THROW(ImManagementEvent::fromJson(parse(R"({"audience_version":true})")), FormatError);
    // An integer error inside one target fails the whole event, although a target that is not an
    // object is merely skipped.
    EXPECT_THROW(ImManagementEvent::fromJson(parse(R"({"targets":[{"membership_epoch":"1"}]})")), FormatError);
}

} // namespace
} // namespace pelican
