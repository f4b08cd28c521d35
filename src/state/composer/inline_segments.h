#pragma once

#include "media/files/inline_attachment.h"
#include "protocol/im/im_mention.h"
#include "protocol/im/mention_span.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <variant>
#include <vector>

namespace pelican {

/// An image stands in composer text as this one character.
inline constexpr char16_t kInlinePlaceholder = u'\uFFFC';

/// One run of composer text between placeholders: trimmed, never empty, with the mentions still
/// intact in it.
struct InlineTextSegment {
    QString text;
    /// Where the run starts in the composer text, before trimming.
    int offset = 0;
    std::vector<ImMention> mentions;

    /// `InlineTextSegment("<text>"@<offset>, <n> mentions)`, for logs.
    QString toString() const;
};

/// One image of the composer text, at the index of its placeholder.
struct InlineImageSegment {
    InlineAttachment attachment;
    int offset = 0;

    /// `InlineImageSegment(<file name>@<offset>)`, for logs.
    QString toString() const;
};

/// A message as it leaves the composer: text and image parts in text order.
using InlineSegment = std::variant<InlineTextSegment, InlineImageSegment>;

QString inlineSegmentToString(const InlineSegment& segment);

/// Cuts composer text at its placeholders: every run that is not blank becomes a text segment
/// (trimmed, its mention ranges shifted into the trimmed text; ranges reaching outside the run are
/// dropped), every placeholder with an attachment of its ordinal an image segment. An empty result
/// means nothing to send. Pure.
QList<InlineSegment> splitInlineSegments(QStringView text,
    const QList<InlineAttachment>& attachments, const QList<MentionSpan>& mentions);

/// The indexes of every placeholder in `text`, ascending.
QList<int> placeholderIndexes(QStringView text);

/// The attachment list for `newText` after an edit of `oldText` that left the caret at `caret`:
/// when placeholders were deleted, as many attachments go, starting with the first placeholder at
/// or behind the caret (the deleted ones are consecutive there for backspace, delete, cut and
/// replacing a selection); otherwise the list is kept, and extra placeholders get none. Pure.
QList<InlineAttachment> realignAttachments(const QList<InlineAttachment>& attachments,
    QStringView oldText, QStringView newText, int caret);

} // namespace pelican
