#pragma once

#include <QString>

#include <optional>

namespace pelican {

// The client-upload signature that the maker's gateway issues for every cloud video upload. It is
// base64 of a 20-byte HMAC-SHA1 value followed by the signed parameters in query form; the client
// reads only "expireTime" and passes the rest on unchanged.

/// The default endpoint on the maker's gateway ("/api.do?apiKey=obn-txCloudSign-getSign").
QString defaultVodSignUrl();
/// The default endpoint when the build's `PELICAN_VOD_SIGN_URL` is blank; the setting itself
/// when it passes `isVodSignUrlAllowed`; none otherwise.
std::optional<QString> resolveVodSignUrl();
/// `resolveVodSignUrl` of a given setting.
std::optional<QString> resolveVodSignUrl(const QString& configured);
/// An https URL without blanks around it, without user information, on port 443 at most, whose
/// host is the default endpoint's host.
bool isVodSignUrlAllowed(const QString& url);
/// The signature of a gateway answer; throws `VodUploadException` with stage "sign" (never
/// ambiguous): "vod_sign_malformed_response", "vod_sign_malformed_envelope",
/// "vod_sign_envelope_rejected", "vod_sign_missing".
QString parseVodSignResponse(const QString& text);
/// The signature's "expireTime" in epoch seconds; none when it cannot be read.
std::optional<qint64> parseVodSignExpireTime(const QString& signature);

} // namespace pelican
