#pragma once

#include "net/workbench/sdui_template_store.h"

#include <QString>

#include <optional>

namespace pelican {

/// Template roots as "<hash>.json" files in "sdui_templates" under the application support
/// directory, one directory for all users, never cleaned. Only hashes of 1 to 128 characters
/// from A-Z, a-z, 0-9, "_", "." and "-" are read or written, so a hash never names a path
/// outside the directory. Each file is replaced whole; a file that does not decode reads as none.
class SduiDiskTemplateStore final : public SduiTemplateStore {
public:
    std::optional<Json> read(const QString& hash) override;
    void write(const QString& hash, const Json& root) override;

    /// Whether a hash may name a file.
    static bool isUsableHash(const QString& hash);

private:
    /// The directory, made on first use; none (and tried again next time) when it cannot be.
    std::optional<QString> directory();

    std::optional<QString> m_directory;
};

} // namespace pelican
