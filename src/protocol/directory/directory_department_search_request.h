#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// A department search: by free text, or the children of one department, or (neither) the top
/// of the tree; `cursor` continues an earlier page. Always asks for 50 rows.
struct DirectoryDepartmentSearchRequest {
    static constexpr int kLimit = 50;

    std::optional<QString> query;
    std::optional<QString> parentDepartmentId;
    std::optional<QString> cursor;
    int limit = kLimit;

    /// Trims `query` (blank counts as none; at most 128 code points, no line breaks) and checks
    /// the opaque ids (parent at most 256, cursor at most 4096 code points). Throws
    /// `ArgumentError`, also when both `query` and `parentDepartmentId` are given.
    static DirectoryDepartmentSearchRequest make(std::optional<QString> query = std::nullopt,
        std::optional<QString> parentDepartmentId = std::nullopt,
        std::optional<QString> cursor = std::nullopt);

    /// The request's part of "jsonParam": "query", "parent_department_id", "cursor" when
    /// present, then "limit".
    Json toJson() const;
};

} // namespace pelican
