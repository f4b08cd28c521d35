/*
 * Keeps the mentions whose span still reads as "@" plus the display name.
 */
#include "model/composer/collect_mentions.h"

namespace pelican {

std::vector<ImMention> collectMentions(const QList<MentionSpan>& spans, QStringView text)
{
    std::vector<ImMention> mentions;
    for (const MentionSpan& span : spans) {
        // Must come before sliced(), which requires a range inside the text.
        if (span.start < 0 || span.end > text.size() || span.end < span.start)
            continue;
        const QStringView slice = text.sliced(span.start, span.end - span.start);
        const QString display = span.mention.display.value_or(QString());
        // The size test comes first, so front() never sees an empty slice.
        if (slice.size() == display.size() + 1 && slice.front() == u'@'
            && slice.sliced(1) == display)
            mentions.push_back(span.mention);
    }
    return mentions;
}

} // namespace pelican
