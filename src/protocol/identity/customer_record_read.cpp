/*
 * Reads fields of user-centre records, which may carry a number as an integer, a float or a text.
 * The optional readers separate absence from a value, and the required ones build on them and turn
 * absence into an error. Integers and texts differ in strictness: a malformed integer throws,
 * whereas a malformed optional text just counts as none.
 */
#include "protocol/identity/customer_record_read.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican::customer_record_read {

void fail(const QString& message) { throw FormatError(message); }

void expected(const char* key) { fail(QString::fromLatin1(key) + u" expected"_s); }

std::optional<qint64> integer(const Json& value)
{
    if (value.is_number_integer())
        return json::integerLiteral(value);
    if (value.is_number_float()) {
        const auto whole = json::truncatedInteger(value);
        // Comparing with the original drops fractions: 3.0 gives 3, while 3.5 truncates to 3 and
        // is refused.
        if (whole && double(*whole) == value.get<double>())
            return whole;
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        // `ok` is false for text such as "4x" and for numbers beyond 64 bits, so neither turns
        // into 0.
        const qint64 number = json::stringText(value).toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    return std::nullopt;
}

bool isPresent(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

std::optional<qint64> optionalInteger(const Json& object, const char* key, qint64 minimum)
{
    // This test must come first, since `object[key]` on a const object requires the key to exist.
    if (!isPresent(object, key))
        return std::nullopt;
    const auto value = integer(object[key]);
    if (!value || *value < minimum)
        expected(key);
    return value;
}

qint64 requireInteger(const Json& object, const char* key, qint64 minimum)
{
    // A malformed or too small value has already thrown in this call, so none can only mean absent
    // or null.
    const auto value = optionalInteger(object, key, minimum);
    if (!value)
        expected(key);
    return *value;
}

std::optional<QString> optionalText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    QString text = unicodeTrim(json::stringText(*it));
    // A blank text counts as absent, which makes `requireText` reject it too.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(std::move(text));
}

QString requireText(const Json& object, const char* key)
{
    auto text = optionalText(object, key);
    if (!text)
        expected(key);
    return *text;
}

const Json& requireObject(const Json& value)
{
    if (!value.is_object())
        fail(u"object expected"_s);
    return value;
}

} // namespace pelican::customer_record_read
