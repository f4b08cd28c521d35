#include "protocol/agents/transcript_parse_state.h"

namespace pelican {

ParsedTranscript TranscriptParseState::parse(const QString& raw, qsizetype limit)
{
    const std::lock_guard lock(m_mutex);
    std::vector<TranscriptLine> lines;
    // Only the lines of this window are kept for the next one; a line seen before keeps the
    // key it was stored under, so the kept text is not copied again.
    QHash<QByteArray, TranscriptLine> kept;
    TranscriptParser::forEachUtf8Line(raw, [&](QByteArray line) {
        if (const auto known = kept.constFind(line); known != kept.cend()) {
            lines.push_back(*known);
            return;
        }
        if (const auto earlier = m_lines.constFind(line); earlier != m_lines.cend()) {
            kept.insert(earlier.key(), *earlier);
            lines.push_back(*earlier);
            return;
        }
        TranscriptLine decoded = TranscriptParser::decodeLine(line);
        ++m_decoded;
        kept.insert(std::move(line), decoded);
        lines.push_back(std::move(decoded));
    });
    m_lines = std::move(kept);
    return TranscriptParser::parseLines(lines, limit);
}

qint64 TranscriptParseState::decodedLines() const
{
    const std::lock_guard lock(m_mutex);
    return m_decoded;
}

} // namespace pelican
