/*
 * Drives one microphone recording at a time, from the permission request to a finished draft.
 * start(), togglePause() and stop() are coroutines that mark the recorder busy; a second start or
 * pause then returns at once, while stop() and close() wait. A stopwatch made of a stored total
 * and a running start time counts recorded time, and a one-second timer copies it to the draft and
 * watches the account. An operation takes a life token before it suspends, which tells it later
 * whether the recorder still exists. Abnormal ends go through saveInterrupted(), which calls
 * stop().
 */
#include "scribe/scribe_recorder.h"

#include "core/spawn.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_exception.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

/// Stores the index, ignoring a failure: the next 10 s mark writes again.
Task<> recorderSaveQuietly(QPointer<ScribeQueue> queue)
{
    if (!queue)
        co_return;
    try {
        auto written = queue->save();
        co_await std::move(written);
    } catch (...) {
    }
}

} // namespace

ScribeRecorder::ScribeRecorder(ScribeQueue* queue, ScribeAudioRecorderFactory platform,
    ActivityRegistry* activities, QObject* parent)
    : ChangeNotifier(parent)
    , m_queue(queue)
    , m_factory(std::move(platform))
    , m_activities(activities)
{
}

ScribeRecorder::~ScribeRecorder()
{
    m_life.kill();
    releaseLease();
}

qint64 ScribeRecorder::seconds() const
{
    qint64 micros = m_recordedMicros;
    if (m_runningSince)
        micros += clock().nowMicros() - *m_runningSince;
    // Clamped at zero in case the clock steps back, then truncated: 4,500,000 stored plus
    // 1,700,000 running gives 6,200,000 µs, so 6.
    return std::max<qint64>(0, micros) / 1000000;
}

ScribeAudioRecorder* ScribeRecorder::platform()
{
    if (!m_platform)
        m_platform = m_factory();
    return m_platform.get();
}

void ScribeRecorder::beginBusy()
{
    m_busySignal.emplace();
    notifyChanged();
}

void ScribeRecorder::endBusy()
{
    if (m_busySignal) {
        // Cleared before completing, so a waiter that resumes inside complete() already finds
        // isBusy() false.
        auto signal = std::move(*m_busySignal);
        m_busySignal.reset();
        signal.complete();
    }
}

Task<> ScribeRecorder::waitIdle()
{
    // A loop, since another operation may have become busy between the signal's completion and
    // this coroutine's turn.
    while (m_busySignal) {
        const SharedFuture<> busy = m_busySignal->future();
        co_await busy.settled();
    }
}

void ScribeRecorder::startStopwatch()
{
    if (!m_runningSince)
        m_runningSince = clock().nowMicros();
}

void ScribeRecorder::stopStopwatch()
{
    if (m_runningSince) {
        // Adds the finished stretch to the total: 3 s before a pause and 4 s after it make 7 s,
        // whatever the pause lasted.
        m_recordedMicros += clock().nowMicros() - *m_runningSince;
        m_runningSince.reset();
    }
}

void ScribeRecorder::takeLease()
{
    if (!m_lease && m_activities)
        m_lease.emplace(m_activities->acquire(ActivitySite::ScribeRecording));
}

void ScribeRecorder::releaseLease()
{
    if (m_lease) {
        m_lease->close();
        m_lease.reset();
    }
}

Task<> ScribeRecorder::start(std::optional<qint64> meetingId, std::optional<QString> title)
{
    if (m_closed || isBusy() || m_draft)
        co_return;
    ScribeClient* client = m_queue->client();
    client->requireActive();
    const auto life = m_life.token();
    beginBusy();
    ScribeDraftPtr made;
    std::exception_ptr failure;
    try {
        auto asked = platform()->requestPermission();
        const bool granted = co_await std::move(asked);
        if (!life)
            co_return;
        if (!granted)
            throw ScribeException(u"请在系统设置中允许麦克风权限"_s);
        client->requireActive();
        const QString name = title ? *title
                                   : u"笔录 "_s + clock().nowLocal().toString(u"yyyy-MM-dd HH:mm"_s);
        ScribeDraftOptions options;
        // Marks the draft as recording from its creation, which makes ScribeRuntime::retryNow()
        // pass it over.
        options.recording = true;
        auto prepared = m_queue->prepare(name, meetingId, options);
        made = co_await std::move(prepared);
        if (!life)
            co_return;
        m_draft = made;
        // From here a meeting is being recorded: an update restart must wait.
        takeLease();
        auto started = platform()->start(made->path, ScribeAudioSettings {});
        co_await std::move(started);
        if (!life)
            co_return;
        // The account may have ended or close() been called during the awaits, with the platform
        // already recording. It is stopped first, and a failing stop is swallowed so that the
        // account message is the error that reaches the caller.
        if (m_closed || !client->isActive()) {
            try {
                auto stopped = platform()->stop();
                co_await std::move(stopped);
            } catch (...) {
            }
            throw ScribeException(u"账号已切换，录音已保留在本机"_s);
        }
        m_lastWrittenSecond = -1;
        m_recordedMicros = 0;
        m_runningSince.reset();
        startStopwatch();
        m_paused = false;
        m_pauseRequested = false;
        // The platform object is kept between recordings, so it is connected once; a second
        // connection would run onPlatformState() twice per change.
        if (!m_subscription) {
            m_subscription = connect(m_platform.get(), &ScribeAudioRecorder::stateChanged, this,
                [this](ScribeAudioRecorder::State state) { onPlatformState(state); });
        }
        m_tick.startRepeating(kTickMs, [this] { guarded([this] { onTick(); }); });
    } catch (...) {
        // C++ forbids co_await inside a handler, so the exception is carried out and the clean-up,
        // which awaits a save, follows below.
        failure = std::current_exception();
    }
    if (failure) {
        if (!life)
            std::rethrow_exception(failure);
        // `made` is null when the permission or prepare() failed; then there is no draft to mark
        // and no lease to release.
        if (made) {
            made->recording = false;
            made->message = u"录音启动未完成，已保留本地记录"_s;
            m_draft.reset();
            releaseLease();
            auto written = recorderSaveQuietly(m_queue);
            co_await std::move(written);
        }
        endBusy();
        m_queue->notify();
        notifyChanged();
        std::rethrow_exception(failure);
    }
    endBusy();
    m_queue->notify();
    notifyChanged();
}

void ScribeRecorder::onTick()
{
    if (!m_draft)
        return;
    const qint64 recorded = seconds();
    m_draft->durationSec = recorded;
    // The last written second matters because ticks go on during a pause: held at 20 s, the first
    // tick writes and the following ones do not. A step from 19 to 21 misses that mark, and 30 is
    // the next.
    if (recorded > 0 && recorded % kIndexWriteEverySec == 0 && recorded != m_lastWrittenSecond) {
        m_lastWrittenSecond = recorded;
        spawn(recorderSaveQuietly(m_queue));
    }
    if (!m_queue->client()->isActive())
        spawn(saveInterrupted());
    notifyChanged();
}

void ScribeRecorder::onPlatformState(ScribeAudioRecorder::State state)
{
    // Changes reported while busy are skipped, since the running operation sets the pause flag and
    // the stopwatch itself.
    if (!m_draft || isBusy())
        return;
    switch (state) {
    // m_pauseRequested is left alone: if the platform paused by itself it is false, so a later
    // Recording report continues the stopwatch.
    case ScribeAudioRecorder::State::Paused:
        m_paused = true;
        stopStopwatch();
        break;
    case ScribeAudioRecorder::State::Recording:
        if (m_pauseRequested) {
            // The platform resumed by itself (after an interruption): the user wants a pause.
            spawn(platform()->pause());
            return;
        }
        m_paused = false;
        startStopwatch();
        break;
    case ScribeAudioRecorder::State::Stopped:
        spawn(saveInterrupted());
        break;
    }
    notifyChanged();
}

Task<> ScribeRecorder::togglePause()
{
    if (m_closed || isBusy() || !m_draft)
        co_return;
    const auto life = m_life.token();
    beginBusy();
    try {
        if (m_paused) {
            m_queue->client()->requireActive();
            auto resumed = platform()->resume();
            co_await std::move(resumed);
            if (!life)
                co_return;
            m_pauseRequested = false;
            m_paused = false;
            startStopwatch();
        } else {
            m_pauseRequested = true;
            auto paused = platform()->pause();
            co_await std::move(paused);
            if (!life)
                co_return;
            m_paused = true;
            stopStopwatch();
        }
    } catch (...) {
        if (!life)
            throw;
        endBusy();
        notifyChanged();
        throw;
    }
    endBusy();
    notifyChanged();
}

Task<> ScribeRecorder::dropPlatform()
{
    // Disconnected first, so a Stopped report caused by dispose() does not start
    // saveInterrupted().
    QObject::disconnect(m_subscription);
    m_subscription = {};
    // The coroutine owns the platform during dispose(), so it survives the recorder's deletion,
    // and platform() can already build a new one.
    auto platform = std::move(m_platform);
    if (!platform)
        co_return;
    try {
        auto disposed = platform->dispose();
        co_await std::move(disposed);
    } catch (...) {
    }
}

Task<ScribeDraftPtr> ScribeRecorder::stop()
{
    const auto life = m_life.token();
    auto idle = waitIdle();
    co_await std::move(idle);
    // Of two concurrent calls, the second resumes after the first. If that one succeeded there is
    // no draft left and the answer is null; if it failed, the draft is still set and is tried
    // again.
    if (!life || !m_draft)
        co_return ScribeDraftPtr();
    beginBusy();
    const ScribeDraftPtr draft = m_draft;
    std::exception_ptr failure;
    try {
        bool platformFailed = false;
        try {
            auto stopped = platform()->stop();
            co_await std::move(stopped);
        } catch (...) {
            platformFailed = true;
        }
        if (!life)
            co_return ScribeDraftPtr();
        // A failed platform stop still counts as a finished recording if the file is large enough:
        // 128 bytes pass, 127 or a missing file throw, with m_draft kept for another stop().
        if (platformFailed) {
            const QFileInfo file(draft->path);
            if (!file.exists() || file.size() < kMinKeptBytes)
                throw ScribeException(u"录音未能完整结束，文件已保留，请重试保存"_s);
            // The file is usable: finish with it and take a fresh recorder next time.
            auto dropped = dropPlatform();
            co_await std::move(dropped);
            if (!life)
                co_return ScribeDraftPtr();
        }
        stopStopwatch();
        m_tick.cancel();
        draft->durationSec = seconds();
        draft->recording = false;
        bool written = false;
        try {
            auto saved = m_queue->save();
            co_await std::move(saved);
            written = true;
        } catch (...) {
            failure = std::current_exception();
        }
        // The index was not written, so the draft goes back to recording: retryNow() skips it, and
        // m_draft stays set for another stop().
        if (!written) {
            draft->recording = true;
            std::rethrow_exception(failure);
        }
        if (!life)
            co_return ScribeDraftPtr();
        m_draft.reset();
        m_paused = false;
        releaseLease();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !life)
        std::rethrow_exception(failure);
    endBusy();
    m_queue->notify();
    notifyChanged();
    if (failure)
        std::rethrow_exception(failure);
    co_return draft;
}

Task<> ScribeRecorder::saveInterrupted()
{
    // The tick and the platform's Stopped report can both ask for this; a request during a running
    // one returns.
    if (m_interrupting)
        co_return;
    const auto life = m_life.token();
    m_interrupting = true;
    const ScribeDraftPtr draft = m_draft;
    try {
        auto stopped = stop();
        co_await std::move(stopped);
    } catch (...) {
        if (!life)
            co_return;
        if (draft)
            draft->message = u"录音已中断，文件保留在本机，请重新打开笔录恢复"_s;
        stopStopwatch();
        m_tick.cancel();
        m_queue->notify();
    }
    if (!life)
        co_return;
    // Saved or left for the next queue load to recover: either way nothing records any more.
    releaseLease();
    m_interrupting = false;
}

Task<> ScribeRecorder::close()
{
    // m_closed alone is not enough: it is set at the very start, and a call during a running close
    // must not return early.
    if (m_closed && isDisposed())
        co_return;
    const auto life = m_life.token();
    // Set before waiting, so start() and togglePause() refuse from here, and a start already under
    // way gives up after its platform start.
    m_closed = true;
    notifyChanged();
    auto idle = waitIdle();
    co_await std::move(idle);
    if (!life)
        co_return;
    if (m_draft) {
        auto saved = saveInterrupted();
        co_await std::move(saved);
        if (!life)
            co_return;
    }
    m_tick.cancel();
    auto dropped = dropPlatform();
    co_await std::move(dropped);
    if (!life)
        co_return;
    releaseLease();
    dispose();
    disconnect(this, &ChangeNotifier::changed, nullptr, nullptr);
}

} // namespace pelican
