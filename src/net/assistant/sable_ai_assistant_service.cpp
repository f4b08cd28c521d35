/*
 * Answers one assistant turn by posting the question to a chat endpoint and reading the event
 * stream that comes back. sableRespond registers the turn for cancellation, runs it against that
 * signal and the turn time limit, and maps failures to assistant failures; sableReadTurn does the
 * exchange and passes the lines to sableLine, which collects their content in a SableTurnState.
 * The reply is built only after the stream has ended and a "done" event was seen. The service and
 * its running turns share one SableAiCore, whose closed flag is never taken back.
 */
#include "net/assistant/sable_ai_assistant_service.h"

#include "core/event_stream_reader.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/task_timeout.h"
#include "core/text.h"
#include "net/assistant/assistant_cancellation_registry.h"
#include "net/assistant/assistant_wire_readers.h"
#include "net/assistant/sable_ai_transport.h"
#include "net/assistant/sable_query_result_markdown.h"
#include "protocol/assistant/assistant_cancellation_signal.h"

#include <QHash>

#include <functional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

// Held by shared pointer by the service and by each running turn, so a turn can finish its
// clean-up after the service object is gone.
struct SableAiCore {
    SableBusinessSession session;
    QUrl endpoint;
    std::unique_ptr<SableAiTransport> transport;
    AssistantCancellationRegistry cancellations;
    bool closed = false;
};

namespace {

AssistantException sableFailure(AssistantErrorKind kind, bool retriable)
{
    return AssistantException(kind, retriable);
}

// 408 and 504 must be tested before the 5xx rule, or a 504 would be reported as Unavailable
// instead of Timeout. Statuses without a rule of their own, such as 404 or 429, end as Unavailable
// and not retriable.
void sableThrowForStatus(int status)
{
    if (status >= 200 && status <= 299)
        return;
    if (status == 401)
        throw sableFailure(AssistantErrorKind::Unauthenticated, false);
    if (status == 403)
        throw sableFailure(AssistantErrorKind::Forbidden, false);
    if (status == 408 || status == 504)
        throw sableFailure(AssistantErrorKind::Timeout, true);
    if (status >= 500)
        throw sableFailure(AssistantErrorKind::Unavailable, true);
    throw sableFailure(AssistantErrorKind::Unavailable, false);
}

// Tells a lost session from other provider errors by searching the text for known phrases: the
// first is Unauthenticated and not retriable, the rest are Unavailable and retriable. The code
// "SESSION_EXPIRED" without a message becomes "session_expired " and matches.
AssistantException sableErrorEvent(const Json& error)
{
    QString text;
    if (error.is_string()) {
        text = json::stringText(error);
    } else if (error.is_object()) {
        const auto part = [&](std::string_view key) {
            const Json& value = json::fieldOrNull(error, key);
            if (value.is_string())
                return json::stringText(value);
            if (value.is_null())
                return QString();
            return QString::fromStdString(value.dump());
        };
        text = part("code") + u' ' + part("message");
    }
    // The phrases below are compared with lowered text, so a new one has to be in lower case too.
    text = text.toLower();
    static const char16_t* const kSessionWords[] = { u"session_expired", u"session expired",
        u"session 解析失败", u"invalid session", u"登录已过期", u"重新登录", u"未登录" };
    for (const char16_t* word : kSessionWords) {
        if (text.contains(QStringView(word)))
            return sableFailure(AssistantErrorKind::Unauthenticated, false);
    }
    return sableFailure(AssistantErrorKind::Unavailable, true);
}

/// What the events of one turn have given so far.
struct SableTurnState {
    QString answer;
    std::optional<QString> table;
    QList<ArtifactDescriptorV1> artifacts;
    bool done = false;
};

// Merges by artifact id across the events of the turn, so a repeated id does not count twice
// against the limit per message that sableReadTurn checks at the end.
void sableKeepArtifacts(SableTurnState& turn, const Json& value)
{
    const QList<ArtifactDescriptorV1> decoded = decodeProviderArtifacts(value, u"SABLE artifact"_s);
    for (const ArtifactDescriptorV1& descriptor : decoded) {
        auto same = std::find_if(turn.artifacts.begin(), turn.artifacts.end(),
            [&](const ArtifactDescriptorV1& kept) { return kept.artifactId() == descriptor.artifactId(); });
        if (same != turn.artifacts.end())
            *same = descriptor; // the later one, in the first one's place
        else
            turn.artifacts.append(descriptor);
    }
}

void sableLine(SableTurnState& turn, const QString& line)
{
    // Each "data:" line is one event: the stream has no names and no multi-line data.
    const std::optional<QString> payload = EventStreamReader::prefixedData(line);
    // "[DONE]" is skipped and does not set done; the turn counts as complete only through an event
    // of type "done".
    if (!payload || payload->isEmpty() || *payload == u"[DONE]"_s)
        return;
    const std::optional<Json> event = json::parseJsonText(*payload);
    if (!event || !event->is_object())
        throw sableFailure(AssistantErrorKind::BadResponse, false);
    // Read before the type is looked at, so an event of another or unknown type can bring
    // artifacts as well.
    if (json::hasValue(*event, "artifacts"))
        sableKeepArtifacts(turn, json::fieldOrNull(*event, "artifacts"));
    const QString type = json::stringOr(*event, "type");
    if (type == u"text_delta"_s) {
        const Json& content = json::fieldOrNull(*event, "content");
        if (!content.is_string())
            throw sableFailure(AssistantErrorKind::BadResponse, false);
        turn.answer += json::stringText(content);
        // The limit is on the whole answer in UTF-16 units, not on one event; an answer of exactly
        // the limit passes.
        if (turn.answer.size() > SableAiAssistantService::kMaxTextUnits)
            throw sableFailure(AssistantErrorKind::BadResponse, false);
    } else if (type == u"tool_result"_s) {
        if (!turn.table)
            turn.table = sableQueryResultMarkdown(json::fieldOrNull(*event, "data"));
    } else if (type == u"error"_s) {
        throw sableErrorEvent(json::fieldOrNull(*event, "error"));
    } else if (type == u"done"_s) {
        turn.done = true;
    }
}

// The table is asked first: a line in it that begins with "| —" means Empty whatever the answer
// says. After that the wording decides: an answer containing "未查询到" is Empty, while no text at all
// is Success, since the reply then rests on a table or artifacts.
AssistantResultState sableResultState(const std::optional<QString>& table, const QString& answer)
{
    if (table && table->contains(u"\n| —"_s))
        return AssistantResultState::Empty;
    if (answer.isEmpty())
        return AssistantResultState::Success;
    if (answer.contains(u"暂无数据"_s) || answer.contains(u"未查询到"_s))
        return AssistantResultState::Empty;
    return AssistantResultState::Success;
}

// Sends just the question of this turn; earlier messages are not in the list, only the
// conversation id goes with it. "input_artifact_ids" is left out when there are none, not sent as
// an empty array.
Json sableBody(const SableBusinessSession& session, const AssistantRequest& request)
{
    Json message = Json::object();
    message["role"] = "user";
    message["content"] = json::toStd(request.text);
    Json body = Json::object();
    body["messages"] = Json::array({ message });
    body["conversation_id"] = json::toStd(request.conversationId);
    body["epid"] = session.bizUnitId;
    body["user_id"] = json::toStd(session.userId);
    body["sable_base_url"] = json::toStd(session.selectedSableBaseUrl);
    body["sable_session_id"] = json::toStd(session.sessionId);
    if (!request.inputArtifactIds.isEmpty()) {
        Json ids = Json::array();
        for (const QString& id : request.inputArtifactIds)
            ids.push_back(json::toStd(id));
        body["input_artifact_ids"] = std::move(ids);
    }
    return body;
}

/// The wire exchange of one turn, aborted when the turn ends however it ends: a stopped or
/// timed-out turn must not keep its connection (the client has only a few per host).
struct SableExchange {
    // Holds the stream from the moment it opens until the reader takes over; from then on
    // stopReading is the way to abort.
    std::shared_ptr<AssistantByteStream> opening;
    std::function<void()> stopReading;
    bool over = false;

    // Aborts by whichever handle is held. Each handle is emptied before it is called, so a second
    // or nested end() finds nothing to do.
    void end()
    {
        over = true;
        if (const auto stop = std::exchange(stopReading, {}))
            stop();
        else if (const auto open = std::move(opening))
            open->cancel();
    }
};

Task<AssistantReply> sableReadTurn(
    std::shared_ptr<SableAiCore> core, AssistantRequest request, std::shared_ptr<SableExchange> exchange)
{
    const auto onOpened = [exchange](std::shared_ptr<AssistantByteStream> opening) {
        if (exchange->over)
            opening->cancel();
        else
            exchange->opening = std::move(opening);
    };
    const AssistantStreamHead head
        = co_await core->transport->postJson(core->endpoint, sableBody(core->session, request), onOpened);
    AssistantStreamReader body(head.body);
    exchange->opening.reset();
    // The turn can end while the head is still awaited, when there was no stopper yet for end() to
    // call; this check catches that case.
    if (exchange->over)
        throw AssistantException::interrupted();
    exchange->stopReading = body.stopper(std::make_exception_ptr(AssistantException::interrupted()));
    // Checked after the stopper is set, so that end() also calls it for a turn refused on its
    // status or type. A missing MIME type is accepted.
    sableThrowForStatus(head.status);
    if (head.mimeType && *head.mimeType != u"text/event-stream"_s)
        throw sableFailure(AssistantErrorKind::BadResponse, false);

    EventStreamReader lines({ .maxLineUnits = SableAiAssistantService::kMaxTextUnits });
    SableTurnState turn;
    const auto take = [&](const QString& line) {
        if (core->closed)
            throw sableFailure(AssistantErrorKind::Unavailable, false);
        sableLine(turn, line);
    };
    for (;;) {
        const std::optional<QByteArray> chunk = co_await body.next();
        if (!chunk)
            break;
        const EventStreamReader::Pushed pushed = lines.push(*chunk);
        // Lines completed before an overlong one are handled first, so an error event among them
        // decides the failure rather than the line length.
        for (const QString& line : pushed.lines)
            take(line);
        try {
            pushed.throwFault();
        } catch (const EventStreamLineTooLong&) {
            throw sableFailure(AssistantErrorKind::BadResponse, false);
        }
    }
    if (const std::optional<QString> last = lines.finish())
        take(*last);
    // A stream that breaks off quietly must not pass for a complete answer, so even received text
    // is discarded without a "done" event.
    if (!turn.done)
        throw sableFailure(AssistantErrorKind::BadResponse, false);

    const QString answer = unicodeTrim(turn.answer);
    QStringList parts;
    if (!answer.isEmpty())
        parts.append(answer);
    if (turn.table)
        parts.append(*turn.table);
    const QString markdown = parts.join(u"\n\n"_s);
    // Artifacts alone make a valid reply. The limit below counts distinct ids, because repeats
    // have replaced each other.
    if (isUnicodeBlank(markdown) && turn.artifacts.isEmpty())
        throw sableFailure(AssistantErrorKind::BadResponse, false);
    if (turn.artifacts.size() > ArtifactDescriptorV1::kMaxPerMessage)
        throw sableFailure(AssistantErrorKind::BadResponse, false);
    co_return AssistantReply(request.clientMessageId, markdown, sableResultState(turn.table, answer),
        clock().nowMicros(), { u"黑貂 AI"_s }, turn.artifacts);
}

[[noreturn]] void sableMapFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AssistantException&) {
        throw;
    } catch (const TimeoutError&) {
        throw sableFailure(AssistantErrorKind::Timeout, true);
    } catch (const HttpException& e) {
        // An answer gone silent is a time-out to the user, not a broken service.
        if (e.kind() == HttpErrorKind::Timeout)
            throw sableFailure(AssistantErrorKind::Timeout, true);
        throw sableFailure(AssistantErrorKind::Unavailable, true);
    } catch (const FormatError&) {
        throw sableFailure(AssistantErrorKind::BadResponse, false);
    } catch (...) {
        throw sableFailure(AssistantErrorKind::Unknown, true);
    }
}

Task<AssistantReply> sableRespond(std::shared_ptr<SableAiCore> core, AssistantRequest request)
{
    if (core->closed)
        throw sableFailure(AssistantErrorKind::Unavailable, false);
    const QString clientMessageId = request.clientMessageId;
    const AssistantCancellationRegistry::Entry registered = core->cancellations.add(clientMessageId);
    const AssistantCancellationSignal signal = registered.signal;
    const auto exchange = std::make_shared<SableExchange>();
    std::exception_ptr error;
    std::optional<AssistantReply> reply;
    try {
        reply.emplace(co_await withTimeout(signal.race(sableReadTurn(core, std::move(request), exchange)),
            SableAiAssistantService::kTurnTimeoutMs));
    } catch (...) {
        // Kept instead of mapped here, so that the exchange is ended and the registration removed
        // on success and failure alike.
        error = std::current_exception();
    }
    exchange->end();
    core->cancellations.remove(clientMessageId, registered);
    if (error)
        sableMapFailure(error);
    co_return std::move(*reply);
}

// Can run twice, from close() and then the destructor; the second run returns at once. The flag is
// set before cancelAll(), so that whatever the cancellation wakes already finds the service
// closed.
void sableShutdown(SableAiCore& core)
{
    if (core.closed)
        return;
    core.closed = true;
    core.cancellations.cancelAll();
    core.transport->close();
}

} // namespace

SableAiAssistantService::SableAiAssistantService(
    SableBusinessSession session, QString baseUrl, std::unique_ptr<SableAiTransport> transport)
    : m_core(std::make_shared<SableAiCore>())
{
    if (baseUrl.isEmpty())
        baseUrl = sableAiBaseUrl();
    // Trailing slashes go, whether the base was passed in or is the default, so the path is joined
    // with exactly one: a base ending in "/x//" gives "/x/api/chat".
    while (baseUrl.endsWith(u'/'))
        baseUrl.chop(1);
    m_core->session = std::move(session);
    m_core->endpoint = QUrl(baseUrl + u"/api/chat"_s);
    m_core->transport = transport ? std::move(transport) : std::make_unique<IoSableAiTransport>();
}

SableAiAssistantService::~SableAiAssistantService()
{
    // A running turn holds its own reference to the core, so dropping m_core alone would not stop
    // it.
    sableShutdown(*m_core);
}

Task<AssistantReply> SableAiAssistantService::respond(AssistantRequest request)
{
    return sableRespond(m_core, std::move(request));
}

void SableAiAssistantService::cancelRequest(QString clientMessageId)
{
    m_core->cancellations.cancel(clientMessageId);
}

Task<> SableAiAssistantService::close()
{
    sableShutdown(*m_core);
    co_return;
}

} // namespace pelican
