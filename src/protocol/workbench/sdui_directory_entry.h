#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// One hit of a workbench directory search (staff, departments, customers).
/// {"staff_id": "1024", "label": "王芳", "dep_name": "面料部"}
struct SduiDirectoryEntry {
    /// Never empty.
    QString id;
    QString name;
    /// A second line such as the department.
    std::optional<QString> sub;

    /// None when the first text among "id", "staff_id", "dept_id", "customer_id", "value" is
    /// missing or empty. The name falls back to the id.
    static std::optional<SduiDirectoryEntry> fromJson(const Json& value);

    bool operator==(const SduiDirectoryEntry&) const = default;
};

} // namespace pelican
