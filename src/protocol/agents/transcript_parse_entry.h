#pragma once

#include "core/task.h"
#include "protocol/agents/transcript_message.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace pelican {

class TranscriptParseState;

/// What one background parse receives: plain values only, so it can cross to a worker thread.
struct TranscriptParseInput {
    static constexpr qsizetype kDefaultLimit = 300;

    QString source; ///< agent family as the truth store reports it; empty means the default family
    std::optional<QByteArray> bytes; ///< Codex only: the raw window bytes
    qint64 baseOffset = 0; ///< file offset of the first byte of `bytes`
    QString content; ///< the window as text (every family but Codex with bytes)
    std::optional<qsizetype> limit; ///< keep at most this many messages; 300 when absent
    /// Default family: the lines decoded by the last parse of this log, reused and updated;
    /// null parses from scratch.
    std::shared_ptr<TranscriptParseState> state;

    /// Reads the map form {"source", "bytes" (list of byte values), "baseOffset", "content",
    /// "limit"}; a "bytes" value that is not a list of integers counts as absent.
    static TranscriptParseInput fromVariantMap(const QVariantMap& map);
};

/// Parses a window with the parser of its family. Pure computation; safe on any thread.
ParsedTranscript parseAgentTranscriptEntry(const TranscriptParseInput& input);

/// Parses a text by family: "codex", "kimi", "pi", "grok"; anything else is the default family.
ParsedTranscript parseAgentTranscript(const QString& raw, const QString& source, qsizetype limit);

/// Runs `parseAgentTranscriptEntry` on a pool thread and resumes on the caller's thread.
/// A failure of the parse is rethrown to the awaiting caller.
Task<ParsedTranscript> parseAgentTranscriptInBackground(TranscriptParseInput input);

} // namespace pelican
