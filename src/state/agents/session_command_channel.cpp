/*
 * Sends a page's commands to the hub and pairs each one with its result. send() creates a
 * correlation id, takes a waiter from the page, starts a timer under the same id and awaits the
 * waiter; onEnvelope(), called through the page's hook, or the timer answers it through the page's
 * answerCommand(). The page owns the waiters and the channel owns the timers.
 */
#include "state/agents/session_command_channel.h"

#include "protocol/agents/hub_envelope.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

const QString kChannelPageClosed = u"页面已关闭"_s;
const QString kChannelReadOnly = u"只读设备不可操作"_s;
const QString kChannelTimeout = u"等待回执超时"_s;

} // namespace

SessionCommandChannel::SessionCommandChannel(SessionDetailController* page)
    : m_page(page)
{
    if (page)
        page->setCommandResultHook([this](const Envelope& e) { onEnvelope(e); });
}

SessionCommandChannel::~SessionCommandChannel()
{
    // The hook captures this channel, so it must be removed before the channel goes; the page may
    // live on.
    if (m_page)
        m_page->setCommandResultHook({});
}

Task<SessionCommandChannel::Answer> SessionCommandChannel::send(QString kind, Json payload)
{
    SessionDetailController* page = m_page;
    if (!page || page->isDisposed())
        co_return Answer(false, kChannelPageClosed);
    if (!page->canControlComposer())
        co_return Answer(false, kChannelReadOnly);
    // Timers that fired stay until the next command: erasing one inside its own callback is not safe.
    std::erase_if(m_timers, [](const auto& entry) { return !entry.second->isActive(); });

    std::uniform_int_distribution<quint32> suffix(0, 65534);
    const qint64 now = clock().nowMicros();
    const QString corr = hubCorrelationId(u"cmd-"_s, now, suffix(m_random));
    auto waiting = page->waitForCommand(corr);

    Envelope envelope;
    envelope.deviceId = page->inputs().device.deviceId;
    envelope.sessionId = page->inputs().session.sessionId;
    envelope.kind = kind;
    envelope.seq = 0;
    envelope.corrId = corr;
    envelope.ts = hubEnvelopeTs(now);
    envelope.payload = std::make_shared<const Json>(std::move(payload));
    auto timer = std::make_unique<Timer>();
    // The callback holds the page weakly and the id by value, so it needs nothing from the
    // channel.
    timer->start(kTimeoutMs, [page = QPointer<SessionDetailController>(page), corr] {
        if (page)
            page->answerCommand(corr, Answer(false, kChannelTimeout));
    });
    m_timers[corr] = std::move(timer);
    page->inputs().hub->send(envelope);
    co_return co_await std::move(waiting);
}

void SessionCommandChannel::onEnvelope(const Envelope& envelope)
{
    if (envelope.kind != u"command_result"_s || !envelope.corrId || !m_page)
        return;
    const auto timer = m_timers.find(*envelope.corrId);
    // An id without a timer was not sent from here, or its timer was pruned. A timer that has
    // fired may still be found; answerCommand() then has no waiter left and does nothing.
    if (timer == m_timers.end())
        return;
    m_timers.erase(timer);
    std::optional<QString> error = envelope.payloadString("error");
    if (error && error->isEmpty())
        error.reset();
    // A missing or non-boolean "ok" counts as a failure.
    m_page->answerCommand(*envelope.corrId, Answer { envelope.payloadBool("ok") == true, error });
}

} // namespace pelican
