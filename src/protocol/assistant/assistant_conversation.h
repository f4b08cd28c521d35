#pragma once

#include "core/json.h"
#include "protocol/assistant/assistant_message.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelican {

/// What `AssistantConversation::copyWith` changes; for `archivedAt` an inner none clears it.
struct AssistantConversationChanges {
    std::optional<QString> title {};
    std::optional<qint64> updatedAt {};
    std::optional<std::optional<qint64>> archivedAt {};
    std::optional<QList<AssistantMessage>> messages {};
    std::optional<qint64> messageCount {};
    std::optional<bool> messagesLoaded {};
};

/// The optional parts of a new conversation.
struct AssistantConversationExtras {
    std::optional<qint64> archivedAt {};
    /// Defaults to the number of messages.
    std::optional<qint64> messageCount {};
    bool messagesLoaded = true;
    std::optional<qint64> historyRevision {};
};

/// One assistant conversation as the history file keeps it; times are epoch microseconds, UTC.
/// {"id":"c1","title":"周报","created_at":"…","updated_at":"…","message_count":2,
///  "messages_loaded":true,"messages":[…]}
struct AssistantConversation {
    QString id;
    QString title;
    qint64 createdAt = 0;
    /// Newest first orders the history list and the file.
    qint64 updatedAt = 0;
    /// Oldest first.
    QList<AssistantMessage> messages;
    /// Messages the conversation has, those not loaded included.
    qint64 messageCount = 0;
    /// False for a summary listed without its messages.
    bool messagesLoaded = true;
    /// The back end's revision of the message history (positive).
    std::optional<qint64> historyRevision;
    std::optional<qint64> archivedAt;

    static AssistantConversation make(QString id, QString title, qint64 createdAt,
        qint64 updatedAt, QList<AssistantMessage> messages, AssistantConversationExtras extras = {});

    bool isArchived() const { return archivedAt.has_value(); }
    /// Keeps id, creation time and revision. New messages without a count set the count to
    /// their number.
    AssistantConversation copyWith(AssistantConversationChanges changes) const;

    /// Strict (`FormatError` with the key and its phrase, "messages must be a list", ...).
    static AssistantConversation fromJson(const Json& object);
    Json toJson() const;

    friend bool operator==(const AssistantConversation&, const AssistantConversation&) = default;
};

} // namespace pelican
