// The preview of generated workbooks of every shape the reader meets, compared with the outcomes
// the tree-based reader gave (recorded digests), and the hostile shapes that must stay linear.
#include "media/spreadsheet/spreadsheet_preview_reader.h"
#include "support/test_zip_writer.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::testSheetXml;
using test::testXlsx;
using Kind = SpreadsheetPreviewException::Kind;

// A repeatable generator behind all the workbooks below. The recorded digests depend on the exact
// sequence of draws: adding, dropping or reordering one call in the generators shifts what follows
// it in that workbook.
class EquivalenceRng {
public:
    // One step is applied to the seed at once, so the neighbouring seeds used below start from
    // states far apart.
    explicit EquivalenceRng(quint64 seed)
        : m_state(seed * 6364136223846793005ULL + 1442695040888963407ULL)
    {
    }
    int below(int n)
    {
        // Unsigned arithmetic wraps at 64 bits, which is the modulus of this generator.
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat quickly, so the top 31 are used; they also fit
        // an int. The result is 0 to n - 1, and n must be above zero.
        return int((m_state >> 33) % quint64(n));
    }
    // Takes one draw even at 0 percent, so a switched-off fault still uses up its place in the
    // sequence.
    bool chance(int percent) { return below(100) < percent; }

private:
    quint64 m_state;
};

// Spreadsheet columns count from 1 and have no zero digit, hence the column - 1 in both steps. For
// 28, 27 % 26 gives B and 27 / 26 leaves 1, which gives A: "AB". Zero gives an empty name.
QByteArray columnLetters(int column)
{
    QByteArray out;
    while (column > 0) {
        out.prepend(char('A' + (column - 1) % 26));
        column = (column - 1) / 26;
    }
    return out;
}

// The inside of a string item, used both for the shared table and for inline cells: plain, rich,
// phonetic, escaped, long, nested, empty or numeric text.
QByteArray sharedItem(EquivalenceRng& rng)
{
    switch (rng.below(8)) {
    case 0:
        return "<t>名称</t>";
    case 1:
        return "<r><rPr><b/></rPr><t>富</t></r><r><t xml:space=\"preserve\"> 文本 </t></r>";
    case 2:
        // The phonetic reading has a t element of its own, ahead of the item's real text "q".
        return "<rPh sb=\"0\"><t>ふ</t></rPh><t>q</t><phoneticPr/>";
    case 3:
        // Character data, entities and a numeric reference meet in one element; decoded it reads
        // "c<d&<中".
        return "<t><![CDATA[c<d]]>&amp;&lt;&#x4e2d;</t>";
    case 4:
        // 4,000 to 4,002 characters here and 3,999 to 4,001 in the plain cell below, so a change
        // of behaviour around 4,000 shows in the digests.
        return "<t>" + QByteArray(4000 + rng.below(3), 'y') + "</t>";
    case 5:
        return "<t>a<x>b</x>c</t><t>d</t>";
    case 6:
        return "";
    default:
        return "<t>" + QByteArray::number(rng.below(1000)) + "</t>";
    }
}

// Writes one cell and moves `column` on for the next, so the caller must reset it for a new row.
// With `faults` set, the individual faults have a 4 percent chance each.
QByteArray cellXml(EquivalenceRng& rng, int row, int& column, int sharedCount, bool faults)
{
    const int fault = faults ? 4 : 0;
    column += rng.chance(80) ? 1 : 1 + rng.below(30);
    QByteArray ref;
    // A quarter of the cells carry no reference, leaving their place to be worked out from what
    // came before.
    if (rng.chance(75))
        ref = " r=\"" + columnLetters(column) + QByteArray::number(row) + "\"";
    // The three faults are drawn one after another, and the last to hit wins, even over an omitted
    // reference: lower-case letters, the wrong row, or a jump back to column A.
    if (rng.chance(fault))
        ref = " r=\"" + columnLetters(column).toLower() + QByteArray::number(row) + "\"";
    if (rng.chance(fault))
        ref = " r=\"" + columnLetters(column) + QByteArray::number(row + 1) + "\"";
    if (rng.chance(fault))
        ref = " r=\"A" + QByteArray::number(row) + "\"";
    // The prefix is declared on the cell itself, so the cell stands alone in any sheet. Formula
    // and inline string elements keep their plain names.
    const bool prefixed = rng.chance(10);
    const QByteArray c = prefixed ? "x:c" : "c";
    const QByteArray v = prefixed ? "x:v" : "v";
    const QByteArray ns = prefixed ? " xmlns:x=\"urn:x\"" : "";
    switch (rng.below(11)) {
    case 0: {
        // Without shared strings there is no valid index, so a sheet without faults gets a plain
        // number instead.
        if (sharedCount == 0 && fault == 0)
            return "<" + c + ns + ref + "><" + v + ">0</" + v + "></" + c + ">";
        // The faulty index is one past the end: with 5 strings it is 5, where 0 to 4 exist.
        // Testing for an empty table first also keeps below() from dividing by zero.
        const int index = rng.chance(fault) || sharedCount == 0 ? sharedCount : rng.below(sharedCount);
        return "<" + c + ns + ref + " t=\"s\"><" + v + ">" + QByteArray::number(index) + "</" + v
            + "></" + c + ">";
    }
    case 1:
        return "<" + c + ns + ref + " t=\"inlineStr\"><is>" + sharedItem(rng) + "</is></" + c + ">";
    case 2:
        // A boolean of 2 turns up just in faulty sheets, where it is one of three equally likely
        // values.
        return "<" + c + ns + ref + " t=\"b\"><" + v + ">" + QByteArray::number(rng.below(fault ? 3 : 2))
            + "</" + v + "></" + c + ">";
    case 3:
        return "<" + c + ns + ref + "><f>SUM(A1:A2)</f><" + v + ">" + (rng.chance(50) ? "3" : "")
            + "</" + v + "></" + c + ">";
    case 4:
        return "<" + c + ns + ref + "><f>A1</f></" + c + ">";
    case 5:
        // Markup inside the value, and a second value element in the same cell.
        return "<" + c + ns + ref + " t=\"str\"><" + v + ">s<i>n</i>t</" + v + "><" + v + ">2</"
            + v + "></" + c + ">";
    case 6:
        return "<" + c + ns + ref + "/>";
    case 7:
        return "<" + c + ns + ref + " s=\"3\"><" + v + "> 4.5E+3 </" + v + "><!--c--></" + c
            + ">";
    case 8:
        return "<" + c + ns + ref + "><" + v + ">" + QByteArray(3999 + rng.below(3), 'z') + "</"
            + v + "></" + c + ">";
    case 9:
        return "<" + c + ns + ref + " t=\"inlineStr\"/>";
    default:
        // The number encodes the place, so a misplaced cell changes the digest: row 3, column 4
        // holds 304.
        return "<" + c + ns + ref + "><" + v + ">" + QByteArray::number(row * 100 + column) + "</"
            + v + "></" + c + ">";
    }
}

QByteArray sheetXml(EquivalenceRng& rng, int sharedCount, bool faults)
{
    const int fault = faults ? 4 : 0;
    QByteArray rows;
    int row = 0;
    const int rowCount = rng.below(9);
    for (int i = 0; i < rowCount; ++i) {
        row += rng.chance(70) ? 1 : 1 + rng.below(12);
        // The jump brings the row number close to 500 or beyond, the number of rows the last test
        // finds shown.
        if (rng.chance(8))
            row += 480;
        QByteArray attribute = " r=\"" + QByteArray::number(row) + "\"";
        // The cells of an unnumbered row may still name their row, so the two can disagree when
        // rows were skipped.
        if (rng.chance(15))
            attribute = "";
        // Points back before the previous row when rows are consecutive; for row 1 it even writes
        // -1.
        if (rng.chance(fault))
            attribute = " r=\"" + QByteArray::number(row - 2) + "\"";
        if (rng.chance(fault))
            attribute = " r=\"x\"";
        rows += "<row" + attribute + " spans=\"1:5\">";
        int column = 0;
        const int cells = rng.below(7);
        for (int k = 0; k < cells; ++k)
            rows += cellXml(rng, row, column, sharedCount, faults);
        // An element named c that is no direct child of the row, with a far-off reference that
        // would show if it were taken for a cell.
        if (rng.chance(5))
            rows += "<extLst><c r=\"ZZZ9\"/></extLst>";
        rows += "</row>\n";
    }
    QByteArray xml = testSheetXml(rows);
    // A second block of rows after the first one has closed.
    if (rng.chance(5))
        xml.replace("</worksheet>", "<sheetData><row><c><v>later</v></c></row></sheetData></worksheet>");
    if (rng.chance(3))
        xml.replace("</worksheet>", "</worksheet><!-- trailing -->");
    // An end tag without a start makes the part malformed, after its rows have already gone by.
    if (rng.chance(fault))
        xml.replace("</sheetData>", "</sheetData></x>");
    return xml;
}

// Flattens a result to text: "!" marks a truncated sheet, and control characters close cells, rows
// and sheets, so the cells "a", "b" differ from "ab". An empty row and a row of one empty cell
// read the same.
QString outcomeText(const QByteArray& archive)
{
    try {
        const auto workbook = parseXlsxPreview(archive);
        QString out;
        for (const auto& sheet : workbook.sheets) {
            out += sheet.name + (sheet.truncated ? u"!"_s : u"."_s);
            for (const auto& row : sheet.rows)
                out += row.join(u'\x1f') + u'\x1e';
            out += u'\x1d';
        }
        return out;
    } catch (const SpreadsheetPreviewException& e) {
        // The number of the kind goes into the digest, so reordering the enumerators would change
        // the recorded values, while the wording of the error does not matter.
        return u"failed:"_s + QString::number(int(e.kind()));
    }
}

QByteArray digestOf(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
}

// What the tree-based reader gave for the cases below, eight cases a line.
constexpr const char* kRecordedDigests =
    "d74a3126 d74a3126 ddc70293 d74a3126 d74a3126 d74a3126 f98ca82c d74a3126\n"
    "bf1d4a55 d74a3126 d74a3126 3a4ec0ce c243e72f d74a3126 3f0a05b5 d74a3126\n"
    "d74a3126 d74a3126 d74a3126 d74a3126 601f7a74 d1135d6b d74a3126 87894454\n"
    "e640da74 2f55b659 d74a3126 52549f2b c810c0e4 d74a3126 d74a3126 6d37f1e0\n"
    "00760d0d d74a3126 d74a3126 d74a3126 d74a3126 b340d05d d1e7272a d74a3126\n"
    "46c31dcb d74a3126 0d3f31d9 05ffd339 e760c0c7 d74a3126 d74a3126 d74a3126\n"
    "97700155 d74a3126 b3497342 d74a3126 a4a41c50 57b934fa d74a3126 e25f4270\n"
    "d74a3126 d74a3126 d74a3126 d74a3126 d74a3126 d74a3126 d74a3126 e8e6bc10\n"
    "f4df9758 ac5cb481 faef2d6e c033473f 67bf3a4a c94bc933 f20cd2c0 d74a3126\n"
    "d74a3126 d74a3126 d74a3126 d74a3126 cc70f3eb c5579950 d74a3126 d74a3126\n"
    "d74a3126 d74a3126 d74a3126 d6aa1ed0 d74a3126 d74a3126 349ca0fc d74a3126\n"
    "d74a3126 d74a3126 d74a3126 d1e7272a 9294919b d74a3126 d74a3126 d74a3126\n"
    "4b6a1629 47734569 63f77b54 fdfccf0c ce41a282 d74a3126 d74a3126 d36c5045\n"
    "d74a3126 d74a3126 e9ed2b91 d1e7272a d74a3126 63105ba3 890c07d4 d74a3126\n"
    "70d4e516 d74a3126 02dd1a66 4c01618c c6f6a963 d74a3126 16849128 d74a3126\n"
    "d74a3126 eb4071de c759a780 d74a3126 d74a3126 ac514fd7 d74a3126 d1e7272a\n"
    "d74a3126 5b1db19b 45c21999 d74a3126 c205b54c d74a3126 d74a3126 d74a3126\n"
    "ac23ed88 d74a3126 d74a3126 d74a3126 d74a3126 3ada7910 d74a3126 b25b3469\n"
    "8c96b40a 9d7e7eb0 d74a3126 d74a3126 64050377 8e6bd1e1 648d92b1 37e8cc8b\n"
    "d74a3126 d74a3126 d74a3126 28e6e8a4 6040660f d74a3126 d74a3126 d1e7272a\n"
    "d74a3126 abdbc2f6 11e3e258 d74a3126 45dae1cc d1e7272a d74a3126 d74a3126\n"
    "4f890f27 d74a3126 9baafa04 d74a3126 d74a3126 dbd8b362 e21ed787 e34ae933\n"
    "d74a3126 eb333673 1969a6b2 d74a3126 ea5b23ea 657994dc 13779664 ca81eb6e\n"
    "d74a3126 4a32b833 531c562f d74a3126 d74a3126 d74a3126 2d1497e6 d74a3126\n"
    "b89b2522 d74a3126 d74a3126 d74a3126 70d0af00 d74a3126 20bcd28c 8141fc58\n"
    "ed7fd874 9880a025 8d759c62 aff5218d 83ce0c75 d74a3126 d74a3126 d74a3126\n"
    "d1e7272a d74a3126 53dc98a4 c494388d d74a3126 22051708 ff31245c d74a3126\n"
    "7fcbe8e5 d74a3126 20c2ac22 d74a3126 d74a3126 d74a3126 d74a3126 c7e6e0f0\n"
    "c82b3a22 d74a3126 d74a3126 d74a3126 d1e7272a 59ea4692 46bef58e b49e70ef\n"
    "03baca43 d74a3126 521e6b22 d74a3126 d74a3126 6f20d090 d1e7272a 0ff3497d\n";

TEST(SpreadsheetPreviewEquivalenceTest, GeneratedWorkbooksKeepTheirOutcomes)
{
    QByteArray digests;
    int ok = 0;
    for (int k = 0; k < 240; ++k) {
        // The seed depends on the case number alone, so a single case can be rebuilt without
        // running those before it.
        EquivalenceRng rng(quint64(k) + 1);
        QList<QByteArray> shared;
        const int sharedCount = rng.chance(70) ? rng.below(6) : 0;
        for (int i = 0; i < sharedCount; ++i)
            shared.append(sharedItem(rng));
        QList<QByteArray> sheets;
        const int sheetCount = 1 + rng.below(3);
        // Drawn once for the whole workbook, after the shared strings and the sheet count; this
        // order is part of what the digests record.
        const bool faults = rng.chance(40);
        for (int i = 0; i < sheetCount; ++i)
            sheets.append(sheetXml(rng, sharedCount, faults));
        const QString outcome = outcomeText(testXlsx(sheets, shared));
        ok += outcome.startsWith(u"failed:"_s) ? 0 : 1;
        // Follows the layout of the recorded text, eight to a line, so a difference leads back to
        // its case: the third digest on the second line is k = 10.
        digests += digestOf(outcome) + (k % 8 == 7 ? "\n" : " ");
    }
    // Both outcomes are well represented, so the digests test the cells and the failures.
    EXPECT_GT(ok, 60);
    EXPECT_LT(ok, 200);
    EXPECT_EQ(digests.toStdString(), std::string(kRecordedDigests));
}

// Gives the kind of failure. An archive that reads without one is reported as a test failure here,
// so the value returned at the end cannot make a caller expecting Damaged pass.
Kind failureOf(const QByteArray& archive)
{
    try {
        parseXlsxPreview(archive);
    } catch (const SpreadsheetPreviewException& e) {
        return e.kind();
    }
    ADD_FAILURE() << "read";
    return Kind::Damaged;
}

// A megabyte of either shape once took minutes: every name was looked up among all before it,
// and the parser pairs the attributes of one element.
TEST(SpreadsheetPreviewEquivalenceTest, HostileNamesAndAttributesStayLinear)
{
    // The root is left open so that 100,000 distinct element names can follow the rows; the end
    // tag is added below.
    QByteArray names = "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData>";
    QByteArray distinctAttributes = "<workbook xmlns:r=\"urn:r\">";
    for (int i = 0; i < 100000; ++i) {
        names += "<n" + QByteArray::number(i) + "/>";
        distinctAttributes += "<e a" + QByteArray::number(i) + "=\"\"/>";
    }
    const auto read = parseXlsxPreview(testXlsx({ names + "</worksheet>" }));
    EXPECT_EQ(read.sheets[0].rows, (QList<QStringList> { { u"1"_s } }));

    // The workbook part is read as a tree; its names are many too.
    test::TestZipWriter zip;
    zip.add("xl/workbook.xml", distinctAttributes
            + "<sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>");
    zip.add("xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"r1\" "
        "Type=\"x/worksheet\" Target=\"s.xml\"/></Relationships>");
    zip.add("xl/s.xml", testSheetXml(""));
    EXPECT_EQ(parseXlsxPreview(zip.build()).sheets[0].name, u"S"_s);

    // The attribute values hold a ">", which is legal there, so finding the end of the element
    // takes more than looking for that character.
    const auto element = [](int attributes) {
        QByteArray xml = "<worksheet><sheetData/><x";
        for (int i = 0; i < attributes; ++i)
            xml += " a" + QByteArray::number(i) + "='>'";
        return testXlsx({ xml + "/></worksheet>" });
    };
    // The limit is inclusive: 512 attributes on one element are read, 513 are refused.
    EXPECT_EQ(parseXlsxPreview(element(512)).sheets.size(), 1);
    EXPECT_EQ(failureOf(element(513)), Kind::OverLimit);
    EXPECT_EQ(failureOf(element(100000)), Kind::OverLimit);
    // Markup inside comments, character data and instructions is no element.
    const QByteArray quoted = QByteArray("<!-- <x ") + QByteArray(600, '=') + " --><?p "
        + QByteArray(600, '=') + "?><sheetData><row><c><v><![CDATA[<y " + QByteArray(600, '=')
        + "]]></v></c></row></sheetData>";
    // The 600 equals signs are more than the 512 attributes allowed, so counting them as
    // attributes would refuse the sheet. The text comes through whole: "<y " is 3 characters, and
    // 600 more make 603.
    EXPECT_EQ(parseXlsxPreview(testXlsx({ "<worksheet>" + quoted + "</worksheet>" }))
                  .sheets[0]
                  .rows[0][0]
                  .size(),
        603);
}

TEST(SpreadsheetPreviewEquivalenceTest, FortyMebibytesAreBoundedOrRead)
{
    // Declares 1,000 bytes and inflates to 40 MiB: stopped at its 8 MiB bound.
    test::ZipEntrySpec bomb;
    // No relationship below leads to this part, yet the archive has to be refused because of it.
    bomb.name = "xl/worksheets/sheet2.xml";
    bomb.data = testSheetXml("<row><c><v>" + QByteArray(41943040, '7') + "</v></c></row>");
    bomb.declaredSize = 1000;
    test::TestZipWriter zip;
    zip.add("xl/workbook.xml", "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"a\" "
        "r:id=\"r1\"/></sheets></workbook>");
    zip.add("xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"r1\" "
        "Type=\"t/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
    zip.add("xl/worksheets/sheet1.xml", testSheetXml(""));
    zip.add(bomb);
    EXPECT_EQ(failureOf(zip.build()), Kind::OverLimit);

    // Five parts of just under 8 MiB each, 40 MiB in all: every byte verified, 500 rows shown.
    QByteArray rows;
    const QByteArray value(980, 'x');
    // Stops at the first row past 8,300,000 bytes. A row is about a kilobyte, so this leaves room
    // for the sheet's wrapper below 8,388,608.
    for (int r = 1; rows.size() < 8300000; ++r)
        rows += "<row><c t=\"inlineStr\"><is><t>" + value + "</t></is></c><c><v>"
            + QByteArray::number(r) + "</v></c></row>";
    const QByteArray sheet = testSheetXml(rows);
    const auto workbook = parseXlsxPreview(testXlsx({ sheet, sheet, sheet, sheet, sheet }));
    ASSERT_EQ(workbook.sheets.size(), 5);
    EXPECT_TRUE(workbook.sheets[4].truncated);
    EXPECT_EQ(workbook.sheets[4].rows.size(), 500);
    // Values count from 1, so index 499 holds 500: the rows kept are the first ones, in order.
    EXPECT_EQ(workbook.sheets[4].rows[499][1], u"500"_s);
    // Five sheets come to about 41.5 million bytes, just below 40 MiB (41,943,040); a sixth brings
    // them to about 49.8 million, though no part is too large by itself.
    EXPECT_EQ(failureOf(testXlsx({ sheet, sheet, sheet, sheet, sheet, sheet })), Kind::OverLimit);
}

} // namespace
} // namespace pelican
