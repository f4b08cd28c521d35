/*
 * Routes named method calls between two ends, each with one handler per channel, and narrows what
 * a failed call can throw. A MethodChannel sends its calls to the host's native handlers and
 * registers its own handler on the app side, which invokeOnApp() reaches. Both directions await
 * the handler in a try block and pass failures through rethrowForCaller(). An app registration
 * carries an id, so a channel clears only the one it made.
 */
#include "core/method_channel.h"

namespace pelican {

namespace {

// One end's failure as the caller sees it: only the two channel exceptions cross a channel.
[[noreturn]] void rethrowForCaller(const QString& channel, const QString& method)
{
    // Must run inside a catch block: the bare throw raises the exception in flight again to sort
    // it by type, and with none in flight it would terminate the program.
    try {
        throw;
    } catch (const PlatformException&) {
        throw;
    } catch (const MissingPluginException&) {
        // Built anew so that the message names this call, even when the exception came from a
        // nested call on another channel.
        throw MissingPluginException::forCall(channel, method);
    } catch (...) {
        // The type only: an exception's text may carry what the call was about.
        throw PlatformException(QStringLiteral("error"), currentExceptionTypeName());
    }
}

Task<CodecValue> runHandler(MethodCallHandler handler, QString method, CodecValue args)
{
    // The handler is a copy owned by this frame, so replacing the registration while the call
    // is suspended cannot destroy the closure the handler's coroutine runs in.
    co_return co_await handler(std::move(method), std::move(args));
}

Task<CodecValue> missing(QString channel, QString method)
{
    throw MissingPluginException::forCall(channel, method);
    // Never reached, but it makes this function a coroutine, so the exception reaches the caller
    // through the task and not from the call itself.
    co_return {};
}

} // namespace

PlatformException::PlatformException(QString code, QString message, CodecValue details)
    : PelicanError(std::move(message))
    , m_code(std::move(code))
    , m_details(std::move(details))
{
}

QString PlatformException::toString() const
{
    QString text = QLatin1String("PlatformException(") + m_code;
    if (!message().isEmpty())
        text += QLatin1String(", ") + message();
    return text + QLatin1Char(')');
}

MissingPluginException MissingPluginException::forCall(
    const QString& channel, const QString& method)
{
    return MissingPluginException(
        QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel));
}

ChannelHost::ChannelHost() = default;
ChannelHost::~ChannelHost() = default;

void ChannelHost::setNativeHandler(QString channel, MethodCallHandler handler)
{
    if (handler)
        m_native.insert(std::move(channel), std::move(handler));
    else
        m_native.remove(channel);
}

bool ChannelHost::hasNativeHandler(const QString& channel) const
{
    return m_native.contains(channel);
}

Task<CodecValue> ChannelHost::invokeNative(QString channel, QString method, CodecValue args)
{
    try {
        // `channel` and `method` are copied and not moved, because the catch block still needs
        // them.
        co_return co_await dispatchNative(channel, method, std::move(args));
    } catch (...) {
        rethrowForCaller(channel, method);
    }
}

Task<CodecValue> ChannelHost::dispatchNative(QString channel, QString method, CodecValue args)
{
    // This is a plain function and not a coroutine, so the iterator is used at once and is not
    // kept over a suspension.
    const auto it = m_native.constFind(channel);
    if (it == m_native.cend())
        return missing(std::move(channel), std::move(method));
    return runHandler(*it, std::move(method), std::move(args));
}

quint64 ChannelHost::setAppHandler(QString channel, MethodCallHandler handler)
{
    if (!handler) {
        m_app.remove(channel);
        return 0;
    }
    const quint64 id = m_nextAppId++;
    m_app.insert(std::move(channel), AppEntry { id, std::move(handler) });
    return id;
}

void ChannelHost::clearAppHandler(const QString& channel, quint64 id)
{
    // If one channel registers with id 1 and another then takes the same name with id 2, clearing
    // id 1 leaves the second handler in place.
    const auto it = m_app.constFind(channel);
    if (it != m_app.cend() && it->id == id)
        m_app.erase(it);
}

bool ChannelHost::hasAppHandler(const QString& channel) const { return m_app.contains(channel); }

Task<CodecValue> ChannelHost::invokeOnApp(QString channel, QString method, CodecValue args)
{
    const auto it = m_app.constFind(channel);
    Task<CodecValue> call = it == m_app.cend() ? missing(channel, method)
                                               : runHandler(it->handler, method, std::move(args));
    try {
        co_return co_await std::move(call);
    } catch (...) {
        rethrowForCaller(channel, method);
    }
}

MethodChannel::MethodChannel(QString name, ChannelHost* host)
    : m_name(std::move(name))
    , m_host(host)
{
}

MethodChannel::~MethodChannel()
{
    if (m_host && m_handlerId != 0)
        m_host->clearAppHandler(m_name, m_handlerId);
}

Task<CodecValue> MethodChannel::invokeMethod(QString method, CodecValue args) const
{
    if (!m_host)
        return missing(m_name, std::move(method));
    return m_host->invokeNative(m_name, std::move(method), std::move(args));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!m_host)
        return;
    if (!handler) {
        m_host->clearAppHandler(m_name, m_handlerId);
        // 0 tells the destructor that there is no registration to clear.
        m_handlerId = 0;
        return;
    }
    m_handlerId = m_host->setAppHandler(m_name, std::move(handler));
}

} // namespace pelican
