#include "protocol/workbench/sdui_deep_link.h"

#include "core/text.h"
#include "protocol/common/percent_decode.h"

#include <QStringList>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace pelican {

bool isSduiPageSegment(QStringView segment)
{
    if (segment.isEmpty() || segment == u"." || segment == u"..")
        return false;
    for (const QChar ch : segment) {
        const char16_t c = ch.unicode();
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')
            || (c >= u'0' && c <= u'9') || c == u'_' || c == u'.' || c == u'-';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<QString> sduiPageIdFromDeepLink(const QString& link)
{
    static constexpr qsizetype kPrefixLength = 15; // "pelican://page/"
    const QString trimmed = unicodeTrim(link);
    if (!trimmed.startsWith(u"pelican://page/"_s, Qt::CaseInsensitive))
        return std::nullopt;
    // The prefix already fixes the scheme and an authority of exactly "page" (no user, no
    // port); asking the URL for its host again would convert it through IDNA on every link.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.hasFragment())
        return std::nullopt;
    QStringView rest = QStringView(trimmed).mid(kPrefixLength);
    QStringView query;
    const qsizetype question = rest.indexOf(u'?');
    const bool hasQuery = question >= 0;
    if (hasQuery) {
        query = rest.mid(question + 1);
        rest = rest.left(question);
    }
    QStringList segments;
    for (const QStringView piece : rest.split(u'/')) {
        // Segments are ASCII-only, so a decoded non-ASCII character fails the check below.
        auto decoded = percentDecodeStrict(piece);
        if (!decoded || !isSduiPageSegment(*decoded))
            return std::nullopt;
        segments.append(*decoded);
    }
    QString id = segments.join(u'/');
    if (hasQuery)
        id += u'?' + query.toString();
    return id;
}

} // namespace pelican
