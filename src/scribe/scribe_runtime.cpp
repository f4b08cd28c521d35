/*
 * Keeps one current runtime for the signed-in session and takes it from creation to closing.
 * open() works on two process-wide slots, the current runtime and a pending creation, and lets
 * create() build the parts, load the queue and publish the result. A repeating sweep then sends
 * waiting drafts, or closes the runtime once its client is inactive. closeSteps() tears everything
 * down in a fixed order and clears the slot. configure() has to come before open(), since creation
 * reads the config.
 */
#include "scribe/scribe_runtime.h"

#include "activity/activity_registry.h"
#include "auth/signin/vantor_identity_api.h"
#include "core/method_channel.h"
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "media/files/im_file_types.h"
#include "media/upload/im_upload_cancel_token.h"
#include "scribe/doc_scribe_uploader.h"
#include "scribe/scribe_duration_probe.h"
#include "scribe/scribe_queue.h"
#include "scribe/scribe_recorder.h"
#include "scribe/scribe_staff_directory.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

ScribeRuntimeConfig& runtimeConfigSlot()
{
    static ScribeRuntimeConfig config;
    return config;
}

std::shared_ptr<ScribeRuntime>& runtimeCurrentSlot()
{
    static std::shared_ptr<ScribeRuntime> current;
    return current;
}

// Set only while create() runs, so that concurrent open() calls find the creation and wait for it.
std::optional<SharedFuture<std::shared_ptr<ScribeRuntime>>>& runtimePendingSlot()
{
    static std::optional<SharedFuture<std::shared_ptr<ScribeRuntime>>> pending;
    return pending;
}

/// The queue's upload through the runtime's document uploader and shared cancel token.
Task<QString> runtimeUpload(ScribeClient* client, std::shared_ptr<ScribeDocumentUploader> uploader,
    std::shared_ptr<ImUploadCancelToken> token, QString path, QString contentType,
    std::function<void(double)> onProgress)
{
    client->requireActive();
    if (!uploader)
        throw StateError(u"no document uploader"_s);
    std::function<void(qint64, qint64)> progress = [onProgress](qint64 sent, qint64 total) {
        // A total of 0 gives 0.0 instead of a division by zero; 512 of 2048 bytes gives 0.25.
        onProgress(total == 0 ? 0.0 : double(sent) / double(total));
    };
    auto uploaded = uploader->upload(
        path, fileNameOfPath(path), std::move(contentType), std::move(progress), std::move(token));
    co_return co_await std::move(uploaded);
}

Task<CodecValue> runtimeCommand(std::weak_ptr<ScribeRuntime> weak, QString method, CodecValue args)
{
    const auto runtime = weak.lock();
    if (!runtime || runtime->isClosed() || !runtime->client().isActive()
        || method != u"recordingCommand"_s || !args.isString())
        co_return CodecValue();
    if (args.toString() == u"toggle"_s) {
        auto toggled = runtime->recorder().togglePause();
        co_await std::move(toggled);
    } else if (args.toString() == u"stop"_s) {
        auto finished = runtime->finish();
        co_await std::move(finished);
    }
    co_return CodecValue();
}

} // namespace

// Holds what a runtime is built from. The linked objects sit behind pointers, so moving Parts
// leaves them in place: the directory refers to the client and the identity, the queue and its
// upload lambda to the client. Members are destroyed in reverse order, so the client and identity
// must stay before the directory, and the client before the queue.
struct ScribeRuntime::Parts {
    StoredAppSession session;
    std::unique_ptr<ScribeClient> client;
    std::unique_ptr<VantorIdentityApi> identity;
    std::unique_ptr<ScribeStaffDirectory> directory;
    ScribeEnvironment environment;
    std::unique_ptr<ScribeQueue> queue;
    std::shared_ptr<ImUploadCancelToken> cancelToken;
    std::shared_ptr<ScribeDocumentUploader> uploader;
};

void ScribeRuntime::configure(ScribeRuntimeConfig config) { runtimeConfigSlot() = std::move(config); }

const ScribeRuntimeConfig& ScribeRuntime::config() { return runtimeConfigSlot(); }

std::shared_ptr<ScribeRuntime> ScribeRuntime::current() { return runtimeCurrentSlot(); }

ScribeRuntime::ScribeRuntime(Parts parts)
    : m_parts(std::make_unique<Parts>(std::move(parts)))
{
    const ScribeRuntimeConfig& config = runtimeConfigSlot();
    ActivityRegistry* activities = config.activities ? config.activities : &activityRegistry();
    // The recorder gets a raw queue pointer; m_recorder is declared after m_parts and is therefore
    // destroyed before the queue.
    m_recorder = std::make_unique<ScribeRecorder>(m_parts->queue.get(),
        config.recorder ? config.recorder : ScribeAudioRecorderFactory(makeMediaAudioRecorder),
        activities);
}

// Defined here because Parts, which the unique_ptr deletes, is complete only in this file.
ScribeRuntime::~ScribeRuntime() = default;

const StoredAppSession& ScribeRuntime::session() const { return m_parts->session; }
ScribeClient& ScribeRuntime::client() const { return *m_parts->client; }
ScribeStaffDirectory& ScribeRuntime::directory() const { return *m_parts->directory; }
const ScribeEnvironment& ScribeRuntime::environment() const { return m_parts->environment; }
ScribeQueue& ScribeRuntime::queue() const { return *m_parts->queue; }

const std::shared_ptr<ImUploadCancelToken>& ScribeRuntime::cancelToken() const
{
    return m_parts->cancelToken;
}

Task<std::shared_ptr<ScribeRuntime>> ScribeRuntime::open(
    StoredAppSession session, ScribeClient::IsCurrent isCurrent)
{
    while (true) {
        if (auto& pending = runtimePendingSlot()) {
            // Copied, because the creator empties the slot while this coroutine waits. Afterwards
            // the loop checks the new runtime like any other, since it may belong to a different
            // session.
            const auto waiting = *pending;
            co_await waiting;
            continue;
        }
        const auto existing = runtimeCurrentSlot();
        // Both values must match: the same app session with another identityApiUrl closes the old
        // runtime and creates a new one.
        if (existing && !existing->isClosed() && existing->client().isActive()
            && existing->session().appSession == session.appSession
            && existing->session().identityApiUrl == session.identityApiUrl)
            co_return existing;
        if (!existing)
            break;
        auto closing = existing->close();
        co_await closing;
        // Another opener may have started its creation meanwhile: look again.
        if (runtimeCurrentSlot() == existing)
            runtimeCurrentSlot().reset();
    }
    // No co_await lies between the loop's last look at the slots and the assignment below, so on
    // the single UI thread two openers cannot both start a creation.
    Completer<std::shared_ptr<ScribeRuntime>> creation;
    runtimePendingSlot() = creation.future();
    try {
        auto created = create(std::move(session), std::move(isCurrent));
        auto runtime = co_await std::move(created);
        // Emptied before completing, so that waiters, when they look again, find the current slot
        // instead of this finished creation.
        runtimePendingSlot().reset();
        creation.complete(runtime);
        co_return runtime;
    } catch (...) {
        runtimePendingSlot().reset();
        creation.fail(std::current_exception());
        throw;
    }
}

Task<std::shared_ptr<ScribeRuntime>> ScribeRuntime::open(
    const ScribeSession& session, ScribeClient::IsCurrent isCurrent)
{
    // The stored session is copied into the other overload's parameter during the call, so
    // `session` need not outlive it.
    return open(session.stored(), std::move(isCurrent));
}

Task<std::shared_ptr<ScribeRuntime>> ScribeRuntime::create(
    StoredAppSession session, ScribeClient::IsCurrent isCurrent)
{
    const ScribeRuntimeConfig& config = runtimeConfigSlot();
    Parts parts;
    const QUrl gateway(session.identityApiUrl, QUrl::StrictMode);
    parts.client = std::make_unique<ScribeClient>(session.appSession, gateway, std::move(isCurrent),
        session.me.principal.sub, config.hosts);
    parts.identity = std::make_unique<VantorIdentityApi>(session.appSession, session.identityApiUrl);
    parts.directory = std::make_unique<ScribeStaffDirectory>(*parts.client, *parts.identity);
    parts.environment = config.hosts.environmentFor(gateway);
    ScribeUploaderSettings uploaderSettings;
    uploaderSettings.bases = parts.environment.uploadBases;
    const ScribeDocumentUploaderFactory makeUploader
        = config.uploader ? config.uploader : docUploadScribeUploaders();
    parts.uploader = makeUploader(uploaderSettings);
    parts.cancelToken = std::make_shared<ImUploadCancelToken>();
    const QString support = PlatformPaths::applicationSupportDir();
    ScribeClient* client = parts.client.get();
    ScribeUploadFunction upload = [client, uploader = parts.uploader, token = parts.cancelToken](
                                      QString path, QString contentType,
                                      std::function<void(double)> onProgress) {
        return ScribeUploadForeground::run(runtimeUpload(
            client, uploader, token, std::move(path), std::move(contentType), std::move(onProgress)));
    };
    const auto probe = config.probe ? config.probe : makeMediaPlayerDurationProbe();
    ScribePrepareFunction prepare = [probe](QString path) { return prepareScribeAudio(std::move(path), probe); };
    parts.queue = std::make_unique<ScribeQueue>(client, support, std::move(upload), std::move(prepare));
    parts.session = std::move(session);
    try {
        auto loaded = parts.queue->load();
        co_await std::move(loaded);
        client->requireActive();
    } catch (...) {
        // No runtime exists yet to run closeSteps(), so the queue and client are shut down here.
        parts.queue->dispose();
        client->close();
        throw;
    }
    // The constructor is private, which rules out make_shared; shared ownership must exist before
    // installChannel() calls weak_from_this().
    std::shared_ptr<ScribeRuntime> runtime(new ScribeRuntime(std::move(parts)));
    runtimeCurrentSlot() = runtime;
    runtime->installChannel();
    // The raw pointer avoids a cycle: a shared one, stored in the runtime's own timer, would keep
    // the runtime alive.
    runtime->m_sweep.startRepeating(kSweepMs, [raw = runtime.get()] { guarded([raw] { raw->onSweep(); }); });
    // Sends drafts left from earlier at once rather than after the first 30 s.
    runtime->retry();
    co_return runtime;
}

void ScribeRuntime::installChannel()
{
    ChannelHost* host = runtimeConfigSlot().channels;
    if (!host)
        return;
    m_channel = std::make_unique<MethodChannel>(kChannel, host);
    // Weak, since the runtime owns the channel and with it the handler; runtimeCommand() locks it
    // for the length of a command.
    std::weak_ptr<ScribeRuntime> weak = weak_from_this();
    m_channel->setMethodCallHandler([weak](QString method, CodecValue args) {
        return runtimeCommand(weak, std::move(method), std::move(args));
    });
}

void ScribeRuntime::releaseChannel() { m_channel.reset(); }

void ScribeRuntime::onSweep()
{
    if (client().isActive())
        retry();
    else
        (void)close();
}

void ScribeRuntime::retry() { spawn(retryNow()); }

Task<> ScribeRuntime::retryNow()
{
    // Nothing is sent during a recording, and a sweep that comes during a long upload returns here
    // instead of walking the same drafts a second time.
    if (m_retrying || m_closed || m_recorder->draft() || !client().isActive())
        co_return;
    const auto self = shared_from_this();
    m_retrying = true;
    // A copy of the list, so changes to the queue during the awaits do not disturb the loop.
    const QList<ScribeDraftPtr> drafts = queue().drafts();
    try {
        for (const ScribeDraftPtr& draft : drafts) {
            // Asked again before each draft, because a recording may start or the session end
            // during the previous send.
            if (!client().isActive() || m_recorder->draft() || m_closed)
                break;
            if (draft->recording)
                continue;
            auto sent = ScribeUploadForeground::run(queue().send(draft));
            co_await std::move(sent);
        }
    } catch (...) {
        // Only the session's end escapes a send; the next sweep sees it.
    }
    m_retrying = false;
}

Task<> ScribeRuntime::finish()
{
    if (!m_recorder->draft())
        co_return;
    const auto self = shared_from_this();
    auto stopped = m_recorder->stop();
    const ScribeDraftPtr draft = co_await std::move(stopped);
    if (draft && client().isActive()) {
        auto sent = ScribeUploadForeground::run(queue().send(draft));
        co_await std::move(sent);
    }
}

SharedFuture<> ScribeRuntime::close()
{
    if (m_closeFuture)
        return *m_closeFuture;
    Completer<> done;
    // Stored before the steps are spawned, since onClosed may call close() again and must then get
    // this future.
    m_closeFuture = done.future();
    spawn(closeSteps(shared_from_this(), done));
    return *m_closeFuture;
}

Task<> ScribeRuntime::closeSteps(std::shared_ptr<ScribeRuntime> self, Completer<> done)
{
    // `self` keeps the runtime alive to the end, even after the slot lets go of it.
    self->m_closed = true;
    self->m_sweep.cancel();
    if (self->onClosed) {
        const auto closed = std::move(self->onClosed);
        self->onClosed = nullptr;
        guarded(closed);
    }
    // Uploads stop first, then nothing of this session reaches the server, then the recorder
    // saves, and the queue goes only after its last send has ended.
    self->cancelToken()->cancel();
    self->client().close();
    try {
        auto recorderClosed = self->m_recorder->close();
        co_await std::move(recorderClosed);
    } catch (...) {
    }
    const SharedFuture<> inFlight = self->queue().inFlight();
    co_await inFlight.settled();
    self->queue().dispose();
    if (runtimeCurrentSlot() == self)
        runtimeCurrentSlot().reset();
    // Until here the handler can still be called, but m_closed makes runtimeCommand() answer with
    // an empty value.
    self->m_channel.reset();
    // Comes last, so an open() waiting for this close creates its runtime only after the queue is
    // disposed and the channel released.
    done.complete();
}

} // namespace pelican
