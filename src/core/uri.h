#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace pelican {

/// A parsed URI over `QUrl` with lower-cased scheme and host. Immutable value.
///   auto u = Uri::parse(u"WSS://Hub.Example:8443/ws?x=1"_s);
///   u.scheme() == "wss", u.host() == "hub.example", u.port() == 8443
class Uri {
public:
    Uri() = default;

    /// Strict parse; throws `FormatError` (the message never repeats the input, which may hold
    /// a credential) when the text is no valid URI.
    static Uri parse(const QString& text);
    /// Lenient variant of `parse`: none where `parse` throws.
    static std::optional<Uri> tryParse(const QString& text);
    /// Wraps an existing, valid `QUrl`.
    static Uri fromUrl(const QUrl& url);

    /// Lower case; empty for a relative reference.
    QString scheme() const { return m_url.scheme(); }
    /// Lower case; empty when there is no authority or an empty one ("ws:///x").
    QString host() const { return m_url.host(QUrl::FullyEncoded); }
    /// The port as written, -1 when none is given.
    int port() const { return m_url.port(-1); }
    bool hasExplicitPort() const { return port() != -1; }
    /// The written port, else 80 for http/ws and 443 for https/wss, else -1.
    int effectivePort() const;
    /// The default port of a scheme (80 for http/ws, 443 for https/wss), -1 for others.
    static int defaultPort(const QString& scheme);

    /// The path in its encoded form, as written ("" when none).
    QString path() const { return m_url.path(QUrl::FullyEncoded); }
    /// True also for a bare "?".
    bool hasQuery() const { return m_url.hasQuery(); }
    QString query() const { return m_url.query(QUrl::FullyEncoded); }
    /// True also for a bare "#".
    bool hasFragment() const { return m_url.hasFragment(); }
    QString fragment() const { return m_url.fragment(QUrl::FullyEncoded); }
    /// "name" or "name:password" before "@"; "" when none.
    QString userInfo() const { return m_url.userInfo(QUrl::FullyEncoded); }
    bool hasAuthority() const { return !m_url.authority().isNull(); }
    /// Has a scheme and no fragment.
    bool isAbsolute() const { return !scheme().isEmpty() && !hasFragment(); }

    /// The encoded text form.
    QString toString() const { return m_url.toString(QUrl::FullyEncoded); }
    const QUrl& toUrl() const { return m_url; }

    friend bool operator==(const Uri& a, const Uri& b) { return a.m_url == b.m_url; }

private:
    explicit Uri(QUrl url)
        : m_url(std::move(url))
    {
    }
    QUrl m_url;
};

} // namespace pelican
