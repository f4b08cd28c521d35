// Speed of the spreadsheet preview reader (MB/s of archive bytes) on generated workbooks: a
// typical sheet of 200 rows by 20 columns, and 20 sheets each just under the XML event limit.

#include "media/spreadsheet/spreadsheet_preview_reader.h"
#include "support/test_zip_writer.h"

#include <QByteArray>
#include <QList>

#include <benchmark/benchmark.h>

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

void run(benchmark::State& state, const QByteArray& archive, int sheets)
{
    for (auto _ : state) {
        const auto workbook = parseXlsxPreview(archive);
        if (workbook.sheets.size() != sheets)
            state.SkipWithError("unexpected sheet count");
        benchmark::DoNotOptimize(workbook);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * archive.size());
    state.counters["archive_bytes"] = double(archive.size());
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

} // namespace

BENCHMARK(BM_TypicalSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentySheetsNearTheEventLimit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
