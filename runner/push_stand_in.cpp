/*
 * Plays the push service's side of a method channel and buffers calls made to the app before it
 * can take them. A call goes straight out when the app has a handler and is held otherwise; the
 * app's "status" request then queues one deferred flush, which sends the held calls in their order
 * of arrival.
 */
#include "push_stand_in.h"

#include "core/deferred.h"
#include "core/method_channel.h"
#include "core/spawn.h"

namespace pelican {

namespace {

Task<CodecValue> pushStandInReady(CodecValue value) { co_return value; }

Task<CodecValue> pushStandInMissing(QString method)
{
    throw MissingPluginException::forCall(QString::fromLatin1(PushStandIn::kChannel), method);
    // Never reached, but it makes this function a coroutine, so the exception travels in the task
    // and not out of answer().
    co_return CodecValue();
}

} // namespace

PushStandIn::PushStandIn(ChannelHost& host)
    : m_host(host)
{
    m_host.setNativeHandler(QString::fromLatin1(kChannel),
        [this](QString method, CodecValue args) -> Task<CodecValue> { return answer(method, args); });
}

// The handler captures this object, so it is cleared before the object goes.
PushStandIn::~PushStandIn() { m_host.setNativeHandler(QString::fromLatin1(kChannel), {}); }

Task<CodecValue> PushStandIn::answer(QString method, CodecValue args)
{
    Q_UNUSED(args);
    if (method == QLatin1String("status")) {
        // The app installs its handler before it asks: what waited can go once this answer is out.
        if (!m_held.empty() && !m_flushQueued) {
            m_flushQueued = true;
            runDeferred([this] { flush(); });
        }
        return pushStandInReady(CodecMap { { CodecValue(u"platform"), CodecValue(u"windows") },
            { CodecValue(u"provider"), CodecValue(u"wns") }, { CodecValue(u"configured"), CodecValue(false) },
            { CodecValue(u"permission"), CodecValue(u"not_determined") } });
    }
    if (method == QLatin1String("playNotificationSound"))
        return pushStandInReady(CodecValue());
    return pushStandInMissing(method);
}

void PushStandIn::deliver(QString method, CodecValue args)
{
    const QString channel = QString::fromLatin1(kChannel);
    if (!m_host.hasAppHandler(channel)) {
        m_held.emplace_back(std::move(method), std::move(args));
        return;
    }
    spawn(m_host.invokeOnApp(channel, std::move(method), std::move(args)));
}

void PushStandIn::flush()
{
    // Reset before the handler test: if the app has none, the calls stay held and the next
    // "status" can queue another flush.
    m_flushQueued = false;
    const QString channel = QString::fromLatin1(kChannel);
    if (!m_host.hasAppHandler(channel))
        return;
    // Taken out first, so a call held while these are being sent cannot change the vector under
    // the loop.
    auto held = std::move(m_held);
    m_held.clear();
    for (auto& [method, args] : held)
        spawn(m_host.invokeOnApp(channel, std::move(method), std::move(args)));
}

} // namespace pelican
