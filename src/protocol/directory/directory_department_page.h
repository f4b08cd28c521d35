#pragma once

#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

/// One department of the staff directory.
struct DirectoryDepartment {
    QString departmentId;
    QString name;
    /// From the top department down to this one; the last entry is `name`.
    QStringList path;

    friend bool operator==(const DirectoryDepartment&, const DirectoryDepartment&) = default;
};

/// One page of a department search. Sample `data`:
///   {"list": [{"department_id": "d-7", "name": "面料部", "parent_department_id": "d-1",
///              "path": ["总部", "面料部"], "has_children": false}],
///    "next_cursor": "c-2"}
struct DirectoryDepartmentPage {
    static constexpr qsizetype kMaxDepartments = 50;

    QList<DirectoryDepartment> departments;
    /// Present only on a non-empty page that has a successor.
    std::optional<QString> nextCursor;

    /// Strict reading of the answer's `data`; throws `FormatError` naming the field.
    static DirectoryDepartmentPage fromJson(const Json& data);

    friend bool operator==(const DirectoryDepartmentPage&, const DirectoryDepartmentPage&)
        = default;
};

} // namespace pelican
