#pragma once

#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelican {

/// One person of the staff directory. Row sample of a people search:
///   {"staff_id": 42, "name": "王芳", "dep_name": "面料部", "is_team_member": true,
///    "compass_user_id": "u-42"}
struct DirectoryPerson {
    qint64 staffId = 0;
    std::optional<QString> name;
    /// The department's name.
    std::optional<QString> depName;
    bool isTeamMember = false;

    /// The rows of a people-search answer's `data` ({"list": [...], "total": n}), in order.
    /// At most 50 rows, "total" equal to their number, staff ids positive and unique. Throws
    /// `FormatError` naming the field.
    static QList<DirectoryPerson> listFromSearchData(const Json& data);

    friend bool operator==(const DirectoryPerson&, const DirectoryPerson&) = default;
};

} // namespace pelican
