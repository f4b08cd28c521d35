#include "entry_internal.h"

#include "build_config.h"
#include "core/spawn.h"
#include "log/log.h"
#include "log/log_store.h"
#include "media/upload/im_media_upload_client.h"
#include "update/update_wiring.h"

#include <QWidget>

#include "main.h"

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

} // namespace

void startEntry(const AppHost& host)
{
    Log::installCrashSink();
    Log::i(QStringLiteral("app"),
        QStringLiteral("start version=" PELICAN_VERSION " build=" PELICAN_BUILD_NUMBER));
    spawn(openLogFiles());
    // One update controller for the process, before any screen asks for it.
    spawn(ensureWindowsUpdateWiring(host.channels));
    // Known before any screen creates a player; a failure only logs.
    spawn(initializeImMediaRuntime({}));
    if (host.window) {
        host.window->setWindowTitle(QStringLiteral("鹈鹕AI"));
        host.window->show();
    }
}

} // namespace pelican
