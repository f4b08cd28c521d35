#pragma once

#include "core/json.h"
#include "protocol/im/im_system_notice.h"
#include "protocol/im/report_room_ref_v1.h"

#include <QString>

#include <optional>

namespace pelican {

/// A source chip of an agent envelope; read and not kept.
/// {"source_type":"doc","ref":"d1","redaction_level":"none"}
struct ImAgentChip {
    QString sourceType;
    QString ref;
    QString redactionLevel;

    static ImAgentChip fromJson(const Json& object);
    Json toJson() const;
    bool operator==(const ImAgentChip&) const = default;
};

/// The decoded "content" of an agent message: the text to show, a shared report and a notice
/// card. {"text":"纪要已生成","report_ref":{…},"notice":{…},"chips":[…]}
struct ImAgentEnvelope {
    /// May be empty.
    QString text;
    std::optional<ReportRoomRefV1> reportRef;
    std::optional<ImSystemNotice> notice;

    /// The envelope of a message, or none unless "msg_type" is exactly "agent" and the content
    /// is a JSON object whose "text" is a string. Never fails.
    static std::optional<ImAgentEnvelope> decode(const QString& msgType, const std::optional<QString>& content);

    bool operator==(const ImAgentEnvelope&) const = default;
};

} // namespace pelican
