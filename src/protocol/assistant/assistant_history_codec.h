#pragma once

#include "protocol/assistant/assistant_conversation.h"

#include <QByteArray>
#include <QList>

namespace pelican {

// The history file: {"schema_version":2,"conversations":[…]}, UTF-8 without blanks. Pure and
// thread-free, so the store runs these off the UI thread.

inline constexpr qint64 kAssistantHistorySchemaVersion = 2;
inline constexpr int kAssistantHistoryMessagesKept = 100;
inline constexpr int kAssistantHistoryActiveKept = 50;
inline constexpr int kAssistantHistoryArchivedKept = 50;

/// The conversations of a history file, validated; `FormatError` with a fixed message
/// ("unsupported history schema", "duplicate conversation id", ...) for invalid JSON or any
/// breach.
QList<AssistantConversation> decodeAssistantHistory(const QByteArray& bytes);

/// What is kept of `conversations`: none with a zero count, each one's 100 newest messages
/// (ties by id), newest first (ties by id), 50 active then 50 archived. `loading` turns pending
/// answers into interrupted failures. `FormatError` for a duplicate id or an invalid
/// conversation.
QList<AssistantConversation> boundAssistantHistory(
    QList<AssistantConversation> conversations, bool loading);

/// The file bytes of (already bounded) conversations.
QByteArray encodeAssistantHistory(const QList<AssistantConversation>& conversations);

} // namespace pelican
