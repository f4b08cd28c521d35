/*
 * Checks how damaged, oversized, forbidden and well-formed workbooks end, from the raw zip
 * container up to the rows of a sheet. Archives are built in memory, often with one header field
 * set to disagree with the data, then go either to the unzipper alone or through the whole parse.
 * A thrown preview exception is reduced to its message, so success and the kinds of failure
 * compare as plain strings. Where two faults meet in one input, the expected kind also fixes which
 * check must come first.
 */
#include "media/spreadsheet/bounded_zip_reader.h"
#include "media/spreadsheet/spreadsheet_preview_reader.h"
#include "support/event_loop.h"
#include "support/test_zip_writer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::testSheetXml;
using test::testXlsx;
using test::TestZipWriter;
using test::ZipEntrySpec;
using Kind = SpreadsheetPreviewException::Kind;

// The expected outcomes are message texts, so these tests can tell two kinds apart only while
// their messages differ from each other and from "ok".
const QString kDamaged = SpreadsheetPreviewException::messageOf(Kind::Damaged);
const QString kRefused = SpreadsheetPreviewException::messageOf(Kind::Refused);
const QString kOverLimit = SpreadsheetPreviewException::messageOf(Kind::OverLimit);

// Runs the whole parse and drops its result. An exception of another type is not caught here, so
// it fails the test instead of passing for one of the expected kinds.
QString outcomeOf(const QByteArray& bytes)
{
    try {
        parseXlsxPreview(bytes);
    } catch (const SpreadsheetPreviewException& e) {
        return e.message();
    }
    return u"ok"_s;
}

// Like outcomeOf, but stops at the container: the entries need not form a workbook, which lets the
// zip tests use names such as "f" or "bad".
QString unzipOutcome(const TestZipWriter& zip)
{
    try {
        BoundedZipReader::unzip(zip.build());
    } catch (const SpreadsheetPreviewException& e) {
        return e.message();
    }
    return u"ok"_s;
}

// Gives an entry whose remaining fields keep their defaults; a test then overrides just the field
// it wants to be wrong. The one-byte default data serves tests that care only about names or
// flags.
ZipEntrySpec entry(QByteArray name, QByteArray data = "x")
{
    ZipEntrySpec e;
    e.name = std::move(name);
    e.data = std::move(data);
    return e;
}

// Adds the entries in list order, which matters where a test depends on record positions or on two
// entries sharing a name.
TestZipWriter zipOf(std::initializer_list<ZipEntrySpec> entries)
{
    TestZipWriter zip;
    for (const auto& e : entries)
        zip.add(e);
    return zip;
}

// Wraps the row XML in a one-sheet workbook and returns that sheet. If the count is wrong,
// value(0) still yields a default sheet, so the expectation is reported without an out-of-range
// access.
SpreadsheetPreviewSheet onlySheet(const QByteArray& rows, const QList<QByteArray>& shared = {})
{
    const auto workbook = parseXlsxPreview(testXlsx({ testSheetXml(rows) }, shared));
    EXPECT_EQ(workbook.sheets.size(), 1);
    return workbook.sheets.value(0);
}

// Covers the limits known before inflation: number of entries, declared size of one entry,
// declared total, and size of the archive itself.
TEST(BoundedZipReaderTest, EntryCountAndSizeBounds)
{
    TestZipWriter many;
    for (int i = 0; i < 2000; ++i)
        many.add("f" + QByteArray::number(i), "v");
    EXPECT_EQ(BoundedZipReader::unzip(many.build()).size(), 2000);
    // One more fails before anything is inflated, a corrupt stream included.
    ZipEntrySpec corrupt = entry("bad");
    // This stream would end as damaged if it were inflated. Getting the over-limit outcome instead
    // shows that the count of 2001 is checked first.
    corrupt.payload = QByteArray("\xff\xff\xff", 3);
    many.add(corrupt);
    EXPECT_EQ(unzipOutcome(many), kOverLimit);

    // 8388608 bytes is 8 MiB, the largest entry accepted. The next entry keeps the same data and
    // only declares one byte more, so the declared size alone is enough to fail it.
    const QByteArray eightMiB(8388608, '\0');
    EXPECT_EQ(unzipOutcome(zipOf({ entry("big", eightMiB) })), u"ok"_s);
    ZipEntrySpec tooBig = entry("big", eightMiB);
    tooBig.declaredSize = 8388609;
    EXPECT_EQ(unzipOutcome(zipOf({ tooBig })), kOverLimit);

    // Six entries of 7 MiB make 42 MiB. Each is under the 8 MiB entry bound, so only the 40 MiB
    // bound on the total can stop them.
    TestZipWriter total;
    for (int i = 0; i < 6; ++i)
        total.add("z" + QByteArray::number(i), QByteArray(7 * 1024 * 1024, '\0'));
    EXPECT_EQ(unzipOutcome(total), kOverLimit);

    // A zip end record takes at least 22 bytes, so 21 bytes cannot hold one.
    EXPECT_EQ(outcomeOf(QByteArray(21, 'x')), kDamaged);
    // 10485761 is 10 MiB plus one byte. The content is no zip either, so the over-limit outcome
    // shows that the length is checked before the structure.
    EXPECT_EQ(outcomeOf(QByteArray(10485761, 'x')), kOverLimit);
}

// The declared size and checksum are claims that the inflated bytes must confirm; here each claim
// is broken in turn.
TEST(BoundedZipReaderTest, InflationIsBoundedAndVerified)
{
    // Declares 1000 bytes but inflates to 9 MiB. The output has to be counted while it is
    // produced, because the declared size passes the earlier checks.
    ZipEntrySpec bomb = entry("bomb", QByteArray(9 * 1024 * 1024, '\0'));
    bomb.declaredSize = 1000;
    EXPECT_EQ(unzipOutcome(zipOf({ bomb })), kOverLimit);

    // The opposite lie: the stream ends properly after 500 bytes where 1000 were declared, so
    // stopping at the end of the stream is not enough.
    ZipEntrySpec shorter = entry("s", QByteArray(500, 'a'));
    shorter.declaredSize = 1000;
    EXPECT_EQ(unzipOutcome(zipOf({ shorter })), kDamaged);

    ZipEntrySpec otherCrc = entry("c", "hello");
    otherCrc.crc = 12345;
    EXPECT_EQ(unzipOutcome(zipOf({ otherCrc })), kDamaged);

    ZipEntrySpec corrupt = entry("d", "hello");
    // The explicit length is needed because the bytes contain a zero, where a plain C string would
    // end.
    corrupt.payload = QByteArray("\x07\xff\x00\x13", 4);
    EXPECT_EQ(unzipOutcome(zipOf({ corrupt })), kDamaged);

    // An uncompressed entry takes the other path through the reader and must come out unchanged.
    ZipEntrySpec stored = entry("s.txt", "plain");
    stored.deflate = false;
    EXPECT_EQ(BoundedZipReader::unzip(zipOf({ stored }).build()).value(u"s.txt"_s), "plain");
}

// An entry with more data than it declares is damaged while its real size stays within its bound,
// and over limit once it goes past. The reader therefore has to go on counting beyond the declared
// size to pick the right kind.
TEST(BoundedZipReaderTest, AnEntryPastItsDeclaredSizeIsOverLimitOnlyPastItsBound)
{
    constexpr int kBound = 8 * 1024 * 1024;
    const QByteArray nine = TestZipWriter::deflateRaw(QByteArray(9 * 1024 * 1024, '\0'));
    // Declares 1000 bytes whatever the data holds, so the cases below differ only in real length
    // and in compression.
    const auto lying = [](QByteArray data, bool deflate = true) {
        ZipEntrySpec e = entry("part", std::move(data));
        e.declaredSize = 1000;
        e.deflate = deflate;
        return e;
    };
    // Replaces the compressed bytes with the first part of a valid 9 MiB stream, so the inflater
    // runs out of input midway.
    const auto cut = [&lying, &nine](qsizetype keep) {
        ZipEntrySpec e = lying(QByteArray(9 * 1024 * 1024, '\0'));
        e.payload = nine.left(keep);
        return e;
    };
    // The two cut streams show that what came out before the cut decides. A quarter of the stream
    // gives roughly 2 MiB and is merely damaged; without its last 16 bytes it still gives more
    // than 8 MiB, so the bound is hit before the missing end is noticed.
    const struct {
        const char* what;
        ZipEntrySpec entry;
        QString outcome;
    } cases[] = {
        { "longer than declared", lying(QByteArray(2000, 'a')), kDamaged },
        { "exactly its bound", lying(QByteArray(kBound, '\0')), kDamaged },
        { "one byte past its bound", lying(QByteArray(kBound + 1, '\0')), kOverLimit },
        { "cut short before its bound", cut(nine.size() / 4), kDamaged },
        { "cut short after its bound", cut(nine.size() - 16), kOverLimit },
        { "stored, longer than declared", lying(QByteArray(2000, 'a'), false), kDamaged },
        { "stored, past its bound", lying(QByteArray(kBound + 1, 'a'), false), kOverLimit },
    };
    for (const auto& c : cases)
        EXPECT_EQ(unzipOutcome(zipOf({ c.entry })), c.outcome) << c.what;

    // Past 40 MiB in all, an entry's bound is what is left of the total.
    TestZipWriter full;
    // Five entries of 8 MiB use up the 40 MiB exactly, and the late one declares 0 bytes, so the
    // declared total is still allowed. Its bound is then 0, and its single real byte exceeds it:
    // over limit, not damaged.
    for (int i = 0; i < 5; ++i)
        full.add(entry("p" + QByteArray::number(i), QByteArray(kBound, '\0')));
    ZipEntrySpec late = entry("late", "x");
    late.declaredSize = 0;
    full.add(late);
    EXPECT_EQ(unzipOutcome(full), kOverLimit);
}

// Names are checked as paths before an entry is accepted. A name that could lead elsewhere or be
// read in two ways is refused, while one that is not valid UTF-8 or occurs twice counts as damage.
TEST(BoundedZipReaderTest, NamesAndPaths)
{
    for (const QByteArray& name : { QByteArray("../x"), QByteArray("a/../b"), QByteArray("a\\b"),
             QByteArray("c:x"), QByteArray("a%2e"), QByteArray("a//b"), QByteArray("/abs"),
             QByteArray("a?b"), QByteArray("a#b"), QByteArray("a\x01"), QByteArray("./a") })
        EXPECT_EQ(unzipOutcome(zipOf({ entry(name) })), kRefused) << name.toStdString();
    // A directory entry is allowed but yields no key of its own.
    const auto withDirectory = BoundedZipReader::unzip(zipOf({ entry("xl/", ""), entry("xl/a") }).build());
    EXPECT_EQ(withDirectory.keys(), QStringList { u"xl/a"_s });
    EXPECT_EQ(unzipOutcome(zipOf({ entry("\xc3\x28") })), kDamaged);
    EXPECT_EQ(unzipOutcome(zipOf({ entry("same"), entry("same") })), kDamaged);
    // The second argument says whether a trailing slash is allowed; the path is otherwise the same
    // in both calls.
    EXPECT_FALSE(BoundedZipReader::isSafePath(u"xl/worksheets/"_s, false));
    EXPECT_TRUE(BoundedZipReader::isSafePath(u"xl/worksheets/"_s, true));
}

// Each case is an ordinary entry with one feature the reader does not support. The outcome is
// refused, not damaged, since the archive itself is consistent.
TEST(BoundedZipReaderTest, RefusedFeatures)
{
    std::vector<ZipEntrySpec> cases;
    for (const quint16 flag : { quint16(0x0001), quint16(0x0040), quint16(0x2000) }) {
        auto e = entry("f");
        e.flags = flag;
        cases.push_back(e);
    }
    auto method = entry("m");
    method.method = 12;
    cases.push_back(method);
    auto disk = entry("d");
    disk.diskStart = 1;
    cases.push_back(disk);
    auto link = entry("l");
    // The value goes into the upper 16 bits of the external attributes, and the entry is refused
    // although its data is plain.
    link.externalAttributes = 0xA1FFu << 16;
    cases.push_back(link);
    for (const auto& e : cases)
        EXPECT_EQ(unzipOutcome(zipOf({ e })), kRefused) << e.name.toStdString();
}

// A zip states an entry's details in its local record and again in the central directory. A reader
// that trusted only one of them could see other content than another program does, so a difference
// is damage.
TEST(BoundedZipReaderTest, LocalRecordsMustAgree)
{
    auto flags = entry("a");
    flags.localFlags = 0x0800;
    // The local name has the same length as the central one, so a comparison of lengths alone
    // would miss it.
    auto name = entry("a");
    name.localName = QByteArray("b");
    for (const auto& e : { flags, name })
        EXPECT_EQ(unzipOutcome(zipOf({ e })), kDamaged);

    // The descriptor after the data may or may not start with a signature, and both forms must be
    // read.
    for (const auto kind :
        { ZipEntrySpec::Descriptor::WithSignature, ZipEntrySpec::Descriptor::WithoutSignature }) {
        auto e = entry("a", "data");
        e.flags = 0x0008;
        e.descriptor = kind;
        EXPECT_EQ(BoundedZipReader::unzip(zipOf({ e }).build()).value(u"a"_s), "data");
    }
    // A descriptor that states another size than the central record.
    auto bad = entry("a", "data");
    bad.flags = 0x0008;
    bad.descriptor = ZipEntrySpec::Descriptor::WithoutSignature;
    TestZipWriter zip;
    zip.add(bad);
    QByteArray bytes = zip.build();
    // With a single entry, the central directory starts right after its descriptor, whose last
    // four bytes are the uncompressed size. Raising the low byte turns 4, the length of "data",
    // into 5.
    const qsizetype at = bytes.indexOf("PK\x01\x02") - 4; // the descriptor's size field
    bytes[at] = char(bytes[at] + 1);
    EXPECT_THROW(BoundedZipReader::unzip(bytes), SpreadsheetPreviewException);
}

// Hides a complete local record inside the stored data of another entry. Each entry could be read
// by itself, so only comparing the byte ranges reveals that they share bytes.
TEST(BoundedZipReaderTest, OverlappingEntriesInAnyOrder)
{
    auto inner = entry("inner", "secret");
    inner.writeLocal = false;
    auto outer = entry("outer");
    // Stored, so that the inner record appears byte for byte within the archive.
    outer.deflate = false;
    outer.data = TestZipWriter::localRecord(inner);
    // The outer record starts at offset 0 because the inner one writes no local record. Its data
    // follows a 30-byte header and the 5-byte name, so the inner record lies at offset 35.
    inner.localOffset = quint32(30 + outer.name.size());
    // Both directory orders are tried, because a check that only looks at neighbours in listed
    // order could miss one of them.
    for (const bool innerFirst : { true, false }) {
        TestZipWriter zip;
        if (innerFirst)
            zip.add(inner).add(outer);
        else
            zip.add(outer).add(inner);
        EXPECT_EQ(unzipOutcome(zip), kDamaged) << innerFirst;
    }
}

// A comment is part of the end record and is accepted, but one byte after it is damage. A wrong
// disk number or entry count in the end record is damage too.
TEST(BoundedZipReaderTest, EndRecordAndComment)
{
    auto zip = zipOf({ entry("a") });
    zip.comment = "a comment";
    EXPECT_EQ(unzipOutcome(zip), u"ok"_s);
    zip.trailer = "!";
    EXPECT_EQ(unzipOutcome(zip), kDamaged);
    auto disk = zipOf({ entry("a") });
    disk.diskNumber = 1;
    EXPECT_EQ(unzipOutcome(disk), kDamaged);
    auto count = zipOf({ entry("a"), entry("b") });
    count.declaredEntries = 1;
    EXPECT_EQ(unzipOutcome(count), kDamaged);
}

// The first row gives cell positions and the second gives none, so it follows as row 2 with its
// cells in columns A to E. Those five cells set the width to which the other rows are padded.
TEST(SpreadsheetPreviewReaderTest, ReadsStoredValues)
{
    const auto sheet = onlySheet(
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="D1"><v>3.5</v></c></row>)"
        R"(<row><c t="inlineStr"><is><t>内</t><r><t>联</t></r></is></c><c t="b"><v>1</v></c>)"
        R"(<c t="b"><v>0</v></c><c><f>SUM(A1)</f><v></v></c><c><f>A1</f><v>7</v></c></row>)"
        R"(<row r="4"><c r="A4" t="inlineStr"/><c r="B4" t="str"><v>s</v></c></row>)",
        { "<t>名称</t>", "<r><t>富</t></r><r><t>文本</t></r><rPh><t>ふ</t></rPh>" });
    // C1 and row 3 are absent from the XML and appear as blanks. Rich text runs are joined, the
    // phonetic text in rPh is left out, and a formula without a stored result shows a notice in
    // place of a value.
    EXPECT_EQ(sheet.name, u"Sheet1"_s);
    EXPECT_FALSE(sheet.truncated);
    const QList<QStringList> expected {
        { u"名称"_s, u"富文本"_s, u""_s, u"3.5"_s, u""_s },
        { u"内联"_s, u"TRUE"_s, u"FALSE"_s, u"（公式无缓存值）"_s, u"7"_s },
        { u""_s, u""_s, u""_s, u""_s, u""_s },
        { u""_s, u"s"_s, u""_s, u""_s, u""_s },
    };
    EXPECT_EQ(sheet.rows, expected);
    EXPECT_TRUE(onlySheet("").rows.isEmpty());
}

// Positions past the preview's 500 rows or 50 columns are cut and flagged, while positions that
// are impossible or out of order make the sheet damaged.
TEST(SpreadsheetPreviewReaderTest, RowsAndCellsCutAndChecked)
{
    const auto sparse = onlySheet(R"(<row r="1"><c><v>a</v></c></row><row r="10"/>)");
    EXPECT_EQ(sparse.rows.size(), 10);
    EXPECT_FALSE(sparse.truncated);
    // Row 501 is dropped without padding the sheet up to it. Its cell claims row 9, yet the
    // outcome is a cut and not damage, so cells of a dropped row are not held to their row number.
    const auto past = onlySheet(R"(<row r="1"><c><v>a</v></c></row><row r="501"><c r="Q9"/></row>)");
    EXPECT_EQ(past.rows.size(), 1);
    EXPECT_TRUE(past.truncated);
    // AY is column 26 + 25 = 51, one past the cut, and AX below is column 50, the last one kept.
    const auto wide = onlySheet(R"(<row r="1"><c r="A1"><v>a</v></c><c r="AY1"><v>b</v></c></row>)");
    EXPECT_EQ(wide.width(), 1);
    EXPECT_TRUE(wide.truncated);
    const auto columnAx = onlySheet(R"(<row r="1"><c r="AX1"><v>b</v></c></row>)");
    EXPECT_EQ(columnAx.width(), 50);

    // Row 1048577 and column XFE, which is 24 * 676 + 6 * 26 + 5 = 16385, lie one past the largest
    // sheet the format allows. The last case points into a shared string table that has no
    // entries.
    for (const char* rows : { R"(<row r="3"/><row r="2"/>)", R"(<row r="0"/>)", R"(<row r="x"/>)",
             R"(<row r="1048577"/>)", R"(<row r="1"><c r="XFE1"/></row>)",
             R"(<row r="1"><c r="a1"/></row>)", R"(<row r="1"><c r="A2"/></row>)",
             R"(<row r="1"><c r="$A$1"/></row>)", R"(<row r="1"><c r="B1"/><c r="A1"/></row>)",
             R"(<row r="1"><c t="b"><v>2</v></c></row>)", R"(<row r="1"><c t="b"/></row>)",
             R"(<row r="1"><c t="s"><v>0</v></c></row>)" })
        EXPECT_EQ(outcomeOf(testXlsx({ testSheetXml(rows) })), kDamaged) << rows;
    // With one shared string the only valid index is 0, so index 1 is just past the end.
    EXPECT_EQ(outcomeOf(testXlsx({ testSheetXml(R"(<row><c t="s"><v>1</v></c></row>)") },
                  { "<t>only</t>" })),
        kDamaged);
}

// Texts are cut to 4000 characters plus an ellipsis, and a cut cell marks its sheet as truncated.
TEST(SpreadsheetPreviewReaderTest, LongTextsAreClipped)
{
    const QByteArray longText(5000, 'x');
    const auto shared = onlySheet(R"(<row><c t="s"><v>0</v></c></row>)", { "<t>" + longText + "</t>" });
    EXPECT_TRUE(shared.truncated);
    EXPECT_EQ(shared.rows[0][0], QString(4000, u'x') + u'…');
    const auto inline_ = onlySheet("<row><c><v>" + longText + "</v></c></row>");
    EXPECT_TRUE(inline_.truncated);

    const QByteArray longName(4500, 'n');
    TestZipWriter zip;
    // The workbook is written by hand to control the sheet name. A clipped name has 4001
    // characters as well, but leaves the flag unset because no cell content is lost.
    zip.add("xl/workbook.xml", "<workbook><sheets><sheet name=\"" + longName + "\" r:id=\"rId1\" "
        "xmlns:r=\"urn:r\"/></sheets></workbook>");
    zip.add("xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" "
        "Type=\"x/worksheet\" Target=\"s.xml\"/></Relationships>");
    zip.add("xl/s.xml", testSheetXml(""));
    const auto named = parseXlsxPreview(zip.build());
    EXPECT_EQ(named.sheets[0].name.size(), 4001);
    EXPECT_FALSE(named.sheets[0].truncated);
}

// Covers the path from the workbook's sheet list through the relationships to the sheet parts.
TEST(SpreadsheetPreviewReaderTest, SheetsAndRelationships)
{
    QList<QByteArray> sheets;
    for (int i = 0; i < 21; ++i)
        sheets.append(testSheetXml(R"(<row><c><v>1</v></c></row>)"));
    // Of 21 sheets 20 are kept. Their own content is complete, so here the flag on each of them
    // tells that a sheet is missing.
    const auto many = parseXlsxPreview(testXlsx(sheets));
    EXPECT_EQ(many.sheets.size(), 20);
    for (const auto& sheet : many.sheets)
        EXPECT_TRUE(sheet.truncated);

    // Uses namespace prefixes on elements and attributes throughout the workbook and sheet parts,
    // so names have to be matched without their prefix.
    const auto build = [](const QByteArray& rels, const QByteArray& sheetsXml) {
        TestZipWriter zip;
        zip.add("xl/workbook.xml", "<x:workbook xmlns:x=\"urn:x\" xmlns:r=\"urn:r\"><x:sheets>"
            + sheetsXml + "</x:sheets></x:workbook>");
        zip.add("xl/_rels/workbook.xml.rels", "<Relationships>" + rels + "</Relationships>");
        zip.add("xl/worksheets/s.xml",
            "<y:worksheet xmlns:y=\"urn:y\"><y:sheetData><y:row y:r=\"2\"><y:c y:r=\"B2\">"
            "<y:v>9</y:v></y:c></y:row></y:sheetData></y:worksheet>");
        return zip.build();
    };
    const QByteArray sheet = R"(<x:sheet name="S" r:id="r1"/>)";
    const QByteArray ws = R"(<Relationship Id="r1" Type="t/worksheet" Target="worksheets/s.xml"/>)";
    const auto prefixed = parseXlsxPreview(build(ws, sheet));
    // The only cell is B2, so row 1 and column A are filled with blanks.
    EXPECT_EQ(prefixed.sheets[0].rows,
        (QList<QStringList> { { u""_s, u""_s }, { u""_s, u"9"_s } }));
    // The sheet list does not use this relationship, nor the next one; a forbidden target is
    // refused all the same.
    EXPECT_EQ(outcomeOf(build(ws
                      + R"(<Relationship Id="x" Type="t/externalLink" Target="http://h/x.xlsx" TargetMode="External"/>)",
                  sheet)),
        kRefused);
    EXPECT_EQ(outcomeOf(build(ws + R"(<Relationship Id="x" Type="t" Target="../etc/passwd"/>)", sheet)),
        kRefused);
    // A second relationship with the id r1 would leave it open which part the sheet means.
    EXPECT_EQ(outcomeOf(build(ws + R"(<Relationship Id="r1" Type="t" Target="a.xml"/>)", sheet)),
        kDamaged);
    // The id resolves and the part exists, but the type is not a worksheet, which leaves nothing
    // to show.
    EXPECT_EQ(outcomeOf(build(R"(<Relationship Id="r1" Type="t/chartsheet" Target="worksheets/s.xml"/>)",
                  sheet)),
        kDamaged);
    EXPECT_EQ(outcomeOf(build(ws, "")), kDamaged);
    EXPECT_EQ(outcomeOf(build(ws, R"(<x:sheet name="S" r:id="nope"/>)")), kDamaged);
    EXPECT_EQ(outcomeOf(build(ws, R"(<x:sheet r:id="r1"/>)")), kDamaged);
    EXPECT_EQ(outcomeOf(TestZipWriter().add("xl/x", "y").build()), kDamaged);
}

// Pictures and other parts the preview never reads are verified like all entries but not kept;
// a sheet under an unexpected name is read all the same.
TEST(SpreadsheetPreviewReaderTest, UnreadPartsAreVerifiedNotKept)
{
    // The second argument of unzip picks the names to keep; b.png is inflated and checked but
    // absent from the result.
    const auto onlyXml = [](const QString& name) { return name.endsWith(u".xml"_s); };
    const auto kept
        = BoundedZipReader::unzip(zipOf({ entry("a.xml"), entry("b.png", "picture") }).build(), onlyXml);
    EXPECT_EQ(kept.keys(), QStringList { u"a.xml"_s });
    // No sheet refers to the picture, yet its wrong checksum, or the wrong size below, fails the
    // whole workbook.
    ZipEntrySpec badPicture = entry("xl/media/image1.png", QByteArray(200000, 'p'));
    badPicture.crc = 1;
    EXPECT_EQ(outcomeOf(testXlsx({ testSheetXml("") }, {}, { badPicture })), kDamaged);
    ZipEntrySpec longPicture = entry("xl/media/image1.png", QByteArray(9000, 'p'));
    longPicture.declaredSize = 8000;
    EXPECT_EQ(outcomeOf(testXlsx({ testSheetXml("") }, {}, { longPicture })), kDamaged);

    TestZipWriter zip;
    zip.add("xl/workbook.xml",
        R"(<workbook xmlns:r="urn:r"><sheets><sheet name="S" r:id="r1"/></sheets></workbook>)");
    zip.add("xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="r1" Type="t/worksheet" Target="s.dat"/></Relationships>)");
    // The relationship alone leads to this part, so a filter that kept only names ending in .xml
    // would lose the sheet.
    zip.add("xl/s.dat", testSheetXml("<row><c><v>7</v></c></row>"));
    zip.add("xl/media/image1.png", "picture");
    EXPECT_EQ(parseXlsxPreview(zip.build()).sheets[0].rows, (QList<QStringList> { { u"7"_s } }));
}

// Raw checks on the text come before element handling, so the expected kind shows which check
// speaks first.
TEST(SpreadsheetPreviewReaderTest, XmlPartsAreBoundedBeforeTheTree)
{
    const auto withSheet = [](const QByteArray& xml) { return outcomeOf(testXlsx({ xml })); };
    EXPECT_EQ(withSheet("<!doctype worksheet><worksheet><sheetData/></worksheet>"), kRefused);
    // The declaration stands after the root element, in mixed case and with spaces after "<!". It
    // would also break well-formedness, so refused shows that the search for declarations runs
    // first.
    EXPECT_EQ(withSheet("<worksheet><sheetData/><!--x--></worksheet><!  EnTiTy x \"y\">"), kRefused);
    EXPECT_EQ(withSheet("<worksheet><sheetData></worksheet>"), kDamaged);
    EXPECT_EQ(withSheet("<sheet><sheetData/></sheet>"), kDamaged);
    EXPECT_EQ(withSheet("<worksheet/>"), kDamaged);
    EXPECT_EQ(withSheet("<worksheet><sheetData/>\xff</worksheet>"), kDamaged);

    // The worksheet element is level 1, the loop adds levels 2 to depth - 1, and the last element
    // is the given depth. For 64 that is 62 wrappers between the root and the innermost element.
    const auto nested = [](int depth, bool selfClosing) {
        QByteArray xml = "<worksheet><sheetData/>";
        for (int i = 2; i < depth; ++i)
            xml += "<n>";
        xml += selfClosing ? "<n/>" : "<n></n>";
        for (int i = 2; i < depth; ++i)
            xml += "</n>";
        return xml + "</worksheet>";
    };
    EXPECT_EQ(withSheet(nested(64, true)), u"ok"_s);
    EXPECT_EQ(withSheet(nested(64, false)), u"ok"_s);
    EXPECT_EQ(withSheet(nested(65, true)), kOverLimit);
    EXPECT_EQ(withSheet(nested(65, false)), kOverLimit);

    // A self-closing element is one event: start, "<sheetData/>", the fillers and the end.
    const auto events = [](int count) {
        QByteArray xml = "<worksheet><sheetData/>";
        for (int i = 0; i < count - 3; ++i)
            xml += "<x/>";
        return xml + "</worksheet>";
    };
    // 200000 events are the most accepted: 199997 fillers plus the three fixed ones. One more
    // filler goes over.
    EXPECT_EQ(withSheet(events(200000)), u"ok"_s);
    EXPECT_EQ(withSheet(events(200001)), kOverLimit);
}

// The exception must reach the waiting caller with its type and message intact, since callers tell
// failures apart by them.
TEST(SpreadsheetPreviewReaderTest, BackgroundRunKeepsTheFailureType)
{
    const auto ok = test::await(parseXlsxPreviewInBackground(
        testXlsx({ testSheetXml(R"(<row><c><v>1</v></c></row>)") })));
    EXPECT_EQ(ok.sheets[0].rows[0][0], u"1"_s);
    try {
        // 28 bytes are enough to hold an end record, so this fails for lack of one and not for
        // being too short.
        test::await(parseXlsxPreviewInBackground(QByteArray("not a zip at all, not at all")));
        ADD_FAILURE() << "no failure";
    } catch (const SpreadsheetPreviewException& e) {
        EXPECT_EQ(e.message(), kDamaged);
    }
}

} // namespace
} // namespace pelican
