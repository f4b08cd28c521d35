/*
 * Answers native channel calls from scripts stored per channel and method. The setters fill a
 * script; dispatchNative() logs the call, then takes the next one-shot outcome, else the standing
 * one, else defers to the base class.
 */
#include "support/fake_channel_host.h"

namespace pelican::test {

namespace {

// A coroutine, so the exception ends up in the returned task rather than being thrown at the
// caller of dispatchNative().
Task<CodecValue> settle(std::variant<CodecValue, PlatformException> outcome)
{
    if (auto* error = std::get_if<PlatformException>(&outcome))
        throw *error;
    co_return std::get<CodecValue>(std::move(outcome));
}

} // namespace

QString FakeChannelHost::scriptKey(const QString& channel, const QString& method)
{
    // The line break keeps pairs apart that would otherwise join alike, such as "a" with "bc" and
    // "ab" with "c".
    return channel + QChar(u'\n') + method;
}

void FakeChannelHost::answer(QString channel, QString method, CodecValue result)
{
    // Replaces an earlier standing answer or failure but leaves queued one-shot outcomes in place.
    m_scripts[scriptKey(channel, method)].standing = Outcome(std::move(result));
}

void FakeChannelHost::fail(QString channel, QString method, PlatformException error)
{
    m_scripts[scriptKey(channel, method)].standing = Outcome(std::move(error));
}

void FakeChannelHost::answerOnce(QString channel, QString method, CodecValue result)
{
    m_scripts[scriptKey(channel, method)].once.enqueue(Outcome(std::move(result)));
}

void FakeChannelHost::failOnce(QString channel, QString method, PlatformException error)
{
    m_scripts[scriptKey(channel, method)].once.enqueue(Outcome(std::move(error)));
}

void FakeChannelHost::forget(const QString& channel, const QString& method)
{
    m_scripts.remove(scriptKey(channel, method));
}

QList<FakeChannelHost::Call> FakeChannelHost::calls(
    const QString& channel, const QString& method) const
{
    QList<Call> out;
    for (const auto& call : m_calls) {
        // An empty method matches all methods of the channel.
        if (call.channel == channel && (method.isEmpty() || call.method == method))
            out.append(call);
    }
    return out;
}

int FakeChannelHost::callCount(const QString& channel, const QString& method) const
{
    return int(calls(channel, method).size());
}

Task<CodecValue> FakeChannelHost::dispatchNative(QString channel, QString method, CodecValue args)
{
    m_calls.append(Call { channel, method, args });
    const auto it = m_scripts.find(scriptKey(channel, method));
    if (it != m_scripts.end()) {
        if (!it->once.isEmpty())
            return settle(it->once.dequeue());
        // Copied, not moved, so that it can answer again.
        if (it->standing)
            return settle(*it->standing);
    }
    return ChannelHost::dispatchNative(std::move(channel), std::move(method), std::move(args));
}

} // namespace pelican::test
