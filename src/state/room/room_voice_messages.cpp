/*
 * Hands finished voice recordings to the room's send callback and keeps the view state of received
 * voice messages: transcripts, their expansion and the listened marks. The recorder's change
 * signal notes which room controller is shown while recording, and the later handoff goes through
 * only if that controller is still the shown one. Transcript requests and listen reports run as
 * spawned coroutines over callbacks from the options. Transcript state is held in sets and maps
 * under one signed key per message, which a room switch empties together.
 */
#include "state/room/room_voice_messages.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "log/log.h"
#include "net/im/im_voice_message_api.h"
#include "state/shell/transient_notice.h"

#include <QFile>
#include <QFileInfo>

namespace pelican {

namespace {

const QString kRoomVoiceHandoffTag = QStringLiteral("im_voice");
const QString kRoomVoicePageTag = QStringLiteral("RoomPage");
const QString kRoomVoiceRecordFailed = QStringLiteral("录音失败，请重试");

QObject* roomVoiceShownController(const RoomVoiceMessages::Inputs& options)
{
    return options.shownRoomController ? options.shownRoomController() : nullptr;
}

} // namespace

// A null `api` leaves the callbacks already in `options` untouched. The lambdas capture the raw
// pointer, so `api` must outlive each copy of these options.
void RoomVoiceMessages::useVoiceApi(Inputs& options, ImVoiceMessageApi* api)
{
    if (!api)
        return;
    options.loadTranscript = [api](qint64 id) { return api->voiceTranscript(id); };
    options.reportListened = [api](qint64 id) -> Task<> {
        // A plain false answer becomes an exception, so `reportListened` handles a refusal and a
        // failed call in the same catch block.
        if (!co_await api->markVoiceListened(id))
            throw StateError(QStringLiteral("voice listen was not confirmed"));
    };
}

RoomVoiceMessages::RoomVoiceMessages(VoiceMessageController* recorder, Inputs options, QObject* parent)
    : ControllerBase(parent)
    , m_recorder(recorder)
    , m_options(std::move(options))
    , m_notice(new TransientNotice(kNoticeDurationMs, this))
{
    setRecorder(recorder);
}

RoomVoiceMessages::~RoomVoiceMessages() = default;

void RoomVoiceMessages::setRecorder(VoiceMessageController* recorder)
{
    // Dropping the old connection first keeps a replaced recorder from driving `onPhase`.
    if (m_recorder)
        disconnect(m_recorder, nullptr, this, nullptr);
    m_recorder = recorder;
    m_recordingController.clear();
    if (m_recorder)
        connect(m_recorder, &ChangeNotifier::changed, this, &RoomVoiceMessages::onPhase);
}

void RoomVoiceMessages::showNotice(const QString& text)
{
    if (isDisposed() || !roomVoiceShownController(m_options))
        return;
    m_notice->show(text);
}

void RoomVoiceMessages::onPhase()
{
    if (m_recorder && m_recorder->phase() == VoiceMessagePhase::Recording) {
        m_notice->clear();
        // Noted for `queueRecording`, which accepts a recording only if this same controller is
        // shown at handoff.
        m_recordingController = roomVoiceShownController(m_options);
        m_queued.reset();
    }
    notifyChanged();
}

void RoomVoiceMessages::discardRecording(const VoiceMessageRecording& recording)
{
    if (recording.path.isEmpty() || !QFile::exists(recording.path))
        return;
    if (!QFile::remove(recording.path))
        Log::w(kRoomVoiceHandoffTag, QStringLiteral("recording handoff cleanup failed (QFile)"));
}

void RoomVoiceMessages::queueRecording(const VoiceMessageRecording& recording)
{
    const QObject* noted = m_recordingController.data();
    // The note serves one handoff; the next recording has to pass through the Recording phase to
    // set it again.
    m_recordingController.clear();
    const QObject* shown = roomVoiceShownController(m_options);
    if (isDisposed() || !noted || !shown || noted != shown) {
        discardRecording(recording);
        return;
    }
    if (m_queued == recording)
        return;
    const QFileInfo info(recording.path);
    if (!info.exists() || !info.isFile()) {
        Log::w(kRoomVoiceHandoffTag, QStringLiteral("recording size read failed (FileSystemError)"));
        discardRecording(recording);
        showNotice(kRoomVoiceRecordFailed);
        return;
    }
    const qint64 size = info.size();
    const QString name = info.fileName();
    const qint64 ms = recording.durationMs();
    // The suffix check ignores case, so "A.M4A" passes. The duration may be 1 ms up to and
    // including the maximum; an empty file is refused whatever its duration.
    if (!name.toLower().endsWith(u".m4a") || size <= 0 || ms < 1 || ms > VoiceMessageController::kMaxDurationMs) {
        discardRecording(recording);
        showNotice(kRoomVoiceRecordFailed);
        return;
    }
    m_queued = recording;
    LocalFile file;
    file.path = recording.path;
    file.name = name;
    file.size = size;
    file.mime = QStringLiteral("audio/mp4");
    file.kind = QStringLiteral("voice");
    file.durationMs = ms;
    file.ownedTemporary = true;
    if (m_options.sendFile)
        m_options.sendFile(std::move(file));
}

// Message ids and seqs share one key space, kept apart by sign: msgId 7 gives 7, while a row
// without a positive msgId and with seq 42 gives -42. A row with neither has no key, and thus no
// transcript state.
std::optional<qint64> RoomVoiceMessages::voiceKeyOf(const RoomChatRow& row)
{
    if (row.msgId && *row.msgId > 0)
        return *row.msgId;
    if (row.seq && *row.seq > 0)
        return -*row.seq;
    return std::nullopt;
}

bool RoomVoiceMessages::isReadyVoiceRow(const RoomChatRow& row)
{
    return row.state == RoomRowState::Sent && !row.restricted && !row.recall && row.msgType == u"file"
        && row.fileMeta && row.fileMeta->isVoice();
}

bool RoomVoiceMessages::canFetchTranscript(const RoomChatRow& row) const
{
    return m_options.loadTranscript && row.msgId && *row.msgId > 0;
}

bool RoomVoiceMessages::canShowTranscriptAction(const RoomChatRow& row) const
{
    // A transcript carried by the row is enough to offer the action, even when nothing can be
    // fetched.
    return isReadyVoiceRow(row) && (row.voiceTranscript || canFetchTranscript(row));
}

bool RoomVoiceMessages::isTranscriptShown(const RoomChatRow& row) const
{
    const auto key = voiceKeyOf(row);
    return key && m_expanded.contains(*key);
}

bool RoomVoiceMessages::isTranscriptLoading(const RoomChatRow& row) const
{
    const auto key = voiceKeyOf(row);
    return key && m_loading.contains(*key);
}

bool RoomVoiceMessages::isTranscriptFailed(const RoomChatRow& row) const
{
    const auto key = voiceKeyOf(row);
    return key && m_failed.contains(*key);
}

QString RoomVoiceMessages::transcriptActionLabel(const RoomChatRow& row) const
{
    return isTranscriptShown(row) ? QStringLiteral("收起文字") : QStringLiteral("转文字");
}

std::optional<ImVoiceTranscript> RoomVoiceMessages::transcriptFor(const RoomChatRow& row) const
{
    // A fetched transcript takes precedence over the one that came with the row.
    if (const auto key = voiceKeyOf(row); key && m_transcripts.contains(*key))
        return m_transcripts.value(*key);
    return row.voiceTranscript;
}

void RoomVoiceMessages::toggleTranscript(const RoomChatRow& row)
{
    const auto key = voiceKeyOf(row);
    if (!key || !canShowTranscriptAction(row))
        return;
    // `remove` returns true only if the key was present, so this one call both tests for the
    // expanded state and collapses it.
    if (m_expanded.remove(*key)) {
        notifyChanged();
        return;
    }
    m_expanded.insert(*key);
    notifyChanged();
    requestTranscript(row);
}

// Without `force` a key is requested once until the room switch, so collapsing and expanding again
// does not fetch twice, even after a failure. `force` skips that check but still yields to a
// request in progress.
void RoomVoiceMessages::requestTranscript(const RoomChatRow& row, bool force)
{
    const auto key = voiceKeyOf(row);
    if (!key || !isReadyVoiceRow(row) || m_loading.contains(*key) || !canFetchTranscript(row))
        return;
    if (!force) {
        if (m_requested.contains(*key))
            return;
        m_requested.insert(*key);
    }
    m_loading.insert(*key);
    m_failed.remove(*key);
    notifyChanged();
    spawn(fetchTranscript(*key, *row.msgId, roomVoiceShownController(m_options)));
}

Task<> RoomVoiceMessages::fetchTranscript(qint64 key, qint64 messageId, QPointer<QObject> controller)
{
    // Taken before the first suspension, because this object may be gone when the fetch resumes;
    // no member may be touched until the token has been checked.
    const LifeToken life = token();
    std::optional<ImVoiceTranscript> transcript;
    bool failed = false;
    QString type;
    try {
        transcript = co_await m_options.loadTranscript(messageId);
    } catch (...) {
        failed = true;
        type = currentExceptionTypeName();
    }
    if (!life)
        co_return;
    const QObject* shown = roomVoiceShownController(m_options);
    // `controller` is a QPointer and turns null when its object is destroyed, so a new controller
    // at the same address cannot pass for the old one.
    const bool sameRoom = shown && controller && shown == controller.data();
    const bool recalled = m_options.isRecalled && m_options.isRecalled(messageId);
    if (sameRoom && !recalled) {
        if (failed) {
            Log::w(kRoomVoicePageTag, QStringLiteral("voice transcript fetch failed ") + type);
            m_failed.insert(key);
        } else if (!transcript) {
            // An empty answer counts as a failure for the row, just like an exception, but is not
            // logged.
            m_failed.insert(key);
        } else {
            m_transcripts.insert(key, *transcript);
        }
    }
    if (shown) {
        // Done for a recalled message too, although its result is dropped: a key left here would
        // make `requestTranscript` refuse it.
        m_loading.remove(key);
        notifyChanged();
    }
}

bool RoomVoiceMessages::needsLocalListen(const RoomChatRow& row) const
{
    return isReadyVoiceRow(row) && !row.mine && row.voiceListened == false && row.msgId && *row.msgId > 0
        && !m_listened.contains(*row.msgId);
}

void RoomVoiceMessages::markListened(const RoomChatRow& row)
{
    if (!needsLocalListen(row))
        return;
    // Marked before the report is sent, so the row changes at once and a second call stops at
    // `needsLocalListen`.
    m_listened.insert(*row.msgId);
    notifyChanged();
    if (m_options.reportListened)
        spawn(reportListened(*row.msgId));
}

Task<> RoomVoiceMessages::reportListened(qint64 messageId)
{
    // The copy lives in the coroutine frame and keeps the callback's captures alive while the
    // report is suspended; nothing after it reads a member.
    const auto report = m_options.reportListened;
    try {
        co_await report(messageId);
    } catch (...) {
        // The local mark stays; the report is not retried.
        Log::w(kRoomVoicePageTag, QStringLiteral("voice listen sync failed ") + currentExceptionTypeName());
    }
}

// Keys made from a seq mean something only within one room: seq 42 of the next room would again
// give -42 and pick up the old room's state.
void RoomVoiceMessages::clearForRoomSwitch()
{
    m_recordingController.clear();
    m_expanded.clear();
    m_transcripts.clear();
    m_requested.clear();
    m_loading.clear();
    m_failed.clear();
    m_listened.clear();
    notifyChanged();
}

} // namespace pelican
