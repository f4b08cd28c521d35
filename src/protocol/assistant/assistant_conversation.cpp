/*
 * Builds, edits, reads and writes a conversation record. `messageCount` may exceed the number of
 * messages held, so it is kept apart from the list, and the list's size is only the fallback when
 * no count is given. Times are microseconds in memory and text in JSON, converted in `fromJson`
 * and `toJson`.
 */
#include "protocol/assistant/assistant_conversation.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/assistant/assistant_record_read.h"
#include "protocol/assistant/assistant_timestamp.h"

using namespace Qt::StringLiterals;

namespace pelican {

AssistantConversation AssistantConversation::make(QString id, QString title, qint64 createdAt,
    qint64 updatedAt, QList<AssistantMessage> messages, AssistantConversationExtras extras)
{
    AssistantConversation c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.createdAt = createdAt;
    c.updatedAt = updatedAt;
    // Must come before the next line, which moves `messages` away; its size would no longer be the
    // number of messages.
    c.messageCount = extras.messageCount.value_or(messages.size());
    c.messages = std::move(messages);
    c.messagesLoaded = extras.messagesLoaded;
    c.historyRevision = extras.historyRevision;
    c.archivedAt = extras.archivedAt;
    return c;
}

AssistantConversation AssistantConversation::copyWith(AssistantConversationChanges changes) const
{
    AssistantConversation next = *this;
    if (changes.title)
        next.title = std::move(*changes.title);
    if (changes.updatedAt)
        next.updatedAt = *changes.updatedAt;
    if (changes.archivedAt)
        next.archivedAt = *changes.archivedAt;
    if (changes.messages) {
        next.messages = std::move(*changes.messages);
        next.messageCount = next.messages.size();
    }
    // Comes after the messages so that an explicit count wins: 20 new messages with a count of 50
    // give 50, whereas the reverse order would leave 20.
    if (changes.messageCount)
        next.messageCount = *changes.messageCount;
    if (changes.messagesLoaded)
        next.messagesLoaded = *changes.messagesLoaded;
    return next;
}

AssistantConversation AssistantConversation::fromJson(const Json& object)
{
    namespace rd = assistant_read;
    const Json& messages = rd::valueAt(object, "messages");
    if (!messages.is_array())
        throw FormatError(u"messages must be a list"_s);
    AssistantConversation c;
    c.id = rd::requireString(object, "id");
    c.title = rd::requireString(object, "title");
    c.createdAt = rd::requireTimestamp(object, "created_at");
    c.updatedAt = rd::requireTimestamp(object, "updated_at");
    const Json& archived = rd::valueAt(object, "archived_at");
    // Null, an empty string and values of other types all mean "not archived"; only a non-empty
    // string is parsed, and so can fail.
    if (archived.is_string() && !archived.get_ref<const std::string&>().empty())
        c.archivedAt = parseAssistantTimestamp(json::stringText(archived));
    c.messages.reserve(qsizetype(messages.size()));
    for (const Json& entry : messages) {
        if (!entry.is_object())
            throw rd::breach("messages[]", " must be an object");
        c.messages.append(AssistantMessage::fromJson(entry));
    }
    const Json& count = rd::valueAt(object, "message_count");
    // A null count falls back to the list's size. A given count is not compared with the list, so
    // a summary with a count of 50 and an empty list is valid.
    if (count.is_null()) {
        c.messageCount = c.messages.size();
    } else {
        const auto value = json::integerLiteral(count);
        if (!value || *value < 0)
            throw FormatError(u"message_count must be a non-negative int or null"_s);
        c.messageCount = *value;
    }
    // Null keeps the default, true; a summary has to state false itself.
    if (!rd::valueAt(object, "messages_loaded").is_null())
        c.messagesLoaded = rd::requireBool(object, "messages_loaded");
    const Json& revision = rd::valueAt(object, "history_revision");
    if (!revision.is_null()) {
        const auto value = json::integerLiteral(revision);
        // Zero is refused here, though it is a valid message count.
        if (!value || *value <= 0)
            throw FormatError(u"history_revision must be a positive int or null"_s);
        c.historyRevision = *value;
    }
    return c;
}

Json AssistantConversation::toJson() const
{
    Json out = Json::object();
    out["id"] = json::toStd(id);
    out["title"] = json::toStd(title);
    out["created_at"] = json::toStd(formatAssistantTimestamp(createdAt));
    out["updated_at"] = json::toStd(formatAssistantTimestamp(updatedAt));
    // An unset archive time or revision is left out instead of being written as null.
    if (archivedAt)
        out["archived_at"] = json::toStd(formatAssistantTimestamp(*archivedAt));
    out["message_count"] = messageCount;
    out["messages_loaded"] = messagesLoaded;
    if (historyRevision)
        out["history_revision"] = *historyRevision;
    // Written even when empty, because `fromJson` insists on a list.
    Json list = Json::array();
    for (const auto& message : messages)
        list.push_back(message.toJson());
    out["messages"] = std::move(list);
    return out;
}

} // namespace pelican
