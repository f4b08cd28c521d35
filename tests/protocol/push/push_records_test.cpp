/*
 * Checks how loosely typed push payloads, device status maps and stored revoke journals turn into
 * typed records, and which inputs are refused. The payload tests start from a valid map, change a
 * single key through small copy helpers, and compare acceptance with a table. The combined event
 * test then feeds the same maps through the reader that chooses between the IM and agent forms.
 * Journal tests go both ways: stored text is read leniently entry by entry, and written text must
 * match exactly and read back to equal entries.
 */
#include "core/codec_value.h"
#include "core/json_object.h"
#include "protocol/push/agent_notification_intent.h"
#include "protocol/push/notification_intent.h"
#include "protocol/push/push_device_snapshot.h"
#include "protocol/push/push_notification_event.h"
#include "protocol/push/push_revoke_journal.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The valid IM payload that the cases below vary. The event id carries spaces on purpose, so a
// successful read also proves trimming, and the two numbers use different integer widths because
// either may arrive.
CodecMap imPayload()
{
    return CodecMap { { CodecValue(u"event_id"), CodecValue(u" e-1 ") }, { CodecValue(u"event_type"), CodecValue(u"message") },
        { CodecValue(u"room_id"), CodecValue(u"r-9") }, { CodecValue(u"message_id"), CodecValue(qint64(41)) },
        { CodecValue(u"room_seq"), CodecValue(qint32(12)) } };
}

// Takes the map by value, so the caller's payload stays as it was and cases can't affect one
// another. Most cases pass a key that already exists and rely on insert replacing its value, not
// adding a second one.
CodecMap with(CodecMap map, const QString& key, CodecValue value)
{
    map.insert(CodecValue(key), std::move(value));
    return map;
}

CodecMap without(CodecMap map, const QString& key)
{
    map.remove(CodecValue(key));
    return map;
}

TEST(NotificationIntentTest, ReadsTheImPayload)
{
    const auto intent = NotificationIntent::tryParse(CodecValue(imPayload()));
    ASSERT_TRUE(intent);
    // Padded " e-1 " comes out as "e-1", while 41 and 12 keep their values whether they arrived as
    // 64-bit or 32-bit integers.
    EXPECT_EQ(*intent, (NotificationIntent { u"e-1"_s, u"r-9"_s, 41, 12 }));

    struct Case {
        const char* name;
        CodecMap payload;
        bool accepted;
    };
    // Numbers may come as integers or as decimal text, with outer spaces or a plus sign, but must
    // be above zero and fit in 64 bits: the twenty-digit text exceeds 9223372036854775807 and is
    // refused. A real is refused even when whole, as 12.0 is. The last row shows that the mere
    // presence of a domain key bars a payload from this reader, even when its value is "im".
    const Case cases[] = {
        { "digits with spaces", with(imPayload(), u"message_id"_s, CodecValue(u"  41 ")), true },
        { "plus sign", with(imPayload(), u"room_seq"_s, CodecValue(u"+7")), true },
        { "zero", with(imPayload(), u"message_id"_s, CodecValue(qint64(0))), false },
        { "negative text", with(imPayload(), u"message_id"_s, CodecValue(u"-3")), false },
        { "not a number", with(imPayload(), u"message_id"_s, CodecValue(u"4x")), false },
        { "hex", with(imPayload(), u"room_seq"_s, CodecValue(u"0x1F")), false },
        { "beyond 64 bits", with(imPayload(), u"room_seq"_s, CodecValue(u"99999999999999999999")), false },
        { "a real", with(imPayload(), u"room_seq"_s, CodecValue(12.0)), false },
        { "blank room", with(imPayload(), u"room_id"_s, CodecValue(u" \t")), false },
        { "no event type", without(imPayload(), u"event_type"_s), false },
        { "blank event type", with(imPayload(), u"event_type"_s, CodecValue(u" ")), false },
        { "any domain", with(imPayload(), u"domain"_s, CodecValue(u"im")), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotificationIntent::tryParse(CodecValue(c.payload)).has_value(), c.accepted) << c.name;
    // A bare string isn't a map; the reader answers with an empty optional.
    EXPECT_FALSE(NotificationIntent::tryParse(CodecValue(u"e-1"_s)));
}

// 64 lower-case characters, the length the agent reader takes for an event id. The upper-case
// version is refused below, so case matters here.
const QString kEventId = QString(64, u'a');
const QString kBindingId = u"0123456789abcdef0123456789abcdef"_s;

// Holds the whole set of keys the agent reader knows. Since unknown keys are refused, a new key in
// the record has to be added here as well as in the reader.
CodecMap agentPayload()
{
    return CodecMap { { CodecValue(u"domain"), CodecValue(u"compass") }, { CodecValue(u"event_id"), CodecValue(kEventId) },
        { CodecValue(u"device_id"), CodecValue(u"mac-1") }, { CodecValue(u"source"), CodecValue(u"codex") },
        { CodecValue(u"session_id"), CodecValue(u"s-1") }, { CodecValue(u"event_type"), CodecValue(u"needs_action") },
        { CodecValue(u"binding_id"), CodecValue(kBindingId) }, { CodecValue(u"presentation"), CodecValue(u"system") } };
}

TEST(AgentNotificationIntentTest, ChecksEveryKeyAndIdentifier)
{
    const auto intent = AgentNotificationIntent::tryParse(CodecValue(agentPayload()));
    ASSERT_TRUE(intent);
    EXPECT_EQ(intent->deviceId, u"mac-1");
    EXPECT_EQ(intent->source, u"codex");
    // Compares exact text, so key order counts as well as content. The payload's presentation key
    // is missing from the output: it is allowed on input but isn't part of the written intent.
    EXPECT_EQ(QString::fromStdString(intent->toJson().dump()),
        u"{\"domain\":\"compass\",\"event_id\":\""_s + kEventId
            + u"\",\"device_id\":\"mac-1\",\"source\":\"codex\",\"session_id\":\"s-1\",\"event_type\":\"needs_action\","
              "\"binding_id\":\""_s
            + kBindingId + u"\"}"_s);

    struct Case {
        const char* name;
        CodecMap payload;
        bool accepted;
    };
    // Limits on ids count UTF-8 bytes, not characters. The 129-byte device id is 127 letters plus
    // "é", which is 128 characters, but "é" takes two bytes, so 127 + 2 = 129 passes the limit of
    // 128. Session ids stop at 255 bytes. Outer spaces and control characters cause a refusal and
    // are not trimmed away, unlike in the IM reader. Presentation is the one key shown here that
    // may be left out.
    const Case cases[] = {
        { "extra key", with(agentPayload(), u"room_id"_s, CodecValue(u"r")), false },
        { "key of another kind",
            [] {
                // Built by a lambda called on the spot, because with() can only insert text keys
                // and this case needs an integer one. Such a key must count as unknown and not be
                // skipped.
                auto m = agentPayload();
                m.insert(CodecValue(qint32(1)), CodecValue(u"r"));
                return m;
            }(),
            false },
        { "other domain", with(agentPayload(), u"domain"_s, CodecValue(u"im")), false },
        { "upper-case event id", with(agentPayload(), u"event_id"_s, CodecValue(QString(64, u'A'))), false },
        { "short binding", with(agentPayload(), u"binding_id"_s, CodecValue(kBindingId.left(31))), false },
        { "device trailing space", with(agentPayload(), u"device_id"_s, CodecValue(u"mac-1 ")), false },
        { "device with tab", with(agentPayload(), u"device_id"_s, CodecValue(u"mac\t1")), false },
        { "device 128 bytes", with(agentPayload(), u"device_id"_s, CodecValue(QString(128, u'd'))), true },
        { "device 129 bytes", with(agentPayload(), u"device_id"_s, CodecValue(QString(127, u'd') + u"é"_s)), false },
        { "session 255 bytes", with(agentPayload(), u"session_id"_s, CodecValue(QString(255, u's'))), true },
        { "session 256 bytes", with(agentPayload(), u"session_id"_s, CodecValue(QString(256, u's'))), false },
        { "session with C1 control", with(agentPayload(), u"session_id"_s, CodecValue(u"s\u0085"_s)), false },
        { "unknown source", with(agentPayload(), u"source"_s, CodecValue(u"gemini")), false },
        { "unknown event", with(agentPayload(), u"event_type"_s, CodecValue(u"failed")), false },
        { "no presentation", without(agentPayload(), u"presentation"_s), true },
        { "no session", without(agentPayload(), u"session_id"_s), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentNotificationIntent::tryParse(CodecValue(c.payload)).has_value(), c.accepted) << c.name;
}

TEST(PushNotificationEventTest, ADomainPayloadIsNeverReadAsAnImOne)
{
    // The second argument ends up in the event's opened flag. A parsed event carries one of the
    // two intents, with the other left empty.
    auto agent = PushNotificationEvent::fromPayload(CodecValue(agentPayload()), true);
    ASSERT_TRUE(agent);
    EXPECT_TRUE(agent->agentIntent && !agent->imIntent);
    EXPECT_EQ(agent->presentation, PushNotificationPresentation::System);
    EXPECT_TRUE(agent->opened);

    // Valid as an IM payload, but it names a domain: only the agent reader may take it.
    auto mixed = with(imPayload(), u"domain"_s, CodecValue(u"compass"));
    // Neither reader accepts this map: the domain key rules out the IM form, and the agent form
    // lacks device_id and the other agent keys while carrying room_id. The result must be no event
    // at all, not a fall back to IM.
    EXPECT_FALSE(PushNotificationEvent::fromPayload(CodecValue(mixed), true));

    // Presentation is read beside the intent, so the extra key doesn't make the IM payload
    // invalid.
    auto im = PushNotificationEvent::fromPayload(
        CodecValue(with(imPayload(), u"presentation"_s, CodecValue(u"suppressed_current_room"))), false);
    ASSERT_TRUE(im && im->imIntent);
    EXPECT_EQ(im->presentation, PushNotificationPresentation::SuppressedCurrentRoom);
    // A presentation of the wrong kind does not sink the event; it reads as Unknown and the intent
    // survives.
    im = PushNotificationEvent::fromPayload(CodecValue(with(imPayload(), u"presentation"_s, CodecValue(true))), false);
    EXPECT_EQ(im->presentation, PushNotificationPresentation::Unknown);
}

TEST(PushDeviceSnapshotTest, ReadsStatusWithDefaults)
{
    // A null status still gives a usable snapshot filled with defaults. It differs from
    // unconfigured(), whose environment is "unknown" and not "production", so the two are not
    // interchangeable.
    const auto empty = PushDeviceSnapshot::fromStatus(CodecValue());
    EXPECT_EQ(empty.environment, u"production");
    EXPECT_EQ(empty.platform, u"windows");
    EXPECT_EQ(empty.provider, u"wns");
    EXPECT_FALSE(empty.configured);
    EXPECT_EQ(empty.permission, PushPermissionState::Unavailable);
    EXPECT_EQ(PushDeviceSnapshot::unconfigured().environment, u"unknown");

    // Mixes good values with ones that must fall back. Text is trimmed, and text that is blank
    // after trimming counts as absent: "  " for platform gives the default "windows", while " pkg
    // " gives "pkg". Flags accept no text, so "true" and "yes" both read as false.
    const CodecMap status { { CodecValue(u"platform"), CodecValue(u"  ") }, { CodecValue(u"package_id"), CodecValue(u" pkg ") },
        { CodecValue(u"permission"), CodecValue(u"not_determined") }, { CodecValue(u"configured"), CodecValue(u"true") },
        { CodecValue(u"token"), CodecValue(u" t-1 ") }, { CodecValue(u"alert_setting"), CodecValue(u"not_supported") },
        { CodecValue(u"sound_setting"), CodecValue(u"disabled") }, { CodecValue(u"token_present"), CodecValue(u"yes") } };
    const auto s = PushDeviceSnapshot::fromStatus(CodecValue(status));
    EXPECT_EQ(s.platform, u"windows");
    EXPECT_EQ(s.packageId, u"pkg");
    EXPECT_EQ(s.permission, PushPermissionState::NotDetermined);
    EXPECT_FALSE(s.configured) << "only the boolean true configures";
    EXPECT_EQ(s.token, u"t-1"_s);
    EXPECT_EQ(s.alertSetting, PushSystemSetting::NotSupported);
    EXPECT_EQ(s.soundSetting, PushSystemSetting::Disabled);
    EXPECT_FALSE(s.tokenPresent) << "only a boolean is taken";
}

const QString kHashA = QString(64, u'a');
// Leases are 43 characters long. The second constant mixes 26 lower-case letters, 10 capitals,
// "-", "_" and 5 digits, so it reaches 43 while covering the kinds of character a lease may hold.
const QString kLease = QString(43, u'L');
const QString kLease2 = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234"_s;

TEST(PushRevokeJournalTest, ReadsOnlyWhatItWrites)
{
    struct Case {
        const char* name;
        QString stored;
        int entries;
    };
    const QString entry = u"{\"leases\":[\""_s + kLease + u"\"]}"_s;
    // Bad input yields an empty journal or a dropped entry, never an error. The version must be
    // the number 3; the same entry under 2 or under the text "3" is ignored as a whole. Entry
    // names must be lower-case, and an entry with no lease and nothing else in it is not kept.
    const Case cases[] = {
        { "version 2", u"{\"version\":2,\"entries\":{\""_s + kHashA + u"\":"_s + entry + u"}}"_s, 0 },
        { "version as text", u"{\"version\":\"3\",\"entries\":{\""_s + kHashA + u"\":"_s + entry + u"}}"_s, 0 },
        { "version 3", u"{\"version\":3,\"entries\":{\""_s + kHashA + u"\":"_s + entry + u"}}"_s, 1 },
        { "upper-case name", u"{\"version\":3,\"entries\":{\""_s + kHashA.toUpper() + u"\":"_s + entry + u"}}"_s, 0 },
        { "entry not an object", u"{\"version\":3,\"entries\":{\""_s + kHashA + u"\":[]}}"_s, 0 },
        { "entries not an object", u"{\"version\":3,\"entries\":[]}"_s, 0 },
        { "not JSON", u"{\"version\":3,"_s, 0 },
        { "empty entry", u"{\"version\":3,\"entries\":{\""_s + kHashA + u"\":{\"leases\":[]}}}"_s, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PushRevokeJournal::read(c.stored).entries.size(), c.entries) << c.name;
    EXPECT_TRUE(PushRevokeJournal::read(std::nullopt).isEmpty());

    // One entry with several defects in its leases: a good lease, one cut to 42 characters, a
    // number and a repeat of the first. Filtering leaves one, then the prepared lease is appended,
    // giving two. The empty pending_generation reads as absent.
    const QString mixed = u"{\"version\":3,\"entries\":{\""_s + kHashA + u"\":{\"leases\":[\""_s + kLease + u"\",\""_s
        + kLease.left(42) + u"\",7,\""_s + kLease + u"\"],\"prepared_lease\":\""_s + kLease2
        + u"\",\"pending_generation\":\"\"}}}"_s;
    const auto journal = PushRevokeJournal::read(mixed);
    ASSERT_EQ(journal.entries.size(), 1);
    const auto& e = journal.entries.first();
    EXPECT_EQ(e.candidateLeases, (QStringList { kLease, kLease2 })) << "a valid prepared lease joins the leases";
    EXPECT_EQ(e.preparedLease, kLease2);
    EXPECT_FALSE(e.pendingGeneration);

    // The 42-character prepared lease is dropped and there are no other leases, yet the entry
    // stays. It also has a pending_generation, which the dropped "empty entry" case above lacks.
    const QString shortPrepared = u"{\"version\":3,\"entries\":{\""_s + kHashA + u"\":{\"leases\":[],\"prepared_lease\":\""_s
        + kLease.left(42) + u"\",\"pending_generation\":\"g\"}}}"_s;
    const auto dropped = PushRevokeJournal::read(shortPrepared);
    ASSERT_EQ(dropped.entries.size(), 1);
    EXPECT_FALSE(dropped.entries.first().preparedLease);
    EXPECT_TRUE(dropped.entries.first().candidateLeases.isEmpty());
}

TEST(PushRevokeJournalTest, WritesVersionThreeAndNothingWhenEmpty)
{
    PushRevokeJournal journal;
    // An empty journal produces no text at all, which pairs with read(), where an absent text
    // gives an empty journal.
    EXPECT_FALSE(journal.write());
    // The prepared lease is also in the lease list. That matters for the read-back check below:
    // the reader adds a missing prepared lease to the list, so an entry without it there would
    // come back different.
    journal.entries.insert(kHashA, PushLeaseJournalEntry { { kLease }, kLease, u"0123456789abcdef0123456789abcdef"_s });
    journal.entries.insert(QString(64, u'b'), PushLeaseJournalEntry { { kLease2 }, std::nullopt, std::nullopt });
    const auto text = journal.write();
    ASSERT_TRUE(text);
    // Fields that hold no value are left out and not written as null; the second entry therefore
    // has only its leases.
    EXPECT_EQ(*text,
        u"{\"version\":3,\"entries\":{\""_s + kHashA + u"\":{\"leases\":[\""_s + kLease + u"\"],\"prepared_lease\":\""_s + kLease
            + u"\",\"pending_generation\":\"0123456789abcdef0123456789abcdef\"},\""_s + QString(64, u'b')
            + u"\":{\"leases\":[\""_s + kLease2 + u"\"]}}}"_s);
    EXPECT_EQ(PushRevokeJournal::read(text).entries, journal.entries);
    // The hash has the same 64-character length as the entry names used above.
    EXPECT_EQ(PushRevokeJournal::identityHash(u"staff:7"_s).size(), 64);
    EXPECT_TRUE(PushRevokeJournal::isRevokeLease(kLease2));
    // Cutting to 42 and adding "=" keeps the length at 43, so the refusal can only come from the
    // character itself.
    EXPECT_FALSE(PushRevokeJournal::isRevokeLease(kLease2.left(42) + u"="_s));
}

} // namespace
} // namespace pelican
