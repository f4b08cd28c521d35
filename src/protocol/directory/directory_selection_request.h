#pragma once

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace pelican {

/// One department of a selection, with or without its sub-departments.
struct DirectoryDepartmentSelection {
    QString departmentId;
    bool includeDescendants = false;

    /// Checks the id (opaque text of at most 256 code points); throws `ArgumentError` named
    /// "departmentId".
    static DirectoryDepartmentSelection make(QString departmentId, bool includeDescendants);
};

/// What a person picker chose: departments plus explicitly added and excluded people, resolved
/// by the server into at most `maxMembers` people.
struct DirectorySelectionRequest {
    static constexpr int kMaxDepartments = 20;
    static constexpr int kMaxPrincipals = 50;
    static constexpr int kMaxMembers = 50;

    QList<DirectoryDepartmentSelection> departments;
    /// Canonical staff principals ("staff:42").
    QStringList explicitPrincipals;
    QStringList excludedPrincipals;
    int maxMembers = 1;

    /// Throws `RangeError` for too many entries or `maxMembers` outside 1..50, then
    /// `ArgumentError` when nothing is selected, a department repeats or a principal is not
    /// canonical or repeats.
    static DirectorySelectionRequest make(int maxMembers,
        QList<DirectoryDepartmentSelection> departments = {}, QStringList explicitPrincipals = {},
        QStringList excludedPrincipals = {});

    /// The request's part of "jsonParam": "departments" ([{"department_id",
    /// "include_descendants"}]), "explicit_principals", "excluded_principals", "max_members".
    Json toJson() const;
};

} // namespace pelican
