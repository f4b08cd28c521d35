#pragma once

#include "core/text_editing_value.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

class InlineImageController;

/// The recent emoji list after `item` was used: `item` first, then the old entries without it,
/// at most 8.
QStringList pushRecentEmoji(const QStringList& recents, const QString& item);

/// `value` with its selection replaced by `insert` (appended at the end when the selection is
/// invalid), the caret collapsed behind it and the composing range cleared.
TextEditingValue replaceSelection(const TextEditingValue& value, const QString& insert);

/// `text` without its last item: a trailing "[狗头]" as a whole, otherwise the last grapheme
/// cluster (a skin-tone or family emoji goes whole).
QString removeLastEmojiItem(const QString& text);

/// `value` after one backspace of the emoji panel, or none when nothing is to delete.
std::optional<TextEditingValue> deleteBackwardValue(const TextEditingValue& value);

/// Replaces the selection of `controller` with `item` through its value setter.
void insertEmojiIntoController(InlineImageController& controller, const QString& item);
/// One backspace on `controller`; true when something was deleted.
bool deleteBackwardInController(InlineImageController& controller);

} // namespace pelican
