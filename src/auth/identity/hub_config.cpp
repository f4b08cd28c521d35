/*
 * Derives HTTP base addresses from a hub address, once strictly and once leniently.
 */
#include "auth/identity/hub_config.h"

#include "core/uri.h"

namespace pelican {

namespace {

QString authority(const Uri& uri, bool withPort)
{
    QString host = uri.host();
    // A colon in the host means an IPv6 literal, which needs brackets to keep its colons apart
    // from the port's: ::1 with port 8080 becomes [::1]:8080.
    if (host.contains(u':'))
        host = u'[' + host + u']';
    if (withPort)
        host += u':' + QString::number(uri.port());
    return host;
}

} // namespace

QString HubConfig::authBaseFrom(const QString& hubUrl)
{
    const Uri uri = Uri::parse(hubUrl);
    QString scheme = uri.scheme();
    if (scheme == u"wss")
        scheme = QStringLiteral("https");
    else if (scheme == u"ws")
        scheme = QStringLiteral("http");
    // Compared after the scheme is mapped, so 443 is dropped for wss but kept for ws, whose mapped
    // scheme is http.
    const bool keepPort = uri.hasExplicitPort() && uri.port() != Uri::defaultPort(scheme);
    return scheme + QStringLiteral("://") + authority(uri, keepPort);
}

QString HubConfig::deriveAsrBaseUrl(const QString& hubUrl)
{
    const auto uri = Uri::tryParse(hubUrl);
    if (!uri || uri->host().isEmpty())
        return QString();
    const QString scheme
        = uri->scheme() == u"ws" ? QStringLiteral("http") : QStringLiteral("https");
    return scheme + QStringLiteral("://") + authority(*uri, uri->hasExplicitPort());
}

} // namespace pelican
