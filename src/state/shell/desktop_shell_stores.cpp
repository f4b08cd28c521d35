/*
 * Keeps the chosen tab and the sidebar width in two small JSON files, read and written on worker
 * threads. Each load, clear or accepted save becomes a step on its store's own m_tail, so a load
 * queued after a save runs after that save, while the two stores do not wait for each other.
 * Reading passes through a size limit, a version check and a value check, and failing any of them
 * gives no preference.
 */
#include "state/shell/desktop_shell_stores.h"

#include "core/files.h"
#include "core/json.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "core/worker_pool.h"
#include "state/shell/desktop_shell_widths.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <functional>
#include <type_traits>

namespace pelican {

namespace {

/// Both files hold a handful of bytes; anything larger is not ours.
constexpr qint64 kShellPrefMaxBytes = 64 * 1024;

std::optional<QByteArray> readShellPref(const QString& path)
{
    auto read = readFileBounded(path, kShellPrefMaxBytes);
    return read.ok() ? std::optional(std::move(read.bytes)) : std::nullopt;
}

bool hasVersionOne(const Json& object)
{
    const auto it = object.find("version");
    return it != object.end() && json::integerLiteral(*it) == 1;
}

/// Appends `step` to the chain behind `tail`. The step is file work (a write ends with a flush
/// to disk), so it runs on a worker thread; the chain still runs the steps one after another in
/// call order. The steps swallow their own file errors.
template <typename T>
SharedFuture<T> chainShellPref(SharedFuture<>& tail, std::function<T()> step)
{
    // `done` carries this step's result to the caller; `link` only tells the next step that this
    // one has ended, which lets loads and saves with different result types share one tail.
    Completer<T> done;
    Completer<> link;
    auto previous = tail;
    // Replaced before the coroutine is spawned, so the next call already queues behind this step
    // even if its work has not begun.
    tail = link.future();
    // The lambda captures nothing and takes all it needs as parameters: those live in the
    // coroutine frame, while captures would die with the temporary lambda when this statement
    // ends, possibly with the coroutine still suspended.
    spawn([](SharedFuture<> previous, std::function<T()> step, Completer<T> done, Completer<> link) -> Task<> {
        co_await previous.settled();
        auto running = QtConcurrent::run(workerPool(), std::move(step));
        if constexpr (std::is_void_v<T>) {
            co_await running;
            done.complete();
        } else {
            done.complete(co_await running);
        }
        link.complete();
    }(std::move(previous), std::move(step), done, link));
    return done.future();
}

} // namespace

DesktopTabStore::DesktopTabStore(QString path)
    : m_path(path.isEmpty() ? defaultPath() : std::move(path))
{
}

DesktopTabStore::~DesktopTabStore() = default;

QString DesktopTabStore::defaultPath()
{
    return QDir(PlatformPaths::documentsDir()).filePath(QStringLiteral("desktop_tab.json"));
}

SharedFuture<std::optional<DesktopTab>> DesktopTabStore::load()
{
    // The step owns a copy of the path and calls only the static decode, so the worker thread
    // never touches the store object.
    return chainShellPref<std::optional<DesktopTab>>(m_tail, [path = m_path]() -> std::optional<DesktopTab> {
        const auto bytes = readShellPref(path);
        return bytes ? decode(*bytes) : std::nullopt;
    });
}

SharedFuture<> DesktopTabStore::save(DesktopTab tab)
{
    // Replaced in one step: a write cut short keeps the previous choice whole.
    return chainShellPref<void>(m_tail, [path = m_path, tab] { writeFileAtomic(path, encode(tab)); });
}

QByteArray DesktopTabStore::encode(DesktopTab tab)
{
    Json doc = Json::object();
    doc["version"] = 1;
    doc["tab"] = json::toStd(desktopTabName(tab));
    return QByteArray::fromStdString(doc.dump());
}

std::optional<DesktopTab> DesktopTabStore::decode(const QByteArray& bytes)
{
    const auto doc = json::parseJson(bytes);
    if (!doc || !doc->is_object() || !hasVersionOne(*doc))
        return std::nullopt;
    const auto tab = doc->find("tab");
    if (tab == doc->end() || !tab->is_string())
        return std::nullopt;
    // A name that matches no tab also reads as no tab.
    return desktopTabFromName(json::stringText(*tab));
}

DesktopSidebarWidthStore::DesktopSidebarWidthStore(QString path)
    : m_path(path.isEmpty() ? defaultPath() : std::move(path))
{
}

DesktopSidebarWidthStore::~DesktopSidebarWidthStore() = default;

QString DesktopSidebarWidthStore::defaultPath()
{
    return QDir(PlatformPaths::documentsDir()).filePath(QStringLiteral("desktop_sidebar_width.json"));
}

SharedFuture<std::optional<double>> DesktopSidebarWidthStore::load()
{
    return chainShellPref<std::optional<double>>(m_tail, [path = m_path]() -> std::optional<double> {
        const auto bytes = readShellPref(path);
        return bytes ? decode(*bytes) : std::nullopt;
    });
}

SharedFuture<> DesktopSidebarWidthStore::save(double width)
{
    // A refused width leaves the stored file as it was, and the returned future does not wait for
    // steps queued earlier.
    if (!isValidDesktopSidebarWidth(width)) {
        Completer<> done;
        done.complete();
        return done.future();
    }
    return chainShellPref<void>(m_tail, [path = m_path, width] { writeFileAtomic(path, encode(width)); });
}

SharedFuture<> DesktopSidebarWidthStore::clear()
{
    // Queued like a save, so a clear called right after a save removes the file that save wrote
    // instead of racing with it.
    return chainShellPref<void>(m_tail, [path = m_path] {
        if (QFile::exists(path))
            QFile::remove(path);
    });
}

QByteArray DesktopSidebarWidthStore::encode(double width)
{
    Json doc = Json::object();
    doc["version"] = 1;
    doc["preferred_width"] = width;
    return QByteArray::fromStdString(doc.dump());
}

std::optional<double> DesktopSidebarWidthStore::decode(const QByteArray& bytes)
{
    const auto doc = json::parseJson(bytes);
    if (!doc || !doc->is_object() || !hasVersionOne(*doc))
        return std::nullopt;
    const auto value = doc->find("preferred_width");
    // Integers and fractions both count as numbers here, but a quoted "300" is a string and reads
    // as no width.
    if (value == doc->end() || !value->is_number())
        return std::nullopt;
    const double width = value->get<double>();
    // Checked on reading too, because the file may hold a width that save() would refuse: 200
    // gives none, 224 passes.
    return isValidDesktopSidebarWidth(width) ? std::optional(width) : std::nullopt;
}

} // namespace pelican
