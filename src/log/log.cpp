/*
 * Queues log lines in memory and passes them in batches to the attached store. The `Log` functions
 * go through one lazily built `Logger`: plain lines wait for a full queue or the timer, while
 * error lines also go straight to the file. Until a store is attached nothing is written, and the
 * newest lines are kept for the first flush. Logging failures are swallowed, so a log call inside
 * error handling does not raise a second error.
 */
#include "log/log.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/life_guard.h"
#include "core/spawn.h"
#include "core/text.h"
#include "log/log_store.h"
#include "log/secret_mask.h"

#include <QTime>

#include <deque>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

QString twoDigits(int v) { return QString::number(v).rightJustified(2, u'0'); }

class Logger {
public:
    Logger() { Log::installCrashSink(); }

    void add(QChar level, const QString& tag, const QString& message)
    {
        try {
            push(Log::formatLine(level, tag, Log::redact(message)));
            if (!m_store)
                return;
            // The timer starts only when idle and is not pushed back by later lines, so a steady
            // trickle still gets flushed.
            if (m_pending.size() >= size_t(Log::kFlushThreshold))
                spawn(runFlush());
            else if (!m_flushTimer.isActive())
                m_flushTimer.start(Log::kFlushDelayMs, [this] { spawn(runFlush()); });
        } catch (...) {
        }
    }

    // The line is queued first, so it still reaches a later flush when no store is attached yet.
    void addError(const QString& tag, const QString& text)
    {
        try {
            const QString line = Log::formatLine(u'E', tag, Log::redact(text));
            push(line);
            if (m_store)
                m_store->appendSync(line);
        } catch (...) {
        }
    }

    // Drains the queue in rounds, one batch at a time. Lines added while a batch is being written
    // are picked up by the next round, which is why a second call can return at once.
    Task<> runFlush()
    {
        if (m_flushing || !m_store)
            co_return;
        m_flushTimer.cancel();
        if (m_pending.empty())
            co_return;
        m_flushing = true;
        const auto life = m_life.token();
        // This copy keeps the store alive across the await, even if `attach` replaces it or the
        // logger is destroyed meanwhile.
        const auto store = m_store;
        while (!m_pending.empty()) {
            QStringList batch;
            batch.reserve(qsizetype(m_pending.size()));
            for (auto& line : m_pending)
                batch.append(std::move(line));
            // The strings have been moved out, so the queue must be emptied before the await lets
            // new lines in.
            m_pending.clear();
            bool failed = false;
            try {
                co_await store->append(std::move(batch));
            } catch (...) {
                failed = true;
            }
            // `resetForTesting` can destroy the logger during the await; past this point no member
            // may be touched unless the token still holds.
            if (!life)
                co_return;
            // The failed batch is gone, but lines queued since then stay for a later flush.
            if (failed)
                break;
        }
        m_flushing = false;
    }

    void attach(std::shared_ptr<LogStore> store)
    {
        m_store = std::move(store);
        spawn(runFlush());
    }

    bool hasStore() const { return m_store != nullptr; }
    QStringList pending() const { return QStringList(m_pending.begin(), m_pending.end()); }

private:
    void push(QString line)
    {
        // Appending before trimming drops the oldest line: with 500 queued, the 501st pushes out
        // the first.
        m_pending.push_back(std::move(line));
        while (m_pending.size() > size_t(Log::kMaxPending))
            m_pending.pop_front();
    }

    std::deque<QString> m_pending;
    std::shared_ptr<LogStore> m_store;
    Timer m_flushTimer;
    bool m_flushing = false;
    LifeGuard m_life;
};

std::unique_ptr<Logger>& loggerSlot()
{
    static std::unique_ptr<Logger> slot;
    return slot;
}

Logger& logger()
{
    auto& slot = loggerSlot();
    if (!slot)
        slot = std::make_unique<Logger>();
    return *slot;
}

// Must stay inside a try block at the call site, since building the text can itself throw.
QString errorText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const PelicanError*>(&error))
        return own->toString();
    return exceptionTypeName(error) + u": "_s + QString::fromUtf8(error.what());
}

} // namespace

void Log::d(const QString& tag, const QString& message) { logger().add(u'D', tag, message); }

void Log::i(const QString& tag, const QString& message) { logger().add(u'I', tag, message); }

void Log::w(const QString& tag, const QString& message) { logger().add(u'W', tag, message); }

void Log::e(const QString& tag, const QString& message, std::optional<QString> error,
    std::optional<QString> stackTrace)
{
    try {
        QString text = message;
        if (error)
            text += u'\n' + *error;
        if (stackTrace)
            text += u'\n' + *stackTrace;
        // Error and stack trace are joined before this call, so masking covers them as well as the
        // message.
        logger().addError(tag, text);
    } catch (...) {
    }
}

void Log::e(const QString& tag, const QString& message, const std::exception& error,
    std::optional<QString> stackTrace)
{
    try {
        e(tag, message, errorText(error), std::move(stackTrace));
    } catch (...) {
    }
}

Task<> Log::flush() { co_await logger().runFlush(); }

void Log::attachStore(std::shared_ptr<LogStore> store)
{
    if (store)
        logger().attach(std::move(store));
}

bool Log::hasStore() { return logger().hasStore(); }

void Log::installCrashSink()
{
    // The sink looks the logger up on each call and holds no pointer to it, so it keeps working
    // after a reset.
    setCrashSink([](const QString& tag, const QString& message, const QString& type) {
        Log::e(tag, message + u" type="_s + type);
    });
}

QString Log::redact(const QString& text)
{
    // A lone surrogate is written as "?" in the file anyway; replace it before masking.
    if (!isWellFormedUtf16(text))
        return maskSecrets(QString::fromUtf8(text.toUtf8()));
    return maskSecrets(text);
}

QString Log::formatLine(QChar level, const QString& tag, const QString& maskedMessage)
{
    const QTime t = clock().nowLocal().time();
    QString line;
    // 18 is the fixed part: 12 for the time, then a space, the level, and two characters on each
    // side of the tag.
    line.reserve(18 + tag.size() + maskedMessage.size());
    line += twoDigits(t.hour());
    line += u':';
    line += twoDigits(t.minute());
    line += u':';
    line += twoDigits(t.second());
    line += u'.';
    line += QString::number(t.msec()).rightJustified(3, u'0');
    line += u' ';
    line += level;
    line += u" ["_s;
    line += tag;
    line += u"] "_s;
    line += maskedMessage;
    return line;
}

QStringList Log::pendingLines() { return logger().pending(); }

void Log::resetForTesting() { loggerSlot().reset(); }

} // namespace pelican
