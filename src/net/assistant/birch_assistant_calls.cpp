/*
 * Makes the REST calls that list, load, rename and archive remote conversations. Each call goes
 * through postEnvelope or getEnvelope, which check that the core is usable, send the request with
 * the session's credentials, judge the status and unwrap the "data" object of the reply. The list
 * and history calls then decode that object strictly, item by item. Failures that are detected
 * here leave as an AssistantException with a kind and a retriable flag. A 401 or 403 also sets
 * authenticationFailed, and later calls are refused while it is set.
 */
#include "net/assistant/birch_assistant_core.h"

#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "net/assistant/assistant_wire_readers.h"



using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace birch {

AssistantException failure(AssistantErrorKind kind, bool retriable)
{
    return AssistantException(kind, retriable);
}

namespace {

AssistantException badResponse()
{
    return failure(AssistantErrorKind::BadResponse, false);
}

bool isConversationIdChar(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
        || c == u'_' || c == u'-';
}

qint64 requiredWireDate(const Json& value)
{
    const std::optional<qint64> at = wireDate(value);
    if (!at)
        throw badResponse();
    return *at;
}

} // namespace

// Accepts 1 to 32 ASCII letters, digits, "_" or "-" after trimming: " abc-1 " gives "abc-1", while
// "a/b" throws. Renaming and archiving append the id to a URL path, so a separator must not get
// through. Ids from callers and from the wire pass the same test and fail with the same
// BadResponse.
QString validConversationId(const QString& id)
{
    const QString trimmed = unicodeTrim(id);
    if (trimmed.isEmpty() || trimmed.size() > 32
        || !std::all_of(trimmed.begin(), trimmed.end(), isConversationIdChar))
        throw badResponse();
    return trimmed;
}

// A missing field, another JSON type and a blank text all fail alike; the text returned is trimmed
// and never empty.
QString requiredString(const Json& object, std::string_view key)
{
    const Json& value = json::fieldOrNull(object, key);
    if (!value.is_string())
        throw badResponse();
    const QString text = unicodeTrim(json::stringText(value));
    if (text.isEmpty())
        throw badResponse();
    return text;
}

std::optional<qint64> wireDate(const Json& value)
{
    return assistantWireTime(value);
}

QList<ArtifactDescriptorV1> decodeArtifacts(const Json& value)
{
    return decodeProviderArtifacts(value, u"Birch artifact"_s);
}

AssistantConversation conversationItem(const Json& item)
{
    if (!item.is_object())
        throw badResponse();
    const QString id = validConversationId(requiredString(item, "id"));
    // A missing or negative count rejects the item, because it becomes the message count shown
    // without loading the messages.
    const std::optional<qint64> turnCount = json::integerLiteral(json::fieldOrNull(item, "turnCount"));
    if (!turnCount || *turnCount < 0)
        throw badResponse();
    const QString title = requiredString(item, "title");
    const qint64 createdAt = requiredWireDate(json::fieldOrNull(item, "createdAt"));
    const qint64 lastActiveAt = requiredWireDate(json::fieldOrNull(item, "lastActiveAt"));
    // The snake-case field wins when it has a value. The other spelling is not tried again if that
    // value turns out to be unusable.
    const Json& revisionValue = json::hasValue(item, "history_revision")
        ? json::fieldOrNull(item, "history_revision")
        : json::fieldOrNull(item, "historyRevision");
    std::optional<qint64> revision = json::integerLiteral(revisionValue);
    // The revision is optional, so a value below 1 is dropped instead of failing the item.
    if (revision && *revision < 1)
        revision.reset();
    AssistantConversationExtras extras;
    extras.messageCount = *turnCount;
    // The list carries no messages, so the empty message list passed below must not be taken for
    // an empty conversation.
    extras.messagesLoaded = false;
    extras.historyRevision = revision;
    return AssistantConversation::make(id, title, createdAt, lastActiveAt, {}, extras);
}

AssistantMessage historyItem(const Json& item, const QString& conversationId)
{
    if (!item.is_object())
        throw badResponse();
    const std::optional<AssistantMessageRole> role
        = assistantMessageRoleFromName(json::stringOr(item, "role"));
    if (!role)
        throw badResponse();
    const qint64 createdAt = requiredWireDate(json::fieldOrNull(item, "createdAt"));
    const Json& textValue = json::fieldOrNull(item, "text");
    const QString text = textValue.is_string() ? unicodeTrim(json::stringText(textValue)) : QString();
    QList<ArtifactDescriptorV1> artifacts = decodeArtifacts(json::fieldOrNull(item, "artifacts"));
    // Either part alone is enough. Rejected artifacts no longer count here, so a blank text with a
    // single invalid artifact fails the item.
    if (text.isEmpty() && artifacts.isEmpty())
        throw badResponse();
    AssistantMessage message;
    message.id = requiredString(item, "id");
    // Taken from the caller's checked id, not from the item.
    message.conversationId = conversationId;
    message.role = *role;
    message.markdown = text;
    message.status = AssistantMessageStatus::Completed;
    message.createdAt = createdAt;
    message.artifacts = std::move(artifacts);
    // The result state is not read from the item: a reply found in the history counts as
    // successful, dated by its creation time.
    if (*role == AssistantMessageRole::Assistant)
        message.replyMeta = AssistantReplyMeta { AssistantResultState::Success, false, createdAt,
            { u"桦树 ERP"_s } };
    return message;
}

} // namespace birch

// Runs before a request is sent. The order decides which error wins: a core that is closed and has
// also failed authentication reports Unavailable.
void BirchAssistantCore::checkUsable() const
{
    if (closed)
        throw birch::failure(AssistantErrorKind::Unavailable, false);
    if (authenticationFailed)
        throw birch::failure(AssistantErrorKind::Unauthenticated, false);
    if (superseded)
        throw birch::failure(AssistantErrorKind::Unavailable, false);
}

Json BirchAssistantCore::credentials() const
{
    Json body = Json::object();
    body["baseUrl"] = json::toStd(session.erpBaseUrl);
    body["sessionId"] = json::toStd(session.sessionId);
    body["simSessionId"] = json::toStd(session.simSessionId);
    return body;
}

QList<std::pair<QString, QString>> BirchAssistantCore::credentialQuery() const
{
    return { { u"baseUrl"_s, session.erpBaseUrl }, { u"sessionId"_s, session.sessionId },
        { u"simSessionId"_s, session.simSessionId } };
}

// Only the scheme and authority of the base URL, with any user info and port, survive: a base
// ending in "/v1?x=1" loses both parts. Without `query` fields, as in postEnvelope, the result has
// no query.
QUrl BirchAssistantCore::endpoint(
    const QString& path, const QList<std::pair<QString, QString>>& query) const
{
    QUrl url(session.apiBaseUrl);
    url.setPath(path);
    url.setFragment(QString());
    return withEncodedQuery(std::move(url), query);
}

// The special codes are tested before the general ranges, as they would otherwise fall under
// "below 500". So 404 is a final BadResponse, 429 and 503 are Unavailable and may be retried, and
// 400 may be retried only for a message request, which also clears `connected`. Codes below 200
// and redirects count as BadResponse.
void BirchAssistantCore::throwForStatus(int status, bool messageRequest)
{
    if (status >= 200 && status <= 299)
        return;
    if (status == 401 || status == 403) {
        authenticationFailed = true;
        throw birch::failure(AssistantErrorKind::Unauthenticated, false);
    }
    if (status == 429)
        throw birch::failure(AssistantErrorKind::Unavailable, true);
    if (status == 400 && messageRequest) {
        connected = false;
        throw birch::failure(AssistantErrorKind::Unavailable, true);
    }
    if (status < 500)
        throw birch::failure(AssistantErrorKind::BadResponse, false);
    throw birch::failure(AssistantErrorKind::Unavailable, true);
}

namespace {

// Rethrows the error to sort it by type. An AssistantException passes unchanged, a time-out keeps
// its own kind and everything else becomes a retriable Unavailable. No path returns, so the
// callers' code after their catch block runs only with a real response.
[[noreturn]] void birchGuardTransport(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AssistantException&) {
        throw;
    } catch (const HttpException& e) {
        if (e.kind() == HttpErrorKind::Timeout)
            throw birch::failure(AssistantErrorKind::Timeout, true);
        throw birch::failure(AssistantErrorKind::Unavailable, true);
    } catch (...) {
        throw birch::failure(AssistantErrorKind::Unavailable, true);
    }
}

Json birchDecodeEnvelope(const QString& body)
{
    const std::optional<Json> envelope = json::parseJsonText(body);
    // A missing or non-integer "code" yields an empty optional, which is unequal to 0 and so is
    // rejected like an error code.
    if (!envelope || !envelope->is_object()
        || json::integerLiteral(json::fieldOrNull(*envelope, "code")) != 0)
        throw birch::failure(AssistantErrorKind::BadResponse, false);
    const Json& data = json::fieldOrNull(*envelope, "data");
    if (!data.is_object())
        throw birch::failure(AssistantErrorKind::BadResponse, false);
    // Copied into the result, since the reference points into the local envelope.
    return data;
}

} // namespace

Task<Json> BirchAssistantCore::postEnvelope(QString path, Json body, bool messageRequest)
{
    // Keeps the core alive across the wait, because its members are used again after resuming.
    const auto keep = shared_from_this();
    checkUsable();
    BirchRestResponse response;
    try {
        response = co_await transport->postJson(endpoint(path), std::move(body));
    } catch (...) {
        birchGuardTransport(std::current_exception());
    }
    // Judged before the body is parsed, so an error answer need not contain an envelope.
    throwForStatus(response.status, messageRequest);
    co_return birchDecodeEnvelope(response.body);
}

Task<Json> BirchAssistantCore::getEnvelope(
    QString path, QList<std::pair<QString, QString>> extraQuery)
{
    const auto keep = shared_from_this();
    checkUsable();
    // A GET has no body here, so the credentials travel in the query, followed by the call's own
    // fields.
    QList<std::pair<QString, QString>> query = credentialQuery();
    query.append(extraQuery);
    BirchRestResponse response;
    try {
        response = co_await transport->getJson(endpoint(path, query));
    } catch (...) {
        birchGuardTransport(std::current_exception());
    }
    throwForStatus(response.status, false);
    co_return birchDecodeEnvelope(response.body);
}

Task<QList<AssistantConversation>> BirchAssistantCore::listConversations()
{
    const auto keep = shared_from_this();
    const Json data = co_await getEnvelope(QStringLiteral("/api/sse/conversations"), {});
    const Json& items = json::fieldOrNull(data, "conversations");
    if (!items.is_array())
        throw birch::failure(AssistantErrorKind::BadResponse, false);
    QList<AssistantConversation> conversations;
    conversations.reserve(qsizetype(items.size()));
    // One malformed item throws and fails the whole list; an empty array gives an empty list.
    for (const Json& item : items)
        conversations.append(birch::conversationItem(item));
    co_return conversations;
}

Task<QList<AssistantMessage>> BirchAssistantCore::loadConversationMessages(QString conversationId)
{
    const auto keep = shared_from_this();
    // Checked first, so a bad id throws before anything is sent.
    const QString id = birch::validConversationId(conversationId);
    QList<std::pair<QString, QString>> query;
    query.append({ QStringLiteral("conversationId"), id });
    // Asks for at most 50 messages; no further page is requested, and the order of the reply is
    // kept.
    query.append({ QStringLiteral("limit"), QStringLiteral("50") });
    const Json data = co_await getEnvelope(QStringLiteral("/api/sse/history"), std::move(query));
    const Json& items = json::fieldOrNull(data, "messages");
    if (!items.is_array())
        throw birch::failure(AssistantErrorKind::BadResponse, false);
    QList<AssistantMessage> messages;
    messages.reserve(qsizetype(items.size()));
    for (const Json& item : items)
        messages.append(birch::historyItem(item, id));
    co_return messages;
}

Task<> BirchAssistantCore::renameRemoteConversation(QString conversationId, QString title)
{
    const auto keep = shared_from_this();
    const QString id = birch::validConversationId(conversationId);
    const QString trimmed = unicodeTrim(title);
    // A blank title fails locally with the kind used for bad replies, and no request is made.
    if (trimmed.isEmpty())
        throw birch::failure(AssistantErrorKind::BadResponse, false);
    Json body = credentials();
    body["title"] = json::toStd(trimmed);
    // The returned data is not needed, but the call still throws unless the reply has code 0 and
    // an object "data".
    co_await postEnvelope(u"/api/sse/conversations/"_s + id, std::move(body), false);
}

Task<> BirchAssistantCore::archiveRemoteConversation(QString conversationId)
{
    const auto keep = shared_from_this();
    const QString id = birch::validConversationId(conversationId);
    Json body = credentials();
    // Posts to the same path as a rename; the field in the body, "archived" or "title", tells the
    // two apart.
    body["archived"] = true;
    co_await postEnvelope(u"/api/sse/conversations/"_s + id, std::move(body), false);
}

} // namespace pelican
