#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// The person as the identity service names them. Sample:
///   {"sub": "staff:42", "principal_type": "staff", "staff_id": 42, "name": "王芳",
///    "dep_name": "面料部", "compass_user_id": "u-42"}
struct Principal {
    /// "staff:<id>", "review:<n>" for the app-review account, or the hub user id of a legacy
    /// team login.
    QString sub;
    /// "staff" or "app_review".
    QString principalType = QStringLiteral("staff");
    std::optional<qint64> staffId;
    std::optional<QString> name;
    std::optional<QString> depName;
    /// The person's user id on the agent hub.
    std::optional<QString> compassUserId;

    /// Lenient reader for already validated JSON: missing "sub" gives "", missing
    /// "principal_type" gives "staff", a fractional "staff_id" is truncated. A value of the wrong
    /// type throws `FormatError`.
    static Principal fromJson(const Json& json);
    /// "sub" and "principal_type", then the optional fields that are present.
    Json toJson() const;

    friend bool operator==(const Principal&, const Principal&) = default;
};

} // namespace pelican
