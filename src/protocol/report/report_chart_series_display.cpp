/*
 * Turns loosely typed display JSON into texts, numbers, lists and chart series, leaving out or
 * blanking what does not fit instead of failing. The array readers get their list from
 * `displayArrayAt` and then judge it entry by entry; numbers pass through `finiteNumber`. A chart
 * is read from the top down: `listFrom` takes the objects under "series" and hands each to
 * `fromMap`, which builds on the same readers.
 */
#include "protocol/report/report_chart_series_display.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/report/report_read_rules.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const Json* displayArrayAt(const Json& display, std::string_view key)
{
    // Null covers a display that is no object, a missing key and a value of another type.
    // Otherwise the pointer leads into `display` and must not outlive it.
    if (!display.is_object())
        return nullptr;
    const auto it = display.find(key);
    return it != display.end() && it->is_array() ? &*it : nullptr;
}

std::optional<double> finiteNumber(const Json& value)
{
    // A number written as text, such as "5", is not converted and gives none.
    if (!value.is_number())
        return std::nullopt;
    const double d = value.get<double>();
    return std::isfinite(d) ? std::optional(d) : std::nullopt;
}

} // namespace

std::optional<QString> reportDisplayString(const Json& display, std::string_view key)
{
    return report_read::optStr(display, key);
}

std::vector<Json> reportDisplayMapList(const Json& display, std::string_view key)
{
    std::vector<Json> out;
    if (const Json* list = displayArrayAt(display, key)) {
        for (const Json& entry : *list) {
            if (entry.is_object())
                out.push_back(entry);
        }
    }
    return out;
}

QStringList reportDisplayStringList(const Json& display, std::string_view key)
{
    QStringList out;
    if (const Json* list = displayArrayAt(display, key)) {
        for (const Json& entry : *list) {
            // Skipped entries leave no gap: ["a", 1, "b"] gives two texts, with "b" at index 1.
            if (entry.is_string())
                out.append(json::stringText(entry));
        }
    }
    return out;
}

std::optional<double> reportDisplayDouble(const Json& display, std::string_view key)
{
    if (!display.is_object())
        return std::nullopt;
    const auto it = display.find(key);
    return it == display.end() ? std::nullopt : finiteNumber(*it);
}

QList<QStringList> reportDisplayStringGrid(const Json& display)
{
    QList<QStringList> rows;
    if (const Json* list = displayArrayAt(display, "rows")) {
        for (const Json& entry : *list) {
            if (!entry.is_array())
                continue;
            QStringList row;
            // A placeholder instead of a skip keeps later cells in their column: ["a", 5, "c"]
            // becomes "a", "—", "c".
            for (const Json& cell : entry)
                row.append(cell.is_string() ? json::stringText(cell) : u"—"_s);
            rows.append(row);
        }
    }
    return rows;
}

ReportChartSeriesDisplay::ReportChartSeriesDisplay(
    QString name, std::vector<std::optional<double>> values, QStringList labels)
    : name(std::move(name))
    , values(std::move(values))
    , labels(std::move(labels))
{
}

ReportChartSeriesDisplay ReportChartSeriesDisplay::fromMap(const Json& series)
{
    std::vector<std::optional<double>> values;
    if (const Json* list = displayArrayAt(series, "values")) {
        // Each entry yields one element, so points keep their index: [1, "x", 3] becomes 1, none,
        // 3.
        for (const Json& entry : *list)
            values.push_back(finiteNumber(entry));
    }
    report_read::optStr(series, "field_id");
    return ReportChartSeriesDisplay(report_read::optStr(series, "name").value_or(QString()),
        std::move(values), reportDisplayStringList(series, "labels"));
}

std::vector<ReportChartSeriesDisplay> ReportChartSeriesDisplay::listFrom(const Json& display)
{
    std::vector<ReportChartSeriesDisplay> out;
    for (const Json& series : reportDisplayMapList(display, "series"))
        out.push_back(fromMap(series));
    return out;
}

} // namespace pelican
