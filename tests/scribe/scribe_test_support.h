/*
 * Shared pieces for the scribe tests: sessions and host settings that lead to a loopback server,
 * canned gateway replies, and fakes for the uploader, the platform recorder and the duration
 * probe. The fakes do their work at once unless told to hold or fail, and they record each call
 * before acting on those orders, so failed and waiting calls are counted too. Held calls wait on a
 * completer that the test can reach and complete. The last helpers decode the gateway's form posts
 * back into JSON.
 */
#pragma once

#include "auth/identity/stored_app_session.h"
#include "core/completer.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "media/upload/im_upload_cancel_token.h"
#include "scribe/scribe_audio_recorder.h"
#include "scribe/scribe_document_uploader.h"
#include "scribe/scribe_duration_probe.h"
#include "scribe/scribe_environment.h"
#include "scribe/scribe_exception.h"
#include "support/event_loop.h"
#include "support/fake_http_server.h"
#include "support/json_test_helpers.h"

#include <QFile>
#include <QUrlQuery>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace pelican::test {

inline const QString kScribeGatewayPath = QStringLiteral("/vantor/api.do");
inline const QString kScribeAiPath = QStringLiteral("/api/v1/scribe-app/");

/// The message of the `ScribeException` a task ends with; "<no failure>" or the other
/// exception's type otherwise.
template<typename T>
QString scribeFailure(Task<T>&& task)
{
    // Awaiting consumes the task and rethrows its failure here. Anything not derived from
    // std::exception passes through to the test.
    try {
        await(std::move(task));
    } catch (const ScribeException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("<other: %1>").arg(exceptionTypeName(e));
    }
    return QStringLiteral("<no failure>");
}

/// Hosts that put the test gateway, the AI service and both environments on `server`
/// (127.0.0.1 is the test gateway host, "localhost" the production one).
inline ScribeHostInputs scribeLoopbackHosts(const FakeHttpServer& server)
{
    ScribeHostInputs hosts;
    hosts.testGatewayHost = QStringLiteral("127.0.0.1");
    hosts.productionGatewayHost = QStringLiteral("localhost");
    hosts.aiBase = server.url(kScribeAiPath);
    hosts.testEnvironment.uploadBases = { server.url(QStringLiteral("/doc/")) };
    hosts.testEnvironment.audioBase = server.url(QStringLiteral("/doc/stream/"));
    // Both environments are the same, so a test reaches this server whichever gateway host its
    // session names.
    hosts.productionEnvironment = hosts.testEnvironment;
    return hosts;
}

inline StoredAppSession scribeSession(const QUrl& gateway, const QString& sub = QStringLiteral("staff:42"),
    const QString& appSession = QStringLiteral("sess-1"))
{
    StoredAppSession session;
    session.appSession = appSession;
    // Host and scheme checks work on this address, so tests alter it to provoke them.
    session.identityApiUrl = gateway.toString();
    session.me.principal.sub = sub;
    return session;
}

/// A gateway answer {code 0, data}.
inline FakeHttpReply scribeOk(const QByteArray& data)
{
    return FakeHttpReply::json(200, R"({"code":0,"msg":"","data":)" + data + "}");
}

// Replaces whatever the file held, with filler that is not real audio. If the file can't be
// opened, the assertion ends this helper but the caller goes on.
inline void writeBytes(const QString& path, qsizetype size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'a'));
}

/// A document uploader that answers from a script: the next id, or a failure, once released.
class FakeDocumentUploader : public ScribeDocumentUploader {
public:
    struct Call {
        QString path;
        QString fileName;
        QString mime;
    };

    Task<QString> upload(QString filePath, QString fileName, QString mime,
        std::function<void(qint64, qint64)> onProgress,
        std::shared_ptr<ImUploadCancelToken> cancelToken) override
    {
        // Counted before any hold or failure, so the size of calls tells how many uploads were
        // tried.
        calls.append({ filePath, fileName, mime });
        onProgress(1, 2);
        if (hold) {
            auto gate = std::make_shared<Completer<bool>>();
            // Made visible before the wait starts: a test polls held for non-null to know that the
            // upload is under way, and can complete it with true to let it go on.
            held = gate;
            // Cancelling opens the gate with false. The listener owns a share of the gate, so the
            // gate lives as long as the listener is registered.
            auto remove = cancelToken->addListener([gate] { gate->complete(false); });
            const bool go = co_await gate->future();
            // Removed on both outcomes, before the throw, so a later cancel can't complete the
            // gate a second time.
            remove();
            if (!go)
                throw StateError(QStringLiteral("upload cancelled"));
        }
        if (failNext) {
            // Clears itself, so exactly one upload fails and a retry goes through.
            failNext = false;
            throw StateError(QStringLiteral("document service refused"));
        }
        onProgress(2, 2);
        // Numbered by attempts, not successes: if the first upload fails, the second returns
        // doc-2.
        co_return QStringLiteral("doc-%1").arg(calls.size());
    }

    QList<Call> calls;
    bool failNext = false;
    bool hold = false;
    std::shared_ptr<Completer<bool>> held;
};

/// The platform recorder of the tests: writes bytes into its file and reports the states a
/// test sends.
class FakeAudioRecorder : public ScribeAudioRecorder {
public:
    // Held by the test and by every recorder made from it, so orders given midway take effect at
    // once and the counts outlive a disposed recorder.
    struct Script {
        bool permission = true;
        bool failStart = false;
        bool failStop = false;
        /// Holds each pause until `pauseGate` completes.
        bool holdPause = false;
        // Null until the first held pause, then replaced at each one.
        std::shared_ptr<Completer<>> pauseGate;
        qsizetype bytes = 4096;
        QString lastPath;
        int starts = 0;
        int stops = 0;
        int pauses = 0;
        int resumes = 0;
        int disposes = 0;
        int made = 0;
    };

    explicit FakeAudioRecorder(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
        ++m_script->made;
    }

    Task<bool> requestPermission() override { co_return m_script->permission; }
    Task<> start(QString path, ScribeAudioSettings settings) override
    {
        // Any start with other audio settings fails the test that made it, whatever that test is
        // about.
        EXPECT_EQ(settings.sampleRate, 48000);
        EXPECT_EQ(settings.channels, 1);
        EXPECT_EQ(settings.bitRate, 128000);
        // The count and the path are set before the failure, so a refused start can still be seen;
        // it writes no file.
        ++m_script->starts;
        m_script->lastPath = path;
        if (m_script->failStart)
            throw StateError(QStringLiteral("device busy"));
        // The file is in place before the state is announced, so a listener can already find it.
        writeBytes(path, m_script->bytes);
        Q_EMIT stateChanged(State::Recording);
        co_return;
    }
    Task<> pause() override
    {
        // Counted before the gate, so a test can tell that a held pause has arrived. The Paused
        // state is sent after the release.
        ++m_script->pauses;
        if (m_script->holdPause) {
            m_script->pauseGate = std::make_shared<Completer<>>();
            // A share of its own keeps this gate alive while waiting, even if another pause
            // replaces the one in the script.
            const auto gate = m_script->pauseGate;
            co_await gate->future();
        }
        Q_EMIT stateChanged(State::Paused);
        co_return;
    }
    Task<> resume() override
    {
        ++m_script->resumes;
        Q_EMIT stateChanged(State::Recording);
        co_return;
    }
    Task<> stop() override
    {
        ++m_script->stops;
        // A failed stop sends no Stopped state and leaves the file as start wrote it, so the
        // script's byte count decides what the recorder finds.
        if (m_script->failStop)
            throw StateError(QStringLiteral("encoder stuck"));
        Q_EMIT stateChanged(State::Stopped);
        co_return;
    }
    Task<> dispose() override
    {
        ++m_script->disposes;
        co_return;
    }

    /// The platform acting by itself.
    void emitState(State state) { Q_EMIT stateChanged(state); }

private:
    std::shared_ptr<Script> m_script;
};

class FakeDurationProbe : public ScribeDurationProbe {
public:
    Task<qint64> durationMicros(QString path) override
    {
        probed.append(path);
        co_return micros;
    }
    // 61.9 seconds, deliberately not a whole number, returned for every path until a test changes
    // it.
    qint64 micros = 61900000;
    QStringList probed;
};

} // namespace pelican::test

namespace pelican::test {

/// The "jsonParam" of a gateway form post ({"app_session", "operation", "params"}).
inline Json scribeGatewayParam(const FakeHttpRecord& record)
{
    // QUrlQuery doesn't read a plus sign as a space, so that is done before decoding. A real plus
    // arrives as %2B and is still encoded at this point, so it survives.
    const QUrlQuery form(QString::fromUtf8(record.body).replace(u'+', u' '));
    return json::parseJsonOrThrow(form.queryItemValue(QStringLiteral("jsonParam"), QUrl::FullyDecoded).toUtf8());
}

/// The gateway operations `server` received, in order.
inline QStringList scribeGatewayOperations(const FakeHttpServer& server)
{
    QStringList operations;
    for (const FakeHttpRecord& record : server.requests()) {
        // The server also takes document and AI requests, which have no jsonParam to parse, so
        // other paths are skipped.
        if (record.path == kScribeGatewayPath)
            operations.append(json::stringText(scribeGatewayParam(record)["operation"]));
    }
    return operations;
}

} // namespace pelican::test
