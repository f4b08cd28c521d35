/*
 * Checks the decoding of server answers for forwarding, recalling, room settings, reading,
 * reactions and push installation, along with some of the JSON written back. The result records
 * mix strict and lenient fields, whereas reactions and snapshots are refused as a whole with one
 * fixed message. Refusals are checked by exception type or, through messageOf(), by their exact
 * text. The cases are independent of each other.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "protocol/im/im_message.h"
#include "protocol/im/im_operation_results.h"
#include "protocol/im/im_reaction.h"
#include "protocol/push/push_installation.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::messageOf;
using test::parse;

TEST(ImOperationResultsTest, ForwardAndBatch)
{
    // A string id is dropped without failing the list, while 13.0 is accepted as 13. Callers may
    // therefore get fewer ids than the answer contained.
    const auto batch = ImForwardBatchResult::fromJson(parse(R"({"target_message_ids":[11,"12",13.0],"first_room_seq":4})"));
    EXPECT_EQ(batch.targetMessageIds, (std::vector<qint64> { 11, 13 }));
    EXPECT_TRUE(ImForwardBatchResult::fromJson(parse(R"({"target_message_ids":{"a":1}})")).targetMessageIds.empty());

    const auto single = ImForwardResult::fromJson(parse(R"({"target_message_id":9,"room_seq":3})"));
    EXPECT_EQ(single.bundleId, std::nullopt);
    // An unset bundle id is left out of the JSON, not written as null.
    EXPECT_FALSE(single.toJson().contains("bundle_id"));
    EXPECT_EQ(ImForwardResult::fromJson(parse(R"({"bundle_id":5})")).toJson()["bundle_id"], 5);
}

TEST(ImOperationResultsTest, RecallSettingAndRead)
{
    // The message is held by pointer, and null means that the answer had no message object. An
    // object with a bad field is different: it throws, as the last recall case shows.
    EXPECT_EQ(ImMessageRecallResult::fromJson(parse(R"({"message":"x"})")).message, nullptr);
    EXPECT_THROW(ImMessageRecallResult::fromJson(parse(R"({"system_room_seq":"4"})")), FormatError);
    const auto recall = ImMessageRecallResult::fromJson(
        parse(R"({"room_id":"r","message":{"room_seq":9,"msg_type":"rich","recalled":{"actor_principal":"a","sender_principal":"a"}}})"));
    ASSERT_NE(recall.message, nullptr);
    EXPECT_EQ(recall.message->roomSeq, 9);
    // Dereferences the pointer so that the decoded contents are compared, not the addresses.
    EXPECT_EQ(ImMessage::fromJson(recall.toJson()["message"]), *recall.message);
    EXPECT_THROW(ImMessageRecallResult::fromJson(parse(R"({"message":{"room_id":3}})")), FormatError);

    EXPECT_EQ(ImRoomSetting::fromJson(parse(R"({"pinned_at":17})")).pinnedAt, std::nullopt);

    const QString room = QStringLiteral("r1");
    // The room and the sequence passed in are the fallbacks for what the answer lacks. A string
    // sequence counts as missing and gives 40, while 41.8 is cut to 41. The room id is stricter:
    // null falls back, but a number throws.
    EXPECT_EQ(ImRoomReadResult::fromAnswer(parse(R"({})"), room, 40).lastReadSeq, 40);
    EXPECT_EQ(ImRoomReadResult::fromAnswer(parse(R"({"last_read_seq":"41"})"), room, 40).lastReadSeq, 40);
    EXPECT_EQ(ImRoomReadResult::fromAnswer(parse(R"({"last_read_seq":41.8})"), room, 40).lastReadSeq, 41);
    EXPECT_EQ(ImRoomReadResult::fromAnswer(parse(R"({"room_id":null})"), room, 40).roomId, room);
    EXPECT_THROW(ImRoomReadResult::fromAnswer(parse(R"({"room_id":5})"), room, 40), FormatError);
    const auto read = ImRoomReadResult::fromAnswer(parse(R"({"mention_me_unread_seq":3})"), room, 1).toJson();
    // Comparing the dumped text fixes the key order and the defaults too: a missing unread count
    // becomes 0, and a missing mention sequence is written as null.
    EXPECT_EQ(read.dump(), R"({"room_id":"r1","last_read_seq":1,"unread_message_count":0,"mention_me_unread_seq":3,"mention_all_unread_seq":null})");
}

TEST(ImReactionTest, StrictDecoding)
{
    struct Case {
        const char* json;
        bool ok;
    };
    // display_name must be present but may be empty, while content may not be empty. A colour must
    // be a known one and belongs to text reactions; an emoji may carry only an empty one. The kind
    // is case-sensitive.
    const Case reactions[] = {
        { R"({"kind":"text","content":"收到","principal":"p","display_name":"","color":"sand"})", true },
        { R"({"kind":"text","content":"收到","principal":"p","display_name":"x","color":"red"})", false },
        { R"({"kind":"emoji","content":"👍","principal":"p","display_name":"x","color":"blue"})", false },
        { R"({"kind":"emoji","content":"👍","principal":"p","display_name":"x","color":""})", true },
        { R"({"kind":"emoji","content":"👍","principal":"p"})", false },
        { R"({"kind":"Emoji","content":"👍","principal":"p","display_name":""})", false },
        { R"({"kind":"text","content":"","principal":"p","display_name":""})", false },
        { R"({"kind":"text","content":"a","principal":"p","display_name":"","color":5})", false },
    };
    for (const auto& c : reactions) {
        if (c.ok)
            EXPECT_NO_THROW(ImReaction::fromJson(parse(c.json))) << c.json;
        else
            EXPECT_EQ(messageOf([&] { ImReaction::fromJson(parse(c.json)); }), QStringLiteral("invalid reaction")) << c.json;
    }

    // The message id must be a positive integer and the revision must not be negative. 1.0 is
    // refused although its value is whole, unlike the lenient numbers in the result records above.
    EXPECT_EQ(messageOf([] { ImReactionSnapshot::fromJson(parse(R"({"msg_id":0,"revision":0,"reactions":[]})")); }),
        QStringLiteral("invalid reaction snapshot"));
    EXPECT_EQ(messageOf([] { ImReactionSnapshot::fromJson(parse(R"({"msg_id":1,"revision":-1,"reactions":[]})")); }),
        QStringLiteral("invalid reaction snapshot"));
    EXPECT_EQ(messageOf([] { ImReactionSnapshot::fromJson(parse(R"({"msg_id":1.0,"revision":0,"reactions":[]})")); }),
        QStringLiteral("invalid reaction snapshot"));
    EXPECT_TRUE(ImReactionSnapshot::fromJson(parse(R"({"msg_id":1,"revision":0,"reactions":[]})")).reactions.empty());
    // One bad entry fails the whole snapshot; it is not skipped.
    EXPECT_THROW(ImReactionSnapshot::fromJson(parse(R"({"msg_id":1,"revision":0,"reactions":[3]})")), FormatError);
}

TEST(ImReactionTest, ColourRule)
{
    const auto none = std::optional<QString>();
    // Without a given colour, or with an empty one, a text reaction gets a colour derived from its
    // content, so the same content gives the same colour each time. A given colour wins, and an
    // emoji gets an empty string.
    EXPECT_EQ(imReactionColor(QStringLiteral("text"), QStringLiteral("A"), none), QStringLiteral("blue"));
    EXPECT_EQ(imReactionColor(QStringLiteral("text"), QStringLiteral("AB"), none), QStringLiteral("purple"));
    EXPECT_EQ(imReactionColor(QStringLiteral("text"), QStringLiteral("AB"), QString()), QStringLiteral("purple"));
    EXPECT_EQ(imReactionColor(QStringLiteral("text"), QStringLiteral("A"), QStringLiteral("sand")), QStringLiteral("sand"));
    EXPECT_EQ(imReactionColor(QStringLiteral("emoji"), QStringLiteral("A"), none), QString());
}

TEST(ImReactionTest, RevisionOfChannelFrames)
{
    const QString room = QStringLiteral("r1");
    // A frame yields a revision only if its type, its room and an integer revision all fit.
    // Anything else, even a frame that is not an object, gives no value instead of an exception,
    // so callers can pass frames of other kinds.
    EXPECT_EQ(imReactionRevision(parse(R"({"type":"message-reactions-update","room_id":"r1","revision":4})"), room), 4);
    EXPECT_EQ(imReactionRevision(parse(R"({"type":"message-reactions-update","room_id":"r2","revision":4})"), room), std::nullopt);
    EXPECT_EQ(imReactionRevision(parse(R"({"type":"message-reactions-update","room_id":"r1","revision":"4"})"), room), std::nullopt);
    EXPECT_EQ(imReactionRevision(parse(R"({"type":"message","room_id":"r1","revision":4})"), room), std::nullopt);
    EXPECT_EQ(imReactionRevision(parse("[1]"), room), std::nullopt);
}

TEST(PushInstallationTest, RecordsAndResultDecoding)
{
    // Both the token and the lease contain "secret", so the single search in toString() below
    // covers them both. toJson() must still carry them in full, and it writes the empty package id
    // as well.
    PushInstallationUpsert upsert { QStringLiteral("a1"), QStringLiteral("windows"), QStringLiteral("wns"),
        QStringLiteral("secret-push-token"), QString(), QStringLiteral("production"), true, QStringLiteral("secret-lease") };
    EXPECT_EQ(upsert.toJson().dump(),
        R"({"app_instance_id":"a1","platform":"windows","provider":"wns","token":"secret-push-token","package_id":"","environment":"production","notification_sound_enabled":true,"revoke_lease":"secret-lease"})");
    EXPECT_FALSE(upsert.toString().contains(QStringLiteral("secret")));

    // A missing, zero or fractional id and an answer that is not an object all end in the same
    // message.
    for (const char* bad : { R"({})", R"({"installation_id":0})", R"({"installation_id":1.0})", R"([])" })
        EXPECT_EQ(messageOf([&] { PushInstallationResult::fromJson(parse(bad)); }),
            QStringLiteral("push installation_id is missing")) << bad;
    EXPECT_THROW(PushInstallationResult::fromJson(parse(R"({"installation_id":1,"binding_id":3})")), FormatError);
    // The string "true" does not count as ready, and it does not throw either.
    const auto ok = PushInstallationResult::fromJson(parse(R"({"installation_id":1,"provider_ready":"true","binding_id":"b"})"));
    EXPECT_FALSE(ok.providerReady);
    EXPECT_EQ(ok.bindingId, QStringLiteral("b"));
}

} // namespace
} // namespace pelican
