/*
 * Checks how a chat message, its nested projections, a history page and a forwarded-bundle detail
 * are decoded from JSON, written back and turned into display and preview text. Most cases build
 * an ImMessage through msg() or withContent(), so input passes through the same fromJson path, and
 * expectStableRoundTrip() then checks that writing and rereading lose nothing. Three rules recur:
 * some fields throw FormatError on a wrong type while others fall back quietly, restricted or
 * recalled messages expose less, and the presence of certain keys is remembered even when their
 * value cannot be decoded. The cases share no state and can run in any order.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "protocol/im/im_bundle_detail.h"
#include "protocol/im/im_file_url_policy.h"
#include "protocol/im/im_history_page.h"
#include "protocol/im/im_message.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::parse;

ImMessage msg(const char* json) { return ImMessage::fromJson(parse(json)); }

// Sets type and content last, so they win over the same keys in extra. Use it when the content is
// itself JSON text, because it needs no second level of escaping.
ImMessage withContent(const char* msgType, const QString& content, Json extra = Json::object())
{
    extra["msg_type"] = msgType;
    extra["content"] = content.toStdString();
    return ImMessage::fromJson(extra);
}

// The host is built from the first entry of the document domain list, so the fixture follows the
// URL policy instead of repeating a domain. The result is JSON text, as a file message carries it
// in its content; richBody() parses the same text into an object.
QString imageMeta()
{
    return u"{\"doc_id\":\"d1\",\"url\":\"https://cdn."_s + imDocumentDomains().value(0)
        + u"/i\",\"name\":\"a.png\",\"size\":10,\"mime\":\"image/png\"}"_s;
}

// One text block and one image block under version 1. The image file is the object form of
// imageMeta(), so both fixtures describe the same document.
Json richBody()
{
    Json file = parse(imageMeta().toStdString().c_str());
    return Json { { "version", 1 },
        { "blocks", Json::array({ Json { { "type", "text" }, { "text", "新款" } }, Json { { "type", "image" }, { "file", file } } }) } };
}

// Compares values and JSON. The first check catches a field that is decoded but not written, and
// the second catches output that changes when it is read and written again. The original input is
// not compared, so values normalised on the first read are allowed.
void expectStableRoundTrip(const ImMessage& m)
{
    const Json once = m.toJson();
    const ImMessage again = ImMessage::fromJson(once);
    EXPECT_EQ(again, m) << once.dump();
    EXPECT_EQ(again.toJson(), once);
}

TEST(ImMessageTest, RoundTripKeepsEveryProjectionAndKeyMark)
{
    // The keys stand in the order in which toJson() must write them; the order list below repeats
    // it. source_seq is null on purpose: the key must still appear in the output.
    Json full = parse(R"({"room_seq":12,"sender_role":"team","msg_type":"text","created_at":"2026-01-02T03:04:05Z",
        "msg_id":901,"room_id":"r1","sender_principal":"staff:7","content":"收到","sensitivity":"low","source":"app",
        "source_ts":5,"source_seq":null,"mentions":[{"kind":"person","id":"staff:2","display":"李雷"},{"kind":"agent","id":"a1"}],
        "management_event":{"event_id":"me","event_type":"member_added","targets":[{"principal":"staff:2"}],"target_count":1},
        "reply":{"msg_id":41,"room_seq":6,"sender_principal":"staff:2","excerpt":"几点？"},
        "system":{"v":1,"event_type":"system.message_recalled","actor":{"principal":"staff:1"},
          "recall":{"target_message_id":40,"target_room_seq":5,"actor_principal":"staff:1","sender_principal":"staff:2","sender_display":"李雷"}},
        "recalled":{"actor_principal":"staff:7","sender_principal":"staff:7"},
        "voice_transcript":{"status":"done","text":"明天见"},"listened":true,"corr_id":"c1","restricted":false,"policy_version":"1"})");
    const ImMessage m = ImMessage::fromJson(full);
    EXPECT_EQ(m.mentions.size(), 2u);
    ASSERT_TRUE(m.managementEvent);
    ASSERT_TRUE(m.reply);
    // The input reply has no excerpt_recalled key. The mark records that, so writing the reply
    // does not add a key that was not received.
    EXPECT_FALSE(m.reply->hasExcerptRecalledKey);
    ASSERT_TRUE(m.recall);
    EXPECT_EQ(m.recall->targetMessageId, 40);
    ASSERT_TRUE(m.recalled);
    // The recalled object names only the two principals. Its target comes from the message itself:
    // msg_id 901 and room_seq 12. The system recall above is different, as it carries its own
    // target, 40.
    EXPECT_EQ(m.recalled->targetMessageId, 901);
    EXPECT_EQ(m.recalled->targetRoomSeq, 12);
    EXPECT_EQ(m.voiceTranscript, (ImVoiceTranscript { u"done"_s, u"明天见"_s }));
    EXPECT_EQ(m.listened, true);
    EXPECT_EQ(m.senderKind(), PrincipalKind::Staff);
    EXPECT_EQ(m.senderRoleKind(), RoleKind::Team);
    // Midnight UTC on 2 January 2026 is 1767312000; adding 3 h, 4 min and 5 s (11045 s) gives
    // 1767323045.
    EXPECT_EQ(m.createdAtEpochSeconds(), 1767323045);
    expectStableRoundTrip(m);

    // Collects the keys in iteration order, since comparing two JSON values need not reveal a
    // change in the order of writing.
    std::vector<std::string> keys;
    const Json written = m.toJson();
    for (auto it = written.begin(); it != written.end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> order { "room_seq", "sender_role", "msg_type", "created_at", "msg_id", "room_id",
        "sender_principal", "content", "sensitivity", "source", "source_ts", "source_seq", "mentions",
        "management_event", "reply", "system", "recalled", "voice_transcript", "listened", "corr_id", "restricted",
        "policy_version" };
    EXPECT_EQ(keys, order);

    // Each payload replaces the recall event in a copy of the full message, so the other kinds of
    // system event go through the round trip beside all the remaining fields.
    for (const char* system : {
             R"({"v":1,"event_type":"system.agent_status","agent_status":{"invocation_id":"i","attempt":1,"agent_id":"a","trigger_event_id":"e","trigger_room_seq":3,"state":"done","dismissed":true}})",
             R"({"v":1,"event_type":"system.agent_added","actor":{"principal":"s"},"targets":[{"principal":"agent:a","principal_type":"agent"}]})",
             R"({"v":1,"event_type":"system.agent_profile_changed","actor":{"principal":"s","display":"王"},"agent_profile":{"agent_id":"a","profile_version":2}})" }) {
        Json withSystem = full;
        withSystem["system"] = parse(system);
        const ImMessage s = ImMessage::fromJson(withSystem);
        EXPECT_TRUE(s.agentStatus || s.agentMembership || s.agentProfile) << system;
        expectStableRoundTrip(s);
    }
}

TEST(ImMessageTest, KeyMarksWithoutValues)
{
    const ImMessage bare = msg(R"({"msg_type":"text"})");
    const Json bareJson = bare.toJson();
    // These keys are written only when the message has something to say about them. reply and
    // mentions behave differently: they appear even when absent from the input, as null and as an
    // empty array.
    for (const char* key : { "management_event", "system", "recalled", "rich_body", "bundle_preview" })
        EXPECT_FALSE(bareJson.contains(key)) << key;
    EXPECT_EQ(bareJson["reply"], nullptr);
    EXPECT_EQ(bareJson["mentions"], Json::array());

    // Three ways to have a key without a usable value: a string where an object belongs, an
    // unknown event type, and an empty object. Decoding yields no value and does not throw, but
    // the mark stays set and the key is written as null.
    const ImMessage marked = msg(R"({"management_event":"x","system":{"v":1,"event_type":"system.unknown"},"recalled":{}})");
    EXPECT_TRUE(marked.hasManagementEventKey);
    EXPECT_FALSE(marked.managementEvent);
    EXPECT_TRUE(marked.hasSystemKey);
    EXPECT_TRUE(marked.hasRecalledKey);
    EXPECT_FALSE(marked.recalled);
    const Json out = marked.toJson();
    EXPECT_EQ(out["management_event"], nullptr);
    EXPECT_EQ(out["system"], nullptr);
    EXPECT_EQ(out["recalled"], nullptr);
    // A null value still counts as a present key. Without that, the marks would vanish on the
    // second read and the round trip would not be stable.
    const ImMessage reread = ImMessage::fromJson(out);
    EXPECT_TRUE(reread.hasSystemKey);
    EXPECT_FALSE(reread.recall || reread.agentStatus || reread.agentProfile || reread.agentMembership);
    expectStableRoundTrip(marked);
}

TEST(ImMessageTest, RestrictedAndRecalledMessagesDecodeFewerProjections)
{
    // Every projection here is filled in, so an empty result after decoding comes from the
    // message's state or type, not from missing input. Reply and recall survive the restriction;
    // the rich body, management event and voice transcript do not. The management event still
    // leaves its key mark.
    Json restricted = parse(R"({"msg_type":"rich","restricted":true,"reply":{"msg_id":1},
        "management_event":{"event_type":"member_added"},"voice_transcript":{"status":"done"},
        "bundle_preview":[{"sender_display_name":"A","summary":"hi"}],
        "system":{"v":1,"event_type":"system.message_recalled","recall":{"target_message_id":4,"target_room_seq":3,"actor_principal":"a","sender_principal":"b"}}})");
    restricted["rich_body"] = richBody();
    const ImMessage r = ImMessage::fromJson(restricted);
    EXPECT_FALSE(r.richBody);
    EXPECT_TRUE(r.reply);
    EXPECT_TRUE(r.recall);
    EXPECT_FALSE(r.managementEvent);
    EXPECT_TRUE(r.hasManagementEventKey);
    EXPECT_FALSE(r.voiceTranscript);
    EXPECT_TRUE(r.bundlePreview.empty());
    expectStableRoundTrip(r);

    // Integer faults in projections a restricted message never decodes do not matter.
    EXPECT_NO_THROW(msg(R"({"restricted":true,"management_event":{"target_count":"x"}})"));
    // A reply is decoded even for a restricted message, so its integer fields stay strict there.
    EXPECT_THROW(msg(R"({"restricted":true,"reply":{"msg_id":"x"}})"), FormatError);

    // msg_id and room_seq are needed further down: the recalled projection takes its target from
    // them.
    Json rich = parse(R"({"msg_type":"rich","msg_id":8,"room_seq":3})");
    rich["rich_body"] = richBody();
    EXPECT_TRUE(ImMessage::fromJson(rich).richBody);
    expectStableRoundTrip(ImMessage::fromJson(rich));
    // A null recalled key does not hide the body, but an object does, even an empty one that
    // yields no recalled value. Hiding therefore depends on the received object, not on whether it
    // could be decoded.
    rich["recalled"] = nullptr;
    EXPECT_TRUE(ImMessage::fromJson(rich).richBody);
    rich["recalled"] = Json::object();
    EXPECT_FALSE(ImMessage::fromJson(rich).richBody);
    rich["recalled"] = parse(R"({"actor_principal":"a","sender_principal":"a"})");
    const ImMessage recalledRich = ImMessage::fromJson(rich);
    EXPECT_FALSE(recalledRich.richBody);
    EXPECT_TRUE(recalledRich.recalled);
    // A rich message without a body would normally show a placeholder; a recalled one shows
    // nothing.
    EXPECT_EQ(recalledRich.displayText(), QString());

    EXPECT_FALSE(msg(R"({"room_seq":7,"recalled":{"actor_principal":"a","sender_principal":"b"}})").recalled)
        << "no msg_id: target 0";
}

TEST(ImMessageTest, StrictAndLenientFields)
{
    // Each input has one field of the wrong type, in the message itself or in a nested reply,
    // management event or agent status. Strings are not converted to integers, so "1" throws just
    // as true or [] does.
    for (const char* bad : { R"({"room_id":7})", R"({"sender_principal":true})", R"({"content":5})",
             R"({"sensitivity":{}})", R"({"source":[]})", R"({"corr_id":1})", R"({"room_seq":"1"})",
             R"({"msg_id":"1"})", R"({"source_ts":true})", R"({"source_seq":[]})", R"({"reply":{"room_seq":"2"}})",
             R"({"management_event":{"audience_version":"2"}})",
             R"({"system":{"v":1,"event_type":"system.agent_status","agent_status":{"attempt":"1"}}})" })
        EXPECT_THROW(msg(bad), FormatError) << bad;

    // The lenient side: null counts as absent for an optional string, a fractional number is cut
    // to 12, and a wrong type for msg_type, restricted or listened gives the empty, false or unset
    // value instead of an exception.
    EXPECT_EQ(msg(R"({"room_id":null})").roomId, std::nullopt);
    EXPECT_EQ(msg(R"({"room_seq":12.9})").roomSeq, 12);
    EXPECT_EQ(msg(R"({"msg_type":3})").msgType, QString());
    EXPECT_FALSE(msg(R"({"restricted":"yes"})").restricted);
    EXPECT_EQ(msg(R"({"listened":"yes"})").listened, std::nullopt);
    EXPECT_EQ(msg(R"({})").senderKind(), std::nullopt);
    EXPECT_EQ(msg(R"({"sender_principal":"svc:x"})").senderKind(), PrincipalKind::Service);

    // Entries that are not objects are skipped one by one, so the valid first mention survives. A
    // mentions value that is not an array gives an empty list.
    const auto mentions = msg(R"({"mentions":[{"kind":"agent","id":"a1"},5,"x"]})").mentions;
    ASSERT_EQ(mentions.size(), 1u);
    EXPECT_TRUE(mentions[0].isAgent());
    // The kind alone is not enough; an agent mention also needs an id. The line after it shows
    // that an unset display is left out of the JSON instead of being written as null.
    EXPECT_FALSE((ImMention { u"agent"_s, u""_s, std::nullopt }).isAgent());
    EXPECT_EQ(mentions[0].toJson().dump(), R"({"kind":"agent","id":"a1"})");
    EXPECT_TRUE(msg(R"({"mentions":{"kind":"agent"}})").mentions.empty());
}

TEST(ImMessageTest, ReplyAndVoiceTranscript)
{
    const auto reply = ImReplyRef::tryFromJson(parse(R"({"msg_id":4,"room_seq":2,"excerpt":"原文"})"));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->toJson().contains("excerpt_recalled"));
    // asRecalled() blanks the excerpt and raises the flag but leaves the key mark alone. toJson()
    // still writes excerpt_recalled because the flag is true. The next case is the reverse: a
    // received false is written because its key was present.
    const auto recalled = reply->asRecalled();
    EXPECT_EQ(recalled.excerpt, QString());
    EXPECT_TRUE(recalled.excerptRecalled);
    EXPECT_FALSE(recalled.hasExcerptRecalledKey);
    EXPECT_EQ(recalled.toJson()["excerpt_recalled"], true);
    EXPECT_TRUE(ImReplyRef::tryFromJson(parse(R"({"excerpt_recalled":false})"))->toJson().contains("excerpt_recalled"));
    EXPECT_FALSE(ImReplyRef::tryFromJson(parse("[]")));

    // A transcript needs a non-empty string status. Missing text is acceptable and becomes an
    // empty string.
    EXPECT_FALSE(ImVoiceTranscript::tryFromProjection(parse(R"({"status":"","text":"hi"})")));
    EXPECT_FALSE(ImVoiceTranscript::tryFromProjection(parse(R"({"status":1})")));
    EXPECT_EQ(ImVoiceTranscript::tryFromProjection(parse(R"({"status":"done"})")),
        (ImVoiceTranscript { u"done"_s, u""_s }));
}

TEST(ImMessageTest, DisplayTextOfEveryKind)
{
    // The same message with and without a body: with one, the text is built from the blocks, one
    // per line; without one, the content is used.
    Json rich = parse(R"({"msg_type":"rich","content":"新款 [图片]"})");
    const ImMessage richNoBody = ImMessage::fromJson(rich);
    rich["rich_body"] = richBody();
    // Display text keeps surrounding blanks. Agent content is unpacked when text is a string, even
    // an empty one; with a number there, the raw content is shown. Rich content that looks like
    // JSON, or is missing, becomes the placeholder, while file content is passed through as it
    // stands.
    const struct {
        ImMessage m;
        const char* expected;
    } cases[] = {
        { msg(R"({"msg_type":"text","content":" 收到 "})"), " 收到 " },
        { msg(R"({"msg_type":"text"})"), "" },
        { ImMessage::fromJson(rich), "新款\n[图片]" },
        { richNoBody, "新款 [图片]" },
        { msg(R"({"msg_type":"rich","content":"{\"blocks\":[]}"})"), "[图文消息]" },
        { msg(R"({"msg_type":"rich"})"), "[图文消息]" },
        { msg(R"({"msg_type":"rich","restricted":true,"content":"x"})"), "" },
        { msg(R"({"msg_type":"agent","content":"{\"text\":\"好的\"}"})"), "好的" },
        { msg(R"({"msg_type":"agent","content":"{\"text\":\"\"}"})"), "" },
        { msg(R"({"msg_type":"agent","content":"{\"text\":5}"})"), "{\"text\":5}" },
        { msg(R"({"msg_type":"agent","content":"纯文本"})"), "纯文本" },
        { msg(R"({"msg_type":"file","content":"{\"doc_id\":\"d\"}"})"), "{\"doc_id\":\"d\"}" },
        { msg(R"({"msg_type":"forward_bundle","content":"聊天记录 3 条"})"), "聊天记录 3 条" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m.displayText(), QString::fromUtf8(c.expected)) << c.expected;
    // The unset result separates "no text could be decoded" from a decoded empty text, which
    // displayText() must show as empty instead of falling back to the raw content.
    EXPECT_EQ(msg(R"({"msg_type":"agent","content":"{\"text\":5}"})").decodedAgentText(), std::nullopt);
}

TEST(ImMessageTest, PreviewTextOfEveryKind)
{
    // The two ids matter: without msg_id the recalled object would resolve to target 0 and give no
    // recalled value.
    Json fileRecalled { { "msg_id", 3 }, { "room_seq", 2 },
        { "recalled", parse(R"({"actor_principal":"a","sender_principal":"a"})") } };
    // The title begins with the status text, and the preview expected below is just 周会.
    const QString notice = u"{\"text\":\"纪要\",\"notice\":{\"title\":\"会议纪要 · 周会\",\"status\":\"会议纪要\"}}"_s;
    // Unlike display text, a preview is trimmed and shortened by kind. A lone link becomes a
    // label, but the same link with a mention stays as written. Commands are described only when
    // the sender is not an agent. A heading marker is one to six # signs followed by a blank; it
    // is removed after up to three spaces or a tab, so four spaces, seven signs or a missing blank
    // leave the line alone.
    const struct {
        ImMessage m;
        const char* expected;
    } cases[] = {
        { msg(R"({"msg_type":"text","restricted":true,"content":"x"})"), "[内容不可见]" },
        { msg(R"({"msg_type":"file","restricted":true})"), "[内容不可见]" },
        { withContent("file", imageMeta()), "[图片]" },
        { withContent("file", QString(imageMeta()).replace(u"image/png"_s, u"application/pdf"_s).replace(u"a.png"_s, u"报价单.pdf"_s)), "[文件] 报价单.pdf" },
        { withContent("file", imageMeta(), fileRecalled), "[不支持的消息]" },
        { withContent("file", u"{\"doc_id\":\"d\"}"_s), "[不支持的消息]" },
        { msg(R"({"msg_type":"file"})"), "[不支持的消息]" },
        { msg(R"({"msg_type":"forward_bundle","content":" 聊天记录 3 条 "})"), "聊天记录 3 条" },
        { msg(R"({"msg_type":"forward_bundle","content":"[1]"})"), "[聊天记录]" },
        { msg(R"({"msg_type":"text","content":" https://example.com/a "})"), "分享链接" },
        { msg(R"({"msg_type":"text","content":"https://example.com/a","mentions":[{"kind":"person","id":"staff:2"}]})"), "https://example.com/a" },
        { withContent("agent", notice), "周会" },
        { withContent("agent", u"{\"text\":\"## 结论\\n已完成\"}"_s), "结论\n已完成" },
        { msg(R"({"msg_type":"text","sender_role":"team","content":"@小鹈 /create --tpl:sales","mentions":[{"kind":"agent","id":"a1"}]})"), "为本群开通 Agent（模板：sales）" },
        { msg(R"({"msg_type":"text","sender_role":"team","content":"@小鹈 /bind x","mentions":[{"kind":"agent","id":"a1"}]})"), "为本群绑定已有 Agent" },
        { msg(R"({"msg_type":"text","sender_role":"agent","content":"@小鹈 /bind","mentions":[{"kind":"agent","id":"a1"}]})"), "@小鹈 /bind" },
        { msg(R"({"msg_type":"text","content":"  ## 标题\n正文\n    # 缩进四格"})"), "标题\n正文\n    # 缩进四格" },
        { msg(R"({"msg_type":"text","content":"####### 七个\n#无空格\n\t### 制表"})"), "####### 七个\n#无空格\n制表" },
        { msg(R"({"msg_type":"system","content":"张三加入了群聊"})"), "张三加入了群聊" },
        { msg(R"({"msg_type":"management_event"})"), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m.previewText(), QString::fromUtf8(c.expected)) << c.expected;

    // Heading markers start after any line terminator, not only a line feed.
    EXPECT_EQ(withContent("text", u"a\r# b\u2028## c"_s).previewText(), u"a\rb\u2028c"_s);
}

TEST(ImMessageTest, AgentCommands)
{
    using Kind = ImAgentCommand::Kind;
    // The text is UTF-8 and is converted in the loop; an unset expected value means that the text
    // is not a command.
    struct Case {
        const char* text;
        std::optional<ImAgentCommand> expected;
    };
    // Parsing skips leading @ tokens, then needs an exact, case-sensitive command. The last --tpl
    // option wins, and an empty one clears the earlier value: "--tpl=ops --tpl:" ends with no
    // template. Unknown options and later mentions are ignored. U+3000 and U+00A0 separate tokens,
    // U+0085 does not.
    const Case cases[] = {
        { "@小鹈 /create --tpl:sales", ImAgentCommand { Kind::Create, u"sales"_s } },
        { "@小鹈 /create --tpl: --tpl=ops", ImAgentCommand { Kind::Create, u"ops"_s } },
        { "@小鹈 /create --tpl=ops --tpl:", ImAgentCommand { Kind::Create, std::nullopt } },
        { "@小鹈 /create --host:x @别人", ImAgentCommand { Kind::Create, std::nullopt } },
        { "@a @b /bind whatever", ImAgentCommand { Kind::Bind, std::nullopt } },
        { "@小鹈\u3000/create\u3000--tpl:销售", ImAgentCommand { Kind::Create, u"销售"_s } },
        { "@小鹈\u00a0/bind", ImAgentCommand { Kind::Bind, std::nullopt } },
        { "@小鹈\u0085/bind", std::nullopt },
        { "请 @小鹈 /create", std::nullopt },
        { "@小鹈 /Create", std::nullopt },
        { "@小鹈", std::nullopt },
        { "   ", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImAgentCommand::parse(QString::fromUtf8(c.text)), c.expected) << c.text;
    // An empty template reads like none: the preview omits the template suffix.
    EXPECT_EQ((ImAgentCommand { Kind::Create, u""_s }).previewText(), u"为本群开通 Agent"_s);

    const char* mention = R"([{"kind":"agent","id":"a1"}])";
    // agentCommand() adds conditions to the plain parser: a text message, not restricted, with an
    // agent mention, and not sent by an agent. Each refusal below breaks one of them. The joined
    // strings are temporaries that live until the full expression ends, so c_str() stays valid
    // during the call.
    const auto command = [&](const char* json) { return msg(json).agentCommand(); };
    EXPECT_TRUE(command((std::string(R"({"msg_type":"text","content":"/bind","mentions":)") + mention + "}").c_str()));
    EXPECT_FALSE(command(R"({"msg_type":"text","content":"/bind"})"));
    EXPECT_FALSE(command((std::string(R"({"msg_type":"text","restricted":true,"content":"/bind","mentions":)") + mention + "}").c_str()));
    EXPECT_FALSE(command((std::string(R"({"msg_type":"rich","content":"/bind","mentions":)") + mention + "}").c_str()));
    EXPECT_FALSE(command((std::string(R"({"msg_type":"text","sender_role":"agent","content":"/bind","mentions":)") + mention + "}").c_str()));
}

TEST(ImMessageTest, TextRulesStayLinearOnLargeInputs)
{
    // About a million characters per input. No time is measured; a rule with quadratic cost would
    // show as a run that takes far too long.
    const qsizetype mib = 1 << 20;
    QString headings;
    headings.reserve(mib + 8);
    // Each line holds only a heading marker, so nothing but the closing word may remain in the
    // preview.
    while (headings.size() < mib)
        headings += u"   ###### \n"_s;
    EXPECT_EQ(withContent("text", headings + u"end"_s).previewText(), u"end"_s);
    // The leading x means the # signs are not at the line start, so all mib + 1 characters must
    // come back: previews are not cut to a length.
    EXPECT_EQ(withContent("text", u"x"_s + QString(mib, u'#')).previewText().size(), mib + 1);

    // Roughly 350,000 mention tokens stand before the command, and the parser has to step over
    // each of them.
    QString words = u"@a"_s;
    while (words.size() < mib)
        words += u"\u3000@b"_s;
    words += u"\u3000/create\u3000--tpl:t"_s;
    EXPECT_EQ(ImAgentCommand::parse(words), (ImAgentCommand { ImAgentCommand::Kind::Create, u"t"_s }));
}

TEST(ImMessageTest, ContentViewsAreKeptButFollowChanges)
{
    // The content is decoded into views that stay with the message. Because content and msgType
    // are plain fields that can be assigned directly, a view must be checked against their current
    // values each time it is read.
    ImMessage m = withContent("agent", u"{\"text\":\"一\",\"notice\":{\"title\":\"卡片一\"}}"_s);
    EXPECT_EQ(m.systemNotice()->title, u"卡片一"_s);
    EXPECT_EQ(m.decodedAgentText(), u"一"_s);

    ImMessage copy = m;
    EXPECT_EQ(copy.decodedAgentText(), u"一"_s);
    EXPECT_EQ(copy, m) << "kept views are not part of the value";

    // The copy starts with the same views as the original. After this assignment it must give the
    // new text and drop the notice, while the original keeps its own.
    copy.content = u"{\"text\":\"二\"}"_s;
    EXPECT_EQ(copy.decodedAgentText(), u"二"_s);
    EXPECT_FALSE(copy.systemNotice());
    EXPECT_EQ(m.decodedAgentText(), u"一"_s);

    // Changing only the type must also invalidate the view, although the content is still valid
    // agent JSON.
    copy.msgType = u"text"_s;
    EXPECT_EQ(copy.decodedAgentText(), std::nullopt);

    ImMessage file = withContent("file", imageMeta());
    ASSERT_TRUE(file.fileMeta());
    EXPECT_EQ(file.fileMeta()->name, u"a.png"_s);
    EXPECT_EQ(file.filePresentationFacts()->kind, ImMediaPresentationKind::Image);
    EXPECT_EQ(file.fileMeta(), ImFileMeta::fromContent(imageMeta()));
    // Reassigning the content after the metadata was read must show the new name, and the type
    // change below must remove the metadata altogether.
    file.content = QString(imageMeta()).replace(u"a.png"_s, u"b.png"_s);
    EXPECT_EQ(file.fileMeta()->name, u"b.png"_s);
    file.msgType = u"text"_s;
    EXPECT_FALSE(file.fileMeta());
}

TEST(ImMessageTest, HistoryPage)
{
    // The number among the messages is skipped, and the string "true" does not count as true.
    const auto page = ImHistoryPage::fromJson(parse(R"({"messages":[{"room_seq":1},7,{"room_seq":2}],"has_more":"true"})"));
    ASSERT_EQ(page.messages.size(), 2u);
    EXPECT_EQ(page.messages[1].roomSeq, 2);
    EXPECT_FALSE(page.hasMore);
    EXPECT_EQ(ImHistoryPage::fromJson(page.toJson()), page);
    EXPECT_TRUE(ImHistoryPage::fromJson(parse(R"({"has_more":true})")).hasMore);
    // Skipping covers only entries that are not objects. An object with a strict field of the
    // wrong type makes the whole page fail.
    EXPECT_THROW(ImHistoryPage::fromJson(parse(R"({"messages":[{"room_id":1}]})")), FormatError);
}

TEST(ImBundleTest, PreviewLines)
{
    // Names and summaries are trimmed, and lines with a blank or non-string summary are dropped.
    // The limit of three applies after that: A, C and D remain, and E is cut off.
    const auto lines = ImBundlePreview::decodeList(parse(R"([{"sender_display_name":"A","summary":"1"},
        {"sender_display_name":" A ","summary":"  "},5,{"sender_display_name":"B","summary":2},
        {"sender_display_name":" C ","summary":" hi "},{"sender_display_name":"D","summary":"4"},
        {"sender_display_name":"E","summary":"5"}])"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], (ImBundlePreview { u"C"_s, u"hi"_s }));
    EXPECT_EQ(lines[2].senderDisplayName, u"D"_s);
    EXPECT_TRUE(ImBundlePreview::decodeList(parse(R"({"a":1})")).empty());

    // Blank, missing or JSON-like content gives the placeholder; ordinary text is only trimmed.
    EXPECT_EQ(imForwardBundlePreviewText(u"  "_s), u"[聊天记录]"_s);
    EXPECT_EQ(imForwardBundlePreviewText(u"[1]"_s), u"[聊天记录]"_s);
    EXPECT_EQ(imForwardBundlePreviewText(u"{}"_s), u"[聊天记录]"_s);
    EXPECT_EQ(imForwardBundlePreviewText(std::nullopt), u"[聊天记录]"_s);
    EXPECT_EQ(imForwardBundlePreviewText(u" 聊天记录 3 条 "_s), u"聊天记录 3 条"_s);

    const ImMessage bundle = msg(R"({"msg_type":"forward_bundle","content":"x","bundle_preview":[{"sender_display_name":"A","summary":"hi"}]})");
    ASSERT_EQ(bundle.bundlePreview.size(), 1u);
    expectStableRoundTrip(bundle);
    // The same preview list is ignored when the message is not a forwarded bundle.
    EXPECT_TRUE(msg(R"({"msg_type":"text","bundle_preview":[{"sender_display_name":"A","summary":"hi"}]})").bundlePreview.empty());
}

TEST(ImBundleTest, DetailItems)
{
    // The first body has an unaccepted version, and the second belongs to an item that is not
    // rich, so neither is decoded. The string at the end is no item and is dropped, leaving three.
    Json detail = parse(R"({"title":"群聊的聊天记录","count":3,"items":[
        {"ordinal":1,"sender_display_name":"A","sent_at":"t","render_type":"rich","rich_body":{"version":2}},
        {"ordinal":2,"render_type":"text","rich_body":{"version":1}},
        {"ordinal":3,"render_type":"file","file_meta":12},
        "skipped"]})");
    // File metadata may arrive as an object or as JSON text. Both forms must decode to equal
    // values, while the number in the third item gives none.
    detail["items"][0]["file_meta"] = parse(imageMeta().toStdString().c_str());
    detail["items"][1]["file_meta"] = imageMeta().toStdString();
    const auto d = ImBundleDetail::fromJson(detail);
    ASSERT_EQ(d.items.size(), 3u);
    EXPECT_FALSE(d.items[0].richBody);
    EXPECT_FALSE(d.items[1].richBody);
    ASSERT_TRUE(d.items[0].fileMeta());
    EXPECT_EQ(d.items[0].fileMeta(), d.items[1].fileMeta());
    EXPECT_FALSE(d.items[2].fileMeta());

    const Json written = d.toJson();
    EXPECT_EQ(written["items"][1]["file_meta"], detail["items"][1]["file_meta"]) << "written back as received";
    EXPECT_FALSE(written["items"][1].contains("rich_body"));
    EXPECT_FALSE(written["items"][1].contains("sender_avatar_url"));
    // Compares JSON with JSON, so it also proves that the text form of the metadata survives a
    // second pass.
    EXPECT_EQ(ImBundleDetail::fromJson(written).toJson(), written);

    Json richItem = parse(R"({"ordinal":1,"render_type":"rich"})");
    richItem["rich_body"] = richBody();
    EXPECT_TRUE(ImBundleItem::fromJson(richItem).richBody);
    EXPECT_TRUE(ImBundleItem::fromJson(richItem).toJson().contains("rich_body"));

    // The count is strict and throws on a string, while a null item list simply means no items.
    EXPECT_THROW(ImBundleDetail::fromJson(parse(R"({"count":"3"})")), FormatError);
    EXPECT_TRUE(ImBundleDetail::fromJson(parse(R"({"items":null})")).items.empty());
}

} // namespace
} // namespace pelican
