#pragma once

#include <QString>

namespace pelican {

/// How to reach the agent hub for the signed-in person. Immutable value; `token` and
/// `asrToken` are credentials and never appear in logs.
struct HubConfig {
    /// WebSocket address of the hub ("ws" or "wss").
    QString hubUrl;
    QString clientId;
    /// Hub credential; may be empty.
    QString token;
    QString userId;
    /// Speech-recognition token; empty when there is none.
    QString asrToken;
    /// Speech-recognition base address (stored, given, or `deriveAsrBaseUrl(hubUrl)`).
    QString asrBaseUrl;

    bool asrEnabled() const { return !asrToken.isEmpty(); }

    /// The HTTP base of a hub address: wss→https, ws→http (other schemes kept), host and a
    /// non-default explicit port; no path, no trailing "/". "wss://h:443/ws" gives "https://h".
    /// Throws `FormatError` for text that is no URI.
    static QString authBaseFrom(const QString& hubUrl);
    /// The speech base of a hub address: "http" for ws, else "https", host and any explicit port
    /// (even 80 or 443). "" for text that is no URI or has no host. Never throws.
    static QString deriveAsrBaseUrl(const QString& hubUrl);
};

} // namespace pelican
