#pragma once

#include "protocol/agents/transcript_message.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace pelican {

/// Parser of the Codex agent family: JSON lines of "event_msg" and "response_item" records.
/// Message ids carry the byte offset of their line in the log file ("codex-byte-1234") or the
/// tool call id ("codex-call-…"), so a message keeps its id in every window that holds its line.
/// Pure computation on values; safe on any thread.
///
/// Sample lines:
///   {"type":"response_item","payload":{"type":"message","role":"user",
///    "content":[{"type":"input_text","text":"fix the build"}]}}
///   {"type":"response_item","payload":{"type":"function_call","name":"shell",
///    "arguments":"{\"cmd\":\"make\"}","call_id":"c1"}}
///   {"type":"event_msg","payload":{"type":"task_complete","last_agent_message":"Done."}}
class CodexTranscriptParser {
public:
    /// Parses a log window whose first byte lies at `baseOffset` in the file; the last `limit`
    /// messages. A partial first line fails to decode and is skipped.
    static QList<TranscriptMessage> parseBytes(
        QByteArrayView bytes, qint64 baseOffset, qsizetype limit);

    /// `parseBytes` of the UTF-8 encoding of `raw` from offset 0.
    static QList<TranscriptMessage> parse(const QString& raw, qsizetype limit);

    /// The part of an assistant text the user sees: a heartbeat reply is reduced to its message,
    /// or to nothing when it decided not to notify.
    static QString visibleAssistantText(const QString& text);
};

/// One-line labels of Codex tool calls.
class CodexToolPresentation {
public:
    /// The label of a call of tool `name` with the raw argument text `arguments`.
    static QString summary(const QString& name, const QString& arguments);

    /// The label as the tool-activity view shows it ("exec_command ls" -> "命令 ls").
    static QString displayLabel(const QString& label);
};

} // namespace pelican
