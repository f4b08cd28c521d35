#pragma once

#include "core/text_editing_value.h"

#include <QString>
#include <QStringView>

namespace pelican {

/// The sticker token of composer and message text: four UTF-16 units standing for one built-in
/// picture.
inline constexpr QStringView kComposerStickerToken = u"[狗头]";
inline constexpr qsizetype kComposerStickerTokenLength = 4;

/// Start of the sticker token that strictly contains `offset` (start < offset < start + 4), or -1.
qsizetype stickerTokenAround(QStringView text, qsizetype offset);
/// True when a sticker token starts at `index` of `text`.
bool stickerTokenAt(QStringView text, qsizetype index);

/// The value to store when an edit proposes `proposed` over `old`: keeps every sticker token whole.
/// While an input method composes (`proposed` has a non-empty composing range) the proposal is kept
/// as is. Otherwise an edit that cut into a token removes all of it, with the selection mapped into
/// the rebuilt text, and a caret or selection end inside a token snaps out of it, in the direction
/// the caret or the moving end went. Pure; linear in the text length.
TextEditingValue normalizeComposerEmojiEdit(
    const TextEditingValue& old, const TextEditingValue& proposed);

} // namespace pelican
