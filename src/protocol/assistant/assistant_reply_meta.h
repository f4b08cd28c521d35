#pragma once

#include "core/json.h"
#include "protocol/assistant/assistant_exception.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

/// How complete the data behind an answer was; stored by name ("insufficient").
enum class AssistantResultState { Success, Empty, Insufficient, Unavailable };

QString assistantResultStateName(AssistantResultState state);
std::optional<AssistantResultState> assistantResultStateFromName(const QString& name);

/// Metadata of a completed answer.
/// {"result_state":"success","is_mock":false,"data_as_of":"2026-03-01T08:00:00.000Z",
///  "source_labels":["Beacon"]}
struct AssistantReplyMeta {
    AssistantResultState resultState = AssistantResultState::Success;
    bool isMock = false;
    /// Epoch microseconds, UTC.
    qint64 dataAsOf = 0;
    QStringList sourceLabels;

    /// Strict; `FormatError` with the key and its phrase ("is_mock must be a bool").
    static AssistantReplyMeta fromJson(const Json& object);
    Json toJson() const;

    friend bool operator==(const AssistantReplyMeta&, const AssistantReplyMeta&) = default;
};

/// Why an answer failed. {"error_kind":"timeout","retriable":true,"reason_code":"x"}
struct AssistantFailureMeta {
    AssistantErrorKind kind = AssistantErrorKind::Unknown;
    bool retriable = false;
    std::optional<QString> reasonCode;

    /// Strict; `FormatError` with the key and its phrase.
    static AssistantFailureMeta fromJson(const Json& object);
    Json toJson() const;

    friend bool operator==(const AssistantFailureMeta&, const AssistantFailureMeta&) = default;
};

} // namespace pelican
