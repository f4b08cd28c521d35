/*
 * Keeps two process-wide slots: an override for the player factory and the media module's own
 * maker. scribeAudioPlayerFactory() answers the override when one is set, else
 * makeQtScribeAudioPlayer, which reads the module's slot only when a player is made, so
 * registration may come later.
 */
#include "ui/scribe/recording/scribe_audio_player.h"

#include "media/backend/qt_media_module.h"

namespace pelican {

namespace {

ScribeAudioPlayerFactory& scribePlayerFactorySlot()
{
    static ScribeAudioPlayerFactory factory;
    return factory;
}

ScribeAudioPlayerFactory& qtScribePlayerSlot()
{
    static ScribeAudioPlayerFactory make;
    return make;
}

} // namespace

std::unique_ptr<ScribeAudioPlayer> makeQtScribeAudioPlayer() { return callQtMedia(qtScribePlayerSlot()); }

void provideQtScribeAudioPlayer(ScribeAudioPlayerFactory make) { qtScribePlayerSlot() = std::move(make); }

ScribeAudioPlayerFactory scribeAudioPlayerFactory()
{
    const ScribeAudioPlayerFactory& set = scribePlayerFactorySlot();
    return set ? set : ScribeAudioPlayerFactory(&makeQtScribeAudioPlayer);
}

void setScribeAudioPlayerFactory(ScribeAudioPlayerFactory factory) { scribePlayerFactorySlot() = std::move(factory); }

} // namespace pelican
