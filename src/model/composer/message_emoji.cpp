#include "model/composer/message_emoji.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <atomic>
#include <cstdint>

namespace pelican {

namespace {

const QRegularExpression& messageEmojiPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression re(
            QStringLiteral(
                "\\p{Emoji_Presentation}|\\p{Emoji}\\x{FE0F}|[0-9#*]\\x{FE0F}?\\x{20E3}"),
            QRegularExpression::UseUnicodePropertiesOption);
        re.optimize();
        return re;
    }();
    return pattern;
}

bool messageEmojiMatches(QStringView text)
{
    const QRegularExpressionMatch match = messageEmojiPattern().match(text);
    if (match.hasMatch() || match.isValid())
        return match.hasMatch();
    // PCRE2 refuses the whole subject over one lone surrogate, and the match comes back invalid;
    // such a unit matches nothing anyway, so it is replaced and the rest is still searched.
    QString repaired = text.toString();
    for (qsizetype i = 0; i < repaired.size(); ++i) {
        if (repaired[i].isHighSurrogate() && i + 1 < repaired.size()
            && repaired[i + 1].isLowSurrogate())
            ++i;
        else if (repaired[i].isSurrogate())
            repaired[i] = QChar::ReplacementCharacter;
    }
    return messageEmojiPattern().match(repaired).hasMatch();
}

// Most clusters are one code point, for which the pattern's answer never changes: it is asked once
// per code point of the first two planes and remembered (0 not asked yet, 1 no, 2 yes). Writes are
// idempotent, so relaxed atomics make the table safe on any thread.
constexpr char32_t kMessageEmojiMemoLimit = 0x20000;
std::atomic<std::uint8_t> g_messageEmojiMemo[kMessageEmojiMemoLimit];

// Whether the pattern matches the one code point `cp` alone, that is whether it has emoji
// presentation.
bool messageEmojiCodePoint(char32_t cp, QStringView units)
{
    if (cp >= kMessageEmojiMemoLimit)
        return messageEmojiMatches(units);
    auto& slot = g_messageEmojiMemo[cp];
    const std::uint8_t known = slot.load(std::memory_order_relaxed);
    if (known != 0)
        return known == 2;
    const bool emoji = messageEmojiMatches(units);
    slot.store(emoji ? 2 : 1, std::memory_order_relaxed);
    return emoji;
}

bool messageEmojiCluster(QStringView cluster)
{
    if (cluster.size() == 1 && !cluster[0].isSurrogate())
        return messageEmojiCodePoint(cluster[0].unicode(), cluster);
    if (cluster.size() == 2 && cluster[0].isHighSurrogate() && cluster[1].isLowSurrogate())
        return messageEmojiCodePoint(QChar::surrogateToUcs4(cluster[0], cluster[1]), cluster);
    return !cluster.contains(QChar(0xFE0E)) && messageEmojiMatches(cluster);
}

// A cluster can match only through a code point with emoji presentation, a U+FE0F or a U+20E3; a
// text without any of them is plain as a whole and needs no cluster walk.
bool messageEmojiCandidate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == 0xFE0F || u == 0x20E3)
            return true;
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            if (messageEmojiCodePoint(
                    QChar::surrogateToUcs4(u, text[i + 1].unicode()), text.sliced(i, 2)))
                return true;
            ++i;
        } else if (!QChar::isSurrogate(u) && messageEmojiCodePoint(u, text.sliced(i, 1))) {
            return true;
        }
    }
    return false;
}

} // namespace

bool containsMessageEmoji(QStringView text) { return !text.isEmpty() && messageEmojiMatches(text); }

void forEachMessageEmojiSpan(
    QStringView text, const std::function<void(qsizetype, qsizetype, bool)>& visit)
{
    if (text.isEmpty())
        return;
    if (!messageEmojiCandidate(text)) {
        visit(0, text.size(), false);
        return;
    }
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype plainStart = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype next = clusters.toNextBoundary();
        if (next <= at || next > text.size())
            next = text.size();
        if (messageEmojiCluster(text.sliced(at, next - at))) {
            if (plainStart < at)
                visit(plainStart, at - plainStart, false);
            visit(at, next - at, true);
            plainStart = next;
        }
        at = next;
    }
    if (plainStart < text.size())
        visit(plainStart, text.size() - plainStart, false);
}

QList<MessageEmojiSpan> messageEmojiTextSpans(QStringView text)
{
    QList<MessageEmojiSpan> spans;
    forEachMessageEmojiSpan(text, [&](qsizetype start, qsizetype length, bool emoji) {
        spans.append(MessageEmojiSpan { text.sliced(start, length).toString(), emoji });
    });
    return spans;
}

} // namespace pelican
