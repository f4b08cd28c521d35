// Checks the media module as the app meets it: linked like the runner (the app library alone),
// placed next to the module, Qt Multimedia absent until the first use of media, then loaded with
// the module and answering with a real player.

#include "media/backend/qt_media_module.h"
#include "media/playback/media_playback.h"

#include <QCoreApplication>

#include "module_check.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (libraryMapped("libQt6Multimedia"))
        return fail("Qt Multimedia loaded before the first use of media");
    if (!pelican::ensureQtMedia())
        return fail("the media module did not load");
#ifdef __linux__
    if (!libraryMapped("libQt6Multimedia"))
        return fail("Qt Multimedia not loaded with the module");
#endif
    pelican::MediaPlaybackConfig config;
    config.muted = true;
    auto player = pelican::makeQtMediaPlayback(config);
    if (!player || player->isPlaying())
        return fail("no idle player from the module");
    player->dispose();
    std::printf("media_module_check: PASS\n");
    return 0;
}
