/*
 * Exercises two layers: styled announcement text, and the group announcement records that carry
 * it. The rich text is built from runs or decoded from JSON, then normalized, serialized and
 * checked against a plain content string. The group tests embed the same rich text in an
 * announcement, then place the announcement in a snapshot and the snapshot in a set response, so a
 * failure deep down surfaces through the outer decoder. Nearly all rejections are compared by
 * exact message, which also fixes the order in which the checks run.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_announcement_rich_content.h"
#include "protocol/im/im_group_announcement.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::messageOf;
using test::parse;

// All other style fields keep their defaults, so comparing a run with this style also proves that
// nothing besides bold was set.
ImAnnouncementTextStyle boldStyle()
{
    ImAnnouncementTextStyle s;
    s.bold = true;
    return s;
}

ImAnnouncementTextStyle italicStyle()
{
    ImAnnouncementTextStyle s;
    s.italic = true;
    return s;
}

// Decodes the text and returns the failure message. An accepted document yields "<no failure>", so
// a case that wrongly decodes shows up as a text mismatch instead of passing unnoticed.
QString richError(const std::string& json)
{
    return messageOf([&] { ImAnnouncementRichContent::fromJson(Json::parse(json)); });
}

// Blanks are trimmed at the two ends of the joined text, not at the ends of each run, and only
// neighbours with equal styles are merged.
TEST(ImAnnouncementRichContentTest, NormalizationTrimsAcrossRunsAndJoinsEqualStyles)
{
    // The leading blanks belong to the first run and the trailing ones to the last; "  Hel" and
    // "lo  " become "Hel" and "lo", which then join into one bold "Hello".
    const ImAnnouncementRichContent spaced(
        { { QStringLiteral("  Hel"), boldStyle() }, { QStringLiteral("lo  "), boldStyle() } });
    EXPECT_EQ(spaced.normalized().runs(), (std::vector<ImAnnouncementRun> { { QStringLiteral("Hello"), boldStyle() } }));

    // Different styles must keep the runs apart, even though together they spell one word.
    const ImAnnouncementRichContent mixed({ { QStringLiteral("Hel"), boldStyle() }, { QStringLiteral("lo"), italicStyle() } });
    EXPECT_EQ(mixed.normalized().runs().size(), 2u);

    // The first run is all blank and vanishes with the leading trim. The blank between "a" and "b"
    // stays, and as it is unstyled it also keeps the two bold runs from merging, which leaves
    // three runs.
    const ImAnnouncementRichContent inner({ { QStringLiteral("   "), italicStyle() }, { QStringLiteral("a"), boldStyle() },
        { QStringLiteral("  "), {} }, { QStringLiteral("b"), boldStyle() } });
    const auto runs = inner.normalized().runs();
    // Fatal on purpose, since the next checks index into the vector.
    ASSERT_EQ(runs.size(), 3u) << "leading blanks dropped, inner blanks kept";
    EXPECT_EQ(runs[0], (ImAnnouncementRun { QStringLiteral("a"), boldStyle() }));
    EXPECT_EQ(runs[1].text, QStringLiteral("  "));

    // U+3000, the ideographic space, counts as blank too, so this text trims away completely and
    // leaves no run rather than one empty run.
    EXPECT_TRUE(ImAnnouncementRichContent::fromPlainText(QStringLiteral(" \u3000 ")).normalized().runs().empty());
    // An empty string gives no runs even before normalization.
    EXPECT_TRUE(ImAnnouncementRichContent::fromPlainText(QString()).runs().empty());
}

// Each bad document differs from an acceptable one in a single point, so the message shows which
// check caught it.
TEST(ImAnnouncementRichContentTest, DecodingRejectsWithItsOwnTexts)
{
    struct Case {
        std::string json;
        const char* message;
    };
    // The decoder is strict about form: 1.0 is not version 1, a null style is not an omitted one,
    // and a false flag must be left out. Style values fail in two ways: a wrong type such as 14.5
    // is "invalid", while a well-typed value outside the permitted set, such as 15, is
    // "unsupported". The lower-case colour fails although the same colour in upper case is
    // accepted below. The last case fails because the leading blank of " a" does not survive
    // normalization.
    const Case cases[] = {
        { R"({"version":1,"runs":[{"text":"a"}],"extra":1})", "unknown announcement rich-content field" },
        { R"({"version":2,"runs":[{"text":"a"}]})", "invalid announcement rich-content version/runs" },
        { R"({"version":1.0,"runs":[{"text":"a"}]})", "invalid announcement rich-content version/runs" },
        { R"({"version":1,"runs":[]})", "invalid announcement rich-content version/runs" },
        { R"({"version":1,"runs":["a"]})", "announcement rich-content object required" },
        { R"({"version":1,"runs":[{"text":"a","style":null}]})", "announcement rich-content object required" },
        { R"({"version":1,"runs":[{"text":"a","link":"x"}]})", "unknown announcement rich-content field" },
        { R"({"version":1,"runs":[{"text":""}]})", "invalid announcement run text" },
        { R"({"version":1,"runs":[{"text":"a\u0000"}]})", "invalid announcement run text" },
        { R"({"version":1,"runs":[{"text":"a","style":{"bold":false}}]})", "style flag must be true or omitted" },
        { R"({"version":1,"runs":[{"text":"a","style":{"font_size":14.5}}]})", "invalid announcement text style value" },
        { R"({"version":1,"runs":[{"text":"a","style":{"font_family":null}}]})", "invalid announcement text style value" },
        { R"({"version":1,"runs":[{"text":"a","style":{"font_size":15}}]})", "unsupported announcement text style" },
        { R"({"version":1,"runs":[{"text":"a","style":{"color":"#c25e3f"}}]})", "unsupported announcement text style" },
        { R"({"version":1,"runs":[{"text":"a","style":{"shadow":true}}]})", "unknown announcement rich-content field" },
        { R"({"version":1,"runs":[{"text":" a"}]})", "announcement rich content does not match content" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(richError(c.json), QString::fromLatin1(c.message)) << c.json;

    // The input names runs before version while the output starts with version, so the key order
    // comes from the encoder and not from the received text.
    const auto ok = ImAnnouncementRichContent::fromJson(parse(
        R"({"runs":[{"text":"新品","style":{"bold":true,"font_size":16,"color":"#C25E3F","background":"#FFF3B0"}},{"text":"到店"}],"version":1})"));
    ASSERT_EQ(ok.runs().size(), 2u);
    EXPECT_EQ(ok.runs()[0].style.fontSize, 16);
    // The last argument turns off ASCII escaping, so the Chinese text is compared as it stands.
    EXPECT_EQ(ok.toJson().dump(-1, ' ', false),
        R"({"version":1,"runs":[{"text":"新品","style":{"bold":true,"font_size":16,"color":"#C25E3F","background":"#FFF3B0"}},{"text":"到店"}]})");
}

// The upper bound is tested from both sides: 512 runs pass and 513 fail.
TEST(ImAnnouncementRichContentTest, RunCountIsBoundedBeforeRunsAreDecoded)
{
    // Repeats one element count times; the comma goes before every element but the first, so the
    // list stays valid JSON.
    auto document = [](int count, const char* element) {
        std::string runs;
        for (int i = 0; i < count; ++i)
            runs += std::string(i ? "," : "") + element;
        return R"({"version":1,"runs":[)" + runs + "]}";
    };
    // 512 alternating runs are accepted; the 513th fails on the count although every run is broken.
    std::string alternating;
    // Even positions are bold and odd ones plain, so no two neighbours share a style and merging
    // cannot lower the count below 512.
    for (int i = 0; i < 512; ++i)
        alternating += std::string(i ? "," : "") + (i % 2 ? R"({"text":"a"})" : R"({"text":"b","style":{"bold":true}})");
    EXPECT_EQ(ImAnnouncementRichContent::fromJson(Json::parse(R"({"version":1,"runs":[)" + alternating + "]}")).runs().size(),
        512u);
    // A run that is not an object gets "announcement rich-content object required" in the table
    // above. Seeing the version/runs message here shows that the count is checked before any
    // element is looked at.
    EXPECT_EQ(richError(document(513, "7")), QStringLiteral("invalid announcement rich-content version/runs"));
}

// Equality follows the normalized text and styles, not the way the runs were cut or the order in
// which flags were set.
TEST(ImAnnouncementRichContentTest, CanonicalJsonEscapesAndDecidesEquality)
{
    const ImAnnouncementRichContent angle({ { QStringLiteral("<b>\u2028\u2029&c"), {} } });
    EXPECT_EQ(angle.canonicalJson().toStdString(), std::string(R"({"runs":[{"text":"\u003cb\u003e\u2028\u2029\u0026c"}],"version":1})"));

    const auto a = ImAnnouncementRichContent::fromJson(
        parse(R"({"version":1,"runs":[{"style":{"italic":true,"bold":true},"text":"ab"}]})"));
    // Same text and styles as the decoded value, but cut into two runs whose flags are set in
    // opposite orders. Both end up bold and italic, so they merge into a single "ab".
    const ImAnnouncementRichContent b({ { QStringLiteral("a"), [] {
                                             auto s = boldStyle();
                                             s.italic = true;
                                             return s;
                                         }() },
        { QStringLiteral("b"), [] {
             auto s = italicStyle();
             s.bold = true;
             return s;
         }() } });
    EXPECT_EQ(a, b);
    // Equal values must hash alike, or a hash container would hold both as separate keys.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, ImAnnouncementRichContent::fromPlainText(QStringLiteral("ab")));
}

// validateForContent() is the check for values built in code, which have not passed through the
// decoder's own checks.
TEST(ImAnnouncementRichContentTest, ValidationAgainstContent)
{
    const auto plain = ImAnnouncementRichContent::fromPlainText(QStringLiteral("Hello"));
    EXPECT_NO_THROW(plain.validateForContent(QStringLiteral("Hello")));
    // The content is compared as given: its trailing blank is not trimmed first, so "Hello " does
    // not match "Hello".
    EXPECT_EQ(messageOf([&] { plain.validateForContent(QStringLiteral("Hello ")); }),
        QStringLiteral("announcement rich content does not match content"));

    // A surrogate pair split across two runs: the joined text is well formed, the runs are not.
    const QString emoji = QStringLiteral("😀");
    // The two halves have different styles, so normalization cannot join them back into one valid
    // run.
    const ImAnnouncementRichContent split({ { emoji.left(1), boldStyle() }, { emoji.mid(1), {} } });
    EXPECT_EQ(messageOf([&] { split.validateForContent(emoji); }), QStringLiteral("invalid announcement run text"));

    ImAnnouncementTextStyle odd;
    // The same size is refused when decoding; this shows that a style set directly in code is held
    // to the same set of values.
    odd.fontSize = 15;
    EXPECT_EQ(messageOf([&] { ImAnnouncementRichContent({ { QStringLiteral("x"), odd } }).validateForContent(QStringLiteral("x")); }),
        QStringLiteral("unsupported announcement text style"));

    // 500 alternating fully styled runs of "<" stay apart and escape: well beyond 64 KiB.
    ImAnnouncementTextStyle full;
    full.bold = full.italic = full.underline = full.strike = true;
    full.fontSize = 12;
    full.fontFamily = QStringLiteral("monospace");
    full.color = QStringLiteral("#C25E3F");
    full.background = QStringLiteral("#FFF3B0");
    auto other = full;
    // Differing in the background alone is enough to stop neighbours from merging, which would
    // drop the repeated style text and shrink the output.
    other.background = QStringLiteral("#FADADD");
    std::vector<ImAnnouncementRun> runs;
    QString content;
    for (int i = 0; i < 500; ++i) {
        // The content grows by the same four characters as the runs, so the mismatch check passes
        // and the size limit is what fails. 500 runs also stay under the limit of 512.
        runs.push_back({ QStringLiteral("<<<<"), i % 2 ? full : other });
        content += QStringLiteral("<<<<");
    }
    const ImAnnouncementRichContent big(runs);
    // Guards the premise of the next check. Crossing 65536 bytes takes just over 131 bytes per
    // run; each "<" is written as six bytes, giving 24 for the text, and the full style supplies
    // the rest.
    EXPECT_GT(big.canonicalJson().size(), ImAnnouncementRichContent::kMaxCanonicalBytes);
    EXPECT_EQ(messageOf([&] { big.validateForContent(content); }), QStringLiteral("announcement rich content exceeds 64 KiB"));
}

TEST(ImAnnouncementRichContentTest, WellFormedText)
{
    // Empty text is well formed; refusing it as a run is a separate rule of the decoder.
    EXPECT_TRUE(imAnnouncementTextIsWellFormed(QString()));
    EXPECT_TRUE(imAnnouncementTextIsWellFormed(QStringLiteral("a😀")));
    // A high surrogate with nothing after it, then a low surrogate with nothing before it: both
    // directions must be caught.
    EXPECT_FALSE(imAnnouncementTextIsWellFormed(QStringLiteral("a") + QChar(0xD83D)));
    EXPECT_FALSE(imAnnouncementTextIsWellFormed(QString(QChar(0xDE00)) + QStringLiteral("a")));
    // NUL is refused although it is a valid UTF-16 unit.
    EXPECT_FALSE(imAnnouncementTextIsWellFormed(QStringLiteral("a") + QChar(0)));
}

// Smallest accepted announcement around the given content. It has no rich_content, so tests that
// need one add it themselves.
Json announcementJson(const QString& content)
{
    Json a = parse(R"({"publisher_principal":"staff:1","publisher_display":"王芳","published_at":"2026-01-02T03:04:05Z"})");
    a["content"] = json::toStd(content);
    return a;
}

// The plain content has its own limits and a single generic message, while rich content that does
// not fit it keeps the message of the rich-content check.
TEST(ImGroupAnnouncementTest, ContentLimitsAndRichContent)
{
    QString emoji;
    for (int i = 0; i < 2000; ++i)
        emoji += QStringLiteral("😀");
    const auto a = ImGroupAnnouncement::fromJson(announcementJson(emoji));
    // Each emoji takes two UTF-16 units, so 2000 of them give a size of 4000. This is the longest
    // accepted text here: one more "a" is refused below.
    EXPECT_EQ(a.content.size(), 4000);
    // The time came in without a fraction and is written with milliseconds, so the output text can
    // differ from the input while the value stays equal.
    EXPECT_EQ(a.toJson()["published_at"], "2026-01-02T03:04:05.000Z");
    EXPECT_EQ(ImGroupAnnouncement::fromJson(a.toJson()), a);

    // (A lone surrogate cannot reach this decoder: parsed JSON holds U+FFFD in its place.)
    for (const QString& bad : { emoji + QStringLiteral("a"), QStringLiteral("   "), QStringLiteral("a") + QChar(0) })
        EXPECT_EQ(messageOf([&] { ImGroupAnnouncement::fromJson(announcementJson(bad)); }),
            QStringLiteral("invalid group announcement"));

    Json noTime = announcementJson(QStringLiteral("x"));
    noTime["published_at"] = "yesterday";
    EXPECT_EQ(messageOf([&] { ImGroupAnnouncement::fromJson(noTime); }), QStringLiteral("invalid group announcement"));

    // The trailing blank is the only difference from the runs, and it is enough to be refused.
    Json rich = announcementJson(QStringLiteral("word "));
    rich["rich_content"] = parse(R"({"version":1,"runs":[{"text":"word","style":{"bold":true}}]})");
    EXPECT_EQ(messageOf([&] { ImGroupAnnouncement::fromJson(rich); }),
        QStringLiteral("announcement rich content does not match content"));
    // With the blank gone the content equals the joined runs and the same rich content is
    // accepted.
    rich["content"] = "word";
    EXPECT_TRUE(ImGroupAnnouncement::fromJson(rich).richContent);
    // A rich_content that is no object at all is reported with different wording from a bad object
    // inside it.
    rich["rich_content"] = "word";
    EXPECT_EQ(messageOf([&] { ImGroupAnnouncement::fromJson(rich); }), QStringLiteral("invalid announcement rich content"));
}

// A snapshot that is not available must not claim management rights or carry an announcement.
TEST(ImGroupAnnouncementTest, SnapshotInvariant)
{
    struct Case {
        const char* json;
        bool accepted;
    };
    // The announcement key must be present even when there is none: null is accepted, leaving it
    // out is not. A revision of 2 with null is valid, so a positive revision does not imply an
    // announcement. Flags must be real booleans, so 1 is refused.
    const Case cases[] = {
        { R"({"room_id":"r1","available":false,"can_manage":false,"revision":0,"announcement":null})", true },
        { R"({"room_id":"r1","available":false,"can_manage":true,"revision":0,"announcement":null})", false },
        { R"({"room_id":"r1","available":true,"can_manage":true,"revision":0})", false },
        { R"({"room_id":"r1","available":true,"can_manage":true,"revision":2,"announcement":null})", true },
        { R"({"room_id":"","available":true,"can_manage":true,"revision":2,"announcement":null})", false },
        { R"({"room_id":"r1","available":true,"can_manage":true,"revision":-1,"announcement":null})", false },
        { R"({"room_id":"r1","available":1,"can_manage":true,"revision":2,"announcement":null})", false },
        { R"({"room_id":"r1","available":true,"can_manage":true,"revision":2,"announcement":[]})", false },
    };
    for (const auto& c : cases) {
        const QString message = messageOf([&] { ImGroupAnnouncementSnapshot::fromJson(parse(c.json)); });
        EXPECT_EQ(message, c.accepted ? QStringLiteral("<no failure>") : QStringLiteral("invalid group announcement snapshot"))
            << c.json;
    }
    // The announcement itself is valid, so the refusal comes from combining it with
    // available:false.
    Json withOne = parse(R"({"room_id":"r1","available":false,"can_manage":false,"revision":0})");
    withOne["announcement"] = announcementJson(QStringLiteral("x"));
    EXPECT_EQ(messageOf([&] { ImGroupAnnouncementSnapshot::fromJson(withOne); }),
        QStringLiteral("invalid group announcement snapshot"));
}

// An answer is either still applying, with no result yet, or finished with a sequence, an event id
// and the snapshot fields in the same object.
TEST(ImGroupAnnouncementTest, SetAnswers)
{
    struct Case {
        const char* json;
        const char* message;
    };
    // The checks run from the outside in: an empty object already fails on identity, a missing
    // event id or an unknown status fails on the result, and only an answer with both in order
    // gets as far as the snapshot error.
    const Case cases[] = {
        { R"({"schema_version":1,"client_request_id":"c1","request_status":"applying"})", "<no failure>" },
        { R"({"schema_version":1,"client_request_id":"c1","request_status":"applying","retry_after_ms":-1})",
            "invalid announcement retry delay" },
        { R"({"schema_version":2,"client_request_id":"c1","request_status":"applying"})",
            "invalid announcement mutation identity" },
        { R"({"schema_version":1,"client_request_id":"","request_status":"applying"})",
            "invalid announcement mutation identity" },
        { R"({})", "invalid announcement mutation identity" },
        { R"({"schema_version":1,"client_request_id":"c1","room_seq":3,"room_id":"r1","available":true,"can_manage":true,"revision":1,"announcement":null})",
            "invalid announcement mutation result" },
        { R"({"schema_version":1,"client_request_id":"c1","request_status":"done","room_seq":3,"management_event_id":"m"})",
            "invalid announcement mutation result" },
        { R"({"schema_version":1,"client_request_id":"c1","room_seq":3,"management_event_id":"m","room_id":"r1"})",
            "invalid group announcement snapshot" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { ImGroupAnnouncementSetResponse::fromJson(parse(c.json)); }), QString::fromLatin1(c.message))
            << c.json;

    // Relies on the accepted case staying first in the table.
    const auto applying = ImGroupAnnouncementSetResponse::fromJson(parse(cases[0].json));
    EXPECT_TRUE(applying.isApplying());
    // Without a delay in the answer the field stays empty instead of taking a default.
    EXPECT_EQ(applying.retryAfterMs, std::nullopt);
    // A null request_status counts as absent, so this is read as a finished answer.
    const auto done = ImGroupAnnouncementSetResponse::fromJson(parse(
        R"({"schema_version":1,"client_request_id":"c1","request_status":null,"room_seq":3,"management_event_id":"m","room_id":"r1","available":true,"can_manage":true,"revision":4,"announcement":null})"));
    ASSERT_TRUE(done.snapshot);
    EXPECT_EQ(done.snapshot->revision, 4);
}

} // namespace
} // namespace pelican
