/*
 * Reads single fields of a user-centre answer without throwing on a missing or wrongly typed one.
 * The functions share no state, and those taking an envelope look fields up by name, so a caller
 * can combine them freely.
 */
#include "auth/signin/confc_envelope.h"

#include "core/json_object.h"
#include "core/json_read.h"

#include <climits>

using namespace Qt::Literals::StringLiterals;

namespace pelican::confc_envelope {

std::optional<int> code(const Json& envelope)
{
    const auto it = envelope.find("code");
    if (it == envelope.end() || !it->is_number())
        return std::nullopt;
    const auto value = json::truncatedInteger(*it);
    // The range check keeps the cast to int from changing the value.
    if (!value || *value < INT_MIN || *value > INT_MAX)
        return std::nullopt;
    return int(*value);
}

// Compares the raw number instead of calling code(), which truncates: 0.5 gives code 0 there but
// is no success here. A missing "success" does not count against the answer.
bool isSuccess(const Json& envelope)
{
    const auto it = envelope.find("success");
    const bool refused = it != envelope.end() && it->is_boolean() && !it->get<bool>();
    const auto found = envelope.find("code");
    const bool zero = found != envelope.end() && found->is_number() && found->get<double>() == 0.0;
    return zero && !refused;
}

std::optional<QString> msgId(const Json& envelope)
{
    const auto it = envelope.find("msgId");
    if (it == envelope.end() || !it->is_string())
        return std::nullopt;
    return json::stringText(*it);
}

// The blank stays even when both parts are missing, so the result is then " " and not empty.
QString probeText(const Json& envelope)
{
    const auto msg = envelope.find("msg");
    const QString msgText
        = msg != envelope.end() && msg->is_string() ? json::stringText(*msg) : QString();
    return (msgId(envelope).value_or(QString()) + u' ' + msgText).toLower();
}

std::optional<qint64> positiveWhole(const Json& value, bool allowText)
{
    if (value.is_number_integer()) {
        const auto number = json::integerLiteral(value);
        return number && *number > 0 ? number : std::nullopt;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        const auto whole = json::truncatedInteger(value);
        // Comparing back detects a lost fraction: 3.0 gives 3, while 3.5 truncates to 3 and is
        // refused.
        if (whole && *whole > 0 && double(*whole) == number)
            return whole;
        return std::nullopt;
    }
    if (allowText && value.is_string()) {
        bool ok = false;
        const qint64 number = json::stringText(value).toLongLong(&ok);
        return ok && number > 0 ? std::optional<qint64>(number) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace pelican::confc_envelope
