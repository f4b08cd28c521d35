/*
 * Collects the text as raw bytes first and decodes them as UTF-8 once at the end, because one
 * character can be spread over several escapes: "%C3%A9" is two bytes that mean "é" only together.
 */
#include "protocol/common/percent_decode.h"

#include "core/utf8.h"

namespace pelican {

namespace {

int percentHexValue(char16_t h)
{
    if (h >= u'0' && h <= u'9')
        return h - u'0';
    if (h >= u'a' && h <= u'f')
        return h - u'a' + 10;
    if (h >= u'A' && h <= u'F')
        return h - u'A' + 10;
    return -1;
}

} // namespace

std::optional<QString> percentDecodeStrict(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80) {
            // The whole non-ASCII run is converted at once, as a surrogate pair cut in two would
            // lose its character.
            qsizetype j = i;
            while (j < text.size() && text[j].unicode() >= 0x80)
                ++j;
            bytes.append(text.mid(i, j - i).toUtf8());
            i = j - 1;
            continue;
        }
        if (c != u'%') {
            bytes.append(char(c));
            continue;
        }
        // In "a%4" the "%" is at 1 and 1 + 2 equals the size 3, so the escape is cut short.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = percentHexValue(text[i + 1].unicode());
        const int lo = percentHexValue(text[i + 2].unicode());
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.append(char(hi * 16 + lo));
        i += 2;
    }
    return decodeUtf8Strict(bytes);
}

} // namespace pelican
