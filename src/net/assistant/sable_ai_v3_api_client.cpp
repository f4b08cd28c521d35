/*
 * Reads conversations, their messages and prompt templates with plain GETs and turns loosely typed
 * JSON into the assistant's own types. Each public call builds its query and goes through
 * `getJson`, which turns a failed exchange into none; then a helper maps the array entry by entry
 * and drops those it cannot use. None therefore means that the call failed, while an empty list
 * means that the service answered with nothing usable. The two conversation calls need a
 * domain-form address and stop before any request without one; the template call sends only the
 * session id. The members stay unchanged after construction, so copies of the client behave alike.
 */
#include "net/assistant/sable_ai_v3_api_client.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/task_timeout.h"
#include "core/text.h"
#include "core/utf8.h"
#include "log/log.h"
#include "net/assistant/assistant_wire_readers.h"
#include "net/assistant/sable_ai_transport.h"
#include "net/assistant/sable_query_result_markdown.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// A host given as an address: IPv6 (the URL's host keeps its colons) or IPv4, digits and dots
// alone (a name's last label is never all digits).
bool isIpAddressHost(const QString& host)
{
    if (host.contains(u':'))
        return true;
    // The empty check is needed because `all_of` is true for an empty range. "12.34" counts as an
    // address, while "s3" fails at its first letter.
    return !host.isEmpty() && !host.endsWith(u'.')
        && std::all_of(host.cbegin(), host.cend(),
            [](QChar c) { return c == u'.' || (c >= u'0' && c <= u'9'); });
}

const QString kSableV3Tag = u"sableai-v3"_s;

QList<std::pair<QString, QString>> sableIdentityQuery(
    const SableBusinessSession& session, const QString& baseUrl)
{
    return { { u"sable_session_id"_s, session.sessionId }, { u"sable_base_url"_s, baseUrl } };
}

// Trimmed text, or none for a non-string and for a blank string alike, so that callers can supply
// one fallback for both.
std::optional<QString> sableNonBlankText(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const QString text = unicodeTrim(json::stringText(value));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<SableRemoteConversationSummary> sableSummary(const Json& item)
{
    const Json& id = json::fieldOrNull(item, "conversation_id");
    // The id and the creation time are the two fields without a fallback; an entry lacking either
    // is dropped.
    if (!id.is_string() || id.get_ref<const std::string&>().empty())
        return std::nullopt;
    const std::optional<qint64> created = assistantWireTime(json::fieldOrNull(item, "created_at"));
    if (!created)
        return std::nullopt;
    std::optional<qint64> revision = json::integerLiteral(json::fieldOrNull(item, "history_revision"));
    // A revision below 1 counts as absent, which makes the history sync compare update times
    // instead of revisions.
    if (revision && *revision < 1)
        revision.reset();
    // A missing title gets a fixed one, and a missing update time takes the creation time, so
    // `updatedAt` is filled in either way.
    return SableRemoteConversationSummary { json::stringText(id),
        sableNonBlankText(json::fieldOrNull(item, "title")).value_or(u"历史对话"_s), *created,
        assistantWireTime(json::fieldOrNull(item, "updated_at")).value_or(*created), revision };
}

std::optional<AssistantMessage> sableDomainMessage(const Json& item, const QString& conversationId)
{
    const std::optional<AssistantMessageRole> role
        = assistantMessageRoleFromName(json::stringOr(item, "role"));
    const Json& id = json::fieldOrNull(item, "id");
    const std::optional<qint64> created = assistantWireTime(json::fieldOrNull(item, "created_at"));
    // An unknown role, a missing or empty id, or an unreadable time drops the message, since none
    // of these has a sensible default.
    if (!role || !id.is_string() || id.get_ref<const std::string&>().empty() || !created)
        return std::nullopt;
    // Text, tables and notes are gathered as separate blocks and joined with a blank line, so that
    // a table does not run into the paragraph before it.
    QStringList parts;
    if (const auto content = sableNonBlankText(json::fieldOrNull(item, "content")))
        parts.append(*content);
    const Json& results = json::fieldOrNull(item, "tool_results");
    if (results.is_array()) {
        for (const Json& result : results) {
            if (const auto table = sableQueryResultMarkdown(result))
                parts.append(*table);
        }
    }
    // Only a JSON `true` matches; a missing field, the text "true" or the number 1 adds no note.
    if (json::fieldOrNull(item, "rows_truncated") == Json(true))
        parts.append(u"> 表格较长，历史里仅保留前 100 行。"_s);
    if (json::fieldOrNull(item, "content_truncated") == Json(true))
        parts.append(u"> 这条较早的历史消息只保留了截断版正文。"_s);
    QList<ArtifactDescriptorV1> artifacts
        = decodeProviderArtifacts(json::fieldOrNull(item, "artifacts"), u"SABLE history artifact"_s);
    // The notes count as parts: a message with blank content that is flagged as truncated is kept
    // and shows just the note.
    if (parts.isEmpty() && artifacts.isEmpty())
        return std::nullopt;
    AssistantMessage message;
    message.id = u"sable-srv-"_s + json::stringText(id);
    message.conversationId = conversationId;
    message.role = *role;
    message.markdown = parts.join(u"\n\n"_s);
    message.status = AssistantMessageStatus::Completed;
    message.createdAt = *created;
    message.artifacts = std::move(artifacts);
    // Only assistant messages carry reply details. They are marked as successes and stamped with
    // the message's own creation time.
    if (*role == AssistantMessageRole::Assistant)
        message.replyMeta
            = AssistantReplyMeta { AssistantResultState::Success, false, *created, { u"黑貂 AI"_s } };
    return message;
}

std::optional<AssistantPrompt> sableTemplate(const Json& item, int accepted)
{
    const Json& idValue = json::fieldOrNull(item, "id");
    QString id;
    // The id may be text or an integer: "7" and 7 both end up as "sable-template-7". Anything else
    // leaves it empty, and the entry is dropped.
    if (idValue.is_string())
        id = json::stringText(idValue);
    else if (const auto number = json::integerLiteral(idValue))
        id = QString::number(*number);
    const Json& name = json::fieldOrNull(item, "name");
    const Json& questions = json::fieldOrNull(item, "questions");
    if (id.isEmpty() || !name.is_string() || name.get_ref<const std::string&>().empty()
        || !questions.is_array())
        return std::nullopt;
    std::optional<QString> question;
    for (const Json& entry : questions) {
        // The assignment is intended: the first non-blank question stops the loop, and each
        // unusable one sets `question` back to none, so the check below sees none when no entry
        // was usable.
        if ((question = sableNonBlankText(entry)))
            break;
    }
    if (!question)
        return std::nullopt;
    // `accepted` counts the prompts already kept, not the entries seen, so a skipped entry does
    // not use up a primary place. Counts 0, 1 and 2 give primary; from 3 on it is more.
    return AssistantPrompt { u"sable-template-"_s + id, unicodeTrim(json::stringText(name)),
        *question, accepted < 3 ? AssistantPromptTier::Primary : AssistantPromptTier::More };
}

} // namespace

Task<SableAiV3Response> ioSableAiV3Get(QUrl url)
{
    // Its own client, gone with the exchange whatever the outcome.
    const auto client = std::make_unique<HttpClient>();
    HttpRequest request = HttpRequest::get(std::move(url));
    // Bounds the connect alone; the time for the whole exchange is limited by `withTimeout` in
    // `getJson`.
    request.socketConnectTimeoutMs = SableAiV3ApiClient::kTimeoutMs;
    request.maxBodyBytes = 16 * 1024 * 1024;
    request.setHeader("accept", "application/json");
    const HttpResponse response = co_await client->send(std::move(request));
    // Strict decoding makes invalid bytes fail the call, instead of letting replacement characters
    // slip into ids and texts.
    const std::optional<QString> text = decodeUtf8Strict(response.body);
    if (!text)
        throw FormatError(u"answer is not UTF-8"_s);
    co_return SableAiV3Response { response.status, *text };
}

std::optional<QString> sableDomainFormBaseUrl(const SableBusinessSession& session)
{
    // The selected address goes first and so wins over the offered ones. It may occur again in the
    // list, which merely tests it twice.
    QStringList candidates { session.selectedSableBaseUrl };
    candidates += session.sableBaseUrls;
    for (const QString& candidate : candidates) {
        const QUrl url(candidate, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            continue;
        if (isIpAddressHost(url.host()))
            continue;
        // Returned exactly as the session holds it, not as the parsed URL would print it.
        return candidate;
    }
    return std::nullopt;
}

SableAiV3ApiClient::SableAiV3ApiClient(QString baseUrl, qint64 timeoutMs, SableAiV3Get get)
    : m_baseUrl(baseUrl.isEmpty() ? sableAiBaseUrl() : std::move(baseUrl))
    , m_timeoutMs(timeoutMs)
    , m_get(std::move(get))
{
    // A caller's address may end in slashes, and the paths appended later begin with one.
    while (m_baseUrl.endsWith(u'/'))
        m_baseUrl.chop(1);
}

// Static, with all its input by value: the coroutine keeps its own copies across the wait and
// reads nothing from the client object.
Task<std::optional<Json>> SableAiV3ApiClient::getJson(QString base, qint64 timeoutMs,
    SableAiV3Get get, QString path, QList<std::pair<QString, QString>> query, QString label)
{
    QUrl url = withEncodedQuery(QUrl(base + path, QUrl::StrictMode), query);
    SableAiV3Response response;
    try {
        // `get` starts the exchange and `withTimeout` bounds all of it. The timeout has its own
        // handler ahead of the general one, so that the log can tell a slow service from a failing
        // one.
        response = co_await withTimeout(get(std::move(url)), timeoutMs);
    } catch (const TimeoutError&) {
        Log::w(kSableV3Tag, label + u" timeout"_s);
        co_return std::nullopt;
    } catch (...) {
        // Only the type of the exception is logged, because its message could contain the URL,
        // whose query holds the session id.
        Log::w(kSableV3Tag, label + u" failed: "_s + currentExceptionTypeName());
        co_return std::nullopt;
    }
    if (response.status < 200 || response.status > 299) {
        Log::w(kSableV3Tag, label + u" unavailable: http "_s + QString::number(response.status));
        co_return std::nullopt;
    }
    std::optional<Json> parsed = json::parseJsonText(response.body);
    if (!parsed)
        Log::w(kSableV3Tag, label + u" failed: FormatError"_s);
    co_return parsed;
}

Task<std::optional<QList<SableRemoteConversationSummary>>> SableAiV3ApiClient::listConversations(
    SableBusinessSession session) const
{
    const std::optional<QString> base = sableDomainFormBaseUrl(session);
    // The service's allow list of domains would refuse an IP address, so the request is not sent
    // at all.
    if (!base) {
        Log::w(kSableV3Tag, u"skip: sableUrls 全为 IP 线路，域名白名单必拒"_s);
        co_return std::nullopt;
    }
    QList<std::pair<QString, QString>> query = sableIdentityQuery(session, *base);
    query.append({ u"page"_s, u"1"_s });
    query.append({ u"page_size"_s, u"100"_s });
    const std::optional<Json> result = co_await getJson(m_baseUrl, m_timeoutMs, m_get,
        u"/api/conversations"_s, std::move(query), u"conversations"_s);
    if (!result)
        co_return std::nullopt;
    const Json& items = json::fieldOrNull(*result, "conversations");
    // A missing or wrongly typed "conversations" is a failed call, unlike an empty array, which
    // gives an empty list.
    if (!items.is_array())
        co_return std::nullopt;
    QList<SableRemoteConversationSummary> summaries;
    for (const Json& item : items) {
        if (item.is_object()) {
            if (auto summary = sableSummary(item))
                summaries.append(std::move(*summary));
        }
    }
    co_return summaries;
}

Task<std::optional<QList<AssistantMessage>>> SableAiV3ApiClient::fetchConversationMessages(
    SableBusinessSession session, QString conversationId) const
{
    const std::optional<QString> base = sableDomainFormBaseUrl(session);
    if (!base) {
        Log::w(kSableV3Tag, u"skip: sableUrls 全为 IP 线路，域名白名单必拒"_s);
        co_return std::nullopt;
    }
    // Encoding keeps the id within one path segment: "a/b" becomes "a%2Fb". The encoded bytes are
    // plain ASCII, so the Latin-1 conversion loses nothing.
    const QString path = u"/api/conversations/"_s
        + QString::fromLatin1(QUrl::toPercentEncoding(conversationId)) + u"/messages"_s;
    const std::optional<Json> result = co_await getJson(m_baseUrl, m_timeoutMs, m_get, path,
        sableIdentityQuery(session, *base), u"messages"_s);
    if (!result)
        co_return std::nullopt;
    const Json& items = json::fieldOrNull(*result, "messages");
    if (!items.is_array())
        co_return std::nullopt;
    QList<AssistantMessage> messages;
    for (const Json& item : items) {
        if (item.is_object()) {
            if (auto message = sableDomainMessage(item, conversationId))
                messages.append(std::move(*message));
        }
    }
    co_return messages;
}

Task<std::optional<QList<AssistantPrompt>>> SableAiV3ApiClient::fetchTemplates(
    SableBusinessSession session) const
{
    QList<std::pair<QString, QString>> query;
    query.append({ u"sable_session_id"_s, session.sessionId });
    const std::optional<Json> result = co_await getJson(m_baseUrl, m_timeoutMs, m_get,
        u"/api/analysis/templates"_s, std::move(query), u"templates"_s);
    if (!result)
        co_return std::nullopt;
    const Json& items = json::fieldOrNull(*result, "templates");
    if (!items.is_array())
        co_return std::nullopt;
    QList<AssistantPrompt> prompts;
    for (const Json& item : items) {
        if (!item.is_object())
            continue;
        // The size is read before the append and is therefore the number of prompts accepted so
        // far, which decides the tier.
        if (auto prompt = sableTemplate(item, int(prompts.size())))
            prompts.append(std::move(*prompt));
    }
    co_return prompts;
}

} // namespace pelican
