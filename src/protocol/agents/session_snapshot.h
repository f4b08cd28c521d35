#pragma once

#include "core/json.h"
#include "protocol/agents/agent_notification_marker_dto.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pelican {

/// One tool use waiting for the user's approval.
struct Pending {
    QString id;
    std::optional<QString> toolUseId;
    QString sessionId;
    QString source;
    QString cwd;
    QString toolName;
    QString toolInput;
    qint64 createdAt = 0;
    std::optional<QString> causeKey;

    static Pending fromJson(const Json& json);
    Json toJson() const;
};

/// One question an agent waits on.
struct QuestionDTO {
    QString header;
    QString question;
    QStringList options; ///< labels, empty ones dropped
    bool multiSelect = false;

    static QuestionDTO fromJson(const Json& json);
};

/// The questions of a session's "question_input"; entries that are not objects are skipped.
struct QuestionInputPayload {
    std::vector<QuestionDTO> questions;

    static QuestionInputPayload fromJson(const Json& json);
};

/// One agent session on a device.
struct SessionSnapshot {
    QString sessionId;
    QString cwd;
    QString source; ///< "claude", "codex", "kimi", "pi" or "grok"
    QString state; ///< "running" or "idle"
    std::optional<qint64> claudePid;
    std::optional<QString> subject;
    qint64 mtime = 0;
    qint64 offset = 0;
    std::vector<Pending> pending;
    std::shared_ptr<const Json> questionInput; ///< as received; read with `QuestionInputPayload`
    std::optional<qint64> revision;
    std::optional<AgentNotificationMarkerDTO> notification;

    static SessionSnapshot fromJson(const Json& json);
    Json toJson() const;
};

} // namespace pelican
