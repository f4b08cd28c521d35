/*
 * Turns JSON bytes into a Json value and reads typed values out of it. Parsing first scans the raw
 * bytes in prepare, and only then runs the parser with exceptions off, so bad input comes back as
 * an empty optional. The strict readers look fields up through findField and report a wrong shape
 * or type through fail, which throws FormatError. The lenient readers go through fieldOrNull and
 * hand back the caller's fallback instead. Both groups take integers through integerLiteral, so
 * they agree on what counts as one.
 */
#include "core/json_read.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/utf8.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace pelican::json {
namespace {

// An empty path stands for the document root, so the message then has no prefix. Since this never
// returns, callers may use the checked value right after the call.
[[noreturn]] void fail(QStringView path, QStringView what)
{
    if (path.isEmpty())
        throw FormatError(what.toString());
    throw FormatError(path.toString() + u": "_s + what.toString());
}

// Answers a pointer into `object`, or nullptr for an absent key. A key holding null still gives a
// valid pointer, and callers decide what null means.
const Json* findField(const Json& object, std::string_view key, QStringView path)
{
    // Checked before the lookup so that a wrong container is reported as such, under its own path,
    // and not as a missing key.
    if (!object.is_object())
        fail(path, u"expected object");
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A null field passes here; the caller's type check then reports it as the wrong type, not as
// missing.
const Json& requireField(const Json& object, std::string_view key, QStringView path)
{
    const Json* field = findField(object, key, path);
    if (!field)
        fail(fieldPath(path, key), u"missing");
    return *field;
}

// Absent and null read as none; the field's path is built only when it is needed.
template <typename Read>
auto optionalField(const Json& object, std::string_view key, QStringView path, Read read)
    -> std::optional<decltype(read(object, QStringView {}))>
{
    const Json* field = findField(object, key, path);
    if (!field || field->is_null())
        return std::nullopt;
    return read(*field, fieldPath(path, key));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of the backslash-u escape at `pos`, or -1.
int escapedUnit(QByteArrayView bytes, qsizetype pos)
{
    // The length test must come first: prepare asks at `i + 6`, which may be the very end of the
    // text, and the later operands index without a check.
    if (pos + 6 > bytes.size() || bytes[pos] != '\\' || bytes[pos + 1] != 'u')
        return -1;
    int unit = 0;
    for (qsizetype i = pos + 2; i < pos + 6; ++i) {
        const int digit = hexDigit(bytes[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Both tests are false for -1, so the result of escapedUnit can be passed in unchecked.
bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One pass over the document text before the parser sees it: refuses nesting deeper than
// kMaxJsonDepth and rewrites escapes of unpaired surrogates, which the parser refuses, to the
// escape of U+FFFD (same length, so the rest stays in place). Malformed text is left for the
// parser to reject.
struct PreparedText {
    // When set, the scan stopped early and `rewritten` may be patched only in part, so this must
    // be tested first.
    bool tooDeep = false;
    /// Set only when an escape was rewritten.
    std::optional<QByteArray> rewritten;
};

// Tracks whether the scan is inside a string and how many brackets are open; brackets inside
// strings do not count. Bracket kinds are not matched here: `[}` simply returns the depth to 0.
PreparedText prepare(QByteArrayView bytes)
{
    PreparedText out;
    // The copy is made at the first rewrite, so ordinary text costs no allocation. The scan keeps
    // reading `bytes`; its positions fit the copy because six bytes replace six.
    const auto replace = [&](qsizetype pos) {
        if (!out.rewritten)
            out.rewritten = bytes.toByteArray();
        out.rewritten->replace(pos, 6, "\\ufffd", 6);
    };
    int depth = 0;
    bool inString = false;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (!inString) {
            if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                // With a limit of 512, the 513th bracket open at once ends the scan.
                if (++depth > kMaxJsonDepth) {
                    out.tooDeep = true;
                    return out;
                }
            } else if ((c == ']' || c == '}') && depth > 0) {
                // A stray closing bracket at depth 0 is ignored; a negative depth would let later
                // nesting exceed the limit unseen.
                --depth;
            }
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\')
            continue;
        const int unit = escapedUnit(bytes, i);
        if (unit < 0) {
            ++i; // the escaped character, a quote included
            continue;
        }
        if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(bytes, i + 6))) {
            i += 11;
            continue;
        }
        if (isHighSurrogate(unit) || isLowSurrogate(unit))
            replace(i);
        i += 5;
    }
    return out;
}

} // namespace

// Positive literals are stored unsigned by the parser; both kinds are integers here.
std::optional<qint64> integerLiteral(const Json& value)
{
    // Must precede the is_number_integer test, which is also true for unsigned values. Without the
    // range check 9223372036854775808 would wrap to a negative number.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<qint64> truncatedInteger(const Json& value)
{
    // Integers do not pass through double, which cannot hold each one above 2^53: 9007199254740993
    // would come back as 9007199254740992.
    if (value.is_number_integer())
        return integerLiteral(value);
    if (!value.is_number_float())
        return std::nullopt;
    const double whole = std::trunc(value.get<double>());
    // -2^63 is exact in a double and in range; 2^63 is the first value above the range.
    constexpr double kLimit = 9223372036854775808.0;
    // Converting an out-of-range double to an integer is undefined behaviour, so the check comes
    // before the cast. Written as a negated range, it also turns away NaN, for which both
    // comparisons are false.
    if (!(whole >= -kLimit && whole < kLimit))
        return std::nullopt;
    return static_cast<qint64>(whole);
}

// Dots inside a key are not escaped: key "a.b" under "x" gives "x.a.b". The path suits messages,
// not lookups.
QString fieldPath(QStringView parent, std::string_view key)
{
    const QString name = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    if (parent.isEmpty())
        return name;
    return parent.toString() + u'.' + name;
}

QString indexPath(QStringView parent, qsizetype index)
{
    return parent.toString() + u'[' + QString::number(index) + u']';
}

// fromUtf8 is only the fallback, because it swaps invalid sequences for U+FFFD and skips a leading
// byte order mark.
QString toQString(const std::string& utf8)
{
    const QByteArrayView bytes(utf8.data(), static_cast<qsizetype>(utf8.size()));
    if (auto text = decodeUtf8Strict(bytes))
        return std::move(*text);
    return QString::fromUtf8(bytes);
}

QString stringText(const Json& value) { return toQString(value.get_ref<const std::string&>()); }

std::string toStd(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The size is passed explicitly so that text holding a NUL character is not cut short there.
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

Json fromQString(const QString& text) { return Json(toStd(text)); }

std::optional<Json> parseJson(QByteArrayView bytes)
{
    const PreparedText prepared = prepare(bytes);
    if (prepared.tooDeep)
        return std::nullopt;
    // The view may point into `prepared`, which therefore has to stay alive until the parse is
    // done.
    const QByteArrayView text = prepared.rewritten ? QByteArrayView(*prepared.rewritten) : bytes;
    const char* begin = text.data();
    // With exceptions off, a syntax error yields a discarded value, which is turned into none
    // below and must not reach callers.
    Json parsed = Json::parse(begin, begin + text.size(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

// The temporary byte array lives until the end of the full expression, so the view stays valid
// throughout the call.
std::optional<Json> parseJsonText(const QString& text) { return parseJson(QByteArrayView(text.toUtf8())); }

// Too deep nesting and bad syntax give the same message, since parseJson answers none for both.
Json parseJsonOrThrow(QByteArrayView bytes)
{
    auto parsed = parseJson(bytes);
    if (!parsed)
        throw FormatError(u"invalid JSON"_s);
    return std::move(*parsed);
}

const Json& requireObject(const Json& value, QStringView path)
{
    if (!value.is_object())
        fail(path, u"expected object");
    return value;
}

const Json& requireArray(const Json& value, QStringView path)
{
    if (!value.is_array())
        fail(path, u"expected array");
    return value;
}

QString requireString(const Json& value, QStringView path)
{
    if (!value.is_string())
        fail(path, u"expected string");
    return toQString(value.get_ref<const std::string&>());
}

qint64 requireInt(const Json& value, QStringView path)
{
    const auto n = integerLiteral(value);
    if (!n)
        fail(path, u"expected integer");
    return *n;
}

bool requireBool(const Json& value, QStringView path)
{
    if (!value.is_boolean())
        fail(path, u"expected boolean");
    return value.get<bool>();
}

// Integers beyond 2^53 may be rounded by the conversion; requireInt keeps them exact.
double requireNumber(const Json& value, QStringView path)
{
    if (!value.is_number())
        fail(path, u"expected number");
    return value.get<double>();
}

// The lookup checks `object` under `path`, and the value form then checks the field under its own
// path. That path is built even when the check succeeds.
const Json& requireObject(const Json& object, std::string_view key, QStringView path)
{
    return requireObject(requireField(object, key, path), fieldPath(path, key));
}

const Json& requireArray(const Json& object, std::string_view key, QStringView path)
{
    return requireArray(requireField(object, key, path), fieldPath(path, key));
}

// The check is repeated here instead of calling the value form, so the field's path is built only
// on failure.
QString requireString(const Json& object, std::string_view key, QStringView path)
{
    const Json& field = requireField(object, key, path);
    if (!field.is_string())
        fail(fieldPath(path, key), u"expected string");
    return toQString(field.get_ref<const std::string&>());
}

qint64 requireInt(const Json& object, std::string_view key, QStringView path)
{
    const Json& field = requireField(object, key, path);
    const auto n = integerLiteral(field);
    if (!n)
        fail(fieldPath(path, key), u"expected integer");
    return *n;
}

bool requireBool(const Json& object, std::string_view key, QStringView path)
{
    const Json& field = requireField(object, key, path);
    if (!field.is_boolean())
        fail(fieldPath(path, key), u"expected boolean");
    return field.get<bool>();
}

double requireNumber(const Json& object, std::string_view key, QStringView path)
{
    const Json& field = requireField(object, key, path);
    if (!field.is_number())
        fail(fieldPath(path, key), u"expected number");
    return field.get<double>();
}

// The result is a copy that may outlive `object`, at the cost of copying the whole subtree.
std::optional<Json> optionalObject(const Json& object, std::string_view key, QStringView path)
{
    return optionalField(object, key, path,
        [](const Json& v, QStringView p) -> Json { return requireObject(v, p); });
}

std::optional<Json> optionalArray(const Json& object, std::string_view key, QStringView path)
{
    return optionalField(
        object, key, path, [](const Json& v, QStringView p) -> Json { return requireArray(v, p); });
}

// The path handed to the lambda already names the field, so the value form is the right overload;
// the field form would look the key up once more.
std::optional<QString> optionalString(const Json& object, std::string_view key, QStringView path)
{
    return optionalField(
        object, key, path, [](const Json& v, QStringView p) { return requireString(v, p); });
}

std::optional<qint64> optionalInt(const Json& object, std::string_view key, QStringView path)
{
    return optionalField(
        object, key, path, [](const Json& v, QStringView p) { return requireInt(v, p); });
}

std::optional<bool> optionalBool(const Json& object, std::string_view key, QStringView path)
{
    return optionalField(
        object, key, path, [](const Json& v, QStringView p) { return requireBool(v, p); });
}

std::optional<double> optionalNumber(const Json& object, std::string_view key, QStringView path)
{
    return optionalField(
        object, key, path, [](const Json& v, QStringView p) { return requireNumber(v, p); });
}

const Json& fieldOrNull(const Json& object, std::string_view key)
{
    // Static because callers receive a reference to it, which would dangle if this were a local.
    static const Json kNull;
    if (!object.is_object())
        return kNull;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

QString stringOr(const Json& object, std::string_view key, const QString& fallback)
{
    const Json& field = fieldOrNull(object, key);
    if (!field.is_string())
        return fallback;
    return toQString(field.get_ref<const std::string&>());
}

// A real such as 12.0 and an integer above the signed range both give the fallback, as
// integerLiteral answers none for them.
qint64 intOr(const Json& object, std::string_view key, qint64 fallback)
{
    return integerLiteral(fieldOrNull(object, key)).value_or(fallback);
}

bool boolOr(const Json& object, std::string_view key, bool fallback)
{
    const Json& field = fieldOrNull(object, key);
    if (!field.is_boolean())
        return fallback;
    return field.get<bool>();
}

// Unlike intOr, takes integers and reals alike: 12 gives 12.0, while the string "12" gives the
// fallback.
double numberOr(const Json& object, std::string_view key, double fallback)
{
    const Json& field = fieldOrNull(object, key);
    if (!field.is_number())
        return fallback;
    return field.get<double>();
}

bool hasValue(const Json& object, std::string_view key)
{
    return !fieldOrNull(object, key).is_null();
}

} // namespace pelican::json
