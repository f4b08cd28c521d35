#pragma once

#include "core/json.h"

#include <QList>
#include <QString>

namespace pelican {

/// One person of a resolved selection.
struct DirectorySelectionMember {
    /// Canonical staff principal ("staff:42").
    QString principal;
    qint64 staffId = 0;
    QString name;
    /// May be empty.
    QString depName;
    bool isTeamMember = false;

    friend bool operator==(const DirectorySelectionMember&, const DirectorySelectionMember&)
        = default;
};

/// The people a selection resolved to, in ascending staff id. Sample `data`:
///   {"snapshot_id": "s-1", "generated_at": "2026-01-02T03:04:05Z", "unique_total": 1,
///    "members": [{"principal": "staff:42", "staff_id": 42, "name": "王芳", "dep_name": "",
///                 "department_path": ["总部"], "is_team_member": false}]}
struct DirectorySelectionSnapshot {
    /// 1 to 50; the number of `members`.
    int uniqueTotal = 0;
    QList<DirectorySelectionMember> members;

    /// Strict reading of the answer's `data` for a request of `maxMembers`; throws
    /// `FormatError` naming the field.
    static DirectorySelectionSnapshot fromJson(const Json& data, int maxMembers);
};

} // namespace pelican
