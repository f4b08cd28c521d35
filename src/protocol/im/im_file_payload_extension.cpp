/*
 * Picks a storage extension from two hints, the display name and the media type. The media type is
 * looked up first, because the answer decides whether a "bin" ending in the name counts.
 */
#include "protocol/im/im_file_payload_extension.h"

#include "core/text.h"

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Keys must be lower case, since the lookup lowers its input before comparing. A new row also
// needs a larger array size.
constexpr std::array<std::pair<const char16_t*, const char16_t*>, 21> kMimeExtensions { {
    { u"application/pdf", u".pdf" },
    { u"application/x-pdf", u".pdf" },
    { u"application/msword", u".doc" },
    { u"application/vnd.openxmlformats-officedocument.wordprocessingml.document", u".docx" },
    { u"application/vnd.ms-excel", u".xls" },
    { u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", u".xlsx" },
    { u"application/vnd.ms-powerpoint", u".ppt" },
    { u"application/vnd.openxmlformats-officedocument.presentationml.presentation", u".pptx" },
    { u"application/zip", u".zip" },
    { u"application/x-zip-compressed", u".zip" },
    { u"application/json", u".json" },
    { u"application/xml", u".xml" },
    { u"text/plain", u".txt" },
    { u"text/csv", u".csv" },
    { u"text/markdown", u".md" },
    { u"image/jpeg", u".jpg" },
    { u"image/png", u".png" },
    { u"image/gif", u".gif" },
    { u"image/webp", u".webp" },
    { u"video/mp4", u".mp4" },
    { u"audio/mpeg", u".mp3" },
} };

QString tableExtension(const QString& mimeType)
{
    // Drops parameters: "Text/Plain; charset=utf-8" becomes "text/plain".
    const QString key = unicodeTrim(mimeType.section(u';', 0, 0)).toLower();
    for (const auto& [mime, extension] : kMimeExtensions) {
        if (key == QStringView(mime))
            return QString::fromUtf16(extension);
    }
    return {};
}

// Accepts ASCII only and no capitals, so callers lower the text first.
bool isShortAlnum(const QString& text)
{
    return !text.isEmpty() && text.size() <= 16
        && std::all_of(text.begin(), text.end(),
            [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); });
}

} // namespace

QString imFilePayloadExtension(const QString& name, const QString& mimeType)
{
    const QString known = tableExtension(mimeType);
    QString segment = name;
    // Treats both separators alike, so "a\b.PDF" is cut to "b.PDF" and gives ".pdf".
    segment.replace(u'\\', u'/');
    segment = unicodeTrim(segment.section(u'/', -1));
    const qsizetype dot = segment.lastIndexOf(u'.');
    // Needs text on both sides of the last dot: ".profile" and "report." have no extension of
    // their own, while "a.tar.gz" gives "gz".
    if (dot > 0 && dot < segment.size() - 1) {
        const QString own = segment.mid(dot + 1).toLower();
        // "x.bin" sent as application/pdf becomes ".pdf"; with an unlisted type it stays ".bin".
        if (isShortAlnum(own) && !(own == "bin"_L1 && !known.isEmpty()))
            return u'.' + own;
    }
    return known.isEmpty() ? u".bin"_s : known;
}

} // namespace pelican
