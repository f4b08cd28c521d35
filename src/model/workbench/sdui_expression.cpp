/*
 * Evaluates expression trees held as JSON against a scope and returns JSON values. sduiEval starts
 * evalAt at depth 0, which picks the kind of node by its key and passes it to the path, operator,
 * filter or template helper; the last three call evalAt again for their operands, one level
 * deeper. Operands that do not fit an operator, and paths that lead nowhere, give null or false
 * instead of an error. Truthiness, equality and filters are also callable on their own, and the
 * operator and filter nodes use those same functions.
 */
#include "model/workbench/sdui_expression.h"

#include "core/json_object.h"
#include "core/text.h"
#include "model/workbench/sdui_format.h"
#include "protocol/workbench/sdui_member_index.h"
#include "protocol/workbench/sdui_values.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

Json evalAt(const Json& expression, const SduiScope& scope, int depth);

Json text(const QString& value) { return Json(value.toStdString()); }

bool isFiniteNumber(const Json& value)
{
    return value.is_number() && std::isfinite(sduiDoubleOf(value));
}

// The first step names a value in the scope and each later step goes one level down, by key in an
// object or by position in an array. An empty path, a missing key or a step into a scalar gives
// null.
Json pathOf(const Json& path, const SduiScope& scope)
{
    const Json& steps = sduiAsList(path);
    if (steps.empty())
        return {};
    const QByteArray name = sduiStringify(steps.front()).toUtf8();
    // Steps go through the index of the document the name is found in: a page can look up
    // thousands of paths in one large object.
    const auto [found, members]
        = scope.find(std::string(name.constData(), std::size_t(name.size())));
    const Json* current = &found;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const QString step = sduiStringify(steps[i]);
        if (current->is_object()) {
            const QByteArray key = step.toUtf8();
            current = members.find(
                *current, std::string_view(key.constData(), std::size_t(key.size())));
            if (!current)
                return {};
        } else if (current->is_array()) {
            bool ok = false;
            // Array positions are read as decimal text. In an array of three, 0 to 2 find an
            // element, while -1, 3 or a word gives null.
            const qint64 index = unicodeTrim(step).toLongLong(&ok, 10);
            if (!ok || index < 0 || index >= qint64(current->size()))
                return {};
            current = &(*current)[std::size_t(index)];
        } else {
            return {};
        }
    }
    return *current;
}

// Two integers are compared as integers, because doubles cannot tell neighbours above 2^53 apart.
// NaN would come out as equal, so operatorOf checks for finite numbers first.
int compareNumbers(const Json& a, const Json& b)
{
    if (sduiIsInt(a) && sduiIsInt(b)) {
        const qint64 x = sduiIntOf(a);
        const qint64 y = sduiIntOf(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = sduiDoubleOf(a);
    const double y = sduiDoubleOf(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Two's-complement wrapping without signed overflow.
qint64 wrap(quint64 value) { return qint64(value); }

// With +, a string on either side turns the operation into joining text; in all other cases both
// sides must be numbers or the result is null.
Json arithmetic(const QString& op, const Json& a, const Json& b)
{
    if (op == u"+"_s && (a.is_string() || b.is_string()))
        return text(sduiStringify(a) + sduiStringify(b));
    if (!a.is_number() || !b.is_number())
        return {};
    const bool integers = sduiIsInt(a) && sduiIsInt(b);
    // Division gives a real even for two integers, so 6 / 3 is 2.0, and a zero divisor gives null.
    if (op == u"/"_s) {
        const double divisor = sduiDoubleOf(b);
        if (divisor == 0)
            return {};
        return Json(sduiDoubleOf(a) / divisor);
    }
    // Integers are computed as unsigned, where overflow is defined: the largest qint64 plus 1
    // becomes the smallest.
    if (integers) {
        const auto x = quint64(sduiIntOf(a));
        const auto y = quint64(sduiIntOf(b));
        if (op == u"+"_s)
            return Json(wrap(x + y));
        if (op == u"-"_s)
            return Json(wrap(x - y));
        // Only * is left here, since operatorOf passes on no other operator than these four.
        return Json(wrap(x * y));
    }
    const double x = sduiDoubleOf(a);
    const double y = sduiDoubleOf(b);
    if (op == u"+"_s)
        return Json(x + y);
    if (op == u"-"_s)
        return Json(x - y);
    return Json(x * y);
}

Json operatorOf(const Json& expression, const SduiScope& scope, int depth)
{
    const Json& name = sduiMember(expression, "op");
    if (!name.is_string())
        return {};
    const QString op = sduiStringify(name);
    const Json a = evalAt(sduiMember(expression, "a"), scope, depth);
    if (op == u"not"_s)
        return Json(!sduiTruthy(a));
    // "and" and "or" return one of the operands, not a boolean, and evaluate b only when a does
    // not settle the result: 0 or "x" gives "x", and 0 and "x" gives 0.
    if (op == u"and"_s)
        return sduiTruthy(a) ? evalAt(sduiMember(expression, "b"), scope, depth) : a;
    if (op == u"or"_s)
        return sduiTruthy(a) ? a : evalAt(sduiMember(expression, "b"), scope, depth);
    const Json b = evalAt(sduiMember(expression, "b"), scope, depth);
    if (op == u"=="_s)
        return Json(sduiJsonEquals(a, b));
    if (op == u"!="_s)
        return Json(!sduiJsonEquals(a, b));
    if (op == u">"_s || op == u">="_s || op == u"<"_s || op == u"<="_s) {
        // Ordering is defined for finite numbers only. For two strings, both < and >= are
        // therefore false, so one is not the negation of the other.
        if (!isFiniteNumber(a) || !isFiniteNumber(b))
            return Json(false);
        const int order = compareNumbers(a, b);
        if (op == u">"_s)
            return Json(order > 0);
        if (op == u">="_s)
            return Json(order >= 0);
        if (op == u"<"_s)
            return Json(order < 0);
        return Json(order <= 0);
    }
    if (op == u"+"_s || op == u"-"_s || op == u"*"_s || op == u"/"_s)
        return arithmetic(op, a, b);
    return {};
}

Json filterOf(const Json& expression, const SduiScope& scope, int depth)
{
    const Json& name = sduiMember(expression, "f");
    if (!name.is_string())
        return {};
    const Json subject = evalAt(sduiMember(expression, "a"), scope, depth);
    Json args = Json::array();
    // Arguments are expressions themselves; plain values pass through evalAt unchanged, so
    // literals need no wrapping.
    for (const Json& arg : sduiAsList(sduiMember(expression, "args")))
        args.push_back(evalAt(arg, scope, depth));
    return sduiApplyFilter(sduiStringify(name), subject, args);
}

// Plain parts and evaluated ones are joined as text: "Hi " followed by a path to "Ada" gives "Hi
// Ada".
Json templateOf(const Json& parts, const SduiScope& scope, int depth)
{
    QString out;
    for (const Json& part : sduiAsList(parts))
        out += sduiStringify(evalAt(part, scope, depth));
    return text(out);
}

Json evalAt(const Json& expression, const SduiScope& scope, int depth)
{
    // Anything but an object stands for itself. An array is returned as it is, without evaluating
    // the expressions inside it.
    if (!expression.is_object())
        return expression;
    // Decoded documents never nest this deep; hand-built ones stop here instead of overflowing.
    if (depth >= kSduiMaxJsonDepth)
        return {};
    // The order of these checks decides when a node has several keys: lit wins over p, then op, f
    // and tpl. The content of lit is returned unevaluated, which is how an object can be given as
    // plain data.
    if (const auto it = expression.find("lit"); it != expression.end())
        return *it;
    if (const auto it = expression.find("p"); it != expression.end())
        return pathOf(*it, scope);
    if (expression.contains("op"))
        return operatorOf(expression, scope, depth + 1);
    if (expression.contains("f"))
        return filterOf(expression, scope, depth + 1);
    if (const auto it = expression.find("tpl"); it != expression.end())
        return templateOf(*it, scope, depth + 1);
    return {};
}

QString fixed(double value, int places)
{
    // The largest double has 309 digits before the point, so with a sign, a point and the at most
    // 8 places that the pct filter asks for, the text fits.
    char buffer[400];
    const auto [end, error]
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
    if (error != std::errc())
        return {};
    return QString::fromLatin1(buffer, qsizetype(end - buffer));
}

bool equalsAt(const Json& a, const Json& b, int depth, const SduiMemberIndex& members)
{
    if (a.is_number() && b.is_number()) {
        if (sduiIsInt(a) && sduiIsInt(b))
            return sduiIntOf(a) == sduiIntOf(b);
        if (sduiIsInt(a) != sduiIsInt(b)) {
            // An integer equals a real only when the real is exactly that integer.
            const qint64 n = sduiIsInt(a) ? sduiIntOf(a) : sduiIntOf(b);
            const double d = sduiIsInt(a) ? sduiDoubleOf(b) : sduiDoubleOf(a);
            // The range is tested before the cast, as casting a real outside qint64 is undefined.
            // The upper bound is exclusive because 2^63 itself does not fit. So 2 equals 2.0 but
            // not 2.5.
            return std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0
                && d < 9223372036854775808.0 && qint64(d) == n;
        }
        return sduiDoubleOf(a) == sduiDoubleOf(b);
    }
    // Containers and other non-numbers at this depth count as different, even when they are
    // identical, which bounds the recursion.
    if (depth >= kSduiMaxJsonDepth)
        return false;
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!equalsAt(a[i], b[i], depth + 1, members))
                return false;
        }
        return true;
    }
    if (a.is_object() && b.is_object()) {
        // With equal sizes and unique keys, finding every member of a in b is enough; b needs no
        // second pass, and member order does not matter.
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const Json* other = members.find(b, it.key());
            if (!other || !equalsAt(*it, *other, depth + 1, members))
                return false;
        }
        return true;
    }
    if (a.type() != b.type())
        return false;
    return a == b;
}

} // namespace

Json sduiEval(const Json& expression, const SduiScope& scope)
{
    return evalAt(expression, scope, 0);
}

bool sduiTruthy(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // Zero is false, and NaN counts as true.
        return sduiDoubleOf(value) != 0 || std::isnan(sduiDoubleOf(value));
    case Json::value_t::string:
        // Only the empty string is false, so "0" and "false" are true.
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
        return !value.empty();
    default:
        break;
    }
    return true;
}

bool sduiJsonEquals(const Json& a, const Json& b)
{
    // Each object of `b` is matched against at most one of `a`, so hashing the large ones on
    // first use keeps the comparison linear.
    const SduiMemberIndex members;
    return equalsAt(a, b, 0, members);
}

// Filters look at the first argument at most, and a missing one is null. An unknown name returns
// the subject unchanged.
Json sduiApplyFilter(const QString& name, const Json& subject, const Json& args)
{
    const Json& list = sduiAsList(args);
    const Json first = list.empty() ? Json() : list.front();
    if (name == u"money"_s)
        return text(sduiMoney(subject, sduiAsInt(first, 2)));
    if (name == u"date"_s || name == u"datetime"_s) {
        const auto time = sduiParseTime(subject);
        if (!time)
            return text(QString());
        QString pattern = u"yyyy-MM-dd HH:mm"_s;
        // Only date takes a pattern from its argument; datetime keeps the fixed one.
        if (name == u"date"_s)
            pattern = first.is_string() ? sduiStringify(first) : u"yyyy-MM-dd"_s;
        return text(sduiFormatTime(*time, pattern));
    }
    if (name == u"ago"_s)
        return text(sduiAgo(subject));
    if (name == u"default"_s) {
        // Only null and the empty string are replaced; 0, false and an empty list are kept.
        const bool blank = subject.is_null()
            || (subject.is_string() && subject.get_ref<const std::string&>().empty());
        return blank ? first : subject;
    }
    if (name == u"len"_s) {
        // Text length is counted in UTF-16 units, so a character outside the basic plane counts as
        // two.
        if (subject.is_string())
            return Json(qint64(sduiStringify(subject).size()));
        if (subject.is_array() || subject.is_object())
            return Json(qint64(subject.size()));
        return Json(0);
    }
    if (name == u"join"_s) {
        if (!subject.is_array())
            return text(sduiStringify(subject));
        const QString separator = first.is_string() ? sduiStringify(first) : u", "_s;
        QStringList parts;
        for (const Json& element : subject)
            parts.append(sduiStringify(element));
        return text(parts.join(separator));
    }
    if (name == u"truncate"_s) {
        const qint64 n = sduiAsInt(first, -1);
        const QString t = sduiStringify(subject);
        // The ellipsis comes on top of n: "abcdef" with 3 gives "abc…". An n of zero or below
        // leaves the text whole.
        if (n > 0 && n < t.size())
            return text(prefixUtf16(t, n) + u"…"_s); // a surrogate pair is never split
        return text(t);
    }
    if (name == u"pct"_s) {
        const Json number = sduiAsNum(subject);
        if (number.is_null())
            return text(QString());
        // The clamp keeps the text within the buffer of fixed; 0.256 with one place gives "25.6%".
        const int places = int(std::clamp<qint64>(sduiAsInt(first, 0), 0, 8));
        return text(fixed(sduiDoubleOf(number) * 100, places) + u'%');
    }
    if (name == u"upper"_s)
        return text(sduiStringify(subject).toUpper());
    if (name == u"lower"_s)
        return text(sduiStringify(subject).toLower());
    return subject;
}

} // namespace pelican
