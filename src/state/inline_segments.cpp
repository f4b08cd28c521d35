/*
 * Cuts a message text at its kInlinePlaceholder characters into an ordered list of text and image
 * segments, pairing the first placeholder with the first attachment, the second with the second,
 * and so on. The text between placeholders goes through one helper, which trims it and moves its
 * mentions to the trimmed text. The same pairing by order lets realignAttachments find, from the
 * placeholder counts before and after an edit, which attachments lost their place.
 */
#include "state/inline_segments.h"

#include "core/text.h"
#include "model/collect_mentions.h"

namespace pelican {

namespace {

// Works on the half-open range [r, end) of `text`. For a run of "  hi " at r = 3, lead is 2 and
// tail is 4, so the segment text is "hi" and shift is 5: a mention at 5..7 becomes 0..2. The
// stored offset stays at r, the untrimmed start.
void appendInlineTextRun(QList<InlineSegment>& out, QStringView text, int r, int end, const QList<MentionSpan>& mentions)
{
    if (r >= end)
        return;
    const QStringView raw = text.sliced(r, end - r);
    qsizetype lead = 0;
    while (lead < raw.size()) {
        const char32_t c = raw[lead].unicode();
        if (!isUnicodeWhiteSpace(c))
            break;
        ++lead;
    }
    qsizetype tail = raw.size();
    while (tail > lead && isUnicodeWhiteSpace(raw[tail - 1].unicode()))
        --tail;
    if (tail <= lead)
        return;
    const QStringView trimmed = raw.sliced(lead, tail - lead);
    QList<MentionSpan> shifted;
    const int shift = r + int(lead);
    for (const MentionSpan& span : mentions) {
        // A mention that reaches over a placeholder lies wholly in neither run and is left out.
        if (span.start >= r && span.end <= end) {
            MentionSpan moved = span;
            moved.start -= shift;
            moved.end -= shift;
            shifted.append(std::move(moved));
        }
    }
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
    return QStringLiteral("InlineImageSegment(%1@%2)").arg(attachment.file.name, QString::number(offset));
}

QString inlineSegmentToString(const InlineSegment& segment)
{
    return std::visit([](const auto& s) { return s.toString(); }, segment);
}

QList<InlineSegment> splitInlineSegments(
    QStringView text, const QList<InlineAttachment>& attachments, const QList<MentionSpan>& mentions)
{
    QList<InlineSegment> out;
    int r = 0;
    int k = 0;
    const int length = int(text.size());
    for (int i = 0; i < length; ++i) {
        if (text[i] != kInlinePlaceholder)
            continue;
        appendInlineTextRun(out, text, r, i, mentions);
        // A placeholder beyond the attachment list adds no image segment, yet it still ends the
        // text run.
        if (k < attachments.size())
            out.append(InlineImageSegment { attachments[k], i });
        ++k;
        r = i + 1;
    }
    appendInlineTextRun(out, text, r, length, mentions);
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
    // Used when no old placeholder sits at or after the caret: the last ones go. With placeholders
    // at 2, 5 and 9 and one removed, caret 5 gives index 1 and caret 12 gives index 2.
    qsizetype first = old.size() - removed;
    for (qsizetype i = 0; i < old.size(); ++i) {
        if (old[i] >= caret) {
            first = i;
            break;
        }
    }
    QList<InlineAttachment> kept = attachments;
    for (qsizetype i = 0; i < removed; ++i) {
        // Each removal moves the rest down, so the same index hits the next one.
        if (first < kept.size())
            kept.removeAt(first);
    }
    return kept;
}

} // namespace pelican
