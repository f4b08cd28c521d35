#include "protocol/agents/transcript_parse_state.h"

#include "protocol/agents/transcript_text.h"

namespace pelican {

using namespace transcript;

ParsedTranscript TranscriptParseState::parse(const QString& raw, qsizetype limit)
{
    const std::lock_guard lock(m_mutex);
    const QByteArray bytes = raw.toUtf8();
    std::vector<TranscriptLine> lines;
    // Only the lines of this window are kept for the next one.
    QHash<QByteArray, TranscriptLine> kept;
    forEachLine(bytes, [&](QByteArrayView view, qsizetype) {
        const QByteArray line = view.toByteArray();
        if (const auto known = kept.constFind(line); known != kept.cend()) {
            lines.push_back(*known);
            return;
        }
        TranscriptLine decoded;
        if (const auto earlier = m_lines.constFind(line); earlier != m_lines.cend()) {
            decoded = *earlier;
        } else {
            decoded = TranscriptParser::decodeLine(view);
            ++m_decoded;
        }
        kept.insert(line, decoded);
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
