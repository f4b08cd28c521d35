#pragma once

#include "core/json.h"
#include "protocol/artifact/artifact_descriptor_v1.h"
#include "protocol/assistant/assistant_conversation.h"
#include "protocol/assistant/assistant_doc_file_v1.h"
#include "protocol/assistant/assistant_exception.h"
#include "protocol/assistant/assistant_message.h"
#include "protocol/report/report_ref_v1.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace pelican::beacon {

/// One complete answer: trimmed text and the extras left after their conflicts were resolved;
/// at least one of the four is not empty.
struct ReplyPayload {
    QString text;
    QList<ArtifactDescriptorV1> artifacts;
    QList<AssistantDocFileV1> assistantFiles;
    std::optional<ReportRefV1> reportRef;
};

/// The label of every Beacon answer.
QString sourceLabel();

/// "turn_compass_" and the client message id with ":" made "_", cut to 40 characters.
QString turnIdFor(const QString& clientMessageId);

/// White space runs made one blank, trimmed; none when empty; past 24 code points the first 23
/// and "…".
std::optional<QString> boundedTitle(const QString& text);

/// The answer an event's data (or a history row wrapped as {"message": row}) carries; none for
/// no data or an empty answer. Dropped extras are logged as warnings.
std::optional<ReplyPayload> messageReply(const Json* data);

/// A conversation row of a listing; none when its id or times are missing. A message count of
/// the wrong type throws `FormatError`.
std::optional<AssistantConversation> conversationFromWire(const Json& row);

/// A row of a conversation's history; none for a row without id, time, direction or content.
std::optional<AssistantMessage> messageFromWire(const Json& row, const QString& conversationId);

/// A trimmed non-empty text, or none.
std::optional<QString> wireString(const Json& value);
/// An ISO-8601 date-time text as UTC microseconds, or none.
std::optional<qint64> wireDate(const Json& value);

/// Hub link failures as assistant failures; an `AssistantException` is returned as it is.
AssistantException assistantFailure(std::exception_ptr error);

} // namespace pelican::beacon
