/*
 * Checks how room summaries, room lists and members are read from JSON, projected to list rows and
 * written back, and how plain strings map to kinds, principals and epoch seconds. Most tests parse
 * a small JSON literal, build a value with fromJson and inspect its fields or its toJson output.
 * They pin one contract throughout: wrongly typed text or flags fall back to a default, while a
 * wrongly typed integer throws FormatError. The tests share no state and can run in any order.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "protocol/im/im_member.h"
#include "protocol/im/im_room_summary.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::parse;

TEST(ImRoomSummaryV2Test, IntegersAreStrictByTypeTextsLenient)
{
    // A numeric string is not converted, and the error reaches the caller instead of turning into
    // 0. A missing key, by contrast, is legal and gives 0.
    EXPECT_THROW(ImRoomSummaryV2::fromJson(parse(R"({"last_seq":"12"})")), FormatError);
    EXPECT_EQ(ImRoomSummaryV2::fromJson(parse(R"({"last_seq":12.9})")).lastSeq, 12);
    EXPECT_EQ(ImRoomSummaryV2::fromJson(parse(R"({})")).lastSeq, 0);
    // Fractions are cut toward zero, so -3.7 becomes -3; rounding down would give -4.
    EXPECT_EQ(ImRoomSummaryV2::fromJson(parse(R"({"last_seq":-3.7})")).lastSeq, -3);

    // One object mixes wrong types and valid values. The numbers given for room_id and pinned_at
    // read as absent text, so neither may throw as last_seq does.
    const auto s = ImRoomSummaryV2::fromJson(parse(R"({"room_id":5,"pinned_at":7,"muted":1,"hidden":true,
        "direct_peer_signature":"  在忙  ","group_role":null})"));
    EXPECT_EQ(s.roomId, QString());
    EXPECT_EQ(s.pinnedAt, std::nullopt);
    EXPECT_FALSE(s.muted) << "only the literal true is a flag";
    EXPECT_TRUE(s.hidden);
    EXPECT_EQ(s.directPeerSignature, QStringLiteral("在忙"));
    EXPECT_EQ(ImRoomSummaryV2::fromJson(parse(R"({"direct_peer_signature":"   "})")).directPeerSignature,
        std::nullopt);
    // U+FEFF has to be stripped explicitly: Qt's trimmed() does not treat it as white space, so a
    // signature made of it alone would otherwise survive as visible text.
    EXPECT_EQ(ImRoomSummaryV2::fromJson(parse(R"({"direct_peer_signature":"\ufeff"})")).directPeerSignature,
        std::nullopt);
    EXPECT_EQ(ImRoomSummaryV2::fromJson(parse(R"({"direct_peer_signature":"\ufeff在忙"})")).directPeerSignature,
        QStringLiteral("在忙"));
}

// The epoch follows a stricter rule than last_seq, yet does not throw. 2.0 is refused because it
// is a floating-point literal, although last_seq accepts 12.9, and the string "2" gives nullopt
// where last_seq would raise FormatError.
TEST(ImRoomSummaryV2Test, MembershipEpochOnlyFromPositiveIntegerLiterals)
{
    struct Case {
        const char* json;
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        { R"({"membership_epoch":0})", std::nullopt },
        { R"({"membership_epoch":-3})", std::nullopt },
        { R"({"membership_epoch":2.0})", std::nullopt },
        { R"({"membership_epoch":"2"})", std::nullopt },
        { R"({"membership_epoch":2})", 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImRoomSummaryV2::fromJson(parse(c.json)).membershipEpoch, c.expected) << c.json;
}

TEST(ImRoomSummaryV2Test, TerminalAndExternalMembersAndKeyOrder)
{
    // An array in place of the terminal object reads as no terminal state, and the room itself
    // still parses.
    EXPECT_EQ(ImRoomSummaryV2::fromJson(parse(R"({"terminal":[1]})")).terminal, std::nullopt);
    const auto withTerminal = ImRoomSummaryV2::fromJson(parse(R"({"terminal":{"kind":"kicked"}})"));
    ASSERT_TRUE(withTerminal.terminal);
    // A terminal object without an actor yields an empty snapshot, so callers can read actor
    // without a further check.
    EXPECT_EQ(withTerminal.terminal->actor, (ImPrincipalSnapshot {}));
    EXPECT_EQ(ImTerminalSummary::tryFromJson(parse("[]")), std::nullopt);

    // has_external_members has three states: absent, false and true. An absent value must stay out
    // of the output, because writing false would turn "not stated" into a definite answer.
    const auto absent = ImRoomSummaryV2::fromJson(parse(R"({"room_id":"r1"})"));
    EXPECT_FALSE(absent.toJson().contains("has_external_members"));
    const auto kept = ImRoomSummaryV2::fromJson(parse(R"({"has_external_members":false})"));
    ASSERT_TRUE(kept.toJson().contains("has_external_members"));
    EXPECT_EQ(kept.toJson()["has_external_members"], false);

    // The order of keys is part of the contract. The input held only has_external_members, so the
    // other 19 keys come from defaults and are still written, membership_epoch among them. A new
    // field has to be added to the expected list at the position where toJson writes it.
    std::vector<std::string> keys;
    const Json written = kept.toJson();
    for (auto it = written.begin(); it != written.end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> expected { "room_id", "title", "direct_peer_principal",
        "direct_peer_avatar_url", "direct_peer_signature", "room_type", "scene", "phase", "group_role",
        "last_seq", "unread_message_count", "mention_me_unread_seq", "mention_all_unread_seq", "updated_at",
        "pinned_at", "muted", "hidden", "membership_epoch", "terminal", "has_external_members" };
    EXPECT_EQ(keys, expected);
}

// Two kinds of bad element are treated differently. The bare 3 is skipped and its neighbours keep
// their order, but an object with a wrongly typed integer throws and the whole list is lost,
// including the valid room "a" before it.
TEST(ImRoomListV2Test, ListRuleSkipsNonObjectsAndAFailingElementFailsTheList)
{
    const auto list = ImRoomListV2::fromJson(parse(R"({"schema_version":2,"rooms":[{"room_id":"a"},3,{"room_id":"b"}]})"));
    ASSERT_EQ(list.rooms.size(), 2u);
    EXPECT_EQ(list.rooms[0].roomId, QStringLiteral("a"));
    EXPECT_EQ(list.rooms[1].roomId, QStringLiteral("b"));
    EXPECT_THROW(ImRoomListV2::fromJson(parse(R"({"rooms":[{"room_id":"a"},{"unread_message_count":"1"}]})")),
        FormatError);
    // An object where the array belongs counts as an empty list, not as an error.
    EXPECT_TRUE(ImRoomListV2::fromJson(parse(R"({"rooms":{}})")).rooms.empty());
}

TEST(ImRoomSummaryTest, ProjectionAndDerivedValues)
{
    const auto v2 = ImRoomSummaryV2::fromJson(parse(
        R"({"room_id":"r","room_type":"direct","scene":"chat","phase":"archived","unread_message_count":4,
            "updated_at":"1970-01-01T00:00:01.999Z","membership_epoch":3})"));
    const auto row = ImRoomSummary::fromV2(v2);
    // The input carries no role, so "team" is supplied by the projection. The last_read_seq of 0
    // below is likewise a default with no counterpart in the input.
    EXPECT_EQ(row.role, QStringLiteral("team"));
    EXPECT_EQ(row.unread, 4);
    EXPECT_EQ(row.roomTypeKind(), RoomTypeKind::Direct);
    // An archived phase counts as disbanded here because the scene is "chat". The group below has
    // the phase "disbanded" and still answers false, so the scene decides as well as the phase.
    EXPECT_TRUE(row.isDisbandedChatRoom());
    // Milliseconds are dropped, not rounded: 1.999 s gives 1.
    EXPECT_EQ(row.updatedAtEpochSeconds(), 1);
    EXPECT_EQ(row.toJson()["last_read_seq"], 0);
    EXPECT_EQ(row.toJson()["membership_epoch"], 3);

    ImRoomSummary group;
    group.scene = QStringLiteral("group");
    group.phase = QStringLiteral("disbanded");
    EXPECT_FALSE(group.isDisbandedChatRoom());
    // Unlike ImRoomSummaryV2, which writes membership_epoch even when unset, the row leaves the
    // key out.
    EXPECT_FALSE(group.toJson().contains("membership_epoch"));
}

TEST(ImMemberTest, AgentIdActivityMentionAndLabels)
{
    struct Case {
        const char* json;
        std::optional<QString> agentId;
        bool active;
        bool canMention;
    };
    // Each row breaks one condition. agentId needs the role "agent" and text after "agent:".
    // isActive needs the integer literal 0, so "0" and 0.0 both fail. canMentionAgent needs both
    // of these and a membership epoch, which is why the third row is active but cannot be
    // mentioned.
    const Case cases[] = {
        { R"({"role":"agent","principal":"agent:","status":0,"membership_epoch":3})", std::nullopt, true, false },
        { R"({"role":"agent","principal":"agent:a1","status":0,"membership_epoch":3})", QStringLiteral("a1"), true, true },
        { R"({"role":"agent","principal":"agent:a1","status":0})", QStringLiteral("a1"), true, false },
        { R"({"role":"agent","principal":"agent:a1","status":"0","membership_epoch":3})", QStringLiteral("a1"), false, false },
        { R"({"role":"agent","principal":"agent:a1","status":0.0,"membership_epoch":3})", QStringLiteral("a1"), false, false },
        { R"({"role":"team","principal":"agent:a1","status":0,"membership_epoch":3})", std::nullopt, true, false },
    };
    for (const auto& c : cases) {
        const auto m = ImMember::fromJson(parse(c.json));
        EXPECT_EQ(m.agentId(), c.agentId) << c.json;
        EXPECT_EQ(m.isActive(), c.active) << c.json;
        EXPECT_EQ(m.canMentionAgent(), c.canMention) << c.json;
    }

    // The label is the trimmed display name; if that is blank, the text after the first colon; if
    // that is empty too, the whole principal. So "a:b:c" gives "b:c", and "staff:" stays "staff:".
    // Trimming also covers U+FEFF and the ideographic space U+3000.
    const std::pair<const char*, const char*> labels[] = {
        { R"({"principal":"staff:","display_name_snapshot":" "})", "staff:" },
        { R"({"principal":"staff:42"})", "42" },
        { R"({"principal":"a:b:c"})", "b:c" },
        { R"({"principal":"x","display_name_snapshot":"  王芳 "})", "王芳" },
        { R"({"principal":"staff:7","display_name_snapshot":"\ufeff"})", "7" }, // U+FEFF is blank
        { R"({"principal":"x","display_name_snapshot":"\ufeff王芳\u3000"})", "王芳" },
    };
    for (const auto& [json, label] : labels)
        EXPECT_EQ(ImMember::fromJson(parse(json)).shortLabel(), QString::fromUtf8(label)) << json;
}

// The member keeps the raw status value, so even an object survives a round trip. Normalising it
// to an integer on reading would lose what was received.
TEST(ImMemberTest, StatusIsWrittenBackAsReceived)
{
    const auto m = ImMember::fromJson(parse(R"({"principal":"staff:1","status":{"x":1}})"));
    EXPECT_EQ(m.toJson()["status"], parse(R"({"x":1})"));
    EXPECT_EQ(m.toJson().size(), 12u);
    EXPECT_THROW(ImMember::fromJson(parse(R"({"join_seq":true})")), FormatError);
}

TEST(ImKindsTest, PrincipalRoomAndRoleKinds)
{
    EXPECT_EQ(principalKindOf(QStringLiteral("svc:x")), PrincipalKind::Service);
    // Prefixes are case-sensitive, and an unrecognised one falls back to Staff. A result of Staff
    // therefore does not prove that the principal starts with "staff:", as "customer:5" shows
    // next.
    EXPECT_EQ(principalKindOf(QStringLiteral("Agent:x")), PrincipalKind::Staff);
    EXPECT_EQ(principalKindOf(QStringLiteral("customer:5")), PrincipalKind::Staff);
    EXPECT_EQ(principalKindOf(QStringLiteral("agent:x")), PrincipalKind::Agent);
    EXPECT_EQ(roomTypeKindOf(QString()), RoomTypeKind::Group);
    EXPECT_EQ(roleKindOf(QStringLiteral("Agent")), RoleKind::Unknown);
    EXPECT_EQ(toString(RoleKind::Agent), QStringLiteral("RoleKind.agent"));
}

TEST(ImKindsTest, CanonicalCustomerPrincipalAndEpochSeconds)
{
    EXPECT_FALSE(isCanonicalCustomerPrincipal(std::nullopt));
    EXPECT_FALSE(isCanonicalCustomerPrincipal(QStringLiteral("customer:0")));
    EXPECT_FALSE(isCanonicalCustomerPrincipal(QStringLiteral("customer:012")));
    EXPECT_FALSE(isCanonicalCustomerPrincipal(QStringLiteral(" customer:12")));
    EXPECT_FALSE(isCanonicalCustomerPrincipal(QStringLiteral("customer:12 ")));
    // These 22 digits exceed the range of qint64, so the check has to work on the characters and
    // not convert the number.
    EXPECT_TRUE(isCanonicalCustomerPrincipal(QStringLiteral("customer:1234567890123456789012")));
    EXPECT_FALSE(isCanonicalCustomerPrincipal(QStringLiteral("customer:")));
    EXPECT_FALSE(isCanonicalCustomerPrincipal(QStringLiteral("customer:1a")));
    EXPECT_FALSE(isCanonicalCustomerPrincipal(QStringLiteral("Customer:1")));
    // About a million digits must still be accepted, which rules out a matcher with a length or
    // recursion limit.
    EXPECT_TRUE(isCanonicalCustomerPrincipal(QStringLiteral("customer:7") + QString(1 << 20, QLatin1Char('0'))));

    // Empty and unreadable input both give 0, so the result cannot be told apart from a real time
    // in the first second of 1970.
    EXPECT_EQ(epochSecondsOf(QString()), 0);
    EXPECT_EQ(epochSecondsOf(QStringLiteral("not a date")), 0);
    EXPECT_EQ(epochSecondsOf(QStringLiteral("1970-01-01T00:00:01.999Z")), 1);
    // 08:00 at +08:00 is midnight UTC: 20454 days after the epoch, times 86400, is 1767225600.
    EXPECT_EQ(epochSecondsOf(QStringLiteral("2026-01-01T08:00:00+08:00")), 1767225600);
    // No zone: local time (the tests pin Asia/Shanghai).
    EXPECT_EQ(epochSecondsOf(QStringLiteral("2026-01-01 08:00:00")), 1767225600);
}

} // namespace
} // namespace pelican
