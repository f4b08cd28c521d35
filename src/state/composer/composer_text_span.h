#pragma once

#include "media/files/inline_attachment.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelican {

/// How one child of the composer's span tree is drawn. Every child stands for a run of the
/// controller's text (its `text`, starting at `start`), so caret positions in the drawn paragraph
/// and in the text agree; only the trailing line keeper stands for nothing.
enum class ComposerSpanKind {
    /// Text in the base style.
    Plain,
    /// One emoji cluster in the base style at `kMessageEmojiFontSize` with line height 1.0.
    Emoji,
    /// Text an input method is composing: the base style with an underline.
    Composing,
    /// The sticker picture (`kComposerStickerPicture`), vertically centred; stands for the token's
    /// "[".
    StickerPicture,
    /// The token's other three characters, drawn invisibly (transparent, size 0, no spacing, no
    /// semantics).
    StickerTail,
    /// An `InlineThumb` of `attachment` with `ordinal`, on the alphabetic baseline; stands for one
    /// U+FFFC.
    Thumb,
    /// A U+FFFC without an attachment of its ordinal: drawn as nothing, yet one character wide in
    /// offsets.
    EmptyPlaceholder,
    /// U+200B in the base style after a final line break below an image, so that the empty last
    /// line keeps its
    /// height. Stands for no character of the text.
    LineKeeper,
};

/// The sticker picture of the token "[狗头]".
struct ComposerStickerPicture {
    static constexpr double size = 25;
    static constexpr int decodeWidth = 128;
    static constexpr const char16_t* asset = u"assets/stickers/pelican/doge-v1.png";
    static constexpr const char16_t* semanticLabel = u"狗头";
    static constexpr const char16_t* key = u"composer-inline-doge";
};

/// One child of the composer's span tree.
struct ComposerSpan {
    ComposerSpanKind kind = ComposerSpanKind::Plain;
    /// Offset of `text` in the controller's text (the text length for the line keeper).
    int start = 0;
    QString text;
    /// Thumb: the image and its placeholder ordinal.
    std::optional<InlineAttachment> attachment;
    int ordinal = -1;
};

/// The styled text the composer paints: one root in the base style whose children run over the
/// whole text in order. A value; the view maps kinds to its own styles.
struct ComposerTextSpan {
    QList<ComposerSpan> children;

    /// The children's texts joined, without the line keeper: equals the controller's text.
    QString sourceText() const;
    /// True when the last child is the line keeper.
    bool endsWithLineKeeper() const;
};

} // namespace pelican
