#pragma once

#include "protocol/assistant/assistant_conversation.h"

#include <QList>

#include <optional>

namespace pelican {

/// Why a history operation failed.
enum class AssistantStoreFailureKind {
    /// A save failed.
    Write,
    /// The file exists but cannot be read, or the path is not a plain file.
    Read,
    /// The file is not a valid history.
    Corrupt,
    /// The repository is closed.
    Retired,
    Unknown,
};

/// The outcome of a save; a success has no failure kind.
struct AssistantStoreResult {
    bool ok = true;
    std::optional<AssistantStoreFailureKind> failure;

    static AssistantStoreResult success() { return {}; }
    static AssistantStoreResult failed(AssistantStoreFailureKind kind) { return { false, kind }; }

    friend bool operator==(const AssistantStoreResult&, const AssistantStoreResult&) = default;
};

/// The outcome of a load; a failure carries no conversations.
struct AssistantLoadResult {
    bool ok = true;
    std::optional<AssistantStoreFailureKind> failure;
    QList<AssistantConversation> conversations;
    /// The service's own list did not answer (a failure or its deadline): `conversations` are
    /// what the cache held, not the list.
    bool listingFailed = false;

    static AssistantLoadResult success(QList<AssistantConversation> conversations)
    {
        return { true, std::nullopt, std::move(conversations) };
    }
    static AssistantLoadResult failed(AssistantStoreFailureKind kind) { return { false, kind, {} }; }

    friend bool operator==(const AssistantLoadResult&, const AssistantLoadResult&) = default;
};

} // namespace pelican
