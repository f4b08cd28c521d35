#pragma once

#include <QString>

#include <optional>

namespace pelican {

// The VOD client-upload API (ApplyUploadUGC, CommitUploadUGC) and the COS object PUT between them.
// Every value from the cloud is checked before a host name, a path or a URL is built from it.

/// Host of the VOD client-upload API and the COS service domain (the cloud's published endpoints).
inline constexpr auto kVodApiHost = "vod2.qcloud.com";
inline constexpr auto kVodCosServiceDomain = "myqcloud.com";

/// The parsed ApplyUploadUGC answer: a temporary credential and where to store the video.
///   {"code":0,"data":{"tempCertificate":{"secretId":"..","secretKey":"..","token":".."},
///    "video":{"storagePath":"/a/b.mp4"},"storageRegionV5":"ap-shanghai","vodSessionKey":"..",
///    "storageBucket":"vodugc","storageAppId":1250000000}}
struct VodApplyOutcome {
    QString secretId;
    QString secretKey;
    QString token;
    /// Storage bucket, "-", storage app id.
    QString bucket;
    QString region;
    /// Without a leading "/".
    QString objectKey;
    QString vodSessionKey;

    /// The bucket's virtual-hosted COS host in its region.
    QString cosHost() const;
    /// "/" + the percent-encoded object key ("/" kept).
    QString cosUri() const;
    /// "https://" + cosHost() + cosUri().
    QString putUri() const;
    /// The COS authorization value of a PUT signed at epoch second `now`.
    QString authorizationAt(qint64 now) const;
    /// "VodApplyOutcome(region=..)": never the credential or the key.
    QString toString() const;
};

/// The parsed CommitUploadUGC answer.
///   {"code":0,"data":{"fileId":"5285890781","video":{"url":"https://x.vod2.myqcloud.com/a.mp4"}}}
struct VodCommitOutcome {
    QString fileId;
    /// An https URL that passed the IM allow-list of cloud video URLs.
    QString url;
    /// Always "VodCommitOutcome(<redacted>)".
    QString toString() const;
};

/// Throw `VodUploadException` with stage "apply" (never ambiguous) on any refusal or bad value.
VodApplyOutcome parseVodApplyResponse(const QString& text);
/// Throws `VodUploadException` with stage "commit" (never ambiguous).
VodCommitOutcome parseVodCommitResponse(const QString& text);

/// bucket + "-" + appId after checks ("vod_bucket_incomplete", "vod_bucket_untrusted").
QString vodCosBucket(const QString& bucket, const QString& appId);
/// The storage path without leading "/" ("vod_storage_path_missing", "vod_storage_path_untrusted").
QString vodCosObjectKey(const QString& storagePath);
/// bucket + ".cos." + region + "." + the COS domain ("vod_region_missing", "vod_region_untrusted").
QString vodCosHost(const QString& bucket, const QString& region);
/// "/" + the object key percent-encoded with "/" kept.
QString vodCosUri(const QString& objectKey);
/// Percent-encoding of the UTF-8 bytes: ASCII letters, digits, "-._~" and the characters of
/// `keep` stay, every other byte becomes "%XX" (upper-case hex).
QString vodPercentEncode(const QString& text, QStringView keep = {});
/// The COS request signature (SHA-1) of a PUT to `path` with the one signed header "host",
/// valid for an hour from `now`. The secret key itself is never part of the value.
QString vodCosAuthorization(const QString& host, const QString& secretId,
    const QString& secretKey, qint64 now, const QString& path);

/// The name sent to ApplyUploadUGC: the last path segment ("/" or "\") without its extension;
/// "video" when nothing is left.
QString vodVideoName(const QString& fileName);

/// The ApplyUploadUGC request body {"signature", "videoName", "videoType"}, compact JSON.
QByteArray vodApplyRequestBody(
    const QString& signature, const QString& videoName, const QString& videoType);
/// The CommitUploadUGC request body {"signature", "vodSessionKey"}, compact JSON.
QByteArray vodCommitRequestBody(const QString& signature, const QString& vodSessionKey);
/// "https://" + the VOD API host + "/v3/index.php?Action=" + action.
QString vodApiUrl(const QString& action);

} // namespace pelican
