#pragma once

#include "core/json.h"

#include <memory>

namespace pelican {

class SduiMemberIndex;

/// A read-only JSON value that copies of a workbench record share. An empty one reads as null.
class SduiJson {
public:
    SduiJson() = default;
    explicit SduiJson(const Json& value);
    explicit SduiJson(Json&& value);

    /// The shared empty object (what records hold for an absent map).
    static SduiJson emptyObject();

    const Json& get() const;
    const Json& operator*() const { return get(); }
    const Json* operator->() const { return &get(); }

    /// Member lookup in the objects of this value, shared by its copies.
    const SduiMemberIndex& index() const;

private:
    struct Shared;

    std::shared_ptr<const Shared> m_shared;
};

} // namespace pelican
