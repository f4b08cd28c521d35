/*
 * Runs the conversation of one meeting over the client: loading the history replaces the entry
 * list, and sending appends a question plus an empty answer that stream events then fill in place.
 * Both are coroutines on one thread, so each can run while the other is suspended; a generation
 * counter tells a running answer that its list was replaced. A life token taken before the first
 * suspension tells each coroutine whether the controller still exists when it resumes. State
 * changes are announced through changed(), and inputReplaced() tells of text the controller itself
 * put in.
 */
#include "scribe/scribe_qa_controller.h"

#include "core/clock.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "scribe/scribe_ask_stream.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_exception.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

ScribeQaController::ScribeQaController(ScribeClient& client, qint64 recordId, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_recordId(recordId)
{
}

ScribeQaController::~ScribeQaController()
{
    // Ends a running answer: its stream stops and the request is aborted.
    m_cancel.cancel();
}

void ScribeQaController::setDeepThink(bool on)
{
    if (m_deepThink == on)
        return;
    m_deepThink = on;
    Q_EMIT changed();
}

void ScribeQaController::setInput(const QString& text)
{
    if (m_input == text)
        return;
    m_input = text;
    Q_EMIT changed();
}

// Emits only inputReplaced(); send() emits changed() itself once its other fields are set.
void ScribeQaController::replaceInput(const QString& text)
{
    m_input = text;
    Q_EMIT inputReplaced(text);
}

bool ScribeQaController::canSend() const
{
    // m_loading starts as true, so this stays false until the first history load has ended,
    // whether it worked or not.
    return !m_loading && !m_sending && !m_input.trimmed().isEmpty();
}

bool ScribeQaController::isAnswering(qsizetype index) const
{
    return m_sending && index == m_entries.size() - 1;
}

bool ScribeQaController::canCopy(qsizetype index) const
{
    if (index < 0 || index >= m_entries.size())
        return false;
    const ScribeQaEntry& entry = m_entries[index];
    return !entry.question && !isAnswering(index) && !scribeQaVisibleText(entry.content).isEmpty();
}

QString ScribeQaController::copyText(qsizetype index) const
{
    if (index < 0 || index >= m_entries.size())
        return {};
    return scribeQaPlainText(m_entries[index].content, m_entries[index].citations);
}

Task<> ScribeQaController::loadHistory()
{
    const LifeToken life = m_life.token();
    m_loading = true;
    m_error.reset();
    Q_EMIT changed();
    try {
        Json body = Json::object();
        body["recordId"] = m_recordId;
        auto loading = m_client.ai(u"qa/history"_s, std::move(body));
        const Json data = co_await std::move(loading);
        if (life) {
            m_entries.clear();
            // Tells a send() in progress that its index no longer points at its own answer;
            // without this, later events would be written into a history entry or past the end.
            ++m_entriesGeneration;
            const Json& messages = json::fieldOrNull(data, "messages");
            if (messages.is_array()) {
                for (const Json& message : messages)
                    m_entries.append(ScribeQaEntry::fromJson(message));
            }
            Q_EMIT scrollToEnd();
        }
    } catch (const ScribeException& e) {
        if (life)
            m_error = e.message();
    } catch (const std::exception&) {
        if (life)
            m_error = u"操作未完成，请重试"_s;
    }
    if (!life)
        co_return;
    m_loading = false;
    Q_EMIT changed();
}

Task<> ScribeQaController::send()
{
    const QString question = m_input.trimmed();
    if (m_sending || question.isEmpty())
        co_return;
    const LifeToken life = m_life.token();
    const qint64 startedMicros = clock().nowMicros();
    const bool deepThink = m_deepThink;
    m_cancel = ScribeCancelSignal();
    // The coroutine keeps its own handle, because m_cancel goes away with the controller while
    // this coroutine may still have to finish.
    ScribeCancelSignal cancel = m_cancel;

    m_sending = true;
    m_error.reset();
    replaceInput({});
    ScribeQaEntry asked;
    asked.question = true;
    asked.content = question;
    m_entries.append(asked);
    m_entries.append(ScribeQaEntry());
    // With 4 entries before, the question lands at 4 and the answer at 5. An index is kept rather
    // than a reference, since the list may be replaced while the stream is awaited.
    const qsizetype at = m_entries.size() - 1;
    const quint64 generation = m_entriesGeneration;
    // Where events go once a history load replaced the list under a running answer.
    ScribeQaEntry detached;
    Q_EMIT changed();
    Q_EMIT scrollToEnd();

    try {
        const auto stream = m_client.ask(m_recordId, question, deepThink, cancel);
        for (;;) {
            auto reading = stream->next();
            const std::optional<Json> event = co_await std::move(reading);
            if (!event)
                break;
            // Must come before anything that touches a member: the controller may have been
            // destroyed while the event was awaited.
            if (!life) {
                stream->cancel();
                break;
            }
            const std::optional<qint64> think = deepThink
                ? std::optional<qint64>(clock().nowMicros() - startedMicros)
                : std::nullopt;
            scribeQaApplyEvent(generation == m_entriesGeneration ? m_entries[at] : detached, *event, think, &m_error);
            Q_EMIT changed();
            Q_EMIT scrollToEnd();
        }
    } catch (const ScribeException& e) {
        if (life) {
            m_error = e.message();
            replaceInput(question);
        }
    } catch (const std::exception&) {
        if (life) {
            m_error = kStreamBroken;
            replaceInput(question);
        }
    }
    // The cancel signal is completed exactly once; a later question made its own.
    cancel.cancel();
    if (!life)
        co_return;
    m_sending = false;
    Q_EMIT changed();
}

} // namespace pelican
