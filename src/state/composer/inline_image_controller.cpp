/*
 * Keeps a text value and a list of image attachments in step: the n-th placeholder character in
 * the text stands for the n-th attachment. Text changes pass through storeValue, which normalises
 * emoji edits and notifies when the value differs. Inserting, removing, restoring and clearing
 * also update the list and m_syncedText, the text the list was last matched to. After setValue or
 * setText the list may lag until syncAfterEdit realigns it. buildTextSpan turns both into spans to
 * draw.
 */
#include "state/composer/inline_image_controller.h"

#include "model/composer/composer_emoji_edit.h"
#include "model/composer/message_emoji.h"
#include "state/composer/inline_segments.h"

#include <algorithm>

namespace pelican {

namespace {

// Counts placeholders in the half-open range from..to, which turns a text offset into an index in
// the attachment list.
int inlinePlaceholderCount(QStringView text, qsizetype from, qsizetype to)
{
    int count = 0;
    for (qsizetype i = from; i < to; ++i) {
        if (text[i] == kInlinePlaceholder)
            ++count;
    }
    return count;
}

} // namespace

InlineImageController::InlineImageController(
    AttachmentHandler onSecondaryTap, AttachmentHandler onTap, QObject* parent)
    : ChangeNotifier(parent)
    , m_onSecondaryTap(std::move(onSecondaryTap))
    , m_onTap(std::move(onTap))
{
}

void InlineImageController::setValue(TextEditingValue value) { storeValue(std::move(value), true); }

void InlineImageController::setText(QString text)
{
    // A new text as a whole is no edit of the old one: cutting tokens by a common prefix would lose
    // text.
    storeValue(TextEditingValue { std::move(text), -1, -1, -1, -1 }, false);
}

void InlineImageController::storeValue(TextEditingValue value, bool isEdit)
{
    // For a replacement the new text is also passed as the old one, so the normaliser sees no
    // difference in text to treat as an edit.
    TextEditingValue next = isEdit
        ? normalizeComposerEmojiEdit(m_value, value)
        : normalizeComposerEmojiEdit(TextEditingValue { value.text, -1, -1, -1, -1 }, value);
    const int length = int(next.text.size());
    // Pulls a selection that runs past the end back into the text: with length 3, 2..5 becomes
    // 2..3.
    if (next.selectionValid() && next.selectionEnd() > length) {
        next.selectionBase = std::clamp(next.selectionBase, 0, length);
        next.selectionExtent = std::clamp(next.selectionExtent, 0, length);
    }
    if (next == m_value)
        return;
    m_value = std::move(next);
    notifyChanged();
}

bool InlineImageController::insertAttachmentAtCursor(InlineAttachment attachment)
{
    if (isFull())
        return false;
    const QString& text = m_value.text;
    const int length = int(text.size());
    int s = m_value.selectionStart();
    int e = m_value.selectionEnd();
    // Without a valid selection the image goes to the end of the text.
    if (s < 0 || e < 0)
        s = e = length;
    s = std::min(s, length);
    e = std::min(e, length);
    const int before = inlinePlaceholderCount(text, 0, s);
    const int inside = inlinePlaceholderCount(text, s, e);
    // Drops the images inside the replaced selection. The index stays the same because each
    // removal shifts the rest down: with A, B, C and the last two selected, index 1 is removed
    // twice. The size test covers placeholders that have no attachment.
    for (int i = 0; i < inside && before < m_attachments.size(); ++i)
        m_attachments.removeAt(before);
    m_attachments.insert(std::min<qsizetype>(before, m_attachments.size()), std::move(attachment));

    // Puts the image on a line of its own, adding a line break only on a side that lacks one. At
    // the end of the text a break is always added.
    const QString prefix = (s == 0 || text[s - 1] == u'\n') ? QString() : QStringLiteral("\n");
    const QString suffix = (e < length && text[e] == u'\n') ? QString() : QStringLiteral("\n");
    QString next;
    next.reserve(length + 3);
    next.append(QStringView(text).first(s));
    next.append(prefix);
    next.append(QChar(kInlinePlaceholder));
    next.append(suffix);
    next.append(QStringView(text).sliced(e));
    // The 2 covers the placeholder and the line break after it, whether added or already there.
    // Inserting at 1 in "a\nb" adds a prefix, so the caret lands at 4, just before "b".
    const int caret = s + int(prefix.size()) + 2;
    storeValue(TextEditingValue { std::move(next), caret, caret, -1, -1 }, true);
    // Records that list and text already agree, so the next syncAfterEdit has nothing to do.
    m_syncedText = m_value.text;
    return true;
}

std::optional<InlineAttachment> InlineImageController::removeAttachmentAt(int ordinal)
{
    if (ordinal < 0 || ordinal >= m_attachments.size())
        return std::nullopt;
    const QList<int> indexes = placeholderIndexes(m_value.text);
    // The list and the text can differ in count before a sync, so the ordinal must exist in both.
    if (ordinal >= indexes.size())
        return std::nullopt;
    const int p = indexes[ordinal];
    QString next = m_value.text;
    // Only the placeholder is removed; the line breaks around it stay.
    next.remove(p, 1);
    InlineAttachment removed = m_attachments.takeAt(ordinal);
    const int oldBase = m_value.selectionBase;
    // The caret moves left only if the placeholder lay before it: removing at 3 takes a caret at 5
    // to 4 and leaves one at 3. An invalid caret of -1 becomes 0.
    const int caret = std::clamp(p < oldBase ? oldBase - 1 : oldBase, 0, int(next.size()));
    storeValue(TextEditingValue { std::move(next), caret, caret, -1, -1 }, true);
    m_syncedText = m_value.text;
    return removed;
}

// Matches the attachments to the edited text and returns those that dropped out. A second call
// without a new edit returns nothing.
QList<InlineAttachment> InlineImageController::syncAfterEdit(int caret)
{
    if (m_value.text == m_syncedText)
        return {};
    QList<InlineAttachment> kept
        = realignAttachments(m_attachments, m_syncedText, m_value.text, caret);
    QList<InlineAttachment> removed;
    // The loss is worked out before m_attachments is overwritten, as the old list is needed for
    // the comparison.
    for (const InlineAttachment& old : std::as_const(m_attachments)) {
        const bool stays = std::any_of(
            kept.cbegin(), kept.cend(), [&](const InlineAttachment& k) { return k.sameAs(old); });
        if (!stays)
            removed.append(old);
    }
    m_attachments = std::move(kept);
    m_syncedText = m_value.text;
    return removed;
}

void InlineImageController::restoreDraft(
    TextEditingValue value, QList<InlineAttachment> attachments)
{
    // The list is set before storeValue notifies, so listeners find the new attachments with the
    // new text.
    m_attachments = std::move(attachments);
    m_syncedText = value.text;
    // A composing range belongs to a live input session and would mean nothing in a restored text.
    value.composingStart = value.composingEnd = -1;
    // A draft replaces the text as a whole; see `setText`.
    storeValue(std::move(value), false);
}

void InlineImageController::clear()
{
    m_attachments.clear();
    m_syncedText.clear();
    storeValue(TextEditingValue { QString(), 0, 0, -1, -1 }, true);
}

// Walks the text once, gathering ordinary characters into a run and flushing it before a sticker,
// a placeholder or a change of composing state. The spans follow each other without gaps, so
// offsets match the text.
ComposerTextSpan InlineImageController::buildTextSpan(bool withComposing) const
{
    const QString& text = m_value.text;
    const int length = int(text.size());
    const int cs = m_value.composingStart;
    const int ce = m_value.composingEnd;
    const bool composing = withComposing && cs >= 0 && ce > cs;

    ComposerTextSpan root;
    QList<ComposerSpan>& out = root.children;
    int runStart = -1;
    bool runComposing = false;
    // Emits the pending run up to `end`, then resets it. A composing run stays one span, while
    // others are split into emoji and plain parts, whose offsets are relative to the run and need
    // `base` added.
    const auto flush = [&](int end) {
        if (runStart < 0 || runStart >= end) {
            runStart = -1;
            return;
        }
        if (runComposing) {
            out.append(ComposerSpan { ComposerSpanKind::Composing, runStart,
                text.sliced(runStart, end - runStart), {}, -1 });
        } else {
            const int base = runStart;
            forEachMessageEmojiSpan(QStringView(text).sliced(base, end - base),
                [&](qsizetype at, qsizetype n, bool emoji) {
                    out.append(
                        ComposerSpan { emoji ? ComposerSpanKind::Emoji : ComposerSpanKind::Plain,
                            base + int(at), text.sliced(base + at, n), {}, -1 });
                });
        }
        runStart = -1;
    };

    int k = 0;
    int i = 0;
    while (i < length) {
        // A token that the composing range touches stays ordinary text, so the input method's
        // characters remain visible. For a token at 4..8, composing 6..7 overlaps but 8..9 does
        // not.
        if (stickerTokenAt(text, i)
            && !(composing && cs < i + kComposerStickerTokenLength && ce > i)) {
            flush(i);
            // Picture and tail together cover the whole token, which keeps later offsets
            // unchanged.
            out.append(
                ComposerSpan { ComposerSpanKind::StickerPicture, i, text.sliced(i, 1), {}, -1 });
            out.append(ComposerSpan { ComposerSpanKind::StickerTail, i + 1,
                text.sliced(i + 1, kComposerStickerTokenLength - 1), {}, -1 });
            i += kComposerStickerTokenLength;
            continue;
        }
        if (text[i] == kInlinePlaceholder) {
            flush(i);
            if (k < m_attachments.size())
                out.append(ComposerSpan {
                    ComposerSpanKind::Thumb, i, text.sliced(i, 1), m_attachments[k], k });
            else
                out.append(ComposerSpan {
                    ComposerSpanKind::EmptyPlaceholder, i, text.sliced(i, 1), {}, -1 });
            // Counts placeholders without an attachment too, since k is the ordinal in the text.
            ++k;
            ++i;
            continue;
        }
        const bool inComposing = composing && cs <= i && i < ce;
        // With "abcd" and composing 1..3, the runs are "a", "bc" and "d".
        if (runStart >= 0 && runComposing != inComposing)
            flush(i);
        if (runStart < 0) {
            runStart = i;
            runComposing = inComposing;
        }
        ++i;
    }
    flush(length);
    // Added after the final flush so that it comes last. It starts at the text length and is left
    // out of sourceText().
    if (!m_attachments.isEmpty() && text.endsWith(u'\n'))
        out.append(ComposerSpan {
            ComposerSpanKind::LineKeeper, length, QStringLiteral("\u200B"), {}, -1 });
    return root;
}

void InlineImageController::tapAttachment(int ordinal) const
{
    // A copy: the host may remove the image from inside the handler.
    if (m_onTap && ordinal >= 0 && ordinal < m_attachments.size())
        m_onTap(InlineAttachment(m_attachments[ordinal]), ordinal);
}

// Does nothing without a handler or for an ordinal outside the list, and passes a copy for the
// same reason as tapAttachment.
void InlineImageController::secondaryTapAttachment(int ordinal) const
{
    if (m_onSecondaryTap && ordinal >= 0 && ordinal < m_attachments.size())
        m_onSecondaryTap(InlineAttachment(m_attachments[ordinal]), ordinal);
}

} // namespace pelican
