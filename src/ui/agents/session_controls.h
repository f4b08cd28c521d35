#pragma once

#include "media/files/im_file_pickers.h"
#include "media/voice/voice_recorder.h"
#include "net/voice/asr_client.h"
#include "ui/composer/camera_capture_session.h"

#include <QString>

#include <functional>
#include <memory>

namespace pelican {

class SessionDetailPage;

/// What the session controls take from the platform; tests put fakes in.
struct SessionControlsEnvironment {
    /// The microphone of dictation; the platform recorder when unset.
    std::function<std::unique_ptr<VoiceRecorder>()> recorder {};
    /// The HTTP clients of speech to text; plain ones when unset.
    AsrClient::HttpClientFactory http {};
    /// The file dialog and gallery; the system ones when unset.
    std::shared_ptr<ImPickerPlatform> pickers {};
    /// None: the platform camera.
    CameraSessionFactory camera {};
    /// Where recordings go; the temporary directory when unset.
    std::function<QString()> recordingsDir {};
};

/// Fills the page's slots: header with the offline banner, composer column, read-only bar and
/// the access-revoked view. Back leaves the page on its navigator.
void installSessionControls(SessionDetailPage* page, SessionControlsEnvironment environment);

} // namespace pelican
