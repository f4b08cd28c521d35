/*
 * Turns history file bytes into checked conversations, cuts a list of conversations down to fixed
 * limits, and writes such a list back as compact JSON. Decoding is all or nothing: the first
 * breach throws, so a caller gets either the full list or a FormatError. Bounding sorts and trims
 * by value, then applies the same per-conversation check as decoding. Encoding checks and trims
 * nothing, so its input should have been through bounding first.
 */
#include "protocol/assistant/assistant_history_codec.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Message ids have to be unique within one conversation only, since the set is rebuilt on each
// call. A failed message must carry its failure_meta, while a pending or completed one may go
// without.
void validateHistoryConversation(const AssistantConversation& conversation)
{
    if (conversation.id.isEmpty())
        throw FormatError(u"conversation id must not be empty"_s);
    QSet<QString> ids;
    for (const AssistantMessage& message : conversation.messages) {
        if (message.id.isEmpty() || ids.contains(message.id))
            throw FormatError(u"message id must be non-empty and unique"_s);
        ids.insert(message.id);
        if (message.conversationId != conversation.id)
            throw FormatError(u"message conversation id mismatch"_s);
        if (message.status == AssistantMessageStatus::Failed && !message.failureMeta)
            throw FormatError(u"failed message requires failure_meta"_s);
    }
}

} // namespace

QList<AssistantConversation> decodeAssistantHistory(const QByteArray& bytes)
{
    const Json root = json::parseJsonOrThrow(bytes);
    if (!root.is_object())
        throw FormatError(u"history root must be an object"_s);
    // The version is checked before the conversations are touched, so a file of another schema
    // fails with the schema message and not with an error about some entry.
    const auto it = root.find("schema_version");
    if (it == root.end() || json::integerLiteral(*it) != kAssistantHistorySchemaVersion)
        throw FormatError(u"unsupported history schema"_s);
    const auto list = root.find("conversations");
    if (list == root.end() || !list->is_array())
        throw FormatError(u"conversations must be a list"_s);
    QList<AssistantConversation> out;
    QSet<QString> ids;
    for (const Json& entry : *list) {
        if (!entry.is_object())
            throw FormatError(u"conversation must be an object"_s);
        AssistantConversation conversation = AssistantConversation::fromJson(entry);
        validateHistoryConversation(conversation);
        if (ids.contains(conversation.id))
            throw FormatError(u"duplicate conversation id"_s);
        ids.insert(conversation.id);
        out.append(std::move(conversation));
    }
    return out;
}

QList<AssistantConversation> boundAssistantHistory(
    QList<AssistantConversation> conversations, bool loading)
{
    QList<AssistantConversation> kept;
    QSet<QString> ids;
    for (AssistantConversation& conversation : conversations) {
        // Skipped before the duplicate check: a conversation with a zero count neither reserves
        // its id nor clashes with another one. The count decides this, not the size of the message
        // list.
        if (conversation.messageCount == 0)
            continue;
        if (ids.contains(conversation.id))
            throw FormatError(u"duplicate conversation id"_s);
        ids.insert(conversation.id);
        auto& messages = conversation.messages;
        // Oldest first, so that the trim below can cut from the front. Equal times fall back to
        // the id, which keeps the result independent of the input order.
        std::stable_sort(messages.begin(), messages.end(),
            [](const AssistantMessage& a, const AssistantMessage& b) {
                return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id < b.id;
            });
        // With 103 messages the first 3, the oldest, are removed and 100 stay.
        if (messages.size() > kAssistantHistoryMessagesKept)
            messages.remove(0, messages.size() - kAssistantHistoryMessagesKept);
        if (loading) {
            for (AssistantMessage& message : messages) {
                if (message.status != AssistantMessageStatus::Pending)
                    continue;
                // The failure meta has to be set together with the status, or the validation below
                // would throw for a failed message without it.
                message.status = AssistantMessageStatus::Failed;
                message.failureMeta
                    = AssistantFailureMeta { AssistantErrorKind::Interrupted, true, std::nullopt };
                message.replyMeta.reset();
            }
        }
        // Runs after the trim and the status change, so it judges what is really kept.
        validateHistoryConversation(conversation);
        kept.append(std::move(conversation));
    }
    // Newest first here, the reverse of the message order, because the loop below fills its
    // buckets from the front and drops what comes after the limit.
    std::stable_sort(kept.begin(), kept.end(),
        [](const AssistantConversation& a, const AssistantConversation& b) {
            return a.updatedAt != b.updatedAt ? a.updatedAt > b.updatedAt : a.id < b.id;
        });
    QList<AssistantConversation> active;
    QList<AssistantConversation> archived;
    // Active and archived conversations have separate limits: 60 active and 10 archived ones leave
    // 50 and 10, so neither group pushes out the other.
    for (AssistantConversation& conversation : kept) {
        auto& bucket = conversation.isArchived() ? archived : active;
        const int limit = conversation.isArchived() ? kAssistantHistoryArchivedKept
                                                    : kAssistantHistoryActiveKept;
        if (bucket.size() < limit)
            bucket.append(std::move(conversation));
    }
    active.append(std::move(archived));
    return active;
}

QByteArray encodeAssistantHistory(const QList<AssistantConversation>& conversations)
{
    Json root = Json::object();
    root["schema_version"] = kAssistantHistorySchemaVersion;
    Json list = Json::array();
    for (const AssistantConversation& conversation : conversations)
        list.push_back(conversation.toJson());
    root["conversations"] = std::move(list);
    return json::writeCompact(root);
}

} // namespace pelican
