#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <vector>

namespace pelican {

/// A principal a message mentions. {"kind":"agent","id":"a1","display":"小鹈"}
struct ImMention {
    /// "person" for a member, "agent" for an agent.
    QString kind;
    /// A person's principal or an agent's agent id.
    QString id;
    std::optional<QString> display;

    static ImMention fromJson(const Json& object);
    /// One mention per object element of an array, in order; the empty list for anything else.
    static std::vector<ImMention> decodeList(const Json& value);
    /// "display" only when set.
    Json toJson() const;
    /// Kind exactly "agent" with a non-empty (untrimmed) id.
    bool isAgent() const;
    bool operator==(const ImMention&) const = default;
};

} // namespace pelican
