// Speed of the spreadsheet preview reader (MB/s of archive bytes) on generated workbooks: a
// typical sheet of 200 rows by 20 columns, 20 sheets each just under the XML event limit, a
// 10 MB workbook of 20 sheets, parts that inflate to 40 MiB, 40 MiB of pictures the preview
// never reads, 2,000 entries, one row of 40,000 cells (past the event limit), and the hostile
// shapes (100,000 distinct names or attributes). Where python3-openpyxl is installed, its
// read-only load of the rows the preview shows is timed on the same file in the same run and
// the ratio is printed as "ours/openpyxl".

#include "media/spreadsheet/spreadsheet_preview_reader.h"
#include "support/test_zip_writer.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace {

using namespace pelican;

QByteArray rowsXml(int rows, int columns)
{
    QByteArray xml;
    for (int r = 1; r <= rows; ++r) {
        xml += "<row r=\"" + QByteArray::number(r) + "\">";
        for (int c = 0; c < columns; ++c) {
            const QByteArray ref = QByteArray(1, char('A' + c)) + QByteArray::number(r);
            if (c % 4 == 0)
                xml += "<c r=\"" + ref + "\" t=\"s\"><v>" + QByteArray::number((r + c) % 50) + "</v></c>";
            else
                xml += "<c r=\"" + ref + "\"><v>" + QByteArray::number(r * 37 + c) + ".25</v></c>";
        }
        xml += "</row>";
    }
    return xml;
}

QList<QByteArray> sharedItems()
{
    QList<QByteArray> items;
    for (int i = 0; i < 50; ++i)
        items.append("<t>面料 " + QByteArray::number(i) + "</t>");
    return items;
}

// The package manifest openpyxl needs (the preview never reads it).
test::ZipEntrySpec contentTypes(int sheets, bool sharedStrings = false)
{
    QByteArray xml = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                     "<Default Extension=\"rels\" "
                     "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                     "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                     "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                     "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    if (sharedStrings)
        xml += "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
    for (int i = 1; i <= sheets; ++i)
        xml += "<Override PartName=\"/xl/worksheets/sheet" + QByteArray::number(i)
            + ".xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    test::ZipEntrySpec entry;
    entry.name = "[Content_Types].xml";
    entry.data = xml + "</Types>";
    return entry;
}

// The best of three read-only loads by openpyxl, in ms of processor time; none (and why, printed once) without it.
std::optional<double> openpyxlMs(const QByteArray& archive)
{
    static std::map<QByteArray, std::optional<double>> known;
    const QByteArray key = QByteArray::number(qHash(archive)) + QByteArray::number(archive.size());
    if (const auto it = known.find(key); it != known.end())
        return it->second;
    std::optional<double> result;
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/pelican_bench_XXXXXX.xlsx"));
    std::string why = "python3 with openpyxl not found (Debian: python3-openpyxl)";
    if (file.open() && file.write(archive) == archive.size() && file.flush()) {
        for (const char* python : { "/usr/bin/python3", "python3" }) {
            const std::string command = std::string(python) + " '" + PELICAN_OPENPYXL_PEER_SCRIPT
                + "' '" + file.fileName().toStdString() + "' 3 2>/dev/null";
            FILE* pipe = popen(command.c_str(), "r");
            if (!pipe)
                continue;
            char line[512] = {};
            const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
            pclose(pipe);
            double ms = 0;
            if (read && std::sscanf(line, "ms %lf", &ms) == 1) {
                if (std::strstr(line, "failed"))
                    std::cerr << "openpyxl failed on this file (its time still counts)" << std::endl;
                result = ms;
                break;
            }
            if (read)
                why = line;
        }
    }
    if (!result)
        std::cerr << "openpyxl peer skipped: " << why << std::endl;
    known[key] = result;
    return result;
}

// `expected` is the sheet count, or -1 when the file must be refused.
void run(benchmark::State& state, const QByteArray& archive, int expected, bool withPeer = false)
{
    double seconds = 0;
    for (auto _ : state) {
        // Processor time on both sides, so that a loaded machine does not tilt the ratio.
        const std::clock_t start = std::clock();
        int sheets = -1;
        try {
            const auto workbook = parseXlsxPreview(archive);
            sheets = int(workbook.sheets.size());
            benchmark::DoNotOptimize(workbook);
        } catch (const SpreadsheetPreviewException&) {
        }
        seconds += double(std::clock() - start) / CLOCKS_PER_SEC;
        if (sheets != expected)
            state.SkipWithError("unexpected outcome");
    }
    state.SetBytesProcessed(qint64(state.iterations()) * archive.size());
    state.counters["archive_bytes"] = double(archive.size());
    if (!withPeer || state.iterations() == 0)
        return;
    if (const auto peer = openpyxlMs(archive)) {
        const double ours = seconds * 1000.0 / double(state.iterations());
        state.counters["openpyxl_ms"] = *peer;
        state.counters["ours/openpyxl"] = ours / *peer;
    }
}

// Cells of random short texts and numbers, so that the workbook compresses as real ones do.
QByteArray randomRowsXml(int rows, int columns, std::mt19937& random)
{
    static const char letters[] = "abcdefgh";
    std::uniform_int_distribution<int> letter(0, 7);
    std::uniform_int_distribution<int> number(0, 999999);
    QByteArray xml;
    for (int r = 1; r <= rows; ++r) {
        xml += "<row r=\"" + QByteArray::number(r) + "\">";
        for (int c = 0; c < columns; ++c) {
            const QByteArray ref = QByteArray(1, char('A' + c)) + QByteArray::number(r);
            if (c % 3 == 0) {
                xml += "<c r=\"" + ref + "\"><v>" + QByteArray::number(number(random)) + "</v></c>";
                continue;
            }
            QByteArray text(110, ' ');
            for (char& ch : text)
                ch = letters[letter(random)];
            xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
        }
        xml += "</row>";
    }
    return xml;
}

void BM_TypicalSheet(benchmark::State& state)
{
    static const QByteArray archive
        = test::testXlsx({ test::testSheetXml(rowsXml(200, 20)) }, sharedItems());
    run(state, archive, 1);
}

void BM_TwentySheetsNearTheEventLimit(benchmark::State& state)
{
    // 20 cells of 5 events and 2 for the row: 1,960 rows make 199,920 events, plus the
    // declaration, the worksheet and the sheet data.
    static const QByteArray archive = [] {
        QList<QByteArray> sheets;
        const QByteArray sheet = test::testSheetXml(rowsXml(1960, 20));
        for (int i = 0; i < 20; ++i)
            sheets.append(sheet);
        return test::testXlsx(sheets, sharedItems());
    }();
    run(state, archive, 20);
}

// About 10 MB of archive: 20 sheets of 1,000 rows by 12 columns (the preview shows 500 rows).
void BM_TenMegabyteWorkbook(benchmark::State& state)
{
    static const QByteArray archive = [] {
        std::mt19937 random(43);
        QList<QByteArray> sheets;
        for (int i = 0; i < 20; ++i)
            sheets.append(test::testSheetXml(randomRowsXml(1000, 12, random)));
        return test::testXlsx(sheets, sharedItems(), { contentTypes(20, true) });
    }();
    run(state, archive, 20, true);
}

// Five sheets of 2,000 rows of long repeated texts, each inflating to just under 8 MiB: 40 MiB
// from about 45 KB, every byte of which is inflated and verified.
QByteArray fortyMebibytesOfParts()
{
    const QByteArray value(980, 'x');
    QByteArray rows;
    for (int r = 1; rows.size() < 8300000; ++r) {
        rows += "<row r=\"" + QByteArray::number(r) + "\">";
        for (int c = 0; c < 4; ++c)
            rows += "<c r=\"" + QByteArray(1, char('A' + c)) + QByteArray::number(r) + "\" "
                    "t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
        rows += "</row>";
    }
    const QByteArray sheet = test::testSheetXml(rows);
    return test::testXlsx({ sheet, sheet, sheet, sheet, sheet }, {}, { contentTypes(5) });
}

void BM_PartsInflatingToFortyMebibytes(benchmark::State& state)
{
    static const QByteArray archive = fortyMebibytesOfParts();
    run(state, archive, 5, true);
}

// One sheet part that declares 1,000 bytes and inflates to 40 MiB: refused at its 8 MiB bound.
void BM_PartLyingAboutFortyMebibytes(benchmark::State& state)
{
    static const QByteArray archive = [] {
        const QByteArray sheet
            = test::testSheetXml("<row r=\"1\"><c><v>" + QByteArray(41943040, '7') + "</v></c></row>");
        test::ZipEntrySpec bomb;
        bomb.name = "xl/worksheets/sheet2.xml";
        bomb.data = sheet;
        bomb.declaredSize = 1000;
        const QByteArray small = test::testSheetXml("");
        test::TestZipWriter zip;
        zip.add("xl/workbook.xml",
            "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"a\" r:id=\"r1\"/>"
            "<sheet name=\"b\" r:id=\"r2\"/></sheets></workbook>");
        zip.add("xl/_rels/workbook.xml.rels",
            "<Relationships><Relationship Id=\"r1\" Type=\"t/worksheet\" "
            "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"r2\" Type=\"t/worksheet\" "
            "Target=\"worksheets/sheet2.xml\"/></Relationships>");
        zip.add("xl/worksheets/sheet1.xml", small);
        zip.add(bomb);
        zip.add(contentTypes(2));
        return zip.build();
    }();
    run(state, archive, -1, true);
}

// A typical sheet beside five pictures that inflate to just under 8 MiB each: 40 MiB that the
// preview never reads, verified (sizes, CRC-32) without being kept.
void BM_FortyMebibytesOfUnusedMedia(benchmark::State& state)
{
    static const QByteArray archive = [] {
        QList<test::ZipEntrySpec> extra { contentTypes(1, true) };
        for (int i = 0; i < 5; ++i) {
            test::ZipEntrySpec picture;
            picture.name = "xl/media/image" + QByteArray::number(i + 1) + ".png";
            picture.data = QByteArray(8300000, char('a' + i));
            extra.append(picture);
        }
        return test::testXlsx({ test::testSheetXml(rowsXml(200, 20)) }, sharedItems(), extra);
    }();
    run(state, archive, 1, true);
}

// A workbook of 2,000 entries (the most the reader takes), 1,995 of them small unread parts.
void BM_TwoThousandEntries(benchmark::State& state)
{
    static const QByteArray archive = [] {
        std::mt19937 random(2000);
        QList<test::ZipEntrySpec> extra { contentTypes(1, true) };
        for (int i = 0; i < 1995; ++i) {
            test::ZipEntrySpec e;
            e.name = "xl/media/part" + QByteArray::number(i) + ".bin";
            e.data = QByteArray(64, ' ');
            for (char& ch : e.data)
                ch = char(random() & 0xff);
            extra.append(e);
        }
        return test::testXlsx({ test::testSheetXml(rowsXml(200, 20)) }, sharedItems(), extra);
    }();
    run(state, archive, 1, true);
}

// One row of 40,000 cells in a 3 KB archive: past the XML event limit, refused once.
void BM_RowPastTheEventLimit(benchmark::State& state)
{
    static const QByteArray archive = [] {
        QByteArray row = "<row r=\"1\">";
        for (int i = 0; i < 40000; ++i)
            row += "<c><v>1</v></c>";
        return test::testXlsx({ test::testSheetXml(row + "</row>") }, {}, { contentTypes(1) });
    }();
    run(state, archive, -1, true);
}

// About 1 MB of a sheet holding 100,000 distinct element names after its data.
void BM_HundredThousandDistinctNames(benchmark::State& state)
{
    static const QByteArray archive = [] {
        QByteArray xml = "<worksheet><sheetData/>";
        for (int i = 0; i < 100000; ++i)
            xml += "<n" + QByteArray::number(i) + "/>";
        return test::testXlsx({ xml + "</worksheet>" });
    }();
    run(state, archive, 1);
}

// About 1 MB of one element with 100,000 distinct attributes: refused before the parser pairs them.
void BM_HundredThousandAttributes(benchmark::State& state)
{
    static const QByteArray archive = [] {
        QByteArray xml = "<worksheet><sheetData/><x";
        for (int i = 0; i < 100000; ++i)
            xml += " a" + QByteArray::number(i) + "=\"\"";
        return test::testXlsx({ xml + "/></worksheet>" });
    }();
    run(state, archive, -1);
}

} // namespace

BENCHMARK(BM_TypicalSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentySheetsNearTheEventLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenMegabyteWorkbook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartsInflatingToFortyMebibytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartLyingAboutFortyMebibytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FortyMebibytesOfUnusedMedia)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoThousandEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowPastTheEventLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HundredThousandDistinctNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HundredThousandAttributes)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
