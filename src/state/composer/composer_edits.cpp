/*
 * Computes the edits of an emoji panel as functions from one text value to the next, then applies
 * them to a controller by reading its value and setting the result. Offsets are clamped to the
 * text length before use.
 */
#include "state/composer/composer_edits.h"

#include "state/composer/inline_image_controller.h"

#include <QTextBoundaryFinder>

namespace pelican {

namespace {
constexpr int kMaxRecentEmoji = 8;
const QString& stickerToken()
{
    static const QString token = QStringLiteral("[狗头]");
    return token;
}
} // namespace

QStringList pushRecentEmoji(const QStringList& recents, const QString& item)
{
    QStringList out { item };
    for (const auto& entry : recents) {
        // With eight old entries and a new item, the first seven are kept and the last falls out.
        // The item's old position is skipped without using up a place.
        if (out.size() >= kMaxRecentEmoji)
            break;
        if (entry != item)
            out.append(entry);
    }
    return out;
}

TextEditingValue replaceSelection(const TextEditingValue& value, const QString& insert)
{
    TextEditingValue out;
    const int length = int(value.text.size());
    // Starting from the end makes an invalid selection an append. Otherwise "abcd" with 1..3
    // selected and "X" inserted becomes "aXd" with the caret at 2.
    int start = length;
    int end = length;
    if (value.selectionValid()) {
        start = std::min(value.selectionStart(), length);
        end = std::min(value.selectionEnd(), length);
    }
    out.text = value.text.left(start) + insert + value.text.mid(end);
    out.selectionBase = out.selectionExtent = start + int(insert.size());
    return out;
}

QString removeLastEmojiItem(const QString& text)
{
    // The token must be tested first, because a grapheme step would remove only its closing
    // bracket.
    if (text.endsWith(stickerToken()))
        return text.left(text.size() - stickerToken().size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const auto previous = finder.toPreviousBoundary();
    // The finder returns -1 when the text is empty, which is turned into an empty result.
    return text.left(previous < 0 ? 0 : previous);
}

std::optional<TextEditingValue> deleteBackwardValue(const TextEditingValue& value)
{
    TextEditingValue out;
    if (!value.selectionValid()) {
        if (value.text.isEmpty())
            return std::nullopt;
        out.text = removeLastEmojiItem(value.text);
        out.selectionBase = out.selectionExtent = int(out.text.size());
        return out;
    }
    const int length = int(value.text.size());
    const int start = std::min(value.selectionStart(), length);
    const int end = std::min(value.selectionEnd(), length);
    if (start == end) {
        if (start == 0)
            return std::nullopt;
        // Only the text before the caret is shortened: "a[狗头]b" with the caret at 5 becomes "ab"
        // with the caret at 1.
        const auto head = removeLastEmojiItem(value.text.left(start));
        out.text = head + value.text.mid(start);
        out.selectionBase = out.selectionExtent = int(head.size());
        return out;
    }
    out.text = value.text.left(start) + value.text.mid(end);
    out.selectionBase = out.selectionExtent = start;
    return out;
}

void insertEmojiIntoController(InlineImageController& controller, const QString& item)
{
    controller.setValue(replaceSelection(controller.value(), item));
}

// Changes text only; if a placeholder goes, the controller's attachments follow at its next
// syncAfterEdit.
bool deleteBackwardInController(InlineImageController& controller)
{
    auto next = deleteBackwardValue(controller.value());
    if (!next)
        return false;
    controller.setValue(std::move(*next));
    return true;
}

} // namespace pelican
