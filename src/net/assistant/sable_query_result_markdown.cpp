/*
 * Turns a query result into a Markdown table in one pass: the columns are checked and read first,
 * then a header, a separator and the rows are written, with a note at the end if something was
 * left out. Every written row has one cell per column, whatever fields the data row holds.
 */
#include "net/assistant/sable_query_result_markdown.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"

#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

struct SableColumn {
    std::string field;
    QString label;
    std::optional<QString> format;
};

// A bare pipe would split the cell and a line break would end the row. "a|b" becomes "a\|b", and a
// CR LF pair becomes two spaces.
QString sableCell(QString text)
{
    text.replace(u'|', u"\\|"_s);
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

QString sableFormatted(const Json& value, const std::optional<QString>& format)
{
    if (value.is_null())
        return u"—"_s;
    // Must come before the general number case: 12.5 becomes "12.50". A money value sent as text
    // is left as it is by the next check.
    if (format == u"money"_s && value.is_number())
        return QString::number(value.get<double>(), 'f', 2);
    if (value.is_string())
        return json::stringText(value);
    if (value.is_boolean())
        return value.get<bool>() ? u"true"_s : u"false"_s;
    // Integers in decimal, reals in their shortest round-trip form ("3.0" stays "3.0").
    if (value.is_number())
        return QString::fromStdString(value.dump());
    // Objects and arrays appear as compact JSON. The replace handler matters because `dump`
    // otherwise throws on invalid UTF-8.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString sableRow(const QStringList& cells)
{
    return u"| "_s + cells.join(u" | "_s) + u" |\n"_s;
}

} // namespace

std::optional<QString> sableQueryResultMarkdown(const Json& value)
{
    if (!value.is_object() || json::stringOr(value, "type") != u"query_result"_s)
        return std::nullopt;
    const Json& data = json::fieldOrNull(value, "data");
    const Json& columns = json::fieldOrNull(data, "columns");
    const Json& rows = json::fieldOrNull(data, "rows");
    if (!data.is_object() || !columns.is_array() || !rows.is_array() || columns.empty())
        return std::nullopt;

    std::vector<SableColumn> read;
    read.reserve(columns.size());
    for (const Json& column : columns) {
        const Json& field = json::fieldOrNull(column, "field");
        const Json& display = json::fieldOrNull(column, "display");
        // One bad column rejects the whole table instead of shifting or hiding data. A blank
        // "display" is accepted and falls back to the field name below.
        if (!column.is_object() || !field.is_string() || field.get_ref<const std::string&>().empty()
            || !display.is_string())
            return std::nullopt;
        const QString label = unicodeTrim(json::stringText(display));
        const Json& format = json::fieldOrNull(column, "format");
        read.push_back({ field.get<std::string>(),
            label.isEmpty() ? json::stringText(field) : label,
            format.is_string() ? std::optional<QString>(json::stringText(format)) : std::nullopt });
    }

    QString out;
    QStringList cells;
    for (const auto& column : read)
        cells.append(sableCell(column.label));
    out += sableRow(cells);
    cells.clear();
    for (std::size_t i = 0; i < read.size(); ++i)
        cells.append(u"---"_s);
    out += sableRow(cells);

    std::size_t taken = 0;
    for (const Json& row : rows) {
        // Counts every entry, including those skipped below for not being objects. Entries 0 to 49
        // pass and the 51st ends the loop.
        if (taken++ >= std::size_t(kSableQueryResultMaxRows))
            break;
        if (!row.is_object())
            continue;
        cells.clear();
        // A field missing from the row reads as null and becomes a dash, which keeps the columns
        // aligned.
        for (const auto& column : read)
            cells.append(sableCell(sableFormatted(json::fieldOrNull(row, column.field), column.format)));
        out += sableRow(cells);
    }
    // An empty result still gets one row of dashes, so the table does not end at its header.
    if (rows.empty()) {
        cells.clear();
        for (std::size_t i = 0; i < read.size(); ++i)
            cells.append(u"—"_s);
        out += sableRow(cells);
    }
    // Covers both the service's own cut and the one made here, for example with 51 rows. The
    // leading line break leaves a blank line that ends the table before the quote.
    if (json::fieldOrNull(data, "truncated") == Json(true)
        || rows.size() > std::size_t(kSableQueryResultMaxRows))
        out += u"\n> 结果较多，仅展示前 50 条。"_s;
    return unicodeTrim(out);
}

} // namespace pelican
