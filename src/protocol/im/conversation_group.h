#pragma once

#include "core/json.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace pelican {

/// One named group of conversations. {"id":"grp-1767…","name":"供应商","order":2}
struct ConversationGroup {
    QString id;
    QString name;
    qint64 order = 0;
    bool operator==(const ConversationGroup&) const = default;
};

/// The user's conversation groups and room assignments as one revisioned document.
/// {"revision":4,"groups":[…],"assignments":{"r1":["grp-1"]}}
struct ConversationGroupSnapshot {
    qint64 revision = 0;
    std::vector<ConversationGroup> groups;
    /// Room id → group ids, each a known group, without repeats; no list is empty.
    QHash<QString, QStringList> assignments;

    /// Fails with `FormatError` "Invalid conversation group snapshot" or "Invalid conversation group".
    static ConversationGroupSnapshot fromJson(const Json& json);
    /// The largest order plus 1, or 0 without groups.
    qint64 nextOrder() const;
};

} // namespace pelican
