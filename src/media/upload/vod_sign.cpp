/*
 * Decides which address the upload signature may be fetched from and reads what the gateway
 * answers. The address is the default one or a setting that passes `isVodSignUrlAllowed`, and both
 * rest on the host from `vodSignHost`. An answer goes through the envelope checks to the signature
 * text, whose expiry time `parseVodSignExpireTime` can then read. A bad answer throws, while an
 * unreadable expiry time just gives none.
 */
#include "media/upload/vod_sign.h"

#include "core/json_object.h"
#include "core/text.h"
#include "core/uri.h"
#include "core/utf8.h"
#include "media/upload/vod_envelope.h"
#include "media/upload/vod_upload_exception.h"
#include "protocol/im/im_file_url_policy.h"

#include "build_config.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

QString vodSignHost() { return QString::fromUtf8(PELICAN_VOD_SIGN_HOST).toLower(); }

// True when the authority as written (after "://", up to "/", "?" or "#") holds an "@".
bool vodSignAuthorityHasAt(QStringView url)
{
    for (qsizetype i = url.indexOf(u"://") + 3; i > 2 && i < url.size(); ++i) {
        if (url[i] == u'/' || url[i] == u'?' || url[i] == u'#')
            return false;
        if (url[i] == u'@')
            return true;
    }
    return false;
}

} // namespace

QString defaultVodSignUrl()
{
    return u"https://"_s + vodSignHost() + u"/api.do?apiKey=obn-txCloudSign-getSign"_s;
}

std::optional<QString> resolveVodSignUrl()
{
    return resolveVodSignUrl(QString::fromUtf8(PELICAN_VOD_SIGN_URL));
}

std::optional<QString> resolveVodSignUrl(const QString& configured)
{
    if (unicodeTrim(configured).isEmpty())
        return defaultVodSignUrl();
    // The setting as given: blanks around it make it untrusted, not silently repaired.
    if (!isVodSignUrlAllowed(configured))
        return std::nullopt;
    return configured;
}

bool isVodSignUrlAllowed(const QString& url)
{
    if (url.isEmpty() || unicodeTrim(url) != url)
        return false;
    const auto uri = Uri::tryParse(url);
    if (!uri || uri->scheme() != u"https"_s || uri->host().isEmpty() || !uri->userInfo().isEmpty())
        return false;
    if (vodSignAuthorityHasAt(url) || !hasAllowedImVodRawPort(url))
        return false;
    if (uri->port() != -1 && uri->port() != 443)
        return false;
    const QString host = uri->host().toLower();
    return !host.endsWith(u'.') && host == vodSignHost();
}

QString parseVodSignResponse(const QString& text)
{
    const QString stage = u"sign"_s;
    const Json envelope = vodParseEnvelope(text, u"vod_sign"_s, stage);
    // Comes before the look at "data", so a refusal without data is reported as rejected, with its
    // short service code, and not as malformed.
    vodRequireEnvelopeSuccess(envelope, u"vod_sign_envelope_rejected"_s, stage);
    const auto data = envelope.find("data");
    if (data == envelope.end() || !data->is_object())
        throw VodUploadException(u"vod_sign_malformed_envelope"_s, stage, false);
    QString sign = vodTextOf(*data, "sign");
    if (sign.isEmpty())
        throw VodUploadException(u"vod_sign_missing"_s, stage, false);
    return sign;
}

std::optional<qint64> parseVodSignExpireTime(const QString& signature)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        unicodeTrim(signature).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The 20 bytes of the HMAC-SHA1 value are skipped below, so at least 21 are needed to leave
    // any parameter text.
    if (!decoded || decoded.decoded.size() < 21)
        return std::nullopt;
    const auto params = decodeUtf8Strict(QByteArrayView(decoded.decoded).sliced(20));
    if (!params)
        return std::nullopt;
    // As a query string: the last "expireTime" wins, "+" is a blank.
    std::optional<QString> value;
    for (const QStringView pair : QStringView(*params).split(u'&')) {
        const qsizetype eq = pair.indexOf(u'=');
        const QStringView key = eq < 0 ? pair : pair.first(eq);
        QString raw = eq < 0 ? QString() : pair.sliced(eq + 1).toString();
        // Blanks are restored before percent-decoding, so an encoded "%2B" still ends up as a real
        // plus.
        raw.replace(u'+', u' ');
        // A later bare key also replaces the value: "expireTime=5&expireTime" ends with empty
        // text, and the number check below then gives none.
        if (QUrl::fromPercentEncoding(key.toUtf8()) == u"expireTime"_s)
            value = QUrl::fromPercentEncoding(raw.toUtf8());
    }
    if (!value)
        return std::nullopt;
    bool ok = false;
    const qint64 seconds = unicodeTrim(*value).toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return seconds;
}

} // namespace pelican
