#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// Most rows of a query result shown as table rows.
inline constexpr int kSableQueryResultMaxRows = 50;

/// The Markdown pipe table of a Sable "query_result" value:
///   {"type": "query_result", "data": {"columns": [{"field": "amount", "display": "金额",
///    "format": "money"}], "rows": [{"amount": 12.5}], "truncated": false}}
/// At most 50 rows, then a note when rows were left out. None when the value is not a usable
/// query result (wrong type, no columns, a column without "field" or "display").
std::optional<QString> sableQueryResultMarkdown(const Json& value);

} // namespace pelican
