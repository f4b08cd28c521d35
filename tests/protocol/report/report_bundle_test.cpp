/*
 * Builds report bundles as JSON, passes them through the canonical parser with a size and SHA-256
 * digest, and checks the typed result or the exact failure text. Tests share one valid bundle,
 * which they edit before it is dumped and parsed, so a case differs from a good bundle in a known
 * way. The strict cases cover structure that must stop the read, and the lenient ones cover values
 * that fall back. The last test calls the display readers directly on a loose JSON object, without
 * a bundle.
 */
#include "core/json_object.h"
#include "protocol/report/report_bundle_envelope.h"
#include "protocol/report/report_bundle_v1.h"
#include "protocol/report/report_chart_series_display.h"
#include "support/json_test_helpers.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::messageOf;
using test::parse;

Json baseBundle()
{
    // Section "s" names "h" as its child, but the display part has an entry for "h" alone. The
    // title and footer hold non-ASCII text, which the size check below depends on.
    return parse(R"({"schema_version":1,"datasets":{"d1":{"rows":[{}],"fields":[{"field_id":"f"}]}},
        "footer":{"lines":["来源：CRM"]},"report_id":"rp1","version_id":"v1","version_no":1,
        "title":"销售周报","sealed_at":"2025-03-01T00:00:00Z","data_as_of":"2025-03-01T08:30:00Z",
        "locale":"zh-CN","timezone":"Asia/Shanghai","truncated":false,
        "spec":{"blocks":[{"block_id":"s","type":"section","children":["h"]},
                          {"block_id":"h","type":"hero"}]},
        "display":{"blocks":{"h":{"value":"12"}}}})");
}

QString digestOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Recomputes digest and size from the edited text, so the integrity checks pass and a failure must
// come from reading the fields. The size is in UTF-8 bytes, not in QString units.
ReportBundleV1 canonical(const Json& bundle)
{
    const QString text = QString::fromStdString(bundle.dump());
    return ReportBundleV1::parseCanonical(text, digestOf(text.toUtf8()), text.toUtf8().size());
}

QString failureOf(const std::function<void()>& fn)
{
    // Integrity errors are reported by their full text, which names the kind of mismatch, and
    // others by their message. If nothing is thrown, the marker below makes the comparison fail
    // with a readable value.
    try {
        fn();
    } catch (const ReportBundleIntegrityError& e) {
        return e.toString();
    } catch (const PelicanError& e) {
        return e.message();
    }
    return u"<no failure>"_s;
}

TEST(ReportBundleTest, VerifiesSizeThenDigest)
{
    const QString text = QString::fromStdString(baseBundle().dump());
    const QByteArray bytes = text.toUtf8();
    const QString digest = digestOf(bytes);
    // Without this difference, passing text.size() as the size below would be correct and prove
    // nothing. The seven non-ASCII characters take one QString unit but three bytes, so the byte
    // count is 14 higher.
    ASSERT_NE(bytes.size(), text.size()); // the title is not ASCII

    // The expected digest may carry outer spaces, a line break and upper-case hex digits.
    const ReportBundleV1 bundle = ReportBundleV1::parseCanonical(
        text, u"  "_s + digest.toUpper() + u"\n"_s, bytes.size());
    EXPECT_EQ(bundle.title, u"销售周报"_s);
    EXPECT_EQ(bundle.footerLines, QStringList { u"来源：CRM"_s });

    EXPECT_EQ(failureOf([&] { ReportBundleV1::parseCanonical(text, digest, text.size()); }),
        u"ReportBundleIntegrityError(size_mismatch)"_s);
    // Swaps one digit for another valid hex digit, so the digest keeps its form and length and
    // fails on its value alone. The size stays correct, so it can't be the cause.
    QString wrong = digest;
    wrong[5] = wrong[5] == u'0' ? u'1' : u'0';
    EXPECT_EQ(failureOf([&] { ReportBundleV1::parseCanonical(text, wrong, bytes.size()); }),
        u"ReportBundleIntegrityError(sha256_mismatch)"_s);

    // Five ASCII characters are five bytes, so size and digest both match and the parser gets as
    // far as finding that the root is not an object.
    const QString list = u"[1,2]"_s;
    EXPECT_EQ(failureOf([&] { ReportBundleV1::parseCanonical(list, digestOf(list.toUtf8()), 5); }),
        u"bundle_not_object"_s);

    // The envelope carries the same three values.
    Json envelope = parse(R"({"report_id":"rp1","version_id":"v1","version_no":1.0,"schema_version":1,
        "share_id":"sh1","updated_since_share":true,"shared_version_no":"x"})");
    // These values were computed from the text itself, so parseBundle() can check the embedded
    // bundle. The envelope is more lenient than the bundle about numbers: version_no 1.0 reads as
    // 1, and the text in shared_version_no does not stop the read.
    envelope["sha256"] = digest.toStdString();
    envelope["size"] = bytes.size();
    envelope["bundle_json"] = text.toStdString();
    const ReportBundleEnvelope read = ReportBundleEnvelope::fromJson(envelope);
    EXPECT_EQ(read.versionNo, 1);
    EXPECT_EQ(read.shareId, u"sh1"_s);
    EXPECT_EQ(read.updatedSinceShare, true);
    EXPECT_EQ(read.parseBundle().versionId, u"v1"_s);
    envelope.erase("sha256");
    EXPECT_EQ(messageOf([&] { ReportBundleEnvelope::fromJson(envelope); }), u"missing_field:sha256"_s);
}

TEST(ReportBundleTest, StrictReadFailures)
{
    using Edit = std::function<void(Json&)>;
    // Messages are compared in full, path included. A required scalar of the wrong type is
    // reported as missing, as with truncated set to "false", while a container or list element of
    // the wrong type is reported as invalid. A trailing [] marks a bad element, not a bad list.
    // The schema version must be the integer 1: 1.0 and "1" are both refused.
    const std::pair<Edit, QString> cases[] = {
        { [](Json& b) { b["schema_version"] = 2; }, u"unsupported_schema_version"_s },
        { [](Json& b) { b["schema_version"] = "1"; }, u"unsupported_schema_version"_s },
        { [](Json& b) { b["schema_version"] = 1.0; }, u"unsupported_schema_version"_s },
        { [](Json& b) { b.erase("locale"); }, u"missing_field:locale"_s },
        { [](Json& b) { b["truncated"] = "false"; }, u"missing_field:truncated"_s },
        { [](Json& b) { b["datasets"]["d1"] = 3; }, u"invalid_field:datasets.d1"_s },
        { [](Json& b) { b["datasets"]["d1"]["rows"] = parse("[1]"); }, u"invalid_field:datasets.rows[]"_s },
        { [](Json& b) { b["datasets"]["d1"].erase("fields"); }, u"missing_field:fields"_s },
        { [](Json& b) { b["local_inputs"] = parse("[1]"); }, u"invalid_field:local_inputs[]"_s },
        { [](Json& b) { b["local_inputs"] = "x"; }, u"invalid_field:local_inputs"_s },
        { [](Json& b) { b["local_inputs"] = parse(R"([{"row_key":1,"dataset_id":"d","field_id":"f"}])"); },
            u"invalid_field:row_key"_s },
        { [](Json& b) { b["spec"]["blocks"].push_back("x"); }, u"invalid_field:spec.blocks[]"_s },
        { [](Json& b) { b["spec"]["blocks"][1].erase("type"); }, u"missing_field:type"_s },
        { [](Json& b) { b["spec"]["datasets"] = 1; }, u"invalid_field:datasets"_s },
        { [](Json& b) { b["spec"]["evidence"] = parse("[2]"); }, u"invalid_field:spec.evidence[]"_s },
        { [](Json& b) { b["display"]["evidence"] = parse(R"({"e":1})"); }, u"invalid_field:display.evidence.e"_s },
        { [](Json& b) { b["display"]["cells"] = parse(R"({"c":{}})"); }, u"invalid_field:display.cells.c"_s },
        { [](Json& b) { b["display"]["cells"] = parse(R"({"c":[1]})"); }, u"invalid_field:display.cells.c[]"_s },
        { [](Json& b) { b["display"]["blocks"]["h"] = 5; }, u"invalid_field:display.blocks.h"_s },
        { [](Json& b) { b["display"].erase("blocks"); }, u"missing_field:blocks"_s },
        { [](Json& b) { b["footer"]["lines"] = "x"; }, u"invalid_field:lines"_s },
        { [](Json& b) { b["footer"]["lines"] = parse("[1]"); }, u"invalid_field:footer.lines"_s },
    };
    for (const auto& [edit, message] : cases) {
        // Starts from a fresh bundle so that edits don't pile up from one case to the next.
        Json bundle = baseBundle();
        edit(bundle);
        EXPECT_EQ(failureOf([&] { canonical(bundle); }), message) << bundle.dump();
    }
}

TEST(ReportBundleTest, LenientValuesBlocksAndLocalInputs)
{
    Json raw = baseBundle();
    raw["version_no"] = 4.0;
    // A null display entry reads as an empty object, the same as an unknown block id. A number in
    // that place is an error in the strict test.
    raw["display"]["blocks"]["s"] = nullptr;
    raw["local_inputs"] = parse(R"([
        {"row_key":{"equals":"张三","field_id":"f"},"dataset_id":"d","field_id":"f","display":"100 万"},
        {"row_key":{"equals":100.0},"dataset_id":"d","field_id":"f"},
        {"row_key":{"equals":7},"dataset_id":"d","field_id":"f","display":5},
        {"dataset_id":"d","field_id":"f","display":"x"}])");
    // Here children is a text in one block and holds a number in another. Neither stops the read:
    // the text gives no children, and the number is skipped.
    raw["spec"]["blocks"] = parse(R"([
        {"block_id":"a","type":"grid","children":"b","columns":0},
        {"block_id":"b","type":"grid","children":["c",7,"d"],"columns":9,"title":"T"},
        {"block_id":"c","type":"hero","columns":2.5,"title":3},
        {"block_id":"x","type":"section","children":["y"]},
        {"block_id":"y","type":"section","children":["x"]}])");
    const ReportBundleV1 bundle = canonical(raw);
    EXPECT_EQ(bundle.versionNo, 4);
    EXPECT_EQ(bundle.display.blockDisplay(u"s"_s), Json::object());
    EXPECT_EQ(bundle.display.blockDisplay(u"none"_s), Json::object());
    EXPECT_EQ(bundle.display.blockDisplay(u"h"_s)["value"], "12");

    ASSERT_EQ(bundle.localInputs.size(), 4u);
    // The label comes from row_key.equals. A number keeps its JSON form, so 100.0 stays "100.0"
    // and 7 becomes "7", and a missing row_key gives an empty label. A display that is missing or
    // not text turns into a dash.
    const std::pair<QString, QString> inputs[] = {
        { u"张三"_s, u"100 万"_s }, { u"100.0"_s, u"—"_s }, { u"7"_s, u"—"_s }, { u""_s, u"x"_s }
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bundle.localInputs[i].label, inputs[i].first) << i;
        EXPECT_EQ(bundle.localInputs[i].display, inputs[i].second) << i;
    }

    const auto& blocks = bundle.spec.blocks;
    EXPECT_TRUE(blocks[0].children.isEmpty());
    EXPECT_EQ(blocks[1].children, (QStringList { u"c"_s, u"d"_s }));
    // Column counts are held within 1 to 4: 0 is raised to 1 and 9 lowered to 4. A fraction such
    // as 2.5 is not rounded but gives 1.
    EXPECT_EQ(blocks[0].gridColumns(), 1);
    EXPECT_EQ(blocks[1].gridColumns(), 4);
    EXPECT_EQ(blocks[2].gridColumns(), 1);
    EXPECT_EQ(blocks[1].title(), u"T"_s);
    EXPECT_FALSE(blocks[2].title());
    // a names no child (its "children" is a text); c is b's child; x and y name each other.
    const auto top = bundle.spec.topLevelBlocks();
    // A block is top level when no block names it as a child. That leaves two of the five, and the
    // pair in a cycle drops out entirely, so walking down from the top never enters it.
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].blockId, u"a"_s);
    EXPECT_EQ(top[1].blockId, u"b"_s);
}

TEST(ReportDisplayReadersTest, SeriesGridAndLists)
{
    const Json display = parse(R"({"series":[{"values":[1,"2",null,2.5],"labels":["a",1,"b"]},3,
        {"name":"S","values":"x"}],"rows":[["a",1],"x",[null]],"ratio":0.5,"bad":"0.5",
        "items":[{"k":1},2,{"k":2}],"texts":["a",2,"b"],"title":3})");
    const auto series = ReportChartSeriesDisplay::listFrom(display);
    // The bare 3 in the list is skipped, so the series named "S" moves up to index 1.
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].name, u""_s);
    // Unusable values keep their place as empty slots, so the four inputs give four points and 2.5
    // stays fourth. Even the text "2" is not converted. Labels behave differently: the non-text
    // one is removed and later labels move up.
    const std::vector<std::optional<double>> values { 1.0, std::nullopt, std::nullopt, 2.5 };
    EXPECT_EQ(series[0].values, values);
    EXPECT_EQ(series[0].labels, (QStringList { u"a"_s, u"b"_s }));
    EXPECT_EQ(series[1].name, u"S"_s);
    EXPECT_TRUE(series[1].values.empty());

    // Within a row, a cell that isn't text becomes a dash so the columns stay aligned. A row that
    // isn't a list is dropped, which turns three inputs into two rows.
    const QList<QStringList> grid { { u"a"_s, u"—"_s }, { u"—"_s } };
    EXPECT_EQ(reportDisplayStringGrid(display), grid);
    EXPECT_EQ(reportDisplayDouble(display, "ratio"), 0.5);
    EXPECT_FALSE(reportDisplayDouble(display, "bad"));
    EXPECT_EQ(reportDisplayMapList(display, "items").size(), 2u);
    EXPECT_EQ(reportDisplayStringList(display, "texts"), (QStringList { u"a"_s, u"b"_s }));
    EXPECT_FALSE(reportDisplayString(display, "title"));
    // A null display is accepted and gives an empty list, so callers need no check of their own
    // first.
    EXPECT_TRUE(reportDisplayMapList(Json(), "items").empty());
}

} // namespace
} // namespace pelican
