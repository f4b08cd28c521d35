#include "protocol/im/im_link_presentation.h"

#include "core/text.h"

#include <QUrl>

namespace pelican {

namespace {

bool isWhitespaceOrControl(char16_t c) { return c < 32 || c == 127 || isUnicodeWhiteSpace(c); }

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool hasInvalidPercentEscape(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%')
            continue;
        if (i + 2 >= text.size())
            return true;
        if (!isHexDigit(text[i + 1].unicode()) || !isHexDigit(text[i + 2].unicode()))
            return true;
        i += 2;
    }
    return false;
}

// The scheme is what stands before the first ":", so anything else is no web link; this spares
// the URI parser for ordinary chat texts.
bool startsWithWebScheme(QStringView text)
{
    return text.startsWith(u"http:", Qt::CaseInsensitive)
        || text.startsWith(u"https:", Qt::CaseInsensitive);
}

} // namespace

std::optional<ImLinkPresentation> ImLinkPresentation::tryParse(const QString& text)
{
    const QString trimmed = unicodeTrim(text);
    if (trimmed.isEmpty() || !startsWithWebScheme(trimmed))
        return std::nullopt;
    for (const QChar c : trimmed) {
        if (isWhitespaceOrControl(c.unicode()))
            return std::nullopt;
    }
    if (hasInvalidPercentEscape(trimmed))
        return std::nullopt;
    // Tolerant like the generic URI syntax chat links are written in: "|", "{" or "^" in a path
    // are escaped rather than refused.
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const Uri uri = Uri::fromUrl(url);
    const QString scheme = uri.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    // The encoded host is worked out anew on every call: once is enough.
    QString host = uri.host();
    if (host.isEmpty())
        return std::nullopt;
    return ImLinkPresentation { trimmed, uri, std::move(host) };
}

std::optional<ImLinkPresentation> projectImLink(
    bool hasMentions, const QString& msgType, bool recalled, bool restricted, const QString& text)
{
    if (restricted || recalled || hasMentions || msgType != QLatin1String("text"))
        return std::nullopt;
    return ImLinkPresentation::tryParse(text);
}

} // namespace pelican
