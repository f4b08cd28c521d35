/*
 * Checks how a query result is turned into a Markdown table, by comparing the whole text for a
 * table of small inputs. Each case supplies the data part as JSON, the helper wraps and parses it,
 * and nullopt stands for a result that cannot be shown.
 */
#include "net/assistant/sable_query_result_markdown.h"

#include "core/json_object.h"
#include "core/json_read.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;

// The data must be valid JSON, because the parsed value is used without a check.
std::optional<QString> sableTableOf(const QByteArray& data, const QByteArray& type = "query_result")
{
    const std::optional<Json> value
        = json::parseJson(R"({"type":")" + type + R"(","data":)" + data + "}");
    return sableQueryResultMarkdown(*value);
}

// Two rows come out as [{"n":0},{"n":1}], so the cell text also tells which rows were kept.
QByteArray sableRows(int count)
{
    QByteArray rows = "[";
    for (int i = 0; i < count; ++i)
        rows += (i ? "," : "") + QByteArray(R"({"n":)") + QByteArray::number(i) + "}";
    return rows + "]";
}

TEST(SableQueryResultMarkdownTest, TablesOfTheQueryResultCases)
{
    // These are fragments without outer braces; each case adds the braces and its own rows.
    const QByteArray nameAndAmount
        = R"("columns":[{"field":"name","display":"名称"},{"field":"amount","display":"金额","format":"money"}])";
    const QByteArray number = R"("columns":[{"field":"n","display":" "}])";
    const QString note = u"\n\n> 结果较多，仅展示前 50 条。"_s;
    QString fifty = u"| n |\n| --- |"_s;
    // Rows 0 to 49 are shown. The note follows when a 51st row was cut or when the data itself
    // says it was truncated; exactly 50 rows without that flag get no note.
    for (int i = 0; i < 50; ++i)
        fifty += u"\n| "_s + QString::number(i) + u" |"_s;
    // An empty row list gives one line of dashes, while rows that are all non-objects leave just
    // the header. In a cell a pipe is escaped and "\r\n" becomes two spaces, since either would
    // break the table row.
    const struct {
        const char* name;
        QByteArray data;
        std::optional<QString> table;
    } cases[] = {
        { "money with two decimals", "{" + nameAndAmount + R"(,"rows":[{"name":"A","amount":12.5},{"name":"B","amount":3}]})",
            u"| 名称 | 金额 |\n| --- | --- |\n| A | 12.50 |\n| B | 3.00 |"_s },
        { "missing and null values", "{" + nameAndAmount + R"(,"rows":[{"name":"A"},{"name":null,"amount":1}]})",
            u"| 名称 | 金额 |\n| --- | --- |\n| A | — |\n| — | 1.00 |"_s },
        { "no rows", "{" + nameAndAmount + R"(,"rows":[]})", u"| 名称 | 金额 |\n| --- | --- |\n| — | — |"_s },
        { "plain values", R"({"columns":[{"field":"v","display":"值"}],"rows":[{"v":3.0},{"v":0.1},{"v":7},{"v":true},{"v":"a|b\r\nc"}]})",
            u"| 值 |\n| --- |\n| 3.0 |\n| 0.1 |\n| 7 |\n| true |\n| a\\|b  c |"_s },
        { "blank header shows the field", R"({"columns":[{"field":"n","display":" "}],"rows":[{"n":1}]})",
            u"| n |\n| --- |\n| 1 |"_s },
        { "only non-object rows", R"({"columns":[{"field":"n","display":"N"}],"rows":[1,"x"]})",
            u"| N |\n| --- |"_s },
        { "51 rows", "{" + number + R"(,"rows":)" + sableRows(51) + "}", fifty + note },
        { "50 rows truncated", "{" + number + R"(,"truncated":true,"rows":)" + sableRows(50) + "}", fifty + note },
        { "50 rows", "{" + number + R"(,"rows":)" + sableRows(50) + "}", fifty },
        { "column without display", R"({"columns":[{"field":"n"}],"rows":[]})", std::nullopt },
        { "column with empty field", R"({"columns":[{"field":"","display":"N"}],"rows":[]})", std::nullopt },
        { "no columns", R"({"columns":[],"rows":[]})", std::nullopt },
        { "rows not a list", R"({"columns":[{"field":"n","display":"N"}],"rows":{}})", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sableTableOf(c.data), c.table) << c.name;
    // Valid data under another type still gives no table.
    EXPECT_EQ(sableTableOf(R"({"columns":[{"field":"n","display":"N"}],"rows":[]})", "chart"), std::nullopt);
    EXPECT_EQ(sableQueryResultMarkdown(Json::array()), std::nullopt);
}

} // namespace
} // namespace pelican
