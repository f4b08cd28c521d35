/*
 * Replaces unsafe units one for one, so the length is kept: "a/b.c" becomes "a_b_c", and a
 * surrogate pair becomes "__".
 */
#include "core/safe_segment.h"

namespace pelican {

QString safeSegment(const QString& id)
{
    QString out = id;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool safe = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')
            || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
        if (!safe)
            c = QChar(u'_');
    }
    return out;
}

} // namespace pelican
