#pragma once

#include "core/controller_base.h"
#include "core/task.h"
#include "media/files/local_file.h"
#include "protocol/im/im_voice_transcript.h"
#include "state/room/room_chat_row.h"
#include "state/voice/voice_message_controller.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

namespace pelican {

class ImVoiceMessageApi;
class TransientNotice;

/// The voice work of the shown room page, without its views: hands finished recordings to the
/// send path (only into the room they were recorded in, each once), keeps the voice notice,
/// fetches transcripts on demand (each message once unless retried) and marks voice messages
/// listened. The page hands it its `VoiceMessageController`; the host wires the file queue and
/// the IM client. Every result after a wait is dropped unless the same room controller is
/// still shown.
class RoomVoiceMessages : public ControllerBase {
    Q_OBJECT
public:
    static constexpr int kNoticeDurationMs = 6000;

    struct Inputs {
        /// The room controller the page shows now; null when the page is gone. Without it no
        /// room counts as shown, so a fetched transcript is dropped.
        std::function<QObject*()> shownRoomController {};
        /// The page's file queue with feedback (ends in `RoomChatController::sendFile`); without
        /// it a finished recording is not sent.
        std::function<void(LocalFile)> sendFile {};
        /// Transcripts; without it none is fetched.
        std::function<Task<ImVoiceTranscript>(qint64 messageId)> loadTranscript {};
        /// The listened report; without it the mark stays local. Fails when not confirmed.
        std::function<Task<>(qint64 messageId)> reportListened {};
        /// Whether the shown room now holds the message as recalled; without it a transcript
        /// that arrives after a recall is still shown.
        std::function<bool(qint64 messageId)> isRecalled {};
    };

    /// The transcript loader and the listened reporter over the IM client's voice operations.
    static void useVoiceApi(Inputs& options, ImVoiceMessageApi* api);

    RoomVoiceMessages(VoiceMessageController* recorder, Inputs options, QObject* parent = nullptr);
    ~RoomVoiceMessages() override;

    /// The recorder whose recordings are handed in now (the shown page's); none clears it.
    void setRecorder(VoiceMessageController* recorder);
    VoiceMessageController* recorder() const { return m_recorder; }

    /// The voice notice (6 s).
    TransientNotice* notice() const { return m_notice; }
    void showNotice(const QString& text);

    /// Sends a finished recording (the composer's stop and the auto-stop).
    void queueRecording(const VoiceMessageRecording& recording);
    /// Deletes the file of a recording that is not sent.
    static void discardRecording(const VoiceMessageRecording& recording);

    /// Its message id when above 0, else the negated seq when above 0.
    static std::optional<qint64> voiceKeyOf(const RoomChatRow& row);
    static bool isReadyVoiceRow(const RoomChatRow& row);
    bool canFetchTranscript(const RoomChatRow& row) const;
    bool canShowTranscriptAction(const RoomChatRow& row) const;
    /// "收起文字" while shown, else "转文字".
    QString transcriptActionLabel(const RoomChatRow& row) const;
    std::optional<ImVoiceTranscript> transcriptFor(const RoomChatRow& row) const;
    bool isTranscriptShown(const RoomChatRow& row) const;
    bool isTranscriptLoading(const RoomChatRow& row) const;
    bool isTranscriptFailed(const RoomChatRow& row) const;
    void toggleTranscript(const RoomChatRow& row);
    /// `force` is the bubble's retry.
    void requestTranscript(const RoomChatRow& row, bool force = false);

    bool needsLocalListen(const RoomChatRow& row) const;
    void markListened(const RoomChatRow& row);

    /// Another room is shown: every voice set is cleared.
    void clearForRoomSwitch();

    /// The room controller noted when the current recording began (tests and diagnostics).
    const QObject* recordingController() const { return m_recordingController; }

private:
    void onPhase();
    Task<> fetchTranscript(qint64 key, qint64 messageId, QPointer<QObject> controller);
    Task<> reportListened(qint64 messageId);

    QPointer<VoiceMessageController> m_recorder;
    Inputs m_options;
    TransientNotice* m_notice = nullptr;
    QPointer<QObject> m_recordingController;
    std::optional<VoiceMessageRecording> m_queued;
    QSet<qint64> m_expanded;
    QHash<qint64, ImVoiceTranscript> m_transcripts;
    QSet<qint64> m_requested;
    QSet<qint64> m_loading;
    QSet<qint64> m_failed;
    QSet<qint64> m_listened;
};

} // namespace pelican
