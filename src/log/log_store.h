#pragma once

#include "core/task.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace pelican {

/// The logger's daily files: "<base>/logs/<yyyy-MM-dd>.log" by the local date at the moment of
/// writing, rotated once a day to ".1.log" above 5 MiB, deleted after 7 days. Writes and
/// clean-up swallow every failure. Batch appends and clean-up do their file work on a worker
/// thread; the UI thread only waits for an error line's single synchronous append.
class LogStore {
public:
    static constexpr qint64 kSizeLimit = 5 * 1024 * 1024;
    static constexpr qint64 kRetentionSeconds = 7 * 24 * 3600;

    explicit LogStore(QString baseDir, qint64 sizeLimit = kSizeLimit);
    virtual ~LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    /// A store under the external storage directory, else (with a debug-console notice) under
    /// the application support directory. Fails with `StateError` when there is neither.
    /// Creates no directory.
    static Task<std::shared_ptr<LogStore>> open();

    /// Appends the lines (each followed by "\n") to today's file, rotating it first when it
    /// is over the limit. Nothing for an empty list; never fails.
    virtual Task<> append(QStringList lines);
    /// Appends one line synchronously; never rotates, never fails.
    virtual void appendSync(const QString& line);
    /// Deletes ".log" files dated (by name, else by modification time) more than 7 days ago.
    virtual Task<> cleanup();

    const QString& baseDir() const { return m_baseDir; }
    qint64 sizeLimit() const { return m_sizeLimit; }
    QString rootDir() const;
    QString dayFilePath(QDate date) const;
    QString rotatedFilePath(QDate date) const;

    /// "2025-03-07".
    static QString dateStamp(QDate date);
    /// The local midnight named by a log file's first ten characters ("2025-03-07..."), taken
    /// after the last "/" or "\" of `path`; none when the name carries no date.
    static std::optional<QDateTime> dateFromFileName(const QString& path);

private:
    QString m_baseDir;
    qint64 m_sizeLimit;
};

} // namespace pelican
