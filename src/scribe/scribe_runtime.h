#pragma once

#include "auth/identity/stored_app_session.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/task.h"
#include "scribe/scribe_audio_recorder.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_document_uploader.h"
#include "scribe/scribe_environment.h"
#include "scribe/scribe_session.h"

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ActivityRegistry;
class ChannelHost;
class ImUploadCancelToken;
class MethodChannel;
class ScribeDurationProbe;
class ScribeQueue;
class ScribeRecorder;
class ScribeStaffDirectory;

/// The hook every Scribe upload runs through, so that a platform that needs a foreground
/// service while uploading can provide one. Here it simply runs the task.
struct ScribeUploadForeground {
    template<typename T>
    static Task<T> run(Task<T> task)
    {
        return task;
    }
};

/// What the process gives every runtime it opens. The app sets it once at start; tests set
/// fakes.
struct ScribeRuntimeConfig {
    /// Where "com.lanmoor.pelican/scribe" is served; none: no recording commands.
    ChannelHost* channels = nullptr;
    ScribeHostInputs hosts = ScribeHostInputs::fromBuild();
    /// The platform recorder; the Qt Multimedia one when empty.
    ScribeAudioRecorderFactory recorder;
    /// The duration probe of imported files; the media player one when empty.
    std::shared_ptr<ScribeDurationProbe> probe;
    /// The document uploader; `DocUploadClient` when empty.
    ScribeDocumentUploaderFactory uploader;
    /// The registry the recorder's lease goes to; the process-wide one when none.
    ActivityRegistry* activities = nullptr;
};

/// The one meeting-minutes runtime of the signed-in CRM session: owns the session's client,
/// identity API client (reached through its staff directory), environment, upload queue, recorder and upload cancel token; retries
/// waiting drafts every 30 s; answers "recordingCommand" on "com.lanmoor.pelican/scribe"; closes
/// everything in order when the session ends. At most one is current in the process. UI thread
/// only.
class ScribeRuntime : public std::enable_shared_from_this<ScribeRuntime> {
public:
    static constexpr qint64 kSweepMs = 30000;
    static inline const QString kChannel = QStringLiteral("com.lanmoor.pelican/scribe");

    /// The runtime of `session`: the current one when it is still active and made for the same
    /// app session and gateway, else a new one (after the old one closed). Concurrent calls share
    /// one creation. Throws the creation's failure; none is current then.
    static Task<std::shared_ptr<ScribeRuntime>> open(
        StoredAppSession session, ScribeClient::IsCurrent isCurrent);
    /// The same for the session a Scribe screen holds.
    static Task<std::shared_ptr<ScribeRuntime>> open(
        const ScribeSession& session, ScribeClient::IsCurrent isCurrent);
    static std::shared_ptr<ScribeRuntime> current();
    static void configure(ScribeRuntimeConfig config);
    static const ScribeRuntimeConfig& config();

    ~ScribeRuntime();
    ScribeRuntime(const ScribeRuntime&) = delete;
    ScribeRuntime& operator=(const ScribeRuntime&) = delete;

    const StoredAppSession& session() const;
    ScribeClient& client() const;
    /// The company directory of the participant and share pickers.
    ScribeStaffDirectory& directory() const;
    const ScribeEnvironment& environment() const;
    ScribeQueue& queue() const;
    ScribeRecorder& recorder() const { return *m_recorder; }
    const std::shared_ptr<ImUploadCancelToken>& cancelToken() const;
    bool isClosed() const { return m_closed; }
    bool isRetrying() const { return m_retrying; }
    /// Run once when the runtime closes (the list page's recording pill removes itself).
    std::function<void()> onClosed;

    /// Sends the waiting drafts, oldest first, without being awaited.
    void retry();
    /// The same, awaited.
    Task<> retryNow();
    /// Stops the running recording and sends it.
    Task<> finish();
    /// Closes everything; every call answers the same future.
    SharedFuture<> close();
    /// Stops answering the runner's recording commands at once (its channel host goes away).
    void releaseChannel();

private:
    struct Parts;
    explicit ScribeRuntime(Parts parts);
    static Task<std::shared_ptr<ScribeRuntime>> create(
        StoredAppSession session, ScribeClient::IsCurrent isCurrent);
    static Task<> closeSteps(std::shared_ptr<ScribeRuntime> self, Completer<> done);
    void installChannel();
    void onSweep();

    std::unique_ptr<Parts> m_parts;
    std::unique_ptr<ScribeRecorder> m_recorder;
    std::unique_ptr<MethodChannel> m_channel;
    Timer m_sweep;
    bool m_retrying = false;
    bool m_closed = false;
    std::optional<SharedFuture<>> m_closeFuture;
};

} // namespace pelican
