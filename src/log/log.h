#pragma once

#include "core/task.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

namespace pelican {

class LogStore;

/// The process-wide logger. Masks secrets and mobile numbers, stamps each line with the local
/// time of day, level and tag ("09:05:03.007 I [voice] recording start"), keeps at most 500
/// pending lines and hands them to the attached `LogStore` in batches (at 200 pending lines or
/// 2 s after the first). Error lines are also written at once. UI thread only; never throws.
class Log {
public:
    static constexpr int kMaxPending = 500;
    static constexpr int kFlushThreshold = 200;
    static constexpr qint64 kFlushDelayMs = 2000;

    static void d(const QString& tag, const QString& message);
    static void i(const QString& tag, const QString& message);
    static void w(const QString& tag, const QString& message);
    /// Error line: the message, then "\n" and `error` and "\n" and `stackTrace` when given.
    static void e(const QString& tag, const QString& message,
        std::optional<QString> error = std::nullopt,
        std::optional<QString> stackTrace = std::nullopt);
    /// Error line with an exception's own text form.
    static void e(const QString& tag, const QString& message, const std::exception& error,
        std::optional<QString> stackTrace = std::nullopt);

    /// Writes everything pending; completes at once when a flush already runs (without
    /// awaiting it) or no store is attached.
    static Task<> flush();
    /// Attaches the daily files and starts writing what is pending. Called once at start-up.
    static void attachStore(std::shared_ptr<LogStore> store);
    static bool hasStore();

    /// Routes the failures caught by `spawn`/`guarded` into error lines under tag "crash".
    static void installCrashSink();

    /// The masking applied to every message (`maskSecrets`). A line whose masking fails is
    /// dropped, never written unmasked.
    static QString redact(const QString& text);
    /// One formatted line at the ambient clock's local time of day.
    static QString formatLine(QChar level, const QString& tag, const QString& maskedMessage);

    /// Tests: the lines not yet handed to the store, oldest first.
    static QStringList pendingLines();
    /// Tests: forgets every line, the store and the timer, so each test starts detached.
    static void resetForTesting();
};

} // namespace pelican
