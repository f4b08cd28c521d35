#include "entry_internal.h"

#include "app_root.h"
#include "build_config.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "core/worker_pool.h"
#include "log/log.h"
#include "log/log_store.h"
#include "media/upload/im_media_upload_client.h"
#include "ui/update/update_status_parts.h"
#include "update/package_info_source.h"
#include "update/update_wiring.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

#include "main.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Until the files are attached, lines wait in the logger's memory; a failure here leaves the
// logger detached and is otherwise ignored.
Task<> openLogFiles()
{
    try {
        auto store = co_await LogStore::open();
        Log::attachStore(store);
        co_await store->cleanup();
    } catch (...) {
    }
}

Task<> openQuietly(std::function<Task<>()> open)
{
    try {
        co_await open();
    } catch (...) {
    }
}

/// A temporary this old has no writer left: writes take seconds.
constexpr qint64 kStaleTemporaryMs = 24LL * 60 * 60 * 1000;

// Each write killed midway leaves a whole copy beside its store; the next start removes them.
Task<> removeStaleTemporaries()
{
    const QStringList roots { PlatformPaths::documentsDir(), PlatformPaths::applicationSupportDir(),
        PlatformPaths::cacheDir() };
    auto sweeping = QtConcurrent::run(workerPool(), [roots] {
        int removed = 0;
        for (const QString& root : roots)
            removed += removeStaleAtomicTemporaries(root, QDateTime::currentMSecsSinceEpoch(), kStaleTemporaryMs);
        return removed;
    });
    const int removed = co_await sweeping;
    if (removed > 0)
        Log::i(QStringLiteral("store"), u"stale temporaries removed count="_s + QString::number(removed));
}

QtMessageHandler g_previousMessageHandler = nullptr;
thread_local bool t_inMessageHandler = false;

void logFrameworkError(const QString& text)
{
    Log::e(QStringLiteral("crash"), QStringLiteral("qt: ") + text);
}

void frameworkMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // The logger may itself print a Qt message: never recurse into it.
    if ((type == QtCriticalMsg || type == QtFatalMsg) && !t_inMessageHandler) {
        t_inMessageHandler = true;
        // The logger belongs to the UI thread; a message from another thread is posted to it.
        auto* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            logFrameworkError(text);
        else if (app && type != QtFatalMsg)
            QMetaObject::invokeMethod(app, [text] { logFrameworkError(text); }, Qt::QueuedConnection);
        t_inMessageHandler = false;
    }
    if (g_previousMessageHandler) {
        g_previousMessageHandler(type, context, text);
        return;
    }
    const QByteArray line = qFormatLogMessage(type, context, text).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

Task<> showRootApp(AppHost host, SharedFuture<UpdateController*> updates,
    std::shared_ptr<const PackageInfoSource> package, HomePageInputs home, Completer<CompassMobileApp*> shown)
{
    UpdateController* controller = nullptr;
    try {
        controller = co_await updates;
    } catch (...) {
        // The update slot failed to start: the app runs without the forced-update gate.
        Log::w(QStringLiteral("update"), u"update wiring unavailable: "_s + currentExceptionTypeName());
    }
    const RoomClientMetadata metadata = clientMetadataOfPackage(*package);
    if (!host.window) {
        shown.complete(nullptr);
        co_return;
    }
    home.channels = host.channels;
    auto* app = new CompassMobileApp(metadata, controller, std::move(home), host.window);
    // Decoded on the pool while the loading screen shows: the sign-in page's first frame shows
    // it. Not sooner: the image reader lists the image plug-ins under Qt's plug-in lock, and
    // the network managers made until here wait on that lock for their own plug-ins.
    prefetchUpdateAppIcon();
    if (!host.window->layout()) {
        auto* layout = new QVBoxLayout(host.window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    host.window->layout()->addWidget(app);
    host.window->setWindowTitle(QStringLiteral("鹈鹕AI"));
    host.window->show();
    shown.complete(app);
}

Task<> settleUpdateWiring(std::function<Task<UpdateController*>(ChannelHost*)> wiring,
    ChannelHost* channels, Completer<UpdateController*> done)
{
    try {
        done.complete(co_await wiring(channels));
    } catch (...) {
        done.fail(std::current_exception());
    }
}

} // namespace

RoomClientMetadata clientMetadataOfPackage(const PackageInfoSource& source)
{
    try {
        const std::optional<PackageInfo> info = source.read();
        if (!info)
            throw StateError(QStringLiteral("package information unreadable"));
        return RoomClientMetadata::package(info->buildNumber, info->version);
    } catch (const std::exception& e) {
        Log::w(QStringLiteral("im"), u"package metadata unavailable: "_s + exceptionTypeName(e));
        return RoomClientMetadata::fallback();
    }
}

void installFrameworkErrorHook()
{
    // Installing again keeps the chain: the handler found is ours only when nothing replaced it.
    const QtMessageHandler found = qInstallMessageHandler(frameworkMessageHandler);
    if (found != frameworkMessageHandler)
        g_previousMessageHandler = found;
}

SharedFuture<CompassMobileApp*> startEntry(const AppHost& host, EntryInputs parts)
{
    if (!parts.updateWiring)
        parts.updateWiring = ensureWindowsUpdateWiring;
    if (!parts.package)
        parts.package = std::make_shared<BuildPackageInfoSource>();
    if (!parts.openLogs)
        parts.openLogs = openLogFiles;

    Log::installCrashSink();
    Log::i(QStringLiteral("app"),
        QStringLiteral("start version=" PELICAN_VERSION " build=" PELICAN_BUILD_NUMBER));
    // One update controller for the process, started before anything else and awaited only
    // when the root app is about to show.
    Completer<UpdateController*> updates;
    spawn(settleUpdateWiring(parts.updateWiring, host.channels, updates));
    installFrameworkErrorHook();
    spawn(openQuietly(parts.openLogs));
    spawn(removeStaleTemporaries());

    Completer<CompassMobileApp*> shown;
    // The media runtime answers ready whether or not it came up; only then does the root show.
    spawn(initializeImMediaRuntime(
        [host, future = updates.future(), package = parts.package, home = parts.home, shown](
            ImMediaRuntimeAvailability) { return showRootApp(host, future, package, home, shown); },
        parts.initialiseMedia));
    return shown.future();
}

} // namespace pelican
