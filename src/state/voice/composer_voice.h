#pragma once

#include "core/task.h"
#include "state/voice/voice_input_controller.h"
#include "state/voice/voice_message_controller.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace pelican {

/// What the chat composer reads of a room's voice message recorder; `phaseChanged()` on every
/// phase change.
class ComposerVoiceMessages : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual VoiceMessagePhase phase() const = 0;
    /// Start of the running recording (epoch microseconds), none otherwise.
    virtual std::optional<qint64> startedAtMicros() const = 0;
    virtual Task<bool> start() = 0;
    virtual Task<std::optional<VoiceMessageRecording>> stop() = 0;
    virtual void cancel() = 0;

Q_SIGNALS:
    void phaseChanged();
};

/// What the chat composer reads of a session's dictation; `phaseChanged()` on every phase change.
class ComposerVoiceInput : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual VoicePhase phase() const = 0;
    virtual bool start() = 0;
    virtual Task<std::optional<QString>> stopAndTranscribe() = 0;
    virtual void cancel() = 0;

Q_SIGNALS:
    void phaseChanged();
};

/// A `VoiceMessageController` (not owned) seen by the composer.
class VoiceMessageControllerVoice final : public ComposerVoiceMessages {
    Q_OBJECT
public:
    explicit VoiceMessageControllerVoice(VoiceMessageController* controller, QObject* parent = nullptr);
    VoiceMessagePhase phase() const override;
    std::optional<qint64> startedAtMicros() const override;
    Task<bool> start() override;
    Task<std::optional<VoiceMessageRecording>> stop() override;
    void cancel() override;

private:
    QPointer<VoiceMessageController> m_controller;
};

/// A `VoiceInputController` (not owned) seen by the composer.
class VoiceInputControllerVoice final : public ComposerVoiceInput {
    Q_OBJECT
public:
    explicit VoiceInputControllerVoice(VoiceInputController* controller, QObject* parent = nullptr);
    VoicePhase phase() const override;
    bool start() override;
    Task<std::optional<QString>> stopAndTranscribe() override;
    void cancel() override;

private:
    QPointer<VoiceInputController> m_controller;
};

} // namespace pelican
