/*
 * Turns the answers of the two API calls into checked values and builds what goes back: request
 * bodies, API addresses, the COS address and its signature. Parsing takes the envelope first, then
 * the required fields, then the character checks on bucket, key and region, so a VodApplyOutcome
 * that comes out has passed them all and its address methods can simply concatenate. A value
 * refused here is thrown with the stage it belongs to and marked as not ambiguous. Nothing is
 * remembered between calls.
 */
#include "media/upload/vod_storage_requests.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/text.h"
#include "media/upload/vod_envelope.h"
#include "media/upload/vod_upload_exception.h"
#include "protocol/im/im_file_url_policy.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kApplyStage = u"apply"_s;
const QString kCommitStage = u"commit"_s;

[[noreturn]] void failApply(const char* code)
{
    throw VodUploadException(QString::fromLatin1(code), kApplyStage, false);
}

[[noreturn]] void failCommit(const char* code)
{
    throw VodUploadException(QString::fromLatin1(code), kCommitStage, false);
}

bool isAsciiLetterOrDigit(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// An empty text passes, so vodCosBucket refuses an empty app id beforehand.
bool isDigits(const QString& text)
{
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// A missing key, or a value that is no JSON object, gives one shared null value, so lookups can be
// chained and checked once at the end. The reference points into the object, which has to outlive
// it.
const Json& member(const Json& object, const char* key)
{
    static const Json absent;
    if (!object.is_object())
        return absent;
    const auto it = object.find(key);
    return it == object.end() ? absent : *it;
}

// Returns the hex text, not the raw 20 bytes; vodCosAuthorization uses that text as the key of its
// second HMAC.
QByteArray hmacSha1Hex(const QByteArray& key, const QByteArray& message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1).toHex();
}

} // namespace

QString VodApplyOutcome::cosHost() const { return vodCosHost(bucket, region); }

QString VodApplyOutcome::cosUri() const { return vodCosUri(objectKey); }

QString VodApplyOutcome::putUri() const { return u"https://"_s + cosHost() + cosUri(); }

// The time is a parameter, so vodPut can sign again for each attempt without a new apply answer.
QString VodApplyOutcome::authorizationAt(qint64 now) const
{
    return vodCosAuthorization(cosHost(), secretId, secretKey, now, cosUri());
}

QString VodApplyOutcome::toString() const { return u"VodApplyOutcome(region="_s + region + u')'; }

QString VodCommitOutcome::toString() const { return u"VodCommitOutcome(<redacted>)"_s; }

QString vodCosBucket(const QString& bucket, const QString& appId)
{
    const QString name = unicodeTrim(bucket);
    const QString app = unicodeTrim(appId);
    if (name.isEmpty() || app.isEmpty())
        failApply("vod_bucket_incomplete");
    // The name becomes the first label of a host name, so a dot, slash or colon must not get
    // through: it could send the request to another host. "vodugc" and "1250000000" give
    // "vodugc-1250000000".
    bool nameOk = name.size() <= 63 && isAsciiLetterOrDigit(name[0]);
    for (qsizetype i = 1; nameOk && i < name.size(); ++i)
        nameOk = isAsciiLetterOrDigit(name[i]) || name[i] == u'-';
    if (!nameOk || app.size() > 20 || !isDigits(app))
        failApply("vod_bucket_untrusted");
    return name + u'-' + app;
}

QString vodCosObjectKey(const QString& storagePath)
{
    QString key = unicodeTrim(storagePath);
    qsizetype lead = 0;
    // All leading slashes go, as vodCosUri puts one back: "//a/b.mp4" becomes "a/b.mp4" here and
    // "/a/b.mp4" there.
    while (lead < key.size() && key[lead] == u'/')
        ++lead;
    key = key.sliced(lead);
    if (key.isEmpty())
        failApply("vod_storage_path_missing");
    if (key.contains(u'?') || key.contains(u'#') || key.contains(u'\\'))
        failApply("vod_storage_path_untrusted");
    // Whole segments are compared, so "a/../b" is refused and "a..b" passes.
    for (const QStringView segment : QStringView(key).split(u'/')) {
        if (segment == u"." || segment == u"..")
            failApply("vod_storage_path_untrusted");
    }
    return key;
}

QString vodCosHost(const QString& bucket, const QString& region)
{
    const QString name = unicodeTrim(region);
    if (name.isEmpty())
        failApply("vod_region_missing");
    // Unlike the bucket name, the region may hold no upper-case letters. Its trimmed form goes
    // into the host, while the bucket is taken as vodCosBucket made it.
    const auto lowerOrDigit = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); };
    bool ok = name.size() <= 32 && lowerOrDigit(name[0]);
    for (qsizetype i = 1; ok && i < name.size(); ++i)
        ok = lowerOrDigit(name[i]) || name[i] == u'-';
    if (!ok)
        failApply("vod_region_untrusted");
    return bucket + u".cos."_s + name + u'.' + QLatin1StringView(kVodCosServiceDomain);
}

QString vodPercentEncode(const QString& text, QStringView keep)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, keep.toLatin1()));
}

QString vodCosUri(const QString& objectKey) { return u'/' + vodPercentEncode(objectKey, u"/"); }

QString vodCosAuthorization(const QString& host, const QString& secretId,
    const QString& secretKey, qint64 now, const QString& path)
{
    // Start and end of the validity: now 1700000000 gives "1700000000;1700003600". The same text
    // feeds the first HMAC and goes out as both q-sign-time and q-key-time, so the server can
    // repeat the calculation.
    const QByteArray keyTime = QByteArray::number(now) + ';' + QByteArray::number(now + 3600);
    const QByteArray signKey = hmacSha1Hex(secretKey.toUtf8(), keyTime);
    // Four lines: method, path, query parameters, headers. The third is empty, in step with the
    // empty q-url-param-list, and the fourth holds host, in step with q-header-list; a change on
    // one side needs the same change on the other.
    const QByteArray httpString
        = "put\n" + path.toUtf8() + "\n\nhost=" + vodPercentEncode(host).toUtf8() + '\n';
    const QByteArray stringToSign = "sha1\n" + keyTime + '\n'
        + QCryptographicHash::hash(httpString, QCryptographicHash::Sha1).toHex() + '\n';
    const QByteArray signature = hmacSha1Hex(signKey, stringToSign);
    return u"q-sign-algorithm=sha1&q-ak="_s + secretId + u"&q-sign-time="_s
        + QString::fromLatin1(keyTime) + u"&q-key-time="_s + QString::fromLatin1(keyTime)
        + u"&q-header-list=host&q-url-param-list=&q-signature="_s + QString::fromLatin1(signature);
}

VodApplyOutcome parseVodApplyResponse(const QString& text)
{
    const Json envelope = vodParseEnvelope(text, u"vod_apply"_s, kApplyStage);
    vodRequireEnvelopeSuccess(envelope, u"vod_apply_sign_rejected"_s, kApplyStage);
    const Json& data = member(envelope, "data");
    const Json& certificate = member(data, "tempCertificate");
    const Json& video = member(data, "video");
    if (!data.is_object() || !certificate.is_object() || !video.is_object())
        failApply("vod_apply_malformed_envelope");
    VodApplyOutcome out;
    out.secretId = vodTextOf(certificate, "secretId");
    out.secretKey = vodTextOf(certificate, "secretKey");
    out.token = vodTextOf(certificate, "token");
    if (out.secretId.isEmpty() || out.secretKey.isEmpty() || out.token.isEmpty())
        failApply("vod_apply_missing_credential");
    // storageRegionV5 wins; storageRegion is read only when the first is empty.
    out.region = vodTextOf(data, "storageRegionV5");
    if (out.region.isEmpty())
        out.region = vodTextOf(data, "storageRegion");
    if (out.region.isEmpty())
        failApply("vod_region_missing");
    out.vodSessionKey = vodTextOf(data, "vodSessionKey");
    if (out.vodSessionKey.isEmpty())
        failApply("vod_apply_missing_session_key");
    out.bucket = vodCosBucket(vodTextOf(data, "storageBucket"), vodTextOf(data, "storageAppId"));
    out.objectKey = vodCosObjectKey(vodTextOf(video, "storagePath"));
    // Checks the region before anything is addressed with it.
    (void)vodCosHost(out.bucket, out.region);
    return out;
}

VodCommitOutcome parseVodCommitResponse(const QString& text)
{
    const Json envelope = vodParseEnvelope(text, u"vod_commit"_s, kCommitStage);
    vodRequireEnvelopeSuccess(envelope, u"vod_commit_envelope_rejected"_s, kCommitStage);
    const Json& data = member(envelope, "data");
    if (!data.is_object())
        failCommit("vod_commit_malformed_envelope");
    VodCommitOutcome out;
    out.fileId = vodTextOf(data, "fileId");
    const Json& video = member(data, "video");
    out.url = video.is_object() ? vodTextOf(video, "url") : QString();
    if (out.fileId.isEmpty() || out.url.isEmpty())
        failCommit("vod_commit_missing_file");
    // Rewritten before the test, so the allow-list judges the very URL that is returned.
    out.url = vodToHttps(out.url);
    if (!isImVodUrlAllowed(out.url))
        failCommit("vod_commit_url_untrusted");
    return out;
}

QString vodVideoName(const QString& fileName)
{
    QString name = unicodeTrim(fileName);
    // lastIndexOf gives -1 when nothing is found, so the slice then starts at 0 and keeps the
    // whole name.
    name = name.sliced(name.lastIndexOf(u'/') + 1);
    name = name.sliced(name.lastIndexOf(u'\\') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at index 0 is part of the name: ".mp4" stays, while "clip.final.mp4" becomes
    // "clip.final".
    if (dot > 0)
        name.truncate(dot);
    return isUnicodeBlank(name) ? u"video"_s : name;
}

QByteArray vodApplyRequestBody(
    const QString& signature, const QString& videoName, const QString& videoType)
{
    Json body = Json::object();
    body["signature"] = json::fromQString(signature);
    body["videoName"] = json::fromQString(videoName);
    body["videoType"] = json::fromQString(videoType);
    return json::writeCompact(body);
}

QByteArray vodCommitRequestBody(const QString& signature, const QString& vodSessionKey)
{
    Json body = Json::object();
    body["signature"] = json::fromQString(signature);
    body["vodSessionKey"] = json::fromQString(vodSessionKey);
    return json::writeCompact(body);
}

QString vodApiUrl(const QString& action)
{
    // The action is not encoded, so it must be a plain word like the two the upload client passes.
    return u"https://"_s + QLatin1StringView(kVodApiHost) + u"/v3/index.php?Action="_s + action;
}

} // namespace pelican
