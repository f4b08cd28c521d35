/*
 * Cuts composer text at its placeholder characters into text and image segments in text order, and
 * shortens the image list when an edit has deleted placeholders. The split walks the text once:
 * each placeholder first flushes the run before it, then yields the image of its ordinal. A cursor
 * over the mentions, sorted by start, moves forward with the runs, so they must reach it in text
 * order.
 */
#include "state/composer/inline_segments.h"

#include "core/text.h"
#include "model/composer/collect_mentions.h"

#include <algorithm>
#include <numeric>

namespace pelican {

namespace {

// The mention ranges by start, handed out run by run. Runs come in text order, so one forward pass
// serves them all and many placeholders times many mentions stay linear.
class InlineMentionCursor {
public:
    explicit InlineMentionCursor(const QList<MentionSpan>& mentions)
        : m_mentions(mentions)
    {
        m_order.resize(mentions.size());
        std::iota(m_order.begin(), m_order.end(), 0);
        std::stable_sort(m_order.begin(), m_order.end(),
            [&](int a, int b) { return mentions[a].start < mentions[b].start; });
    }

    // The ranges inside [r, end), shifted by -shift, in their given order. Ranges starting before r
    // are passed for good: later runs start further on.
    QList<MentionSpan> take(int r, int end, int shift)
    {
        while (m_at < m_order.size() && m_mentions[m_order[m_at]].start < r)
            ++m_at;
        QList<int> inside;
        while (m_at < m_order.size() && m_mentions[m_order[m_at]].start < end) {
            // A range reaching past the run is passed over for good as well, since no later run
            // can hold it whole.
            if (m_mentions[m_order[m_at]].end <= end)
                inside.append(m_order[m_at]);
            ++m_at;
        }
        // The indexes were gathered by start; sorting them brings back the caller's order.
        std::sort(inside.begin(), inside.end());
        QList<MentionSpan> shifted;
        shifted.reserve(inside.size());
        for (const int i : std::as_const(inside)) {
            MentionSpan moved = m_mentions[i];
            moved.start -= shift;
            moved.end -= shift;
            shifted.append(std::move(moved));
        }
        return shifted;
    }

private:
    const QList<MentionSpan>& m_mentions;
    QList<int> m_order;
    qsizetype m_at = 0;
};

void appendInlineTextRun(
    QList<InlineSegment>& out, QStringView text, int r, int end, InlineMentionCursor& mentions)
{
    if (r >= end)
        return;
    const QStringView raw = text.sliced(r, end - r);
    qsizetype lead = 0;
    while (lead < raw.size() && isUnicodeWhiteSpace(raw[lead].unicode()))
        ++lead;
    qsizetype tail = raw.size();
    while (tail > lead && isUnicodeWhiteSpace(raw[tail - 1].unicode()))
        --tail;
    // A blank run leaves without calling `take`. Its mentions start before the next run, so the
    // next call skips them.
    if (tail <= lead)
        return;
    const QStringView trimmed = raw.sliced(lead, tail - lead);
    // The shift covers the run's start and the leading space cut from it: in a run from 5 with 2
    // leading spaces, a mention at 7 to 10 becomes 0 to 3.
    const QList<MentionSpan> shifted = mentions.take(r, end, r + int(lead));
    out.append(InlineTextSegment { trimmed.toString(), r, collectMentions(shifted, trimmed) });
}

} // namespace

QString InlineTextSegment::toString() const
{
    return QStringLiteral("InlineTextSegment(\"%1\"@%2, %3 mentions)")
        .arg(text, QString::number(offset), QString::number(mentions.size()));
}

QString InlineImageSegment::toString() const
{
    return QStringLiteral("InlineImageSegment(%1@%2)")
        .arg(attachment.file.name, QString::number(offset));
}

QString inlineSegmentToString(const InlineSegment& segment)
{
    return std::visit([](const auto& s) { return s.toString(); }, segment);
}

QList<InlineSegment> splitInlineSegments(QStringView text,
    const QList<InlineAttachment>& attachments, const QList<MentionSpan>& mentions)
{
    QList<InlineSegment> out;
    InlineMentionCursor cursor(mentions);
    int r = 0;
    int k = 0;
    const int length = int(text.size());
    for (int i = 0; i < length; ++i) {
        if (text[i] != kInlinePlaceholder)
            continue;
        appendInlineTextRun(out, text, r, i, cursor);
        if (k < attachments.size())
            out.append(InlineImageSegment { attachments[k], i });
        // Counts placeholders, not images: one without an attachment yields no segment but still
        // ends the run.
        ++k;
        r = i + 1;
    }
    appendInlineTextRun(out, text, r, length, cursor);
    return out;
}

QList<int> placeholderIndexes(QStringView text)
{
    QList<int> indexes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == kInlinePlaceholder)
            indexes.append(int(i));
    }
    return indexes;
}

QList<InlineAttachment> realignAttachments(
    const QList<InlineAttachment>& attachments, QStringView oldText, QStringView newText, int caret)
{
    const QList<int> old = placeholderIndexes(oldText);
    const qsizetype n = newText.count(QChar(kInlinePlaceholder));
    if (n >= old.size())
        return attachments;
    const qsizetype removed = old.size() - n;
    // The fallback when no old placeholder is at or behind the caret: the last ones go. With
    // placeholders at 2, 5 and 9, one deleted and the caret at 5, the loop picks index 1; with the
    // caret at 10, index 2 stands.
    qsizetype first = old.size() - removed;
    for (qsizetype i = 0; i < old.size(); ++i) {
        if (old[i] >= caret) {
            first = i;
            break;
        }
    }
    QList<InlineAttachment> kept = attachments;
    for (qsizetype i = 0; i < removed; ++i) {
        // The list may be shorter than the placeholders, and an index past its end removes
        // nothing. `first` stays put because each removal moves the next image into its place.
        if (first < kept.size())
            kept.removeAt(first);
    }
    return kept;
}

} // namespace pelican
