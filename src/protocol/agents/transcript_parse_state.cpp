/*
 * Parses successive windows of one log while decoding only lines that the previous window did not
 * hold. Each parse builds a fresh set of distinct lines, taking records from the last set where
 * the text matches, then replaces that set and hands the lines in window order to
 * `TranscriptParser`. One mutex guards the kept set and the decode counter.
 */
#include "protocol/agents/transcript_parse_state.h"

#include <QHash>

#include <bit>

namespace pelican {

// A power of two, so a mask can stand in for the modulo, with room to spare: 3 expected lines give
// 8 slots. -1 marks a free slot.
TranscriptParseState::Lines::Lines(qsizetype expected)
    : slots(std::bit_ceil(size_t(expected) + 2), -1)
{
    lines.reserve(size_t(expected));
}

QStringView TranscriptParseState::Lines::view(const Line& line) const
{
    const QStringView all(text);
    const qsizetype end = all.indexOf(u'\n', line.at);
    return all.sliced(line.at, (end < 0 ? all.size() : end) - line.at);
}

// Returns -1 when the text is not held. The probe ends because `add` never lets the table fill up;
// comparing the text keeps equal hashes apart.
qint32 TranscriptParseState::Lines::find(QStringView wanted, size_t hash) const
{
    const size_t mask = slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const qint32 index = slots[at];
        if (index < 0 || view(lines[size_t(index)]) == wanted)
            return index;
    }
}

// Does not look for duplicates, so callers try `find` first. `at` is an offset into `text`, which
// must already be set, since growing reads the lines back through it.
void TranscriptParseState::Lines::add(qsizetype at, size_t hash, TranscriptLine line)
{
    // Kept at most three quarters full, so that probes stay short.
    if ((lines.size() + 1) * 4 > slots.size() * 3) {
        // With 8 slots the seventh line triggers this (28 > 24). The mask changes, so every index
        // is placed anew.
        slots.assign(slots.size() * 2, -1);
        for (size_t i = 0; i < lines.size(); ++i) {
            size_t s = qHash(view(lines[i])) & (slots.size() - 1);
            while (slots[s] >= 0)
                s = (s + 1) & (slots.size() - 1);
            slots[s] = qint32(i);
        }
    }
    const size_t mask = slots.size() - 1;
    size_t s = hash & mask;
    while (slots[s] >= 0)
        s = (s + 1) & mask;
    slots[s] = qint32(lines.size());
    lines.push_back({ at, std::move(line) });
}

ParsedTranscript TranscriptParseState::parse(const QString& raw, qsizetype limit)
{
    const std::lock_guard lock(m_mutex);
    const QStringView all(raw);
    const qsizetype count = all.count(u'\n') + 1;
    // Each line of the window as the place of its record among the kept ones.
    std::vector<qint32> order;
    order.reserve(size_t(count));
    // Only the lines of this window are kept for the next one.
    Lines kept(count);
    kept.text = raw;
    qsizetype start = 0;
    // `<=` lets an empty text, or the end after a final line break, count as an empty line,
    // matching `count`.
    while (start <= all.size()) {
        const qsizetype end = all.indexOf(u'\n', start);
        const qsizetype stop = end < 0 ? all.size() : end;
        const QStringView view = all.sliced(start, stop - start);
        const size_t hash = qHash(view);
        // Repeated lines share one record: "a", "b", "a" gives the order 0, 1, 0.
        if (const qint32 known = kept.find(view, hash); known >= 0) {
            order.push_back(known);
        } else {
            const qint32 earlier = m_lines.find(view, hash);
            TranscriptLine line = earlier >= 0 ? m_lines.lines[size_t(earlier)].line
                                               : TranscriptParser::decodeLine(view.toUtf8());
            if (earlier < 0)
                ++m_decoded;
            order.push_back(qint32(kept.lines.size()));
            kept.add(start, hash, std::move(line));
        }
        if (end < 0)
            break;
        start = end + 1;
    }
    // `order` indexes the new set, so the swap comes before the lookups below.
    m_lines = std::move(kept);
    return TranscriptParser::parseLines(
        qsizetype(order.size()),
        [this, &order](qsizetype i) -> const TranscriptLine& {
            return m_lines.lines[size_t(order[size_t(i)])].line;
        },
        limit);
}

qint64 TranscriptParseState::decodedLines() const
{
    const std::lock_guard lock(m_mutex);
    return m_decoded;
}

} // namespace pelican
