#pragma once

#include "protocol/agents/transcript_message.h"
#include "protocol/agents/transcript_parser.h"

#include <QString>

#include <mutex>
#include <vector>

namespace pelican {

/// The decoded lines of the last default-family window parsed, kept so that the next parse of
/// the same log decodes only the lines it has not seen: those appended since, the line an
/// append completed, those of an older window put in front. The result is always that of a
/// full parse. One parse at a time (calls from several threads wait for each other).
///
/// The lines are kept as spans of that window's text (shared with the caller's copy, not
/// copied) with their records, found again through a table of their hashes.
class TranscriptParseState {
public:
    /// What `TranscriptParser::parseLines` gives for the lines of `raw`.
    ParsedTranscript parse(const QString& raw, qsizetype limit);

    /// Lines decoded by all calls so far.
    qint64 decodedLines() const;

    /// Distinct lines of one window, each once.
    struct Lines {
        struct Line {
            qsizetype at = 0; ///< the line runs from here to the next line feed
            TranscriptLine line;
        };
        QString text;
        std::vector<Line> lines;
        std::vector<qint32> slots; ///< open addressing into `lines`, -1 for a free slot

        explicit Lines(qsizetype expected = 0);
        QStringView view(const Line& line) const;
        /// The place of the line `wanted` (with hash `hash`) among these; -1 when it is not.
        qint32 find(QStringView wanted, size_t hash) const;
        void add(qsizetype at, size_t hash, TranscriptLine line);
    };

private:
    mutable std::mutex m_mutex;
    Lines m_lines;
    qint64 m_decoded = 0;
};

} // namespace pelican
