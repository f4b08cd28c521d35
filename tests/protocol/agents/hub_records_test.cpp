/*
 * Checks how the hub's records are read from JSON, which bad input raises FormatError, and what
 * text they write back. Most tests parse a literal, look at a few fields and then compare the
 * whole compact output, so key order and written defaults are part of what is fixed here. Some
 * malformed optional parts are dropped quietly, while wrong types in other fields fail the whole
 * record.
 */
#include "core/json_object.h"
#include "core/json_write.h"
#include "protocol/agents/agent_notification_marker_dto.h"
#include "protocol/agents/full_snapshot_payload.h"
#include "protocol/agents/hub_envelope.h"
#include "protocol/agents/reply_inject_result_data.h"
#include "protocol/agents/session_rename_data.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Comparing the text instead of the Json value lets the tests catch a change in key order as well
// as in content.
QString hubCompact(const Json& value)
{
    return QString::fromUtf8(json::writeCompact(value));
}

TEST(HubEnvelopeTest, ReadsAndWritesInOrder)
{
    // The keys are deliberately out of output order, and seq, ts and two of the stamped_meta
    // members are left out so that their defaults show up below.
    const auto e = Envelope::fromJson(test::parse(R"({"kind":"command_result","device_id":"d1",
        "payload":{"op":"x","ok":true},"corr_id":"c-1","session_id":"s",
        "stamped_meta":{"hub_received_ts":5}})"));
    EXPECT_EQ(e.seq, 0);
    EXPECT_EQ(e.ts, 0);
    ASSERT_TRUE(e.stampedMeta);
    EXPECT_EQ(e.stampedMeta->requesterUserId, QString());
    EXPECT_EQ(e.payloadBool("ok"), true);
    // Defaults are written out: seq and ts as 0, requester_user_id as an empty string and stamp_v
    // as 0.
    EXPECT_EQ(hubCompact(e.toJson()),
        uR"({"device_id":"d1","kind":"command_result","seq":0,"ts":0,"session_id":"s","corr_id":"c-1","payload":{"op":"x","ok":true},"stamped_meta":{"requester_user_id":"","hub_received_ts":5,"stamp_v":0}})");

    // An empty device_id is accepted because only its presence and type count, and the fraction of
    // ts is cut off, not rounded: 12.9 gives 12.
    const auto truncated = Envelope::fromJson(test::parse(R"({"device_id":"","kind":"k","ts":12.9})"));
    EXPECT_EQ(truncated.ts, 12);
    EXPECT_FALSE(truncated.stampedMeta);
}

TEST(HubEnvelopeTest, RejectsBadFrames)
{
    // Each frame breaks one rule: seq as text, no device_id, an array payload, a numeric
    // device_id, an array at the root, text that is not JSON, and a numeric stamped_meta. Syntax
    // errors surface as FormatError too, so a caller has one type to catch.
    for (const char* bad : { R"({"device_id":"d","kind":"k","seq":"1"})", R"({"kind":"k"})",
             R"({"device_id":"d","kind":"k","payload":[1]})", R"({"device_id":5,"kind":"k"})",
             R"([1])", R"(not json)", R"({"device_id":"d","kind":"k","stamped_meta":3})" })
        EXPECT_THROW(Envelope::parseFrame(QString::fromUtf8(bad)), FormatError) << bad;
    // An explicit null for stamped_meta is accepted, unlike the number 3 above.
    EXPECT_EQ(Envelope::parseFrame(uR"({"device_id":"d","kind":"k","stamped_meta":null})"_s).kind,
        u"k");
}

TEST(HubEnvelopeTest, HelloAndCorrelationIds)
{
    // A missing user id is written as null and its key stays in the output.
    EXPECT_EQ(hubCompact(HelloPayload { QStringLiteral("t"), std::nullopt }.toJson()),
        uR"({"role":"client","token":"t","user_id":null})");
    // The two numbers use different bases: 36 * 36 + 35 is 1331, which is "10z" in base 36, while
    // 255 is "ff" in base 16.
    EXPECT_EQ(hubCorrelationId(QStringLiteral("c-"), 36 * 36 + 35, 255), u"c-10z-ff");
    // The same input is divided by 1,000 for the hello and by 1,000,000 for an envelope, dropping
    // the remainder, so the two results are not interchangeable.
    EXPECT_EQ(hubHelloTs(1234567890), 1234567);
    EXPECT_EQ(hubEnvelopeTs(1234567890), 1234);
}

TEST(FullSnapshotPayloadTest, RoundTripKeepsPresentFieldsAndDropsFalseFlags)
{
    // One snapshot mixes good fields with parts the reader has to drop: a claude_providers of
    // version 9, a capability given as the text "true", and a notification whose id starts with a
    // space. None of them makes the snapshot fail.
    const auto p = FullSnapshotPayload::fromJson(test::parse(R"({
        "device":{"device_id":"d1","label":"L","controllable":false,"session_file_read":false,
            "claude_provider_launch":true,"claude_providers":{"version":9},
            "kind":"beacon_host","beacon":{"staff_id":"s1","capabilities":{"text":true,"image":"true"}}},
        "sessions":[{"session_id":"s","cwd":"/w","source":"claude","state":"idle","mtime":3.7,
            "question_input":{"questions":[{"header":"H","options":[{"label":"A"},{"label":""},"x",{}]},7]},
            "notification":{"occurrence_id":" bad","event_type":"completed"},
            "pending":[{"id":"p","session_id":"s","source":"claude","cwd":"/w","tool_name":"Bash","tool_input":"ls"}]}],
        "usage":{"claude":{"tier":"pro","five_hour_pct":12.5}},
        "grok_models":{"options":[{"model_id":"g"}]}})"));
    EXPECT_FALSE(p.device.claudeProviders);
    EXPECT_FALSE(p.sessions[0].notification);
    EXPECT_EQ(p.sessions[0].mtime, 3);
    // The entry 7 is not an object and is skipped. Of the four options only "A" survives, since
    // the others have an empty label, are a bare string or have no label.
    const auto questions = QuestionInputPayload::fromJson(*p.sessions[0].questionInput).questions;
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].options, QStringList { u"A"_s });
    // question_input is written back untouched, including the entries its reader skips. A false
    // session_file_read disappears, but a false controllable is still written. Missing numbers
    // such as offset and created_at come out as 0.
    EXPECT_EQ(hubCompact(p.toJson()),
        uR"({"device":{"device_id":"d1","label":"L","kind":"beacon_host","beacon":{"staff_id":"s1","capabilities":{"text":true}},"controllable":false,"claude_provider_launch":true},"sessions":[{"session_id":"s","cwd":"/w","source":"claude","state":"idle","mtime":3,"offset":0,"pending":[{"id":"p","session_id":"s","source":"claude","cwd":"/w","tool_name":"Bash","tool_input":"ls","created_at":0}],"question_input":{"questions":[{"header":"H","options":[{"label":"A"},{"label":""},"x",{}]},7]}}],"usage":{"claude":{"tier":"pro","five_hour_pct":12.5}},"grok_models":{"options":[{"model_id":"g","name":"","default_effort":"","efforts":[]}]}})");

    const auto minimal = FullSnapshotPayload::fromJson(test::parse(
        R"({"device":{"device_id":"d","label":"x","controllable":"true"},"sessions":[{"session_id":"s","cwd":"","source":"pi","state":"running"}]})"));
    // The text "true" is not a boolean, so the flag reads as false without an error.
    EXPECT_FALSE(minimal.device.controllable);
    EXPECT_TRUE(minimal.sessions[0].pending.empty());
    EXPECT_EQ(hubCompact(minimal.sessions[0].toJson()),
        uR"({"session_id":"s","cwd":"","source":"pi","state":"running","mtime":0,"offset":0,"pending":[]})");
}

TEST(FullSnapshotPayloadTest, FailsOnFirstBadField)
{
    // The failures cover a missing device, a missing label, sessions as an object, a numeric
    // state, a usage ts given as text and a model option without model_id.
    for (const char* bad : { R"({})", R"({"device":{"device_id":"d"}})",
             R"({"device":{"device_id":"d","label":"l"},"sessions":{}})",
             R"({"device":{"device_id":"d","label":"l"},"sessions":[{"session_id":"s","cwd":"","source":"pi","state":1}]})",
             R"({"device":{"device_id":"d","label":"l"},"usage":{"claude":{"ts":"1"}}})",
             R"({"device":{"device_id":"d","label":"l"},"codex_models":{"options":[{"name":"n"}]}})" })
        EXPECT_THROW(FullSnapshotPayload::fromJson(test::parse(bad)), FormatError) << bad;
}

TEST(AgentNotificationMarkerTest, StrictShape)
{
    EXPECT_TRUE(AgentNotificationMarkerDTO::tryParse(
        test::parse(R"({"occurrence_id":"o1","event_type":"needs_action"})")));
    const std::string longId(129, 'a');
    // An unknown event type, an extra key, an empty id, an id with the control character U+0085
    // and an id of 129 characters are each refused. Refusal is an empty result, not an exception,
    // which lets a snapshot drop its marker and go on.
    for (const Json& bad : { test::parse(R"({"occurrence_id":"o1","event_type":"other"})"),
             test::parse(R"({"occurrence_id":"o1","event_type":"completed","x":1})"),
             test::parse(R"({"occurrence_id":"","event_type":"completed"})"),
             test::parse(R"({"occurrence_id":"a\u0085b","event_type":"completed"})"),
             Json { { "occurrence_id", longId }, { "event_type", "completed" } } })
        EXPECT_FALSE(AgentNotificationMarkerDTO::tryParse(bad)) << bad.dump();
}

TEST(HubCommandDataTest, ReplyInjectAndRename)
{
    // A queued reply needs its submission id, and the message tells a missing id from one of the
    // wrong type. Changing the wording breaks these checks.
    EXPECT_EQ(test::messageOf([] { ReplyInjectResultData::fromJson(test::parse(R"({"disposition":"queued"})")); }),
        u"queued reply missing queued_submission_id");
    EXPECT_EQ(test::messageOf([] {
        ReplyInjectResultData::fromJson(test::parse(R"({"disposition":"queued","queued_submission_id":3})"));
    }),
        u"invalid queued_submission_id");
    EXPECT_EQ(test::messageOf([] { ReplyInjectResultData::fromJson(test::parse(R"({})")); }),
        u"reply_inject result missing disposition");
    // Other dispositions need no id, and none is written for them.
    EXPECT_EQ(hubCompact(ReplyInjectResultData::fromJson(test::parse(R"({"disposition":"taken"})")).toJson()),
        uR"({"disposition":"taken"})");
    // The expected value is an aggregate in member order, source before title, although the JSON
    // has them the other way round.
    EXPECT_EQ(SessionRenameData::fromJson(test::parse(R"({"title":"T","source":"codex"})")),
        (SessionRenameData { u"codex"_s, u"T"_s }));
    EXPECT_THROW(SessionRenameData::fromJson(test::parse(R"({"source":"codex"})")), FormatError);
}

} // namespace
} // namespace pelican
