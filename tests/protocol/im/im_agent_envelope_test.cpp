/*
 * Checks the readers for agent content in chat messages (notice cards, report references, chips
 * and the envelope that carries them) and the test for a message that is a single link. Readers
 * answer with an empty optional when a required part is unusable, while a bad optional part is
 * dropped and the rest kept. The envelope applies this to its contents, so a broken notice or
 * report reference does not cost the reader the text.
 */
#include "core/json_object.h"
#include "protocol/im/im_agent_envelope.h"
#include "protocol/im/im_link_presentation.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::parse;

std::optional<ImSystemNotice> notice(const char* json) { return ImSystemNotice::tryFromJson(parse(json)); }

TEST(ImSystemNoticeTest, VersionTitleAndTextLimits)
{
    // A version may be null or absent, and 1.0 counts as 1; 2 is refused.
    EXPECT_FALSE(notice(R"({"v":2,"title":"t"})"));
    EXPECT_TRUE(notice(R"({"v":null,"title":"t"})"));
    EXPECT_TRUE(notice(R"({"v":1.0,"title":"t"})"));
    EXPECT_FALSE(notice(R"({"title":"  "})"));
    // The title is required, so a line feed in it rejects the whole notice; the same fault in a
    // subtitle only drops the subtitle.
    EXPECT_FALSE(notice(R"({"title":"a\nb"})"));
    EXPECT_FALSE(notice(R"("title")"));

    const std::string t120(120, 'x');
    EXPECT_TRUE(notice((R"({"title":")" + t120 + R"("})").c_str()));
    EXPECT_FALSE(notice((R"({"title":")" + t120 + R"(x"})").c_str()));
    // Limits count UTF-16 units after trimming.
    const QString wide = QString(60, QChar(0xD83D)).replace(QChar(0xD83D), u"😀"_s);
    // 60 emoji make exactly 120 units, and the four outer blanks are not counted. One more x gives
    // 121 and fails.
    EXPECT_TRUE(ImSystemNotice::tryFromJson(Json { { "title", (u"  "_s + wide + u"  "_s).toStdString() } }));
    EXPECT_FALSE(ImSystemNotice::tryFromJson(Json { { "title", (wide + u"x"_s).toStdString() } }));

    std::string body;
    for (int i = 0; i < 400; ++i)
        body += "123456789\n";
    // 400 lines of ten characters make 4000. The last line feed is replaced by x so that trimming
    // cannot shorten the body, which then sits exactly at the limit.
    Json withBody { { "title", "t" }, { "body", body.substr(0, 3999) + "x" }, { "subtitle", "a\nb" } };
    const auto card = ImSystemNotice::tryFromJson(withBody);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->body->size(), 4000);
    EXPECT_EQ(card->subtitle, std::nullopt) << "single-line fields drop a line feed";
    // At 4001 units the body is dropped, not cut, and the card itself survives.
    withBody["body"] = body + "x";
    EXPECT_EQ(ImSystemNotice::tryFromJson(withBody)->body, std::nullopt);
}

TEST(ImSystemNoticeTest, FieldsActionsAndTones)
{
    std::string fields = "[";
    for (int i = 0; i < 10; ++i)
        fields += std::string(i ? "," : "") + R"({"label":"L)" + std::to_string(i) + R"(","value":"v"})";
    fields += "]";
    const auto many = notice((R"({"title":"t","fields":)" + fields + "}").c_str());
    ASSERT_TRUE(many);
    // Ten fields are sent and the first eight are kept, L0 to L7.
    ASSERT_EQ(many->fields.size(), 8u);
    EXPECT_EQ(many->fields[7].label, u"L7"_s);

    // The 41-character label and the bare number are skipped without rejecting the notice, and the
    // remaining value is trimmed. Of three actions two are kept.
    const auto skipped = notice((R"({"title":"t","fields":[{"label":")" + std::string(41, 'x')
        + R"(","value":"v"},5,{"label":"ok","value":" v "}],"actions":[{"label":"a","target":"x"},{"label":"b","target":"y"},{"label":"c","target":"z"}]})").c_str());
    ASSERT_TRUE(skipped);
    ASSERT_EQ(skipped->fields.size(), 1u);
    EXPECT_EQ(skipped->fields[0], (ImSystemNoticeField { u"ok"_s, u"v"_s }));
    EXPECT_EQ(skipped->actions.size(), 2u);

    // Matching is case-sensitive. A tone that is not recognised, or not text at all, falls back to
    // Info, whereas null means no tone was given.
    const std::pair<const char*, std::optional<ImNoticeTone>> tones[] = {
        { R"("warning")", ImNoticeTone::Pending },
        { R"("pending")", ImNoticeTone::Pending },
        { R"("WARNING")", ImNoticeTone::Info },
        { R"("meeting")", ImNoticeTone::Meeting },
        { "3", ImNoticeTone::Info },
        { "null", std::nullopt },
    };
    for (const auto& [tone, expected] : tones) {
        const auto card = notice((R"({"title":"t","tone":)" + std::string(tone) + "}").c_str());
        EXPECT_EQ(card->tone, expected) << tone;
    }
    EXPECT_EQ(notice(R"({"title":"t"})")->statusTone, std::nullopt);
    EXPECT_EQ(toString(ImNoticeTone::Neutral), u"ImNoticeTone.neutral"_s);
}

TEST(ImSystemNoticeTest, DisplayTitleAndEffectiveActions)
{
    // The status and separator are removed from the front of the title when the title repeats
    // them. If nothing would remain, the trimmed title is kept whole.
    EXPECT_EQ(notice(R"({"title":"会议纪要 · 周会","status":"会议纪要"})")->displayTitle(), u"周会"_s);
    EXPECT_EQ(notice(R"({"title":"会议纪要 · ","status":"会议纪要"})")->displayTitle(), u"会议纪要 ·"_s);
    EXPECT_EQ(notice(R"({"title":"会议纪要 · 周会"})")->displayTitle(), u"会议纪要 · 周会"_s);

    // A target without actions yields one default action; explicit actions take precedence over
    // it, as the last check shows.
    const auto withTarget = notice(R"({"title":"t","target":"pelican://page/x"})")->effectiveActions();
    ASSERT_EQ(withTarget.size(), 1u);
    EXPECT_EQ(withTarget[0], (ImSystemNoticeAction { u"查看详情"_s, u"pelican://page/x"_s }));
    EXPECT_TRUE(notice(R"({"title":"t"})")->effectiveActions().empty());
    EXPECT_EQ(notice(R"({"title":"t","target":"x","actions":[{"label":"a","target":"y"}]})")->effectiveActions()[0].label, u"a"_s);
}

TEST(ReportRoomRefV1Test, StrictReading)
{
    // Title and data_as_of may be empty but must be present as text, while an empty share_id is
    // refused.
    const Json valid = parse(R"({"schema_version":1,"report_id":"rp","share_id":"sh","title":"","shared_version_id":"v",
        "shared_version_no":3,"data_as_of":""})");
    const auto ref = ReportRoomRefV1::fromJson(valid);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->sharedVersionNo, 3);
    EXPECT_EQ(ReportRoomRefV1::fromJson(ref->toJson()), ref);
    // Comparing dumps also fixes the key order that toJson writes.
    EXPECT_EQ(ref->toJson().dump(), valid.dump());

    // Returns whether the valid reference still reads after one change. A discarded Json value
    // means that the key is to be erased, because null is itself a value under test.
    const auto edited = [&](const char* key, Json value) {
        Json v = valid;
        if (value.is_discarded())
            v.erase(key);
        else
            v[key] = std::move(value);
        return ReportRoomRefV1::fromJson(v).has_value();
    };
    EXPECT_FALSE(edited("shared_version_no", 0));
    // Numbers must be JSON integers here, unlike the notice version, where 1.0 passes.
    EXPECT_FALSE(edited("shared_version_no", 3.0));
    EXPECT_FALSE(edited("share_id", ""));
    EXPECT_FALSE(edited("schema_version", 1.0));
    EXPECT_FALSE(edited("schema_version", 2));
    EXPECT_FALSE(edited("data_as_of", Json(Json::value_t::discarded)));
    EXPECT_FALSE(edited("title", nullptr));
    EXPECT_FALSE(ReportRoomRefV1::fromJson(parse("[]")));
}

TEST(ImAgentEnvelopeTest, DecodesOnlyAgentObjectsWithText)
{
    const auto agent = u"agent"_s;
    EXPECT_FALSE(ImAgentEnvelope::decode(agent, std::nullopt));
    EXPECT_FALSE(ImAgentEnvelope::decode(u"text"_s, u"{\"text\":\"x\"}"_s));
    EXPECT_FALSE(ImAgentEnvelope::decode(agent, u"not json"_s));
    EXPECT_FALSE(ImAgentEnvelope::decode(agent, u"{\"text\":5}"_s));
    EXPECT_FALSE(ImAgentEnvelope::decode(agent, u"[\"text\"]"_s));
    // Empty text is still text, and chips that are not a list do not spoil the envelope.
    const auto empty = ImAgentEnvelope::decode(agent, u"{\"text\":\"\",\"chips\":7}"_s);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, QString());

    const auto full = ImAgentEnvelope::decode(agent, QString::fromUtf8(R"({"text":"纪要已生成","chips":[1,{"ref":"d"}],
        "report_ref":{"schema_version":1,"report_id":"r","share_id":"s","title":"t","shared_version_id":"v","shared_version_no":1,"data_as_of":"d"},
        "notice":{"title":"会议纪要"}})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->text, u"纪要已生成"_s);
    ASSERT_TRUE(full->reportRef);
    EXPECT_EQ(full->reportRef->reportId, u"r"_s);
    ASSERT_TRUE(full->notice);
    EXPECT_EQ(full->notice->title, u"会议纪要"_s);

    const auto broken = ImAgentEnvelope::decode(agent, u"{\"text\":\"t\",\"report_ref\":\"x\",\"notice\":{\"title\":\"\"}}"_s);
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->reportRef);
    EXPECT_FALSE(broken->notice);

    // A missing or non-text chip field becomes an empty string and is written out as such.
    EXPECT_EQ(ImAgentChip::fromJson(parse(R"({"source_type":"doc","ref":3})")).toJson().dump(),
        R"({"source_type":"doc","ref":"","redaction_level":""})");
}

TEST(ImLinkPresentationTest, OneLinkOnly)
{
    // The whole trimmed text must be one http or https URL with a host. The ideographic space
    // U+3000 is trimmed at the end but refused inside, and a percent sign needs two hex digits
    // after it: %4A passes, %4 and %zz do not.
    const std::pair<const char*, bool> cases[] = {
        { "  https://example.com/a?b=1  ", true },
        { "HTTPS://Example.com/", true },
        { "http://例子.测试/路径", true },
        { "https://example.com/a|b", true },
        { "ftp://example.com/", false },
        { "https:///path", false },
        { "https://", false },
        { "https://exa mple.com", false },
        { "https://example.com/\u3000", true },
        { "https://example.com/\u3000x", false },
        { "https://example.com/%zz", false },
        { "https://example.com/%4", false },
        { "https://example.com/%4A", true },
        { "https://example.com/\x7f", false },
        { "example.com", false },
        { "看 https://example.com", false },
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(ImLinkPresentation::tryParse(QString::fromUtf8(text)).has_value(), ok) << text;

    const auto link = ImLinkPresentation::tryParse(u" HTTPS://Example.COM/x "_s);
    ASSERT_TRUE(link);
    // The text keeps the spelling as typed, while the host is lower-cased.
    EXPECT_EQ(link->text, u"HTTPS://Example.COM/x"_s);
    EXPECT_EQ(link->host, u"example.com"_s);
    EXPECT_TRUE(link->isHttps());

    const QString url = u"https://example.com"_s;
    // Setting any one of the three flags is enough to suppress the link, and so is a rich or agent
    // message type.
    EXPECT_TRUE(projectImLink(false, u"text"_s, false, false, url));
    EXPECT_FALSE(projectImLink(true, u"text"_s, false, false, url));
    EXPECT_FALSE(projectImLink(false, u"text"_s, true, false, url));
    EXPECT_FALSE(projectImLink(false, u"text"_s, false, true, url));
    EXPECT_FALSE(projectImLink(false, u"rich"_s, false, false, url));
    EXPECT_FALSE(projectImLink(false, u"agent"_s, false, false, url));
}

} // namespace
} // namespace pelican
