/*
 * Reads the JSON answers of the signature gateway and the VOD API in two steps: `vodParseEnvelope`
 * turns the text into an object or throws, then `vodRequireEnvelopeSuccess` looks at its "code"
 * and throws when that is not a success. The small helpers feed these steps or tidy single values.
 * No state is kept, and a failure carries the stage its caller named.
 */
#include "media/upload/vod_envelope.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/text.h"
#include "media/upload/vod_upload_exception.h"

using namespace Qt::StringLiterals;

namespace pelican {

QString vodTextOf(const Json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return unicodeTrim(json::stringText(*it));
    return unicodeTrim(QString::fromUtf8(json::writeCompact(*it)));
}

bool vodEnvelopeCodeIsSuccess(const Json& code)
{
    // Compared as a double, so 0, 0.0 and -0 all count as success.
    if (code.is_number())
        return code.get<double>() == 0.0;
    if (code.is_string())
        return unicodeTrim(json::stringText(code)) == u"0"_s;
    return false;
}

std::optional<QString> vodShortServiceCode(const Json& code)
{
    QString text;
    if (code.is_string())
        text = unicodeTrim(json::stringText(code));
    else if (code.is_number())
        text = QString::fromUtf8(json::writeCompact(code));
    else
        return std::nullopt;
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    const qsizetype digitsFrom = text.startsWith(u'-') ? 1 : 0;
    const qsizetype digits = text.size() - digitsFrom;
    // The sign takes one of the 8 characters: "-1234567" passes, "12345678" fails here with 8
    // digits, and "-" alone fails with none.
    if (digits < 1 || digits > 7)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    return text;
}

QString vodToHttps(const QString& url)
{
    const QString text = unicodeTrim(url);
    if (text.size() > 7 && text.first(7).toLower() == u"http://"_s)
        return u"https://"_s + text.sliced(7);
    return text;
}

Json vodParseEnvelope(const QString& text, const QString& prefix, const QString& stage)
{
    auto parsed = json::parseJsonText(text);
    if (!parsed)
        throw VodUploadException(prefix + u"_malformed_response"_s, stage, false);
    if (!parsed->is_object())
        throw VodUploadException(prefix + u"_malformed_envelope"_s, stage, false);
    return std::move(*parsed);
}

void vodRequireEnvelopeSuccess(
    const Json& envelope, const QString& rejectedCode, const QString& stage)
{
    // A missing "code" is judged as JSON null: neither number nor text, so it is rejected, and the
    // failure has no service code.
    static const Json absent;
    const auto it = envelope.find("code");
    const Json& code = it == envelope.end() ? absent : *it;
    if (!vodEnvelopeCodeIsSuccess(code))
        throw VodUploadException(rejectedCode, stage, false, std::nullopt, vodShortServiceCode(code));
}

} // namespace pelican
