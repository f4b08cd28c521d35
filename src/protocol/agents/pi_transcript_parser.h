#pragma once

#include "protocol/agents/transcript_message.h"

#include <QList>
#include <QString>

namespace pelican {

/// Parser of the Pi agent family: JSON lines that form a tree through "parentId"; only the
/// branch that ends at the newest usable line is shown. Pure computation; safe on any thread.
///
/// Sample lines:
///   {"type":"session","id":"s"}
///   {"type":"message","id":"a","parentId":null,"message":{"role":"user","content":"hi"}}
///   {"type":"message","id":"b","parentId":"a","message":{"role":"assistant","model":"m",
///    "content":[{"type":"text","text":"hello"},{"type":"toolCall","name":"bash",
///    "arguments":{"command":"ls"}}]}}
class PiTranscriptParser {
public:
    /// The last `limit` messages of the newest branch, root first.
    static QList<TranscriptMessage> parse(const QString& raw, qsizetype limit);
};

} // namespace pelican
