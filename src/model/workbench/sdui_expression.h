#pragma once

#include "core/json.h"
#include "model/workbench/sdui_scope.h"

#include <QString>

namespace pelican {

// The workbench expression language. Plain JSON stands for itself; an object with "lit", "p",
// "op", "f" or "tpl" (tried in that order) is a literal, a path into the scope, an operator, a
// filter or a text template; any other object is null. Evaluation never fails.
//   {"op": "+", "a": {"p": ["order", "count"]}, "b": 1}
//   {"f": "money", "a": {"p": ["total"]}, "args": [2]}
//   {"tpl": ["共", {"p": ["n"]}, "件"]}

/// The value of `expression` in `scope`. Integer arithmetic wraps at 64 bits; "/" is floating.
Json sduiEval(const Json& expression, const SduiScope& scope);

/// null and false are false; numbers are true unless zero (NaN is true); text, arrays and
/// objects are true unless empty.
bool sduiTruthy(const Json& value);

/// Deep equality where numbers compare by value (1 equals 1.0) and objects by their members
/// regardless of order.
bool sduiJsonEquals(const Json& a, const Json& b);

/// The filter `name` applied to `subject` with the evaluated `args` (an array; anything else
/// counts as none). Unknown names give the subject unchanged.
Json sduiApplyFilter(const QString& name, const Json& subject, const Json& args);

} // namespace pelican
