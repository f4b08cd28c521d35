#pragma once

#include "protocol/agents/transcript_message.h"

#include <QList>
#include <QString>

namespace pelican {

/// Parser of the Grok agent family: JSON lines of session updates whose message chunks are
/// joined into one message per turn; tool calls attach to the agent's current message.
/// Pure computation; safe on any thread.
///
/// Sample lines:
///   {"params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hel"}}}}
///   {"params":{"update":{"sessionUpdate":"tool_call","title":"Read","rawInput":{"path":"a/b.txt"}}}}
class GrokTranscriptParser {
public:
    /// The last `limit` messages of the log.
    static QList<TranscriptMessage> parse(const QString& raw, qsizetype limit);
};

} // namespace pelican
