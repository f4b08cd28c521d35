/*
 * Turns loosely typed JSON values into text, whole numbers and objects: scribeInt goes through
 * scribeText for strings and other non-numbers, and what does not fit becomes zero or an empty
 * object.
 */
#include "scribe/scribe_readers.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"

namespace pelican {

QString scribeText(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return json::stringText(value);
    return QString::fromUtf8(json::writeCompact(value));
}

qint64 scribeInt(const Json& value)
{
    if (value.is_number())
        return json::truncatedInteger(value).value_or(0);
    if (value.is_boolean())
        return 0;
    const QString text = scribeText(value);
    // Optional sign, then ASCII digits only: "1e3", "12.5" and blanks are not whole numbers.
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    if (i == text.size())
        return 0;
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < u'0' || text[j] > u'9')
            return 0;
    }
    bool ok = false;
    const qint64 parsed = text.toLongLong(&ok, 10);
    // A run of digits can still be too large: "9223372036854775808" is one past the qint64
    // maximum, so ok is false and the result is 0.
    return ok ? parsed : 0;
}

Json scribeMap(const Json& value)
{
    if (value.is_object())
        return value;
    return Json::object();
}

} // namespace pelican
