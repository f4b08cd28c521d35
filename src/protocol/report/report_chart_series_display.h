#pragma once

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pelican {

/// The display readers of report blocks; none of them fails.
/// The value at `key` when it is a text.
std::optional<QString> reportDisplayString(const Json& display, std::string_view key);
/// The object entries of the array at `key`, in order.
std::vector<Json> reportDisplayMapList(const Json& display, std::string_view key);
/// The text entries of the array at `key`, in order.
QStringList reportDisplayStringList(const Json& display, std::string_view key);
/// The value at `key` when it is a finite number.
std::optional<double> reportDisplayDouble(const Json& display, std::string_view key);
/// "rows": one row per array entry; cells that are not texts read as "—".
QList<QStringList> reportDisplayStringGrid(const Json& display);

/// One series of a chart. `values` holds a gap (none) for every point that is no finite number.
struct ReportChartSeriesDisplay {
    QString name;
    std::vector<std::optional<double>> values;
    QStringList labels;

    ReportChartSeriesDisplay(QString name, std::vector<std::optional<double>> values, QStringList labels);
    static ReportChartSeriesDisplay fromMap(const Json& series);
    /// The entries of "series".
    static std::vector<ReportChartSeriesDisplay> listFrom(const Json& display);
};

} // namespace pelican
