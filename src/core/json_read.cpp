#include "core/json_read.h"

#include "core/errors.h"

#include <nlohmann/json.hpp>

#include <limits>

using namespace Qt::StringLiterals;

namespace pelican::json {
namespace {

[[noreturn]] void fail(QStringView path, QStringView what)
{
    if (path.isEmpty())
        throw FormatError(what.toString());
    throw FormatError(path.toString() + u": "_s + what.toString());
}

const Json* findField(const Json& object, std::string_view key, QStringView path)
{
    if (!object.is_object())
        fail(path, u"expected object");
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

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

const Json* lenientField(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

// Positive literals are stored unsigned by the parser; both kinds are integers here.
std::optional<qint64> integerLiteral(const Json& value)
{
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

QString toQString(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toStd(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

Json fromQString(const QString& text) { return Json(toStd(text)); }

std::optional<Json> parseJson(QByteArrayView bytes)
{
    const char* begin = bytes.data();
    Json parsed = Json::parse(begin, begin + bytes.size(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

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

double requireNumber(const Json& value, QStringView path)
{
    if (!value.is_number())
        fail(path, u"expected number");
    return value.get<double>();
}

const Json& requireObject(const Json& object, std::string_view key, QStringView path)
{
    return requireObject(requireField(object, key, path), fieldPath(path, key));
}

const Json& requireArray(const Json& object, std::string_view key, QStringView path)
{
    return requireArray(requireField(object, key, path), fieldPath(path, key));
}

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

QString stringOr(const Json& object, std::string_view key, const QString& fallback)
{
    const Json* field = lenientField(object, key);
    if (!field || !field->is_string())
        return fallback;
    return toQString(field->get_ref<const std::string&>());
}

qint64 intOr(const Json& object, std::string_view key, qint64 fallback)
{
    const Json* field = lenientField(object, key);
    if (!field)
        return fallback;
    return integerLiteral(*field).value_or(fallback);
}

bool boolOr(const Json& object, std::string_view key, bool fallback)
{
    const Json* field = lenientField(object, key);
    if (!field || !field->is_boolean())
        return fallback;
    return field->get<bool>();
}

double numberOr(const Json& object, std::string_view key, double fallback)
{
    const Json* field = lenientField(object, key);
    if (!field || !field->is_number())
        return fallback;
    return field->get<double>();
}

bool hasValue(const Json& object, std::string_view key)
{
    const Json* field = lenientField(object, key);
    return field && !field->is_null();
}

} // namespace pelican::json
