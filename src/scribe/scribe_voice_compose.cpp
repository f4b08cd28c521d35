/*
 * Runs hold-to-talk recording as coroutines started by press() and release(). start() asks for the
 * microphone, opens the socket and links audio to it, or records into a WAV file when that fails;
 * stop() waits for the last words or transcribes the file, cleans up and submits the sentence. The
 * flags m_connecting, m_listening and m_recognizing tell which phase runs and gate both
 * coroutines. After a wait a coroutine checks its life token before it touches a member, because
 * the model may have been destroyed meanwhile.
 */
#include "scribe/scribe_voice_compose.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "core/ws_connection.h"
#include "media/backend/qt_media_module.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_exception.h"
#include "scribe/scribe_readers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

/// Microseconds tried for the fallback file's name before the start fails.
constexpr qint64 kFallbackNameTries = 1000;

/// A start failure whose text is fixed (the permission refusal).
class VoiceComposeRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

ScribeVoiceComposeModel::ScribeVoiceComposeModel(ScribeClient& client,
    std::unique_ptr<ScribeVoicePcmSource> microphone, Submit onSubmit, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_microphone(std::move(microphone))
    , m_onSubmit(std::move(onSubmit))
{
}

ScribeVoiceComposeModel::~ScribeVoiceComposeModel()
{
    // Running starts and stops see the guard dead after their next wait and leave.
    m_life.kill();
    m_limit.cancel();
    dropStream();
    // A stop waiting for the socket's end resumes now and sees the guard dead.
    if (m_socketDone)
        m_socketDone->complete();
    if (m_wavPath) {
        m_wav.close();
        QFile::remove(*m_wavPath);
    }
}

void ScribeVoiceComposeModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

// Listening wins over the other states, so recognised words show while the ball is held; m_status
// shows only once nothing is running.
QString ScribeVoiceComposeModel::bubbleText() const
{
    if (m_listening) {
        const QString heard = m_final + m_partial;
        return heard.isEmpty() ? kListening : heard;
    }
    if (m_busy || m_connecting || m_recognizing)
        return kUnderstanding;
    return m_status.isEmpty() ? kIdle : m_status;
}

bool ScribeVoiceComposeModel::bubbleIsNotice() const
{
    return !m_listening && !m_busy && !m_connecting && !m_recognizing && !m_status.isEmpty();
}

void ScribeVoiceComposeModel::press()
{
    if (!isIdle())
        return;
    spawn(start());
}

void ScribeVoiceComposeModel::release() { spawn(stop()); }

void ScribeVoiceComposeModel::leaveForeground()
{
    if (m_listening || m_connecting)
        release();
}

void ScribeVoiceComposeModel::submitTyped(const QString& text)
{
    if (text.trimmed().isEmpty())
        return;
    m_text = text;
    Q_EMIT changed();
    spawn(submit());
}

void ScribeVoiceComposeModel::setStatus(const QString& status)
{
    m_status = status;
    Q_EMIT changed();
}

// Links are cut before the microphone stops and the socket aborts, so signals raised by either no
// longer reach this model. This also cuts the link that completes m_socketDone, which is why the
// destructor completes it itself.
void ScribeVoiceComposeModel::dropStream()
{
    for (const auto& link : std::as_const(m_socketLinks))
        QObject::disconnect(link);
    m_socketLinks.clear();
    QObject::disconnect(m_chunkLink);
    if (m_microphone)
        m_microphone->stop();
    if (m_socket)
        m_socket->abort();
    m_socket.reset();
}

void ScribeVoiceComposeModel::startFallback()
{
    // Created exclusively: a recording of the same microsecond (another client, another test
    // shard) keeps its file, and this one takes the next free microsecond.
    const QDir folder(QDir::tempPath());
    const qint64 now = clock().nowMicros();
    std::optional<QString> path;
    // With now = 5000 it tries the names 5000 to 5999. A failed open moves on only if the
    // candidate exists; otherwise the failure has another cause that a further name would not
    // cure, so the loop ends.
    for (qint64 micros = now; micros < now + kFallbackNameTries && !path; ++micros) {
        const QString candidate = folder.filePath(u"scribe-compose-%1.wav"_s.arg(micros));
        if (m_wav.openNew(candidate))
            path = candidate;
        else if (!QFileInfo::exists(candidate))
            break;
    }
    if (!path)
        throw StateError(u"fallback file cannot be written"_s);
    // From here on m_wavPath marks fallback mode: stop() transcribes this file instead of reading
    // the socket's words.
    m_wavPath = *path;
    m_chunkLink = connect(m_microphone.get(), &ScribeVoicePcmSource::pcm, this, [this](const QByteArray& chunk) {
        if (QIODevice* device = m_wav.device())
            device->write(chunk);
    });
    m_microphone->start();
}

// A partial replaces the previous partial; a final is appended and clears it. Partials "he" and
// "hello" and then the final "hello" leave m_final "hello" and m_partial empty. Unreadable
// messages and other types change nothing and emit nothing.
void ScribeVoiceComposeModel::onMessage(const QString& text)
{
    const std::optional<Json> message = json::parseJsonText(text);
    if (!message || !message->is_object())
        return;
    const QString type = scribeText(json::fieldOrNull(*message, "type"));
    if (type == u"partial"_s) {
        m_partial = scribeText(json::fieldOrNull(*message, "text"));
    } else if (type == u"final"_s) {
        m_final += scribeText(json::fieldOrNull(*message, "text"));
        m_partial.clear();
    } else if (type == u"error"_s) {
        m_status = kServerError;
    } else {
        return;
    }
    Q_EMIT changed();
}

void ScribeVoiceComposeModel::onChunk(const QByteArray& chunk)
{
    if (!m_client.isActive()) {
        release();
        return;
    }
    if (m_socket && m_socket->isOpen())
        m_socket->sendBinary(chunk);
}

Task<> ScribeVoiceComposeModel::start()
{
    const LifeToken life = m_life.token();
    m_stopRequested = false;
    // Set before the first wait, so isIdle() is already false while permission is asked and a
    // second press() is ignored.
    m_connecting = true;
    m_partial.clear();
    m_final.clear();
    setStatus(kConnecting);
    try {
        auto asking = m_microphone->requestPermission();
        const bool allowed = co_await std::move(asking);
        if (!life)
            co_return;
        if (!allowed)
            throw VoiceComposeRefusal("microphone refused");
        // Stands outside the inner try: an exception here ends the start instead of switching to
        // the fallback file.
        m_client.requireActive();
        bool streaming = false;
        try {
            auto opening = m_client.voiceSocket();
            std::unique_ptr<WsConnection> socket = co_await std::move(opening);
            if (!life)
                co_return;
            m_socket = std::move(socket);
            // A fresh completer for this socket. The handler below holds its own shared copy, so
            // it stays valid whatever happens to m_socketDone.
            m_socketDone = std::make_shared<Completer<>>();
            const auto done = m_socketDone;
            m_socketLinks.append(connect(m_socket.get(), &WsConnection::textReceived, this,
                [this](const QString& text) { onMessage(text); }));
            m_socketLinks.append(connect(m_socket.get(), &WsConnection::disconnected, this,
                [done] { done->complete(); }));
            m_chunkLink = connect(m_microphone.get(), &ScribeVoicePcmSource::pcm, this,
                [this](const QByteArray& chunk) { onChunk(chunk); });
            m_microphone->start();
            streaming = true;
        } catch (const std::exception&) {
            if (!life)
                co_return;
        }
        if (!streaming) {
            // Opening may have failed halfway, so the socket, its links and a started microphone
            // are dropped before the same microphone is linked to the file.
            dropStream();
            startFallback();
        }
        m_listening = true;
        m_status = kListening;
        m_limit.start(kLimitMs, [this] { release(); });
    } catch (const ScribeException& e) {
        if (life)
            m_status = e.message();
    } catch (const VoiceComposeRefusal&) {
        if (life)
            m_status = kNoPermission;
    } catch (const std::exception&) {
        if (life) {
            dropStream();
            m_status = kCannotRecord;
        }
    }
    if (!life)
        co_return;
    // Cleared after failures too; left set, it would keep isIdle() false and block the next press.
    m_connecting = false;
    Q_EMIT changed();
    // A release while connecting is applied now.
    if (m_stopRequested && m_listening)
        spawn(stop());
}

Task<> ScribeVoiceComposeModel::stop()
{
    // Recorded before the check, so a release during connecting is not lost: this call returns,
    // and start() calls stop() again once it is listening.
    m_stopRequested = true;
    if (!m_listening || m_connecting || m_recognizing)
        co_return;
    const LifeToken life = m_life.token();
    m_limit.cancel();
    m_listening = false;
    m_recognizing = true;
    setStatus(kRecognizing);
    try {
        // The microphone stops while its link is still up, so a chunk emitted during this call
        // still reaches the socket or the file.
        m_microphone->stop();
        QObject::disconnect(m_chunkLink);
        QString sentence;
        if (!m_wavPath) {
            if (m_socket && m_socket->isOpen()) {
                m_socket->sendText(u"stop"_s);
                const auto done = m_socketDone;
                Timer wait;
                // The wait ends with the socket's disconnect or after 8 s, whichever comes first.
                // Words arriving meanwhile still go through onMessage(), so the sentence is put
                // together only afterwards.
                wait.start(kStopWaitMs, [done] { done->complete(); });
                co_await done->future().settled();
                if (!life)
                    co_return;
            }
            // Includes the partial, so words that were not finalised in time still count.
            sentence = (m_final + m_partial).trimmed();
        } else {
            m_wav.finish();
            auto transcribing = m_client.transcribe(*m_wavPath);
            const QString heard = co_await std::move(transcribing);
            if (!life)
                co_return;
            sentence = heard.trimmed();
        }
        // Socket and file are given up before the sentence is submitted, so a slow submit does not
        // hold them.
        auto cleaning = cleanup();
        co_await std::move(cleaning);
        if (!life)
            co_return;
        if (sentence.isEmpty()) {
            m_status = kNothingHeard;
        } else {
            m_text = sentence;
            m_status.clear();
            m_recognizing = false;
            Q_EMIT changed();
            auto submitting = submit();
            co_await std::move(submitting);
            if (!life)
                co_return;
        }
    } catch (const ScribeException& e) {
        if (life)
            m_status = e.message();
    } catch (const std::exception&) {
        if (life)
            m_status = kNotRecognized;
    }
    if (!life)
        co_return;
    // An exception may have skipped the cleanup above, leaving the socket or the file in place.
    auto cleaning = cleanup();
    co_await std::move(cleaning);
    if (!life)
        co_return;
    m_recognizing = false;
    Q_EMIT changed();
}

Task<> ScribeVoiceComposeModel::cleanup()
{
    const LifeToken life = m_life.token();
    m_limit.cancel();
    for (const auto& link : std::as_const(m_socketLinks))
        QObject::disconnect(link);
    m_socketLinks.clear();
    QObject::disconnect(m_chunkLink);
    // Moved out of the member at once, so the rest of the model sees no socket while the close is
    // awaited; the local owner deletes it after the disconnect or 2 s.
    if (std::unique_ptr<WsConnection> socket = std::move(m_socket); socket && socket->isOpen()) {
        auto closed = std::make_shared<Completer<>>();
        connect(socket.get(), &WsConnection::disconnected, socket.get(), [closed] { closed->complete(); },
            Qt::SingleShotConnection);
        Timer guard;
        guard.start(kCloseWaitMs, [closed] { closed->complete(); });
        socket->close();
        co_await closed->future().settled();
        if (!life)
            co_return;
    }
    // Taken only after the wait: if the model dies during it, m_wavPath is still set and the
    // destructor deletes the file. Exchanging it for nothing makes a repeated cleanup skip the
    // file.
    if (const std::optional<QString> path = std::exchange(m_wavPath, std::nullopt)) {
        m_wav.close();
        QFile::remove(*path);
    }
}

Task<> ScribeVoiceComposeModel::submit()
{
    const QString sentence = m_text.trimmed();
    if (sentence.isEmpty() || m_busy || !m_onSubmit)
        co_return;
    auto submitting = m_onSubmit(sentence);
    co_await std::move(submitting);
}

namespace {

std::function<std::unique_ptr<ScribeVoicePcmSource>()>& scribeMicrophoneSlot()
{
    // A function-local static is built on first use, so registration works even from another
    // file's static initialiser.
    static std::function<std::unique_ptr<ScribeVoicePcmSource>()> make;
    return make;
}

} // namespace

std::unique_ptr<ScribeVoicePcmSource> makeScribeMicrophone()
{
    return callQtMedia(scribeMicrophoneSlot());
}

void provideScribeMicrophone(std::function<std::unique_ptr<ScribeVoicePcmSource>()> make)
{
    scribeMicrophoneSlot() = std::move(make);
}

} // namespace pelican
