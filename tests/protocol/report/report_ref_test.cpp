/*
 * Checks the small references that point at a report, in a lenient form and a strict room form,
 * and the mapping of error codes to wire texts and labels. The lenient reader asks for little more
 * than a report_id and fills the rest with defaults; the room reader refuses the whole object when
 * a field is off. Both are also written back to JSON and compared as exact text. The error tests
 * cover parsing, a round trip over the listed codes, and the label shown to the user.
 */
#include "core/json_object.h"
#include "protocol/report/report_error_code.h"
#include "protocol/report/report_ref_v1.h"
#include "protocol/im/report_room_ref_v1.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::messageOf;
using test::parse;

TEST(ReportRefV1Test, DefaultsAndMissingReportId)
{
    // An empty report_id is enough: the key must exist and hold text, but the text may be empty.
    // The checks that follow show the default of each other field read here.
    const ReportRefV1 ref = ReportRefV1::fromJson(parse(R"({"report_id":""})"));
    EXPECT_EQ(ref.reportId, u""_s);
    EXPECT_EQ(ref.schemaVersion, 1);
    EXPECT_EQ(ref.versionNo, 0);
    EXPECT_EQ(ref.versionId, u""_s);
    EXPECT_EQ(ref.title, u""_s);
    EXPECT_EQ(ref.presentationHint, u"none"_s);
    EXPECT_FALSE(ref.wantsSidebar());

    EXPECT_EQ(messageOf([] { ReportRefV1::fromJson(parse("{}")); }), u"missing_field:report_id"_s);
    // A number in report_id gives the same message as an absent key, so the text alone doesn't
    // tell the two apart.
    EXPECT_EQ(messageOf([] { ReportRefV1::fromJson(parse(R"({"report_id":5})")); }),
        u"missing_field:report_id"_s);
    // tryParse turns the same failures into an empty optional, and does so for roots that are not
    // objects too, so callers need no type check first.
    for (const char* text : { "{}", "[]", R"("rp1")", "null", R"({"report_id":null})" })
        EXPECT_FALSE(ReportRefV1::tryParse(parse(text))) << text;
}

TEST(ReportRefV1Test, IntegerAndTextKeys)
{
    struct Case {
        const char* json;
        qint64 schema;
        qint64 versionNo;
    };
    // A number is taken if it is whole and fits in 64 bits, so 3.0 reads as 3. A fraction, a text
    // or the oversized 1e300 falls back without an error. The fallback differs by key: 0 for
    // version_no but 1 for schema_version, where null also counts as absent.
    const Case cases[] = {
        { R"({"report_id":"r","version_no":3.0})", 1, 3 },
        { R"({"report_id":"r","version_no":3.5})", 1, 0 },
        { R"({"report_id":"r","version_no":"3"})", 1, 0 },
        { R"({"report_id":"r","version_no":1e300})", 1, 0 },
        { R"({"report_id":"r","schema_version":2})", 2, 0 },
        { R"({"report_id":"r","schema_version":null})", 1, 0 },
    };
    for (const Case& c : cases) {
        const ReportRefV1 ref = ReportRefV1::fromJson(parse(c.json));
        EXPECT_EQ(ref.schemaVersion, c.schema) << c.json;
        EXPECT_EQ(ref.versionNo, c.versionNo) << c.json;
    }
    // Values of the wrong type are replaced by the field's default and not turned into text, so
    // title 7 becomes empty and not "7".
    const ReportRefV1 ref
        = ReportRefV1::fromJson(parse(R"({"report_id":"r","title":7,"presentation_hint":false})"));
    EXPECT_EQ(ref.title, u""_s);
    EXPECT_EQ(ref.presentationHint, u"none"_s);
}

TEST(ReportRefV1Test, StatusAndSidebar)
{
    // Matching is exact, with no trimming and no folding of case. Anything outside the four known
    // words, the empty text included, becomes unknown, so a new status from the server would not
    // break the read.
    const std::pair<const char*, ReportRefStatus> cases[] = {
        { "ready", ReportRefStatus::ready },
        { "empty", ReportRefStatus::empty },
        { "failed", ReportRefStatus::failed },
        { "denied", ReportRefStatus::denied },
        { "Ready", ReportRefStatus::unknown },
        { " ready", ReportRefStatus::unknown },
        { "", ReportRefStatus::unknown },
    };
    for (const auto& [text, status] : cases) {
        ReportRefV1 ref;
        // Sets the raw text directly, since status() works it out from statusText when called and
        // needs no parsing first.
        ref.statusText = QString::fromUtf8(text);
        EXPECT_EQ(ref.status(), status) << text;
    }
    ReportRefV1 ref;
    ref.presentationHint = u"open_sidebar"_s;
    EXPECT_TRUE(ref.wantsSidebar());
    ref.presentationHint = u"Open_Sidebar"_s;
    EXPECT_FALSE(ref.wantsSidebar());
}

TEST(ReportRefV1Test, WritesNineKeysInOrderAndReadsBack)
{
    // Keys arrive in a mixed order, with several missing and one unknown, so the output below
    // can't be a plain copy of the input. The JSON is split over two literals that the compiler
    // joins.
    const ReportRefV1 ref = ReportRefV1::fromJson(
        parse(R"({"presentation_hint":"open_sidebar","report_id":"rp1","status":"ready",)"
              R"("version_no":2,"title":"周报","extra":1})"));
    const Json out = ref.toJson();
    // All nine keys are written, those missing from the input with their defaults. The unknown
    // "extra" key is lost, so reading and writing back is not a way to preserve foreign fields.
    EXPECT_EQ(out.dump(),
        R"({"schema_version":1,"report_id":"rp1","version_id":"","version_no":2,)"
        R"("source_conversation_id":"","title":"周报","status":"ready","data_as_of":"",)"
        R"("presentation_hint":"open_sidebar"})");
    EXPECT_EQ(ReportRefV1::fromJson(out), ref);
    // An object that was never parsed also writes "none", so the default belongs to the record and
    // not just to the reader.
    EXPECT_EQ(ReportRefV1().toJson()["presentation_hint"], "none");
}

TEST(ReportRoomRefV1Test, StrictReadAndOrderedWrite)
{
    // Empty title and data_as_of are accepted, but both keys must be present, as one of the
    // refused cases below shows. The keys are already in written order, which is why the output
    // can be compared with this same text.
    const char* valid = R"({"schema_version":1,"report_id":"rp1","share_id":"sh1","title":"",)"
                        R"("shared_version_id":"v9","shared_version_no":3,"data_as_of":""})";
    const auto ref = ReportRoomRefV1::fromJson(parse(valid));
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->toJson().dump(), valid);

    // Four objects that each differ from the valid one in a single point, then a null root. The
    // refused points are version number 0, an empty share_id, a schema version of 1.0 and a
    // missing data_as_of. Failure is an empty optional, not an exception.
    for (const char* text : {
             R"({"schema_version":1,"report_id":"rp1","share_id":"sh1","title":"","shared_version_id":"v9","shared_version_no":0,"data_as_of":""})",
             R"({"schema_version":1,"report_id":"rp1","share_id":"","title":"","shared_version_id":"v9","shared_version_no":3,"data_as_of":""})",
             R"({"schema_version":1.0,"report_id":"rp1","share_id":"sh1","title":"","shared_version_id":"v9","shared_version_no":3,"data_as_of":""})",
             R"({"schema_version":1,"report_id":"rp1","share_id":"sh1","title":"","shared_version_id":"v9","shared_version_no":3})",
             "null",
         })
        EXPECT_FALSE(ReportRoomRefV1::fromJson(parse(text))) << text;
}

TEST(ReportErrorCodeTest, ParseAndLabels)
{
    // Unlike the status text above, codes are trimmed before matching, so " share_revoked" with a
    // trailing tab is recognised. Case still counts. An absent, empty or unknown code ends as
    // other, never as an error.
    const std::pair<std::optional<QString>, ReportErrorCode> cases[] = {
        { std::nullopt, ReportErrorCode::other },
        { u" share_revoked\t"_s, ReportErrorCode::shareRevoked },
        { u"Share_revoked"_s, ReportErrorCode::other },
        { u"other"_s, ReportErrorCode::other },
        { u""_s, ReportErrorCode::other },
        { u"not_owner"_s, ReportErrorCode::notOwner },
        { u"plugin_result_too_large"_s, ReportErrorCode::pluginResultTooLarge },
        { u"unsupported_schema_version"_s, ReportErrorCode::unsupportedSchemaVersion },
    };
    for (const auto& [wire, code] : cases)
        EXPECT_EQ(parseReportErrorCode(wire), code) << wire.value_or(u"<absent>"_s).toStdString();

    // Every listed code round-trips through its wire text.
    for (int i = 0; i < static_cast<int>(ReportErrorCode::other); ++i) {
        const auto code = static_cast<ReportErrorCode>(i);
        EXPECT_EQ(parseReportErrorCode(reportErrorWireText(code)), code) << i;
    }

    // Several codes share a label on purpose of display: both membership failures give the same
    // text, and conflict gets the same general text as other. A label therefore can't be mapped
    // back to its code.
    const std::pair<ReportErrorCode, QString> labels[] = {
        { ReportErrorCode::shareRevoked, u"已撤销"_s },
        { ReportErrorCode::reportRevoked, u"报表已撤销"_s },
        { ReportErrorCode::notMember, u"权限已变化"_s },
        { ReportErrorCode::notCrmPrincipal, u"权限已变化"_s },
        { ReportErrorCode::unsupportedSchemaVersion, u"请升级客户端"_s },
        { ReportErrorCode::conflict, u"暂时无法打开"_s },
        { ReportErrorCode::other, u"暂时无法打开"_s },
    };
    for (const auto& [code, label] : labels)
        EXPECT_EQ(reportErrorUiLabel(code), label);
}

} // namespace
} // namespace pelican
