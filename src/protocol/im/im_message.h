#pragma once

#include "core/json.h"
#include "core/lazy_view.h"
#include "protocol/im/im_agent_command.h"
#include "protocol/im/im_agent_envelope.h"
#include "protocol/im/im_agent_membership_change.h"
#include "protocol/im/im_agent_presentation_status.h"
#include "protocol/im/im_agent_profile_change.h"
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
#include "protocol/im/im_voice_transcript.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// One room message as history pages, live "message" frames and recall results carry it, with
/// the projections the server attaches already decoded. What the viewer may not see (a
/// restricted message) decodes without its content projections.
/// {"room_seq":12,"sender_role":"team","msg_type":"text","created_at":"2026-01-02T03:04:05Z",
///  "msg_id":901,"room_id":"r1","sender_principal":"staff:7","content":"收到","mentions":[],
///  "reply":null,"corr_id":"mobile-1767323045000-42","restricted":false,"policy_version":"1"}
struct ImMessage {
    qint64 roomSeq = 0;
    /// "requester", "team" and "agent" have a kind.
    QString senderRole;
    /// "text", "file", "rich", "agent", "forward_bundle", "system", "management_event", "restricted".
    QString msgType;
    /// ISO-8601, as received.
    QString createdAt;
    std::optional<qint64> msgId;
    std::optional<QString> roomId;
    std::optional<QString> senderPrincipal;
    /// Plain text, file metadata JSON, rich fallback text, agent envelope JSON or bundle title,
    /// by "msg_type".
    std::optional<QString> content;
    std::optional<QString> sensitivity;
    std::optional<QString> source;
    std::optional<qint64> sourceTs;
    std::optional<qint64> sourceSeq;
    std::vector<ImMention> mentions;
    /// Only for unrestricted "forward_bundle" messages.
    std::vector<ImBundlePreview> bundlePreview;
    /// Only for unrestricted, unrecalled "rich" messages; none when invalid.
    std::optional<ImRichBody> richBody;
    /// None for restricted messages and for values that are not objects.
    std::optional<ImManagementEvent> managementEvent;
    bool hasManagementEventKey = false;
    /// The sending client's correlation id; matched against pending local echoes.
    std::optional<QString> corrId;
    bool restricted = false;
    QString policyVersion;
    std::optional<ImReplyRef> reply;
    // From "system"; at most one of the four is set.
    std::optional<ImAgentPresentationStatus> agentStatus;
    std::optional<ImRecallInfo> recall;
    std::optional<ImAgentProfileChange> agentProfile;
    std::optional<ImAgentMembershipChange> agentMembership;
    /// The recall projection of this message itself, when it was recalled.
    std::optional<ImRecallInfo> recalled;
    std::optional<ImVoiceTranscript> voiceTranscript;
    /// The viewer has played this voice message.
    std::optional<bool> listened;
    bool hasRecalledKey = false;
    bool hasSystemKey = false;

    /// Decodes a message object. A wrong type in a strict text ("room_id", "sender_principal",
    /// "content", "sensitivity", "source", "corr_id") or in an integer field, the message's own or
    /// one inside "reply", "system" or "management_event", throws `FormatError`. Every other
    /// malformed value takes its default.
    static ImMessage fromJson(const Json& object);
    /// An object that decodes back to the same values, projections and key marks included.
    Json toJson() const;

    bool isAgentEnvelope() const { return msgType == QLatin1String("agent"); }
    RoleKind senderRoleKind() const { return roleKindOf(senderRole); }
    std::optional<PrincipalKind> senderKind() const;
    qint64 createdAtEpochSeconds() const { return epochSecondsOf(createdAt); }

    /// The text shown in the bubble ("" for a recalled or restricted rich message).
    QString displayText() const;
    /// The one-line conversation-list preview.
    QString previewText() const;
    /// The link card of a text message that is one web link and nothing else.
    std::optional<ImLinkPresentation> linkPresentation() const;
    /// The "/create" or "/bind" command of a text message that mentions an agent.
    std::optional<ImAgentCommand> agentCommand() const;

    // Views decoded from "content" on first use and kept with the record (see `LazyView`).

    /// The text of the agent envelope; none without an envelope.
    std::optional<QString> decodedAgentText() const;
    std::optional<ReportRoomRefV1> reportRef() const;
    std::optional<ImSystemNotice> systemNotice() const;
    /// The validated metadata of a "file" message; none for other types or invalid metadata.
    std::optional<ImFileMeta> fileMeta() const;
    /// The media kind and name of a "file" message; none for other types or unusable metadata.
    std::optional<ImFilePresentationFacts> filePresentationFacts() const;

    bool operator==(const ImMessage&) const = default;

    /// What a message's content decodes to, by its type.
    struct ContentViews {
        std::optional<ImAgentEnvelope> envelope;
        std::optional<ImFileMeta> fileMeta;
        std::optional<ImFilePresentationFacts> facts;
    };
    /// The inputs of `ContentViews`.
    struct ContentKey {
        QString msgType;
        std::optional<QString> content;
        bool operator==(const ContentKey& other) const;
    };

private:
    std::shared_ptr<const ContentViews> contentViews() const;

    LazyView<ContentKey, ContentViews> m_views;
};

} // namespace pelican
