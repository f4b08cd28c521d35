#pragma once

#include "core/json.h"

#include <memory>

namespace pelican {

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

private:
    std::shared_ptr<const Json> m_value;
};

} // namespace pelican
