#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

namespace pelican {

/// Emoji in chat text are drawn at this size (logical pixels) with a line height of 1.0.
inline constexpr double kMessageEmojiFontSize = 25;
inline constexpr double kMessageEmojiLineHeight = 1.0;

/// One run of message text: plain text in the caller's style, or one emoji cluster drawn enlarged.
struct MessageEmojiSpan {
    QString text;
    bool emoji = false;
    bool operator==(const MessageEmojiSpan&) const = default;
};

/// Whether the message emoji pattern matches anywhere in `text`: a code point with emoji
/// presentation, an emoji code point followed by U+FE0F, or a keycap sequence. Linear in the text;
/// any thread.
bool containsMessageEmoji(QStringView text);

/// `text` cut into spans, one grapheme cluster at a time: a cluster the emoji pattern matches and
/// that holds no U+FE0E is an emoji span of its own, everything between is one plain span. The
/// spans concatenated give the text back exactly; no span is empty. Linear in the text; any thread.
QList<MessageEmojiSpan> messageEmojiTextSpans(QStringView text);

/// The same cut without building the list: `visit(start, length, emoji)` per span, in order.
void forEachMessageEmojiSpan(
    QStringView text, const std::function<void(qsizetype, qsizetype, bool)>& visit);

} // namespace pelican
