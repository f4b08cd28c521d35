#pragma once

#include "core/codec_value.h"
#include "core/errors.h"
#include "core/task.h"

#include <QHash>
#include <QString>

#include <functional>

namespace pelican {

/// The error answer of a channel's other end: a code, a message (empty when none) and
/// details (null when none).
class PlatformException : public PelicanError {
public:
    explicit PlatformException(QString code, QString message = {}, CodecValue details = {});

    const QString& code() const { return m_code; }
    const CodecValue& details() const { return m_details; }
    /// "PlatformException(code, message)".
    QString toString() const override;

private:
    QString m_code;
    CodecValue m_details;
};

/// No end is registered for a channel, or that end does not implement the method.
class MissingPluginException : public PelicanError {
public:
    using PelicanError::PelicanError;
    /// The standard text naming the method and the channel.
    static MissingPluginException forCall(const QString& channel, const QString& method);
};

/// One end of a channel: answers a method call with a value, a `PlatformException`, or
/// `MissingPluginException` for a method it does not implement. Any other exception reaches
/// the caller as a `PlatformException` with code "error" and the exception's type as message.
using MethodCallHandler = std::function<Task<CodecValue>(QString method, CodecValue args)>;

/// The registry of both ends of every method channel: the native ends that the runner (or a
/// test) registers, and the app-side handlers that `MethodChannel::setMethodCallHandler`
/// installs. Must outlive every channel made on it. UI thread only.
class ChannelHost {
public:
    ChannelHost();
    virtual ~ChannelHost();
    ChannelHost(const ChannelHost&) = delete;
    ChannelHost& operator=(const ChannelHost&) = delete;

    /// Registers the native end of `channel`; an empty handler removes it.
    void setNativeHandler(QString channel, MethodCallHandler handler);
    bool hasNativeHandler(const QString& channel) const;
    /// Calls the native end (what `MethodChannel::invokeMethod` does). A handler replaced
    /// while a call is running finishes that call.
    Task<CodecValue> invokeNative(QString channel, QString method, CodecValue args);

    /// Installs the app side of `channel`, replacing any other; answers an id for
    /// `clearAppHandler`.
    quint64 setAppHandler(QString channel, MethodCallHandler handler);
    /// Removes the app side of `channel` when it is still the one installed under `id`.
    void clearAppHandler(const QString& channel, quint64 id);
    bool hasAppHandler(const QString& channel) const;
    /// Calls the app side, as the runner does for calls such as "onStateChanged".
    /// Throws MissingPluginException when the app installed no handler.
    Task<CodecValue> invokeOnApp(QString channel, QString method, CodecValue args);

protected:
    /// Starts the call on the native end. Fakes override it; the default looks up the
    /// registered handler and throws MissingPluginException when there is none.
    virtual Task<CodecValue> dispatchNative(QString channel, QString method, CodecValue args);

private:
    struct AppEntry {
        quint64 id = 0;
        MethodCallHandler handler;
    };

    QHash<QString, MethodCallHandler> m_native;
    QHash<QString, AppEntry> m_app;
    quint64 m_nextAppId = 1;
};

/// A named channel between the app and the runner, over a `ChannelHost`.
class MethodChannel {
public:
    /// `host` may be null (no runner): every call then fails with MissingPluginException.
    MethodChannel(QString name, ChannelHost* host);
    /// Removes the handler this channel installed, unless another replaced it since.
    ~MethodChannel();
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const QString& name() const { return m_name; }
    ChannelHost* host() const { return m_host; }

    /// Calls `method` on the native end. Throws MissingPluginException when no end is
    /// registered or it does not implement the method, PlatformException as the end raised it.
    Task<CodecValue> invokeMethod(QString method, CodecValue args = {}) const;

    /// Answers calls from the runner on this channel; an empty handler removes it.
    void setMethodCallHandler(MethodCallHandler handler);

private:
    QString m_name;
    ChannelHost* m_host = nullptr;
    quint64 m_handlerId = 0;
};

} // namespace pelican
