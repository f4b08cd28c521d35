/*
 * Cuts a transcript at newlines and gives each non-blank line to a scanner that reads the two
 * bracketed heads from left to right. The scanner holds one cursor that only moves forward; the
 * first mismatch makes scan() return nothing, and scribeTurns() then keeps the line as plain text.
 * A scanner is good for one scan, as the cursor is not reset.
 */
#include "scribe/scribe_turns.h"

#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

/// A hand-written scanner over one trimmed line: no regular expression over outside text.
class TurnLineScanner {
public:
    explicit TurnLineScanner(QStringView line)
        : m_line(line)
    {
    }

    // "[说话人2][12.5s - 20.1s] hi" gives speaker "发言人 2", start 12.5 and text "hi". A start time
    // that is no number leaves `start` empty, but the turn still stands.
    std::optional<ScribeTurn> scan()
    {
        if (!take(u'['))
            return std::nullopt;
        skipSpace();
        if (!takeWord(u"说话人"))
            return std::nullopt;
        const QStringView number = takeWhile([](QChar c) { return c >= u'0' && c <= u'9'; });
        if (number.isEmpty())
            return std::nullopt;
        skipSpace();
        if (!take(u']'))
            return std::nullopt;
        skipSpace();
        if (!take(u'['))
            return std::nullopt;
        skipSpace();
        const QStringView start = takeTime();
        if (start.isEmpty() || !take(u's'))
            return std::nullopt;
        skipSpace();
        if (!take(u'-'))
            return std::nullopt;
        skipSpace();
        // The end time must be present for the line to count as a speaker line, though its value
        // is not kept.
        if (takeTime().isEmpty() || !take(u's'))
            return std::nullopt;
        skipSpace();
        if (!take(u']'))
            return std::nullopt;
        skipSpace();
        ScribeTurn turn;
        turn.speaker = u"发言人 "_s + number.toString();
        bool ok = false;
        const double seconds = start.toString().toDouble(&ok);
        // "1.2.3" is digits and dots but no number.
        if (ok && start.count(u'.') <= 1)
            turn.start = seconds;
        turn.text = m_line.sliced(m_pos).toString();
        return turn;
    }

private:
    bool take(QChar c)
    {
        if (m_pos < m_line.size() && m_line[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool takeWord(QStringView word)
    {
        if (!m_line.sliced(m_pos).startsWith(word))
            return false;
        m_pos += word.size();
        return true;
    }
    template<typename Pred>
    QStringView takeWhile(Pred pred)
    {
        const qsizetype from = m_pos;
        while (m_pos < m_line.size() && pred(m_line[m_pos]))
            ++m_pos;
        return m_line.sliced(from, m_pos - from);
    }
    QStringView takeTime()
    {
        return takeWhile([](QChar c) { return (c >= u'0' && c <= u'9') || c == u'.'; });
    }
    void skipSpace()
    {
        while (m_pos < m_line.size() && isUnicodeWhiteSpace(m_line[m_pos].unicode()))
            ++m_pos;
    }

    QStringView m_line;
    qsizetype m_pos = 0;
};

} // namespace

QList<ScribeTurn> scribeTurns(const QString& transcript)
{
    QList<ScribeTurn> turns;
    for (const QStringView line : QStringView(transcript).split(u'\n')) {
        const QString raw = line.toString();
        const QString trimmed = unicodeTrim(raw);
        if (trimmed.isEmpty())
            continue;
        // `trimmed` must outlive the scan, since the scanner holds only a view of it; scan()
        // copies what it keeps into the turn.
        if (auto turn = TurnLineScanner(trimmed).scan()) {
            turns.append(std::move(*turn));
            continue;
        }
        // Keeps the untrimmed line, so indentation survives in plain lines.
        turns.append({ QString(), raw, std::nullopt });
    }
    return turns;
}

} // namespace pelican
