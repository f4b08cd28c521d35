/*
 * Converts one assistant message between its in-memory form and its JSON object, and makes changed
 * copies of it. Reading goes through the shared record helpers for the plain fields and hands each
 * nested part to the decoder of its own type. Writing mirrors this key by key, leaving out absent
 * optionals and empty lists. Role and status are kept as names, and the name functions here serve
 * both directions.
 */
#include "protocol/assistant/assistant_message.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/assistant/assistant_record_read.h"
#include "protocol/assistant/assistant_timestamp.h"

using namespace Qt::StringLiterals;

namespace pelican {

QString assistantMessageRoleName(AssistantMessageRole role)
{
    return role == AssistantMessageRole::User ? u"user"_s : u"assistant"_s;
}

std::optional<AssistantMessageRole> assistantMessageRoleFromName(const QString& name)
{
    if (name == u"user"_s)
        return AssistantMessageRole::User;
    if (name == u"assistant"_s)
        return AssistantMessageRole::Assistant;
    return std::nullopt;
}

QString assistantMessageStatusName(AssistantMessageStatus status)
{
    switch (status) {
    case AssistantMessageStatus::Pending:
        return u"pending"_s;
    case AssistantMessageStatus::Completed:
        return u"completed"_s;
    case AssistantMessageStatus::Failed:
        return u"failed"_s;
    }
    // Reached only for a value outside the three enumerators; the switch has no default case.
    return u"completed"_s;
}

// Compares against the names the writer uses, so the two directions cannot drift apart. A new
// status also has to be added to this list, or its stored name would not be recognised.
std::optional<AssistantMessageStatus> assistantMessageStatusFromName(const QString& name)
{
    for (const auto status : { AssistantMessageStatus::Pending, AssistantMessageStatus::Completed,
             AssistantMessageStatus::Failed }) {
        if (name == assistantMessageStatusName(status))
            return status;
    }
    return std::nullopt;
}

// Works on a full copy, so a field without a change keeps its value and the original stays
// untouched. The argument is taken by value, which lets its strings and lists be moved into the
// copy.
AssistantMessage AssistantMessage::copyWith(AssistantMessageChanges changes) const
{
    AssistantMessage next = *this;
    if (changes.markdown)
        next.markdown = std::move(*changes.markdown);
    if (changes.status)
        next.status = *changes.status;
    if (changes.requestId)
        next.requestId = std::move(*changes.requestId);
    // Only the outer optional is tested. An outer value holding an inner none passes the test and
    // its assignment clears the field, as when a failed answer is retried and its old failureMeta
    // has to go.
    if (changes.replyMeta)
        next.replyMeta = std::move(*changes.replyMeta);
    if (changes.failureMeta)
        next.failureMeta = std::move(*changes.failureMeta);
    if (changes.artifacts)
        next.artifacts = std::move(*changes.artifacts);
    if (changes.assistantFiles)
        next.assistantFiles = std::move(*changes.assistantFiles);
    if (changes.reportRef)
        next.reportRef = std::move(*changes.reportRef);
    if (changes.images)
        next.images = std::move(*changes.images);
    return next;
}

// Reads fields one at a time, and an exception from a required one leaves no half-filled message
// behind. Rules that span fields or messages, such as a failed status needing failure meta, are
// not checked here but by the history codec.
AssistantMessage AssistantMessage::fromJson(const Json& object)
{
    namespace rd = assistant_read;
    AssistantMessage m;
    m.id = rd::requireString(object, "id");
    m.conversationId = rd::requireString(object, "conversation_id");
    m.markdown = rd::requireString(object, "markdown");
    m.role = rd::requireEnum<AssistantMessageRole>(object, "role", assistantMessageRoleFromName);
    m.status
        = rd::requireEnum<AssistantMessageStatus>(object, "status", assistantMessageStatusFromName);
    m.createdAt = rd::requireTimestamp(object, "created_at");
    m.requestId = rd::optionalString(object, "request_id");
    if (const auto meta = rd::optionalObject(object, "reply_meta"))
        m.replyMeta = AssistantReplyMeta::fromJson(*meta);
    if (const auto meta = rd::optionalObject(object, "failure_meta"))
        m.failureMeta = AssistantFailureMeta::fromJson(*meta);
    // From here on the attachments are read by their own decoders, which get the raw value of the
    // key and settle themselves what to do with a wrong type or a bad entry.
    m.artifacts = ArtifactDescriptorV1::decodeList(rd::valueAt(object, "artifacts"));
    m.assistantFiles = AssistantDocFileV1::decodeList(rd::valueAt(object, "assistant_files"));
    m.reportRef = ReportRefV1::tryParse(rd::valueAt(object, "report_ref"));
    m.images = AssistantMessageImage::decodeList(rd::valueAt(object, "images"));
    m.files = AssistantMessageFile::decodeList(rd::valueAt(object, "files"));
    return m;
}

// The first six keys are written on every call, even with empty text, because fromJson requires
// them. The rest appear only when there is something to store.
Json AssistantMessage::toJson() const
{
    Json out = Json::object();
    out["id"] = json::toStd(id);
    out["conversation_id"] = json::toStd(conversationId);
    out["role"] = json::toStd(assistantMessageRoleName(role));
    out["markdown"] = json::toStd(markdown);
    out["status"] = json::toStd(assistantMessageStatusName(status));
    // Stored as text, while the member holds epoch microseconds; fromJson turns it back with
    // requireTimestamp.
    out["created_at"] = json::toStd(formatAssistantTimestamp(createdAt));
    if (requestId)
        out["request_id"] = json::toStd(*requestId);
    if (replyMeta)
        out["reply_meta"] = replyMeta->toJson();
    if (failureMeta)
        out["failure_meta"] = failureMeta->toJson();
    // Artifacts are stored even when documents keep them from being rendered, so the suppression
    // is worked out anew from the lists after loading.
    if (!artifacts.isEmpty()) {
        Json list = Json::array();
        for (const auto& artifact : artifacts)
            list.push_back(artifact.toJson());
        out["artifacts"] = std::move(list);
    }
    if (!assistantFiles.isEmpty()) {
        Json list = Json::array();
        for (const auto& file : assistantFiles)
            list.push_back(file.toJson());
        out["assistant_files"] = std::move(list);
    }
    if (reportRef)
        out["report_ref"] = reportRef->toJson();
    if (!images.isEmpty()) {
        Json list = Json::array();
        for (const auto& image : images)
            list.push_back(image.toJson());
        out["images"] = std::move(list);
    }
    if (!files.isEmpty()) {
        Json list = Json::array();
        for (const auto& file : files)
            list.push_back(file.toJson());
        out["files"] = std::move(list);
    }
    return out;
}

} // namespace pelican
