/*
 * Keeps log lines in one file per local day, with rotation by size and removal by age. Paths and
 * dates are worked out on the calling thread, then batches and clean-up pass them by value to free
 * functions on the worker pool, so those jobs never touch the store object. Error lines skip the
 * pool and are written on the caller's thread. File names and `dateFromFileName` share the
 * ten-character date stamp, which is what clean-up relies on.
 */
#include "log/log_store.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/platform_paths.h"
#include "core/worker_pool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cstdio>

namespace pelican {

namespace {

// Opens the file for each write and creates it when missing; the directory must already exist.
// False means the open failed or fewer bytes were accepted.
bool appendBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return file.write(bytes) == bytes.size();
}

void rotateIfNeeded(const QString& dayFile, const QString& rotatedFile, qint64 limit)
{
    const QFileInfo info(dayFile);
    // The size is checked before the new batch is added, so a day file can pass the limit by up to
    // one batch.
    if (!info.exists() || info.size() <= limit)
        return;
    // `QFile::rename` does not overwrite, so the earlier rotated file has to go first. A second
    // rotation on the same day therefore replaces the first one's content.
    if (QFileInfo::exists(rotatedFile))
        QFile::remove(rotatedFile);
    QFile::rename(dayFile, rotatedFile);
}

void writeBatch(QString root, QString dayFile, QString rotatedFile, qint64 limit, QByteArray bytes)
{
    try {
        rotateIfNeeded(dayFile, rotatedFile, limit);
        if (!QDir().mkpath(root))
            return;
        appendBytes(dayFile, bytes);
    } catch (...) {
    }
}

void removeOldFiles(QString root, qint64 cutoffMs)
{
    try {
        const QDir dir(root);
        const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            const QString path = entry.filePath();
            // This also matches rotated files, as ".1.log" ends in ".log"; other files in the
            // directory are left alone.
            if (!path.endsWith(u".log"))
                continue;
            qint64 dated = 0;
            // The name wins over the modification time, so copying or touching an old file does
            // not extend its life.
            if (auto named = LogStore::dateFromFileName(path)) {
                dated = named->toMSecsSinceEpoch();
            } else {
                const QDateTime modified = entry.lastModified();
                if (!modified.isValid())
                    continue;
                dated = modified.toMSecsSinceEpoch();
            }
            // Named files count from local midnight: with a cutoff of 3 March 12:00,
            // "2025-03-03.log" is deleted and "2025-03-04.log" stays.
            if (dated < cutoffMs)
                QFile::remove(path);
        }
    } catch (...) {
    }
}

} // namespace

LogStore::LogStore(QString baseDir, qint64 sizeLimit)
    : m_baseDir(std::move(baseDir))
    , m_sizeLimit(sizeLimit)
{
}

LogStore::~LogStore() = default;

Task<std::shared_ptr<LogStore>> LogStore::open()
{
    std::optional<QString> dir;
    try {
        dir = PlatformPaths::externalStorageDir();
    } catch (...) {
        // A lookup that throws is treated like one that finds nothing, so the fallback below still
        // runs.
        dir.reset();
    }
    if (!dir || dir->isEmpty()) {
        std::fputs(
            "[LogStore] external storage unavailable \xE2\x86\x92 app support dir\n", stderr);
        dir = PlatformPaths::applicationSupportDir();
        if (dir->isEmpty())
            throw StateError(QStringLiteral("application support directory unavailable"));
    }
    co_return std::make_shared<LogStore>(*dir);
}

QString LogStore::rootDir() const { return m_baseDir + QStringLiteral("/logs"); }

QString LogStore::dayFilePath(QDate date) const
{
    return rootDir() + u'/' + dateStamp(date) + QStringLiteral(".log");
}

QString LogStore::rotatedFilePath(QDate date) const
{
    return rootDir() + u'/' + dateStamp(date) + QStringLiteral(".1.log");
}

// Zero padding keeps the stamp at ten characters for four-digit years, the length
// `dateFromFileName` cuts off.
QString LogStore::dateStamp(QDate date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> LogStore::dateFromFileName(const QString& path)
{
    // Listings name files with "/" here and "\" on Windows.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString name = path.mid(cut + 1);
    if (name.size() < 10)
        return std::nullopt;
    const QStringList parts = name.left(10).split(u'-');
    if (parts.size() != 3)
        return std::nullopt;
    bool ok[3] = {};
    const int year = parts[0].toInt(&ok[0]);
    const int month = parts[1].toInt(&ok[1]);
    const int day = parts[2].toInt(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2])
        return std::nullopt;
    // Out-of-range months and days roll over into the following ones.
    const QDate date = QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
    // Counting from 1 January makes "2025-13-01" become 2026-01-01 and "2025-02-30" become
    // 2025-03-02.
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), Qt::LocalTime);
}

Task<> LogStore::append(QStringList lines)
{
    if (lines.isEmpty())
        co_return;
    try {
        // The date is read once, so the day file and its rotated name agree even when midnight
        // passes before the worker runs.
        const QDate today = clock().nowLocal().date();
        QByteArray bytes = lines.join(u'\n').toUtf8();
        // `join` puts breaks only between lines; this one ends the last, so the next append starts
        // on a fresh line.
        bytes.append('\n');
        co_await QtConcurrent::run(workerPool(), writeBatch, rootDir(), dayFilePath(today),
            rotatedFilePath(today), m_sizeLimit, std::move(bytes));
    } catch (...) {
    }
}

void LogStore::appendSync(const QString& line)
{
    try {
        // An error may be the first thing ever written, so the directory is created here too.
        if (!QDir().mkpath(rootDir()))
            return;
        QByteArray bytes = line.toUtf8();
        bytes.append('\n');
        appendBytes(dayFilePath(clock().nowLocal().date()), bytes);
    } catch (...) {
    }
}

Task<> LogStore::cleanup()
{
    try {
        if (!QFileInfo(rootDir()).isDir())
            co_return;
        // Seconds become milliseconds to match the clock: 604800 * 1000 is 604800000.
        const qint64 cutoffMs = clock().nowMillis() - kRetentionSeconds * 1000;
        co_await QtConcurrent::run(workerPool(), removeOldFiles, rootDir(), cutoffMs);
    } catch (...) {
    }
}

} // namespace pelican
