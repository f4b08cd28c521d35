/*
 * Forwards the composer's voice calls to a recorder or dictation controller that this code does
 * not own. Controllers are held through QPointer, so a null or destroyed one makes the adapter
 * answer as if idle: phase Idle, starts refused, stops without a result, cancels ignored. In the
 * other direction, a controller's `changed` signal is re-emitted as `phaseChanged`.
 */
#include "state/voice/composer_voice.h"

namespace pelican {

VoiceMessageControllerVoice::VoiceMessageControllerVoice(VoiceMessageController* controller, QObject* parent)
    : ComposerVoiceMessages(parent)
    , m_controller(controller)
{
    // Connecting from a null sender would only make Qt log a warning, so the adapter without a
    // controller skips it.
    if (controller)
        connect(controller, &ChangeNotifier::changed, this, &ComposerVoiceMessages::phaseChanged);
}

VoiceMessagePhase VoiceMessageControllerVoice::phase() const
{
    return m_controller ? m_controller->phase() : VoiceMessagePhase::Idle;
}

std::optional<qint64> VoiceMessageControllerVoice::startedAtMicros() const
{
    return m_controller ? m_controller->startedAtMicros() : std::nullopt;
}

Task<bool> VoiceMessageControllerVoice::start()
{
    // Tested before the await only; from there on the result is the controller's own.
    if (!m_controller)
        co_return false;
    co_return co_await m_controller->start();
}

Task<std::optional<VoiceMessageRecording>> VoiceMessageControllerVoice::stop()
{
    if (!m_controller)
        co_return std::nullopt;
    co_return co_await m_controller->stop();
}

void VoiceMessageControllerVoice::cancel()
{
    if (m_controller)
        m_controller->cancel();
}

VoiceInputControllerVoice::VoiceInputControllerVoice(VoiceInputController* controller, QObject* parent)
    : ComposerVoiceInput(parent)
    , m_controller(controller)
{
    if (controller)
        connect(controller, &ChangeNotifier::changed, this, &ComposerVoiceInput::phaseChanged);
}

VoicePhase VoiceInputControllerVoice::phase() const
{
    return m_controller ? m_controller->phase() : VoicePhase::Idle;
}

bool VoiceInputControllerVoice::start()
{
    // False covers both a missing controller and one that refused to start.
    return m_controller && m_controller->start();
}

Task<std::optional<QString>> VoiceInputControllerVoice::stopAndTranscribe()
{
    if (!m_controller)
        co_return std::nullopt;
    co_return co_await m_controller->stopAndTranscribe();
}

void VoiceInputControllerVoice::cancel()
{
    if (m_controller)
        m_controller->cancel();
}

} // namespace pelican
