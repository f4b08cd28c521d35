/*
 * Connects the Qt Multimedia implementations to the rest of the app by handing a factory for each
 * to its provider function. Nothing is recorded or played here: the objects are built later, when
 * a factory is called. The exported entry at the end runs the registration once the module is
 * loaded.
 */
#include "ui/media/qt_media.h"

#include "core/program_module.h"
#include "media/backend/qt_media_module.h"
#include "media/playback/media_playback.h"
#include "media/upload/im_media_upload_client.h"
#include "scribe/scribe_audio_recorder.h"
#include "scribe/scribe_duration_probe.h"
#include "scribe/scribe_voice_compose.h"
#include "ui/artifact/local_media_player.h"
#include "ui/composer/camera_capture_session.h"
#include "ui/media/plugin_voice_message_recorder.h"
#include "ui/media/plugin_voice_recorder.h"
#include "ui/scribe/recording/scribe_audio_player.h"

#include <QMediaPlayer>

namespace pelican {

void registerQtMedia()
{
    provideQtMediaPlayback(&newQtMediaPlayback);
    provideQtLocalMediaPlayer(&newQtLocalMediaPlayer);
    provideQtCameraCaptureSession(&newQtCameraCaptureSession);
    provideQtScribeAudioPlayer(&newQtScribeAudioPlayer);
    provideMediaAudioRecorder(&newMediaAudioRecorder);
    provideMediaPlayerDurationProbe(&newMediaPlayerDurationProbe);
    provideScribeMicrophone(&newScribeMicrophone);
    // The explicit base-class pointer gives the lambda the interface as its return type;
    // make_unique alone would make it return the concrete class.
    providePluginVoiceMessageRecorder(
        [] { return std::unique_ptr<VoiceMessageRecorder>(std::make_unique<PluginVoiceMessageRecorder>()); });
    providePluginVoiceRecorder(
        [] { return std::unique_ptr<VoiceRecorder>(std::make_unique<PluginVoiceRecorder>()); });
    provideQtMediaPlayerProbe([] { return QMediaPlayer().isAvailable(); });
    // Comes last, so that the ready mark is set only once the factories are in place.
    markQtMediaRegistered();
}

} // namespace pelican

/// The module's entry: the app calls it once after loading the module.
PELICAN_MODULE_ENTRY void pelican_media_register() { pelican::registerQtMedia(); }
