#pragma once

#include "core/clock.h"
#include "core/completer.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "media/voice/voice_wav.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ScribeClient;
class WsConnection;

/// The microphone of the hold-to-talk panel: 16 kHz mono signed 16-bit PCM as it arrives.
class ScribeVoicePcmSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual Task<bool> requestPermission() = 0;
    /// Starts delivering `pcm`; throws when the device cannot start.
    virtual void start() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void pcm(const QByteArray& chunk);
};

/// The default audio input, converted to the voice layout when the device cannot record it; a
/// `StateError` when the media module is not there.
std::unique_ptr<ScribeVoicePcmSource> makeScribeMicrophone();
/// Set by the media module's registration.
void provideScribeMicrophone(std::function<std::unique_ptr<ScribeVoicePcmSource>()> make);

/// Hold-to-talk composing of one sentence: while held, PCM streams to the live transcription
/// socket and the words show as they are recognised; on release the sentence goes to
/// `onSubmit`. When the socket cannot be used the audio goes into a temporary WAV file that is
/// transcribed after release and always deleted. UI thread only.
class ScribeVoiceComposeModel : public QObject {
    Q_OBJECT
public:
    using Submit = std::function<Task<>(QString sentence)>;

    static constexpr qint64 kLimitMs = 90000;
    static constexpr qint64 kStopWaitMs = 8000;
    static constexpr qint64 kCloseWaitMs = 2000;

    static inline const QString kConnecting = QStringLiteral("正在连接…");
    static inline const QString kListening = QStringLiteral("正在听…松手发送");
    static inline const QString kRecognizing = QStringLiteral("正在识别…");
    static inline const QString kNoPermission = QStringLiteral("请允许麦克风权限，或使用文字输入");
    static inline const QString kCannotRecord = QStringLiteral("无法录音，可使用文字输入");
    static inline const QString kServerError = QStringLiteral("识别暂不可用，可使用文字输入");
    static inline const QString kNothingHeard = QStringLiteral("没有听清，请重说或输入文字");
    static inline const QString kNotRecognized = QStringLiteral("识别未完成，请重说或输入文字");
    static inline const QString kIdle = QStringLiteral("按住说话 · 一句话创建会议");
    static inline const QString kUnderstanding = QStringLiteral("正在理解…");

    ScribeVoiceComposeModel(ScribeClient& client, std::unique_ptr<ScribeVoicePcmSource> microphone,
        Submit onSubmit, QObject* parent = nullptr);
    ~ScribeVoiceComposeModel() override;

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    bool isConnecting() const { return m_connecting; }
    bool isListening() const { return m_listening; }
    bool isRecognizing() const { return m_recognizing; }
    /// Neither busy nor in a recording: the ball and the bubble take input.
    bool isIdle() const { return !m_busy && !m_connecting && !m_listening && !m_recognizing; }
    const QString& partialText() const { return m_partial; }
    const QString& finalText() const { return m_final; }
    const QString& status() const { return m_status; }
    const QString& text() const { return m_text; }
    /// What the bubble reads, and whether it is a notice (drawn in red).
    QString bubbleText() const;
    bool bubbleIsNotice() const;
    /// The WAV file of the running fallback, if any.
    const std::optional<QString>& fallbackPath() const { return m_wavPath; }

    /// Pointer down on the ball.
    void press();
    /// Pointer up, cancelled pointer, or the 90 s limit.
    void release();
    /// The app left the foreground.
    void leaveForeground();
    /// A sentence typed in the editor.
    void submitTyped(const QString& text);

Q_SIGNALS:
    void changed();

private:
    Task<> start();
    Task<> stop();
    Task<> cleanup();
    Task<> submit();
    void dropStream();
    void startFallback();
    void onMessage(const QString& text);
    void onChunk(const QByteArray& chunk);
    void setStatus(const QString& status);

    ScribeClient& m_client;
    std::unique_ptr<ScribeVoicePcmSource> m_microphone;
    Submit m_onSubmit;
    bool m_busy = false;
    bool m_connecting = false;
    bool m_listening = false;
    bool m_recognizing = false;
    bool m_stopRequested = false;
    QString m_partial;
    QString m_final;
    QString m_status;
    QString m_text;
    std::unique_ptr<WsConnection> m_socket;
    std::shared_ptr<Completer<>> m_socketDone;
    QList<QMetaObject::Connection> m_socketLinks;
    QMetaObject::Connection m_chunkLink;
    Timer m_limit;
    VoiceWavFile m_wav;
    std::optional<QString> m_wavPath;
    LifeGuard m_life;
};

} // namespace pelican
