#pragma once

#include "core/json.h"

#include <QString>

namespace pelican {

/// The "session_rename" payload and the "data" of its result.
struct SessionRenameData {
    QString source;
    QString title;

    static SessionRenameData fromJson(const Json& json);
    Json toJson() const;

    bool operator==(const SessionRenameData&) const = default;
};

} // namespace pelican
