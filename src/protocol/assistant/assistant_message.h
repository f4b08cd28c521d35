#pragma once

#include "core/json.h"
#include "protocol/artifact/artifact_descriptor_v1.h"
#include "protocol/assistant/assistant_doc_file_v1.h"
#include "protocol/assistant/assistant_message_attachments.h"
#include "protocol/assistant/assistant_reply_meta.h"
#include "protocol/report/report_ref_v1.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelican {

enum class AssistantMessageRole { User, Assistant };
enum class AssistantMessageStatus { Pending, Completed, Failed };

QString assistantMessageRoleName(AssistantMessageRole role);
std::optional<AssistantMessageRole> assistantMessageRoleFromName(const QString& name);
QString assistantMessageStatusName(AssistantMessageStatus status);
std::optional<AssistantMessageStatus> assistantMessageStatusFromName(const QString& name);

/// What `AssistantMessage::copyWith` changes; an outer none keeps the field, and for the
/// nullable fields an inner none clears it.
struct AssistantMessageChanges {
    std::optional<QString> markdown {};
    std::optional<AssistantMessageStatus> status {};
    std::optional<std::optional<QString>> requestId {};
    std::optional<std::optional<AssistantReplyMeta>> replyMeta {};
    std::optional<std::optional<AssistantFailureMeta>> failureMeta {};
    std::optional<QList<ArtifactDescriptorV1>> artifacts {};
    std::optional<QList<AssistantDocFileV1>> assistantFiles {};
    std::optional<std::optional<ReportRefV1>> reportRef {};
    std::optional<QList<AssistantMessageImage>> images {};
};

/// One message of an assistant conversation as the history file keeps it.
/// {"id":"m1","conversation_id":"c1","role":"assistant","markdown":"…","status":"completed",
///  "created_at":"2026-03-01T08:00:00.000Z","request_id":"r1","reply_meta":{…}}
struct AssistantMessage {
    QString id;
    QString conversationId;
    AssistantMessageRole role = AssistantMessageRole::User;
    /// Empty on a pending answer; the failure text on a failed one.
    QString markdown;
    AssistantMessageStatus status = AssistantMessageStatus::Completed;
    /// Epoch microseconds, UTC; orders the messages.
    qint64 createdAt = 0;
    /// On an answer: the client message id of its request.
    std::optional<QString> requestId;
    std::optional<AssistantReplyMeta> replyMeta;
    std::optional<AssistantFailureMeta> failureMeta;
    QList<ArtifactDescriptorV1> artifacts;
    QList<AssistantDocFileV1> assistantFiles;
    std::optional<ReportRefV1> reportRef;
    QList<AssistantMessageImage> images;
    QList<AssistantMessageFile> files;

    /// Keeps id, conversation id, role, creation time and files.
    AssistantMessage copyWith(AssistantMessageChanges changes) const;

    bool hasFileCards() const
    {
        return !assistantFiles.isEmpty() || !artifacts.isEmpty() || reportRef.has_value();
    }
    /// Documents replace artifact cards.
    bool suppressesArtifacts() const { return !assistantFiles.isEmpty(); }
    QList<ArtifactDescriptorV1> renderableArtifacts() const
    {
        return suppressesArtifacts() ? QList<ArtifactDescriptorV1> {} : artifacts;
    }

    /// Strict on ids, role, status, text and times (`FormatError` "<key> <phrase>"); lenient
    /// on the attachment lists.
    static AssistantMessage fromJson(const Json& object);
    Json toJson() const;

    friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};

} // namespace pelican
