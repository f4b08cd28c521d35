#pragma once

#include "core/method_channel.h"

#include <QHash>
#include <QList>
#include <QQueue>

#include <variant>

namespace pelican::test {

/// A `ChannelHost` whose native ends answer from scripts, per channel and method, and log
/// every call. Unscripted calls go to handlers registered with `setNativeHandler` (for
/// answers that need a coroutine, such as a slow end), else fail with MissingPluginException.
/// Scripted answers complete at once.
class FakeChannelHost final : public ChannelHost {
public:
    struct Call {
        QString channel;
        QString method;
        CodecValue args;
    };

    /// Every call of `method` on `channel` answers `result`, until scripted again.
    void answer(QString channel, QString method, CodecValue result);
    /// Every call of `method` on `channel` fails with `error`.
    void fail(QString channel, QString method, PlatformException error);
    /// The next call only answers `result`; one-shot answers go first, in order.
    void answerOnce(QString channel, QString method, CodecValue result);
    void failOnce(QString channel, QString method, PlatformException error);
    /// Drops the scripts of `method` on `channel`.
    void forget(const QString& channel, const QString& method);

    /// Every native call, in order.
    const QList<Call>& calls() const { return m_calls; }
    /// The calls of one channel, of one method when given.
    QList<Call> calls(const QString& channel, const QString& method = {}) const;
    int callCount(const QString& channel, const QString& method) const;
    void clearCalls() { m_calls.clear(); }

protected:
    Task<CodecValue> dispatchNative(QString channel, QString method, CodecValue args) override;

private:
    using Outcome = std::variant<CodecValue, PlatformException>;
    struct Script {
        std::optional<Outcome> standing;
        QQueue<Outcome> once;
    };
    static QString scriptKey(const QString& channel, const QString& method);

    QHash<QString, Script> m_scripts;
    QList<Call> m_calls;
};

} // namespace pelican::test
