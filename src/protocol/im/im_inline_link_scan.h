#pragma once

#include "protocol/im/im_link_presentation.h"

#include <QList>
#include <QString>

namespace pelican {

/// One web link found inside a longer text: UTF-16 offsets into the scanned text (end
/// exclusive) and the presentation of that slice.
struct ImInlineLinkRange {
    qsizetype start = 0;
    qsizetype end = 0;
    ImLinkPresentation link;

    bool operator==(const ImInlineLinkRange& other) const
    {
        return start == other.start && end == other.end && link == other.link;
    }
};

/// Every "http://" or "https://" link in `text` (scheme in any case, not directly after an ASCII
/// letter or digit), in text order and never overlapping. A run ends at white space, a control
/// character or CJK and quotation punctuation; trailing punctuation and unbalanced closing
/// brackets are cut off; the rest must pass `ImLinkPresentation::tryParse`. Linear in the text;
/// never fails.
QList<ImInlineLinkRange> scanImInlineLinks(QStringView text);
QList<ImInlineLinkRange> scanImInlineLinks(const QString& text);

} // namespace pelican
