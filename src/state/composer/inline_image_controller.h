#pragma once

#include "core/change_notifier.h"
#include "core/text_editing_value.h"
#include "media/files/inline_attachment.h"
#include "state/composer/composer_text_span.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace pelican {

/// The text controller of the room composer: one editing value (text, selection, composing range)
/// plus the inline images, each standing in the text as one U+FFFC and paired with the placeholders
/// by ordinal. Every change of the value goes through `setValue`, which keeps "[狗头]" tokens whole
/// and clamps the selection; `changed()` is emitted when the stored value differs. UI thread only.
///
/// The host calls `syncAfterEdit` after every change it did not cause itself, and suppresses that
/// listener around its own calls of the operations below, which keep the attachment list aligned
/// themselves.
class InlineImageController : public ChangeNotifier {
    Q_OBJECT
public:
    /// Called with an attachment and its placeholder ordinal.
    using AttachmentHandler = std::function<void(const InlineAttachment&, int)>;

    static constexpr int kCapacity = 9;
    static constexpr double kThumbHeight = 160;

    /// `onSecondaryTap`: the host removes that image; `onTap`: the host previews it.
    InlineImageController(
        AttachmentHandler onSecondaryTap, AttachmentHandler onTap, QObject* parent = nullptr);

    const TextEditingValue& value() const { return m_value; }
    /// Stores `value` as normalised for sticker tokens, the selection clamped into the text.
    void setValue(TextEditingValue value);
    const QString& text() const { return m_value.text; }
    /// Replaces the whole text; the selection becomes invalid and the composing range empty.
    void setText(QString text);

    /// The inline images in placeholder order (a copy).
    QList<InlineAttachment> attachments() const { return m_attachments; }
    /// True when more than 8 images are held.
    bool isFull() const { return m_attachments.size() >= kCapacity; }
    /// Puts `attachment` on a line of its own at the selection, replacing the images inside it;
    /// false, and nothing changes, when 9 are held.
    bool insertAttachmentAtCursor(InlineAttachment attachment);
    /// Removes the image of `ordinal` and its placeholder; none when either does not exist.
    std::optional<InlineAttachment> removeAttachmentAt(int ordinal);
    /// Aligns the list with the text after an edit that left the caret at `caret`; the attachments
    /// whose placeholders the edit deleted, in their old order (empty when the text did not change
    /// since).
    QList<InlineAttachment> syncAfterEdit(int caret);
    /// Replaces the attachments and the value (composing range cleared).
    void restoreDraft(TextEditingValue value, QList<InlineAttachment> attachments);
    /// Drops every image and empties the text, caret at 0.
    void clear();

    /// The span tree the text field paints; `withComposing` shows a composing range underlined.
    ComposerTextSpan buildTextSpan(bool withComposing = true) const;

    /// The view's tap and secondary tap on the thumbnail of `ordinal`; nothing when no image has
    /// it.
    void tapAttachment(int ordinal) const;
    void secondaryTapAttachment(int ordinal) const;

private:
    void storeValue(TextEditingValue value, bool isEdit);

    TextEditingValue m_value;
    QList<InlineAttachment> m_attachments;
    QString m_syncedText;
    AttachmentHandler m_onSecondaryTap;
    AttachmentHandler m_onTap;
};

} // namespace pelican
