#include "log/log.h"

#include "core/clock.h"
#include "core/ecma_regex.h"
#include "core/errors.h"
#include "core/life_guard.h"
#include "core/spawn.h"
#include "core/text.h"
#include "log/log_store.h"

#include <QTime>

#include <array>
#include <deque>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

struct MaskRule {
    QRegularExpression pattern;
    QString replacement;
};

const std::array<MaskRule, 8>& maskRules()
{
    constexpr auto ci = EcmaFlags::CaseInsensitive;
    static const std::array<MaskRule, 8> rules {
        MaskRule {
            ecmaRegex(u"(\"[a-z_-]*(?:token|ticket|session[_-]?id)\"\\s*:\\s*)\"[^\"]*\""_s, ci),
            u"\\1\"***\""_s },
        MaskRule { ecmaRegex(u"((?:token|ticket)=)[^&\\s]+"_s, ci), u"\\1***"_s },
        MaskRule { ecmaRegex(u"(bearer\\s+)\\S+"_s, ci), u"\\1***"_s },
        MaskRule { ecmaRegex(u"(x-mock-token\\s*[:=]\\s*)\\S+"_s, ci), u"\\1***"_s },
        MaskRule { ecmaRegex(u"((?:x-session-id|session[_-]?id)\\s*[:=]\\s*)[^&\\s\",]+"_s, ci),
            u"\\1***"_s },
        MaskRule {
            ecmaRegex(u"((?:password|passwd|pwd|captcha|secret)\\s*[:=]\\s*)[^&\\s\"]+"_s, ci),
            u"\\1***"_s },
        MaskRule { ecmaRegex(u"\\b1[3-9]\\d{9}\\b"_s), u"***"_s },
        // Quoted JSON values of secret keys ("app_session":"…", "password":"…"), which the
        // key=value rules above cannot see; escaped quotes stay inside the value.
        MaskRule {
            ecmaRegex(
                u"(\"[\\w.-]*(?:session|password|passwd|pwd|captcha|secret)[\\w.-]*\"\\s*:\\s*)"
                u"\"(?:[^\"\\\\]|\\\\.)*\""_s,
                ci),
            u"\\1\"***\""_s },
    };
    return rules;
}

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
            if (m_pending.size() >= size_t(Log::kFlushThreshold))
                spawn(runFlush());
            else if (!m_flushTimer.isActive())
                m_flushTimer.start(Log::kFlushDelayMs, [this] { spawn(runFlush()); });
        } catch (...) {
        }
    }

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

    Task<> runFlush()
    {
        if (m_flushing || !m_store)
            co_return;
        m_flushTimer.cancel();
        if (m_pending.empty())
            co_return;
        m_flushing = true;
        const auto life = m_life.token();
        const auto store = m_store;
        while (!m_pending.empty()) {
            QStringList batch;
            batch.reserve(qsizetype(m_pending.size()));
            for (auto& line : m_pending)
                batch.append(std::move(line));
            m_pending.clear();
            bool failed = false;
            try {
                co_await store->append(std::move(batch));
            } catch (...) {
                failed = true;
            }
            if (!life)
                co_return;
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
    setCrashSink([](const QString& tag, const QString& message, const QString& type) {
        Log::e(tag, message + u" type="_s + type);
    });
}

QString Log::redact(const QString& text)
{
    // Matching fails on a lone surrogate, which would let the whole text through unmasked.
    QString out = isWellFormedUtf16(text) ? text : QString::fromUtf8(text.toUtf8());
    for (const auto& rule : maskRules())
        out.replace(rule.pattern, rule.replacement);
    return out;
}

QString Log::formatLine(QChar level, const QString& tag, const QString& maskedMessage)
{
    const QTime t = clock().nowLocal().time();
    QString line;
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
