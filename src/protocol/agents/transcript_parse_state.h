#pragma once

#include "protocol/agents/transcript_message.h"
#include "protocol/agents/transcript_parser.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>

namespace pelican {

/// The decoded lines of the last default-family window parsed, kept so that the next parse of
/// the same log decodes only the lines it has not seen: those appended since, the line an
/// append completed, those of an older window put in front. The result is always that of a
/// full parse. One parse at a time (calls from several threads wait for each other).
class TranscriptParseState {
public:
    /// What `TranscriptParser::parseLines` gives for the lines of `raw`.
    ParsedTranscript parse(const QString& raw, qsizetype limit);

    /// Lines decoded by all calls so far.
    qint64 decodedLines() const;

private:
    mutable std::mutex m_mutex;
    QHash<QByteArray, TranscriptLine> m_lines;
    qint64 m_decoded = 0;
};

} // namespace pelican
