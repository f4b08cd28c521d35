#pragma once

#include "protocol/agents/transcript_message.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

struct TranscriptLineRecord;

/// One line of a default-family log, decoded: what it adds to a window, not its JSON tree, so
/// a long log costs about its own size and not many times more.
struct TranscriptLine {
    std::shared_ptr<const TranscriptLineRecord> record; ///< null when the line adds nothing
};

/// Parser of the default (Claude) agent family: JSON lines of "user", "assistant",
/// "attachment" and "queue-operation" entries. Broken or foreign lines are skipped.
/// Pure computation on values; safe on any thread.
///
/// Sample line:
///   {"type":"assistant","uuid":"u1","message":{"role":"assistant","model":"m",
///    "content":[{"type":"text","text":"Hi"},{"type":"tool_use","id":"t1","name":"Read",
///    "input":{"file_path":"/src/main.cpp"}}]}}
class TranscriptParser {
public:
    /// The messages of a log window, oldest first; at most the last `limit`.
    static QList<TranscriptMessage> parse(const QString& raw, qsizetype limit);

    /// Prompts that the user queued and the agent has not yet taken up, oldest first.
    static QStringList pendingQueued(const QString& raw);

    /// `parse` and `pendingQueued` of `raw` in one pass, decoding line by line.
    static ParsedTranscript parseText(const QString& raw, qsizetype limit);
    /// `parse` and `pendingQueued` of a window given as its decoded lines, in order.
    static ParsedTranscript parseLines(const std::vector<TranscriptLine>& lines, qsizetype limit);
    /// The same for `count` lines given one by one by `line`.
    static ParsedTranscript parseLines(qsizetype count,
        const std::function<const TranscriptLine&(qsizetype)>& line, qsizetype limit);
    /// The lines of `raw` cut at line feeds, each decoded.
    static std::vector<TranscriptLine> decodeLines(const QString& raw);
    static TranscriptLine decodeLine(QByteArrayView line);
    /// Calls `visit` with the UTF-8 bytes of every line of `raw` cut at line feeds, one line at
    /// a time, so the whole text is never converted at once.
    static void forEachUtf8Line(const QString& raw, const std::function<void(QByteArray)>& visit);

    /// The answer to `question` in an answer text of the form `"question"="answer"`, where the
    /// answer ends at the first quote that ends the text or is followed by "," or ".".
    static std::optional<QString> literalAnswer(const QString& question, const QString& text);
};

} // namespace pelican
