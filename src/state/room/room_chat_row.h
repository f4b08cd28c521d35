#pragma once

#include "protocol/im/im_bundle_preview.h"
#include "protocol/im/im_file_meta.h"
#include "protocol/im/im_file_presentation_facts.h"
#include "protocol/im/im_kinds.h"
#include "protocol/im/im_link_presentation.h"
#include "protocol/im/im_management_event.h"
#include "protocol/im/im_mention.h"
#include "protocol/im/im_recall_info.h"
#include "protocol/im/im_reply_ref.h"
#include "protocol/im/im_rich_body.h"
#include "protocol/im/im_system_notice.h"
#include "protocol/im/im_voice_transcript.h"
#include "protocol/im/report_room_ref_v1.h"
#include "core/chunked_list.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

/// Where a row stands on its way to the server. Stored messages are always `Sent`.
enum class RoomRowState { Pending, Sent, Failed };

/// "RoomRowState.pending" and so on.
QString toString(RoomRowState state);

/// Upload and dispatch phase of an outgoing file: `Resolving` once every byte went out and the
/// upload is being completed, `Sending` once the "file" frame was written, `Ambiguous` when the
/// upload may or may not have arrived.
enum class ImFileSendPhase { Queued, Uploading, Resolving, Sending, Sent, Failed, Ambiguous, Cancelled };

/// "ImFileSendPhase.queued" and so on.
QString toString(ImFileSendPhase phase);

/// One row of a room timeline as the room screens draw it: a stored message, a pending echo of
/// the user's own send, or the end-state row. An immutable value.
struct RoomChatRow {
    std::optional<qint64> seq;
    std::optional<qint64> msgId;
    /// Client message id of a pending echo.
    std::optional<QString> pendingId;
    RoomRowState state = RoomRowState::Sent;
    /// Empty for restricted, recalled and event rows.
    QString text;
    std::optional<ImManagementEvent> managementEvent;
    bool restricted = false;
    bool mine = false;
    RoleKind senderRole = RoleKind::Unknown;
    std::optional<QString> senderPrincipal;
    qint64 createdAtSeconds = 0;
    std::vector<ImMention> mentions;
    std::optional<ImLinkPresentation> link;
    std::optional<ImReplyRef> reply;
    QString msgType;
    /// The text came from an agent envelope (drawn as Markdown).
    bool agentText = false;
    std::optional<ImFileMeta> fileMeta;
    std::optional<ImRichBody> richBody;
    std::optional<ReportRoomRefV1> reportRef;
    std::optional<ImSystemNotice> systemNotice;
    std::optional<ImMediaPresentationKind> mediaKind;
    std::optional<QString> localPreviewPath;
    std::optional<ImVoiceTranscript> voiceTranscript;
    std::optional<bool> voiceListened;
    std::vector<ImBundlePreview> bundlePreview;
    std::optional<ImFileSendPhase> uploadPhase;
    double uploadProgress = 0;
    std::optional<QString> sendError;
    bool permanentFailure = false;
    std::optional<ImRecallInfo> recall;
    bool recalledByMe = false;
    bool hasReEditDraft = false;

    bool isManagementEvent() const;
    /// A management frame the viewer cannot read; never published as a row.
    bool isOpaqueManagementFrame() const;
    bool isSystemNotice() const;
    bool operator==(const RoomChatRow&) const = default;
};

using RoomChatRowPtr = std::shared_ptr<const RoomChatRow>;
/// A published timeline; never changed once published, so screens may keep it. Versions share
/// their unchanged chunks: publishing after a new message copies only the last chunk.
using RoomChatRows = ChunkedList<RoomChatRowPtr>;

} // namespace pelican
