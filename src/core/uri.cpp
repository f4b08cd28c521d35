/*
 * Builds `Uri` values from text or a `QUrl`, refusing invalid ones, and works out the port a URI
 * leads to.
 */
#include "core/uri.h"

#include "core/errors.h"

namespace pelican {

Uri Uri::parse(const QString& text)
{
    if (auto uri = tryParse(text))
        return *uri;
    throw FormatError(QStringLiteral("invalid URI"));
}

std::optional<Uri> Uri::tryParse(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return Uri(std::move(url));
}

Uri Uri::fromUrl(const QUrl& url)
{
    if (!url.isValid())
        throw FormatError(QStringLiteral("invalid URI"));
    return Uri(url);
}

int Uri::defaultPort(const QString& scheme)
{
    // The comparison is case-sensitive, so `scheme` must be lower case, as `scheme()` returns it.
    if (scheme == u"http" || scheme == u"ws")
        return 80;
    if (scheme == u"https" || scheme == u"wss")
        return 443;
    return -1;
}

int Uri::effectivePort() const { return hasExplicitPort() ? port() : defaultPort(scheme()); }

} // namespace pelican
