/*
 * Holds the assistant's records to their JSON contract: lenient where stored conversations may
 * carry damaged extras, strict for document files and required fields. Builders give valid JSON,
 * each test edits a fresh copy and compares the parsed value or the exact exception text, and a
 * round trip shows what survives writing and reading. Times are counted in microseconds
 * throughout. The closing test drives coroutines on an event loop and fixes how a cancellation
 * signal treats work that finished before it and work that is still pending.
 */
#include "core/json_object.h"
#include "protocol/assistant/assistant_cancellation_signal.h"
#include "protocol/assistant/assistant_conversation.h"
#include "protocol/assistant/assistant_doc_file_v1.h"
#include "protocol/assistant/assistant_exception.h"
#include "protocol/assistant/assistant_reply.h"
#include "protocol/assistant/assistant_request.h"
#include "protocol/assistant/assistant_timestamp.h"
#include "support/event_loop.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::messageOf;
using test::parse;

// Four runs of the sixteen lower-case hex digits, which gives the 64 characters a checksum must
// have.
const char* const kRecordSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Holds the full set of keys the strict reader asks for and nothing else, so adding or removing
// one is enough to make it fail.
Json docFileJson()
{
    Json j = Json::object();
    j["schema_version"] = 1;
    j["storage"] = "doc";
    j["doc_id"] = "d_1";
    j["name"] = "周报.xlsx";
    j["mime"] = "application/vnd.ms-excel";
    j["size"] = 2048;
    j["sha256"] = kRecordSha;
    j["url"] = "https://docs.orbel.example/d1";
    return j;
}

// Carries only basic fields. Attachments and the meta objects are left out, so a test that needs
// them adds them itself.
Json messageJson()
{
    return parse(R"({"id":"m1","conversation_id":"c1","role":"user","markdown":"hi",
        "status":"completed","created_at":"2026-03-01T08:00:00.000Z"})");
}

// Leaves out message_count, messages_loaded, history_revision and archived_at on purpose, as the
// tests of the defaults rely on their absence.
Json conversationJson()
{
    Json c = parse(R"({"id":"c1","title":"T","created_at":"2026-03-01T08:00:00.000Z",
        "updated_at":"2026-03-01T09:00:00.000Z"})");
    c["messages"] = Json::array({ messageJson() });
    return c;
}

TEST(AssistantTimestampTest, AlwaysWritesMillisecondsAndReadsIsoForms)
{
    const qint64 base = *parseAssistantTimestamp(u"2026-03-01T08:00:00Z");
    EXPECT_EQ(formatAssistantTimestamp(base), u"2026-03-01T08:00:00.000Z"_s);
    // The value counts microseconds, so 5000 is 5 ms and fits in three digits. The 5 below is less
    // than a millisecond, and the text grows to six digits rather than lose it.
    EXPECT_EQ(formatAssistantTimestamp(base + 5000), u"2026-03-01T08:00:00.005Z"_s);
    EXPECT_EQ(formatAssistantTimestamp(base + 5), u"2026-03-01T08:00:00.000005Z"_s);
    // The offset is applied while reading: 10:00 at +02:00 is 08:00 in UTC, the same instant as
    // base.
    EXPECT_EQ(parseAssistantTimestamp(u"2026-03-01T10:00:00+02:00"), base);
    // A date without a time is accepted, whereas text that is no date gives an empty result
    // instead of an exception.
    EXPECT_TRUE(parseAssistantTimestamp(u"2026-03-01"));
    EXPECT_FALSE(parseAssistantTimestamp(u"yesterday"));
}

TEST(AssistantExceptionTest, TextFormAndFailureMeta)
{
    const AssistantException plain(AssistantErrorKind::BadResponse, false);
    // A reason code that was not given is spelled out as null in the text form.
    EXPECT_EQ(plain.toString(),
        u"AssistantException(kind: AssistantErrorKind.badResponse, retriable: false, reasonCode: null)"_s);
    const AssistantException images(AssistantErrorKind::Unknown, true, u"image_unsupported"_s);
    EXPECT_EQ(images.toString(),
        u"AssistantException(kind: AssistantErrorKind.unknown, retriable: true, reasonCode: image_unsupported)"_s);
    // The meta object takes over the same three values, and this is what a failed message stores.
    EXPECT_EQ(images.toFailureMeta(),
        (AssistantFailureMeta { AssistantErrorKind::Unknown, true, u"image_unsupported"_s }));
    // The declaration order is part of the contract.
    EXPECT_EQ(int(AssistantErrorKind::Interrupted), 6);
    // Names are matched exactly, including case, and an unknown name gives an empty result. The
    // conversation reader turns such a name into an error.
    EXPECT_EQ(assistantErrorKindFromName(u"badResponse"_s), AssistantErrorKind::BadResponse);
    EXPECT_FALSE(assistantErrorKindFromName(u"BadResponse"_s));
}

TEST(AssistantConversationTest, ReaderMessages)
{
    // Each case damages a valid conversation in one place and names the complete message that must
    // follow.
    struct Case {
        std::function<void(Json&)> edit;
        const char* message;
    };
    // A missing required key gets the same message as one of the wrong type. Messages name the
    // bare key even when the fault lies deep inside a message entry. Counts must be JSON integers,
    // so 2.0 is refused, and a message_count may not be negative while a history_revision must be
    // at least 1. One number among the source labels is enough to refuse the whole conversation.
    const std::vector<Case> cases {
        { [](Json& c) { c.erase("messages"); }, "messages must be a list" },
        { [](Json& c) { c["messages"] = Json::object(); }, "messages must be a list" },
        { [](Json& c) { c["id"] = 5; }, "id must be a string" },
        { [](Json& c) { c.erase("title"); }, "title must be a string" },
        { [](Json& c) { c["created_at"] = ""; }, "created_at must be an ISO timestamp" },
        { [](Json& c) { c["updated_at"] = "soon"; }, "updated_at must be an ISO timestamp" },
        { [](Json& c) { c["messages"] = Json::array({ 1 }); }, "messages[] must be an object" },
        { [](Json& c) { c["message_count"] = -1; },
            "message_count must be a non-negative int or null" },
        { [](Json& c) { c["message_count"] = 2.0; },
            "message_count must be a non-negative int or null" },
        { [](Json& c) { c["messages_loaded"] = "yes"; }, "messages_loaded must be a bool" },
        { [](Json& c) { c["history_revision"] = 0; },
            "history_revision must be a positive int or null" },
        { [](Json& c) { c["messages"][0]["role"] = "system"; }, "role has an unsupported value" },
        { [](Json& c) { c["messages"][0]["status"] = 1; }, "status has an unsupported value" },
        { [](Json& c) { c["messages"][0]["request_id"] = 3; },
            "request_id must be a string or null" },
        { [](Json& c) { c["messages"][0]["reply_meta"] = "x"; }, "reply_meta must be an object" },
        { [](Json& c) { c["messages"][0]["reply_meta"] = parse(R"({"result_state":"success",
              "is_mock":false,"data_as_of":"2026-03-01","source_labels":["a",1]})"); },
            "source_labels must be a string list" },
        { [](Json& c) { c["messages"][0]["failure_meta"] = parse(R"({"error_kind":"nope",
              "retriable":true})"); },
            "error_kind has an unsupported value" },
        { [](Json& c) { c["messages"][0]["failure_meta"] = parse(R"({"error_kind":"timeout",
              "retriable":"true"})"); },
            "retriable must be a bool" },
    };
    for (const Case& c : cases) {
        // Built anew in each round, or the damage from earlier cases would still be there and hide
        // the later messages.
        Json value = conversationJson();
        c.edit(value);
        EXPECT_EQ(messageOf([&] { AssistantConversation::fromJson(value); }),
            QString::fromUtf8(c.message))
            << c.message;
    }
}

TEST(AssistantConversationTest, LenientDefaultsAndCounts)
{
    Json value = conversationJson();
    AssistantConversation c = AssistantConversation::fromJson(value);
    // Without a stored count the number of messages at hand is used, here 1.
    EXPECT_EQ(c.messageCount, 1);
    EXPECT_TRUE(c.messagesLoaded);
    EXPECT_FALSE(c.historyRevision);
    EXPECT_FALSE(c.archivedAt);

    // A stored count wins over the number of messages present. Five with only one message is
    // valid, as a conversation may be held without its full history.
    value["message_count"] = 5;
    value["history_revision"] = nullptr;
    // Unlike created_at and updated_at, an unreadable archived_at does not fail the read. The
    // conversation just counts as not archived, and the same holds for the number 12 below.
    for (const char* archived : { "", "never" }) {
        value["archived_at"] = archived;
        c = AssistantConversation::fromJson(value);
        EXPECT_EQ(c.messageCount, 5);
        EXPECT_FALSE(c.archivedAt) << archived;
    }
    value["archived_at"] = 12;
    EXPECT_FALSE(AssistantConversation::fromJson(value).archivedAt);
    value["archived_at"] = "2026-03-02T00:00:00Z";
    EXPECT_TRUE(AssistantConversation::fromJson(value).isArchived());
}

TEST(AssistantConversationTest, AttachmentEntriesAreLenient)
{
    Json value = conversationJson();
    // A reference into value, so the additions below end up in the conversation that is parsed.
    Json& message = value["messages"][0];
    // Of five entries two remain. The empty id, the bare 7 and the numeric mime_type drop their
    // entries, while the text height of i1 costs only that field and the image stays.
    message["images"] = parse(R"([{"doc_id":"i1","mime_type":"image/png","width":3,"height":"4"},
        {"doc_id":""}, 7, {"doc_id":"i2","mime_type":5}, {"doc_id":"i3"}])");
    // An entry must name exactly one storage key. The first has both and is dropped, and so is the
    // second, where the other key is present but empty. f4 lacks its remaining fields, which
    // leaves v3 and f5.
    message["files"] = parse(R"([{"doc_id":"f1","vod_file_id":"v1","name":"both"},
        {"doc_id":"f2","vod_file_id":"","name":"empty other key"},
        {"vod_file_id":"v3","name":"clip.mp4","size_bytes":9},
        {"doc_id":"f4"}, {"doc_id":"f5","name":"a.pdf","url":"https://x/a","mime":"application/pdf"}])");
    // A wrong type for the whole list, or for the id in report_ref, costs only that part. The
    // message itself is still read.
    message["artifacts"] = "not a list";
    message["report_ref"] = parse(R"({"report_id":5})");
    const AssistantMessage m = AssistantConversation::fromJson(value).messages.at(0);
    ASSERT_EQ(m.images.size(), 2);
    EXPECT_EQ(m.images[0].width, 3);
    EXPECT_FALSE(m.images[0].height);
    EXPECT_EQ(m.images[1].docId, u"i3"_s);
    ASSERT_EQ(m.files.size(), 2);
    EXPECT_TRUE(m.files[0].isVod());
    // For a VOD file the document id is an empty string, so isVod() is the way to tell the two
    // kinds apart.
    EXPECT_EQ(m.files[0].docId, u""_s);
    EXPECT_EQ(m.files[0].sizeBytes, 9);
    EXPECT_EQ(m.files[1].docId, u"f5"_s);
    EXPECT_TRUE(m.artifacts.isEmpty());
    EXPECT_FALSE(m.reportRef);
}

TEST(AssistantConversationTest, RoundTripKeepsEverythingButLocalImageFiles)
{
    AssistantMessage question;
    question.id = u"m1"_s;
    question.conversationId = u"c1"_s;
    question.markdown = u"看看"_s;
    // The last three digits lie below a millisecond, so the round trip would expose a writer that
    // cuts them off.
    question.createdAt = 1'772'352'000'000'123;
    // The last two fields, the local path and the ownership flag, only make sense on this device
    // and are not expected back after reading.
    question.images = { AssistantMessageImage { u"i1"_s, u"image/png"_s, 3, 4, u"/tmp/a.png"_s, true } };
    question.files = { AssistantMessageFile { {}, u"v1"_s, std::nullopt, u"a.mp4"_s, std::nullopt, 7 },
        AssistantMessageFile { u"d1"_s, std::nullopt, u"https://x/a"_s, u"a.pdf"_s, u"application/pdf"_s, std::nullopt } };
    AssistantMessage answer;
    answer.id = u"m2"_s;
    answer.conversationId = u"c1"_s;
    answer.role = AssistantMessageRole::Assistant;
    answer.markdown = u"答"_s;
    answer.createdAt = question.createdAt + 1000;
    answer.requestId = u"r1"_s;
    answer.replyMeta = AssistantReplyMeta { AssistantResultState::Insufficient, false, 5000, { u"Beacon"_s } };
    answer.assistantFiles = { AssistantDocFileV1::fromJson(docFileJson()) };
    answer.reportRef = ReportRefV1::tryParse(parse(R"({"report_id":"rp1","version_no":2})"));
    // A field left out of copyWith keeps its value, so an empty optional has to be passed to clear
    // replyMeta. The files and the report reference are carried over from the answer.
    AssistantMessage failed = answer.copyWith({ .markdown = u"失败"_s,
        .status = AssistantMessageStatus::Failed, .replyMeta = std::optional<AssistantReplyMeta> {},
        .failureMeta = AssistantFailureMeta { AssistantErrorKind::Timeout, true, std::nullopt } });
    failed.id = u"m3"_s;
    // The count of 9 with three messages and messagesLoaded false describes a partly loaded
    // conversation. Both values differ from the defaults, so the comparison would notice if they
    // were not written.
    const AssistantConversation original = AssistantConversation::make(u"c1"_s, u"标题"_s, 1000,
        2000, { question, answer, failed },
        { .archivedAt = 3000, .messageCount = 9, .messagesLoaded = false, .historyRevision = 4 });

    const Json written = original.toJson();
    // The keys are collected in the order in which they were written, so the comparison checks
    // their order as well as their presence.
    std::vector<std::string> keys;
    for (auto it = written.begin(); it != written.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "title", "created_at", "updated_at",
                        "archived_at", "message_count", "messages_loaded", "history_revision",
                        "messages" }));
    EXPECT_EQ(written["messages"][0]["created_at"], "2026-03-01T08:00:00.000123Z");
    EXPECT_FALSE(written["messages"][0]["images"][0].contains("local_path"));

    // Clears just the two device-only fields. Any other difference between this and the value read
    // back fails the comparison.
    AssistantConversation expected = original;
    expected.messages[0].images[0].localPath.reset();
    expected.messages[0].images[0].ownsLocalFile = false;
    EXPECT_EQ(AssistantConversation::fromJson(written), expected);
}

TEST(AssistantConversationTest, CopyWithCountsAndClears)
{
    // The fixture holds one message, so a count of 7 can only come from the explicit value.
    const AssistantConversation c = AssistantConversation::fromJson(conversationJson())
                                        .copyWith({ .archivedAt = 5, .messageCount = 7 });
    EXPECT_EQ(c.messageCount, 7);
    // Changing the title alone must not recount: 7 stays, although one message is present.
    const auto renamed = c.copyWith({ .title = u"新"_s });
    EXPECT_EQ(renamed.messageCount, 7);
    EXPECT_EQ(renamed.messages, c.messages);
    EXPECT_EQ(renamed.archivedAt, 5);
    // A new message list without a count sets the count to the list's length, here 0. The stale 7
    // must not survive. The empty optional clears the archive time.
    const auto emptied = c.copyWith({ .archivedAt = std::optional<qint64> {}, .messages = QList<AssistantMessage> {} });
    EXPECT_EQ(emptied.messageCount, 0);
    EXPECT_FALSE(emptied.archivedAt);
}

TEST(AssistantReplyTest, ContentRules)
{
    const auto ref = ReportRefV1::tryParse(parse(R"({"report_id":"rp1"})"));
    // A report reference is content enough, so blank markdown is accepted beside it.
    EXPECT_NO_THROW(AssistantReply(u"r"_s, u"  "_s, AssistantResultState::Success, 0, {}, {}, {}, ref));
    // U+3000 is the ideographic space. It counts as blank too, so this reply has neither text,
    // files nor a report.
    EXPECT_EQ(messageOf([] { AssistantReply(u"r"_s, u" \u3000"_s, AssistantResultState::Success, 0, {}); }),
        u"assistant reply requires markdown or up to three files"_s);
    const auto file = AssistantDocFileV1::fromJson(docFileJson());
    // Four files are one too many, and the text "x" does not rescue the reply. Both broken rules
    // share one message.
    EXPECT_EQ(messageOf([&] { AssistantReply(u"r"_s, u"x"_s, AssistantResultState::Success, 0, {}, {},
                  { file, file, file, file }); }),
        u"assistant reply requires markdown or up to three files"_s);
    const AssistantReply reply(u"r"_s, u"x"_s, AssistantResultState::Empty, 42, { u"L"_s });
    EXPECT_EQ(reply.toMeta(), (AssistantReplyMeta { AssistantResultState::Empty, false, 42, { u"L"_s } }));
}

TEST(AssistantRequestTest, AttachmentWireForms)
{
    const InputDocFileV1 doc { u"d"_s, u"u"_s, u"n"_s, u"m"_s, 3 };
    const InputVodFileV1 vod { u"v"_s, u"u"_s, u"n"_s, u"m"_s, 3 };
    // The second field is empty, and the expected text below has no key for it at all instead of a
    // null.
    const AssistantInputImageV1 image { u"i"_s, std::nullopt };
    // The two file forms differ only in the storage value and the name of the id key. Comparing
    // text also fixes the order of the keys.
    EXPECT_EQ(doc.toJson().dump(),
        R"({"schema_version":1,"storage":"doc","doc_id":"d","url":"u","name":"n","mime":"m","declared_size":3})");
    EXPECT_EQ(vod.toJson().dump(),
        R"({"schema_version":1,"storage":"vod","vod_file_id":"v","url":"u","name":"n","mime":"m","declared_size":3})");
    EXPECT_EQ(image.toJson().dump(), R"({"kind":"image","doc_id":"i"})");
}

TEST(AssistantDocFileTest, StrictReader)
{
    struct Case {
        std::function<void(Json&)> edit;
        const char* code;
    };
    // Most rows break one rule of one field. The last two URLs hold the expected host name inside
    // a longer one: "xdocs." in front or ".com" behind must not pass, so the match has to respect
    // the dots and the end of the host. A URL without a host, with user info or with a fragment is
    // refused as well.
    const std::vector<Case> cases {
        { [](Json& j) { j["title"] = "x"; }, "unknown_key:title" },
        { [](Json& j) { j.erase("sha256"); }, "missing:sha256" },
        { [](Json& j) { j["schema_version"] = "1"; }, "invalid:schema_version" },
        { [](Json& j) { j["storage"] = "vod"; }, "invalid:storage" },
        { [](Json& j) { j["size"] = 0; }, "invalid:size" },
        { [](Json& j) { j["size"] = 10000001; }, "invalid:size" },
        { [](Json& j) { j["size"] = 12.0; }, "invalid:size" },
        { [](Json& j) { j["sha256"] = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"; }, "invalid:sha256" },
        { [](Json& j) { j["doc_id"] = "a/b"; }, "invalid:doc_id" },
        { [](Json& j) { j["mime"] = "Text/Plain"; }, "invalid:mime" },
        { [](Json& j) { j["name"] = 5; }, "invalid:name" },
        { [](Json& j) { j["url"] = "http://docs.orbel.example/d"; }, "invalid:url" },
        { [](Json& j) { j["url"] = "https:///d"; }, "invalid:url" },
        { [](Json& j) { j["url"] = "https://u@docs.orbel.example/d"; }, "invalid:url" },
        { [](Json& j) { j["url"] = "https://docs.orbel.example/d#x"; }, "invalid:url" },
        { [](Json& j) { j["url"] = "https://evildocs.orbel.example.com/d"; }, "invalid:url" },
        { [](Json& j) { j["url"] = "https://xdocs.orbel.example/d"; }, "invalid:url" },
    };
    for (const Case& c : cases) {
        Json value = docFileJson();
        c.edit(value);
        EXPECT_EQ(messageOf([&] { AssistantDocFileV1::fromJson(value); }), QString::fromUtf8(c.code))
            << c.code;
    }
    Json edge = docFileJson();
    // The largest accepted size; the row with 10000001 shows that the next one fails.
    edge["size"] = 10000000;
    // Deeper subdomains are accepted, and the host is compared without regard to case.
    edge["url"] = "https://a.b.FILES.orbel.example/x";
    const auto file = AssistantDocFileV1::fromJson(edge);
    EXPECT_EQ(file.size(), 10000000);
    EXPECT_EQ(AssistantDocFileV1::fromJson(file.toJson()), file);
    EXPECT_EQ(file.toJson().begin().key(), "schema_version");
}

TEST(AssistantDocFileTest, NameRule)
{
    for (const QString& bad : { u""_s, u"."_s, u".."_s, u"a."_s, u" a.txt"_s, u"a.txt "_s, u"a/b"_s,
             u"a\\b"_s, u"a:b"_s, u"a*b"_s, u"a?b"_s, u"a\"b"_s, u"a<b"_s, u"a|b"_s, u"a\tb"_s,
             u"a\u007fb"_s, u"con"_s, u"Com1.txt"_s, u"LPT9"_s, u"nul.tar.gz"_s,
             u"FILE:x"_s, QString(256, u'a') }) {
        EXPECT_EQ(messageOf([&] { validateAssistantDocFileName(bad); }), u"invalid:name"_s) << bad.toStdString();
    }
    // "console" only begins with a reserved word and COM10 has one digit too many, so both pass.
    // The emoji takes two UTF-16 units and must be accepted as one valid character.
    for (const QString& good : { u"console.txt"_s, u"COM10"_s, u"报告 😀.pdf"_s, QString(255, u'a') })
        EXPECT_EQ(messageOf([&] { validateAssistantDocFileName(good); }), u"<no failure>"_s) << good.toStdString();
}

TEST(AssistantDocFileTest, DecodeList)
{
    std::vector<std::pair<int, AssistantDocFileDecodeFailure>> seen;
    const auto record = [&](int index, AssistantDocFileDecodeFailure f) { seen.emplace_back(index, f); };
    Json list = Json::array();
    // Five valid files: the first three are kept, and indexes 3 and 4 are each reported, so one
    // surplus entry does not end the reporting.
    for (int i = 0; i < 5; ++i)
        list.push_back(docFileJson());
    EXPECT_EQ(AssistantDocFileV1::decodeList(list, record).size(), 3);
    EXPECT_EQ(seen, (std::vector<std::pair<int, AssistantDocFileDecodeFailure>> {
                        { 3, AssistantDocFileDecodeFailure::TooMany },
                        { 4, AssistantDocFileDecodeFailure::TooMany } }));
    seen.clear();
    // With entry 0 spoiled and the last removed, four entries remain, three of them valid. They
    // fill the three places exactly, so only index 0 is reported.
    list[0] = "bad";
    list.erase(4);
    EXPECT_EQ(AssistantDocFileV1::decodeList(list, record).size(), 3);
    EXPECT_EQ(seen, (std::vector<std::pair<int, AssistantDocFileDecodeFailure>> {
                        { 0, AssistantDocFileDecodeFailure::InvalidFile } }));
    seen.clear();
    // Null means that there is no list and stays silent, while an object is reported once with
    // index -1.
    EXPECT_TRUE(AssistantDocFileV1::decodeList(Json(), record).isEmpty());
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(AssistantDocFileV1::decodeList(Json::object(), record).isEmpty());
    EXPECT_EQ(seen, (std::vector<std::pair<int, AssistantDocFileDecodeFailure>> {
                        { -1, AssistantDocFileDecodeFailure::InvalidList } }));
}

// Takes the completer by value so that the suspended coroutine keeps its own copy. A reference
// could outlive the argument it refers to.
Task<int> valueLater(Completer<int> source)
{
    co_return co_await source.future();
}

TEST(AssistantCancellationSignalTest, RaceAndCancel)
{
    AssistantCancellationSignal first;
    Completer<int> fast;
    // Completed before the race starts and before any cancel, so the race has to hand through the
    // 7.
    fast.complete(7);
    EXPECT_EQ(test::await(first.race(valueLater(fast))), 7);
    first.cancel();
    // The second cancel is deliberate: repeating it must do no harm, and the signal stays
    // cancelled.
    first.cancel();
    EXPECT_TRUE(first.isCancelled());
    EXPECT_THROW(first.throwIfCancelled(), AssistantException);

    AssistantCancellationSignal second;
    Completer<int> slow;
    // The race starts while slow is still pending, so the cancel reaches it in the middle of its
    // wait.
    auto racing = second.race(valueLater(slow));
    second.cancel();
    // The order matters: the value 9 arrives after the cancel and must not win. Completing slow
    // also lets the waiting coroutine run to its end.
    slow.complete(9);
    // Caught by hand rather than with EXPECT_THROW, because the kind and the retriable flag of the
    // exception are checked too. Reaching FAIL means that the late value got through.
    try {
        test::await(std::move(racing));
        FAIL() << "no interruption";
    } catch (const AssistantException& e) {
        EXPECT_EQ(e.kind(), AssistantErrorKind::Interrupted);
        EXPECT_TRUE(e.retriable());
    }
}

} // namespace
} // namespace pelican
