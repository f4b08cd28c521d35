#pragma once

#include "net/im/im_forward_api.h"
#include "net/im/im_message_recall_api.h"
#include "net/im/im_voice_message_api.h"

#include <memory>

namespace pelican {

class ImClient;

/// Recall, forwarding and voice-message operations over the IM request core. Room and request
/// ids are trimmed and must not be empty; message ids are checked where the server needs them.
class ImMessageClient final : public ImMessageRecallApi,
                              public ImForwardApi,
                              public ImVoiceMessageApi {
public:
    explicit ImMessageClient(std::shared_ptr<ImClient> core);

    Task<ImMessageRecallResult> recallMessage(
        QString roomId, qint64 messageId, QString requestId) override;

    Task<ImForwardResult> forwardMessage(
        QString sourceRoomId, qint64 sourceMsgId, QString targetRoomId, QString requestId) override;
    Task<ImForwardBatchResult> forwardBatch(QString sourceRoomId, std::vector<qint64> sourceMsgIds,
        QString targetRoomId, QString requestId) override;
    Task<ImForwardResult> forwardBundle(QString sourceRoomId, std::vector<qint64> sourceMsgIds,
        QString targetRoomId, QString requestId) override;

    /// An answer without a transcript fails with `unknown` "invalid voice transcript response".
    Task<ImVoiceTranscript> voiceTranscript(qint64 messageId) override;
    /// True only when the answer's "listened" is exactly true.
    Task<bool> markVoiceListened(qint64 messageId) override;

private:
    static Json forwardBody(const QString& sourceRoomId, const Json& sourceIds, const char* idsKey,
        const QString& targetRoomId, const QString& requestId);
    /// The checks of a batch or bundle, in order, then its body.
    static Json checkedBatchBody(const QString& sourceRoomId,
        const std::vector<qint64>& sourceMsgIds, int minIds, const QString& targetRoomId,
        const QString& requestId);

    std::shared_ptr<ImClient> m_core;
};

} // namespace pelican
