#pragma once

#include "activity/activity_registry.h"
#include "core/change_notifier.h"
#include "core/clock.h"
#include "core/completer.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "scribe/scribe_audio_recorder.h"
#include "scribe/scribe_queue.h"

#include <QMetaObject>
#include <QPointer>

#include <optional>

namespace pelican {

/// Records a meeting with the microphone into a new draft of the queue. The draft is in the
/// index before the first sample is written, its duration is stored every 10 s of recorded
/// time, and a recording that ends abnormally leaves the file and the draft behind for upload.
/// While recording it holds an activity lease of `scribeRecording`, so that an update install
/// waits for the meeting. At most one recording at a time. UI thread only.
class ScribeRecorder : public ChangeNotifier {
    Q_OBJECT
public:
    static constexpr qint64 kTickMs = 1000;
    static constexpr qint64 kIndexWriteEverySec = 10;
    static constexpr qint64 kMinKeptBytes = 128;

    /// `activities` may be null (no lease is taken then).
    ScribeRecorder(ScribeQueue* queue, ScribeAudioRecorderFactory platform,
        ActivityRegistry* activities, QObject* parent = nullptr);
    ~ScribeRecorder() override;

    ScribeDraftPtr draft() const { return m_draft; }
    bool isPaused() const { return m_paused; }
    bool isBusy() const { return m_busySignal.has_value(); }
    bool isClosed() const { return m_closed; }
    /// Whole seconds of recorded time (pauses excluded).
    qint64 seconds() const;
    bool holdsLease() const { return m_lease.has_value(); }

    /// Starts a recording for a booked meeting (or none) with a title (or "笔录 " and the local
    /// date and time to the minute). Does nothing while closed, busy or recording.
    Task<> start(std::optional<qint64> meetingId = std::nullopt,
        std::optional<QString> title = std::nullopt);
    /// Pauses a running recording or resumes a paused one.
    Task<> togglePause();
    /// Stops and keeps the recording; answers the finished draft, or null when nothing was
    /// recording. Waits for a start, stop or pause change in progress first.
    Task<ScribeDraftPtr> stop();
    /// Ends the recorder for good; a running recording is saved as interrupted.
    Task<> close();

private:
    ScribeAudioRecorder* platform();
    void beginBusy();
    void endBusy();
    Task<> waitIdle();
    void startStopwatch();
    void stopStopwatch();
    void takeLease();
    void releaseLease();
    void onTick();
    void onPlatformState(ScribeAudioRecorder::State state);
    Task<> saveInterrupted();
    Task<> dropPlatform();

    ScribeQueue* m_queue;
    ScribeAudioRecorderFactory m_factory;
    QPointer<ActivityRegistry> m_activities;
    std::unique_ptr<ScribeAudioRecorder> m_platform;
    QMetaObject::Connection m_subscription;
    ScribeDraftPtr m_draft;
    bool m_paused = false;
    /// Set while a start, stop or pause change runs; completed when it ends.
    std::optional<Completer<>> m_busySignal;
    bool m_closed = false;
    bool m_interrupting = false;
    bool m_pauseRequested = false;
    qint64 m_recordedMicros = 0;
    std::optional<qint64> m_runningSince;
    qint64 m_lastWrittenSecond = -1;
    Timer m_tick;
    std::optional<ActivityLease> m_lease;
    LifeGuard m_life;
};

} // namespace pelican
