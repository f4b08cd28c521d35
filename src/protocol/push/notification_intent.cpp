/*
 * Reads an opened IM notification out of a decoded payload map and refuses it as a whole when a
 * rule fails. tryParse draws texts through notificationText and numbers through
 * notificationPositive, which takes an integer as it is or hands a trimmed text to
 * notificationDecimal. Each helper answers a bad value with an empty optional, so the results can
 * be tested together in one condition.
 */
#include "protocol/push/notification_intent.h"

#include "core/codec_value.h"
#include "core/text.h"

#include <limits>

namespace pelican {

namespace {

std::optional<QString> notificationText(const CodecValue& payload, const QString& key)
{
    const CodecValue* value = payload.find(key);
    if (!value || !value->isString())
        return std::nullopt;
    const QString text = unicodeTrim(value->toString());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Decimal digits with an optional sign, within 64 bits; written by hand so that Qt's own
// leniencies (white space, other bases) do not widen what the server may send.
std::optional<qint64> notificationDecimal(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // At most 19 digits may follow the sign, leading zeros included. The largest such number,
    // 9999999999999999999, still fits in quint64, so the loop below cannot overflow. An empty text
    // or a lone sign stops here.
    if (i == text.size() || text.size() - i > 19)
        return std::nullopt;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + quint64(c - u'0');
    }
    // Both signs share this bound, so the lowest qint64, whose magnitude is one larger, is refused
    // and the negation below cannot overflow.
    if (value > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return negative ? -qint64(value) : qint64(value);
}

std::optional<qint64> notificationPositive(const CodecValue& payload, const QString& key)
{
    const CodecValue* value = payload.find(key);
    if (!value)
        return std::nullopt;
    std::optional<qint64> number;
    if (value->isInteger())
        number = value->toInteger();
    else if (value->isString())
        number = notificationDecimal(unicodeTrim(value->toString()));
    if (!number || *number < 1)
        return std::nullopt;
    return number;
}

} // namespace

std::optional<NotificationIntent> NotificationIntent::tryParse(const CodecValue& payload)
{
    if (!payload.isMap() || payload.find(QStringLiteral("domain")))
        return std::nullopt;
    auto eventId = notificationText(payload, QStringLiteral("event_id"));
    auto roomId = notificationText(payload, QStringLiteral("room_id"));
    const auto messageId = notificationPositive(payload, QStringLiteral("message_id"));
    const auto roomSeq = notificationPositive(payload, QStringLiteral("room_seq"));
    // The event type has to be present, but its text is not kept in the intent.
    if (!eventId || !roomId || !messageId || !roomSeq
        || !notificationText(payload, QStringLiteral("event_type")))
        return std::nullopt;
    return NotificationIntent { std::move(*eventId), std::move(*roomId), *messageId, *roomSeq };
}

} // namespace pelican
