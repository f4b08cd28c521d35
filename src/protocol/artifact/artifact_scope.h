#pragma once

#include "core/json.h"
#include "protocol/artifact/artifact_kinds.h"

#include <QString>

namespace pelican {

/// Where an artifact lives: one assistant conversation. Wire form {"conversation_id":"c-1"}.
class ArtifactScope {
public:
    /// Throws `ArtifactFormatException` "invalid:scope_id" unless `id` has 1..191 UTF-8 bytes.
    static ArtifactScope conversation(QString id);
    /// True when `conversation(id)` would accept `id`.
    static bool isValidId(const QString& id);

    ArtifactScopeKind kind() const { return ArtifactScopeKind::Conversation; }
    const QString& id() const { return m_id; }
    Json toJson() const;

    friend bool operator==(const ArtifactScope&, const ArtifactScope&) = default;

private:
    explicit ArtifactScope(QString id)
        : m_id(std::move(id))
    {
    }
    QString m_id;
};

} // namespace pelican
