/*
 * Converts between the providers' wire forms and local types: times to epoch microseconds,
 * artifact lists to descriptors, and field lists to a URL query. The functions are independent of
 * each other and keep no state.
 */
#include "net/assistant/assistant_wire_readers.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/time_format.h"
#include "log/log.h"

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

std::optional<qint64> assistantWireTime(const Json& value)
{
    if (value.is_string())
        return parseIsoMicros(json::stringText(value));
    if (!value.is_number())
        return std::nullopt;
    const std::optional<qint64> millis = json::truncatedInteger(value);
    // Checked before multiplying, so the conversion cannot overflow: 1500 ms gives 1500000, while
    // anything beyond 9223372036854775 ms either way gives none.
    constexpr qint64 kLimit = std::numeric_limits<qint64>::max() / 1000;
    if (!millis || *millis > kLimit || *millis < -kLimit)
        return std::nullopt;
    return *millis * 1000;
}

QList<ArtifactDescriptorV1> decodeProviderArtifacts(const Json& value, const QString& what)
{
    return ArtifactDescriptorV1::decodeList(value, [&what](int index, ArtifactDecodeFailure failure) {
        Log::w(u"assistant-artifact"_s,
            u"dropped invalid "_s + what + u" at index "_s + QString::number(index) + u" ("_s
                + wireName(failure) + u")"_s);
    });
}

QUrl withEncodedQuery(QUrl url, const QList<std::pair<QString, QString>>& fields)
{
    QByteArray encoded;
    for (const auto& [key, value] : fields) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    // A null query removes the question mark as well. Otherwise the text is already encoded ("a+b"
    // became "a%2Bb"), and strict mode keeps the parser from correcting it again.
    if (encoded.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    return url;
}

} // namespace pelican
