#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// The workbench's cache of template roots by hash. Failures never surface: a read that fails
/// answers none and a write that fails is dropped.
class SduiTemplateStore {
public:
    virtual ~SduiTemplateStore();

    /// The stored template root, or none.
    virtual std::optional<Json> read(const QString& hash) = 0;
    virtual void write(const QString& hash, const Json& root) = 0;
};

} // namespace pelican
