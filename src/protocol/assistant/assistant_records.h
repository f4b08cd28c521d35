#pragma once

#include <QString>

#include <optional>

namespace pelican {

enum class AssistantPromptTier { Primary, More };

/// A suggested question or analysis template.
struct AssistantPrompt {
    QString id;
    /// The short label of the card.
    QString name;
    /// The text that is sent.
    QString question;
    AssistantPromptTier tier = AssistantPromptTier::Primary;

    friend bool operator==(const AssistantPrompt&, const AssistantPrompt&) = default;
};

/// A title a back end generated and pushed.
struct AssistantTitleUpdate {
    QString conversationId;
    QString title;

    friend bool operator==(const AssistantTitleUpdate&, const AssistantTitleUpdate&) = default;
};

/// What a remote history sync needs to know of one cached conversation.
struct AssistantHistoryIdentity {
    /// Epoch microseconds, UTC.
    qint64 updatedAt = 0;
    std::optional<qint64> historyRevision;

    friend bool operator==(const AssistantHistoryIdentity&, const AssistantHistoryIdentity&)
        = default;
};

/// The archive state a back end reports after a change.
struct AssistantConversationArchiveState {
    QString conversationId;
    bool archived = false;
    std::optional<qint64> archivedAt;

    friend bool operator==(
        const AssistantConversationArchiveState&, const AssistantConversationArchiveState&)
        = default;
};

} // namespace pelican
