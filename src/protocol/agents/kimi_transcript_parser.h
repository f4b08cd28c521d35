#pragma once

#include "protocol/agents/transcript_message.h"

#include <QList>
#include <QString>

namespace pelican {

/// Parser of the Kimi agent family: JSON lines of context records and loop events. Every text
/// part of an answer and every tool call is a message of its own. Pure computation; any thread.
///
/// Sample lines:
///   {"type":"context.append_message","message":{"role":"user","origin":{"kind":"user"},
///    "content":"hi"}}
///   {"type":"context.append_loop_event","event":{"type":"content.part",
///    "part":{"type":"text","text":"hello"}}}
///   {"type":"context.append_loop_event","event":{"type":"tool.call","name":"shell",
///    "display":{"command":"ls -la"},"args":{"command":"ls -la"}}}
class KimiTranscriptParser {
public:
    /// The last `limit` messages of the log.
    static QList<TranscriptMessage> parse(const QString& raw, qsizetype limit);
};

} // namespace pelican
