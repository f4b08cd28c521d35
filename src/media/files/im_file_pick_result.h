#pragma once

#include "media/files/local_file.h"

#include <QList>

#include <cstdint>

namespace pelican {

/// The most bytes one picked file may have: 100 MiB.
inline constexpr std::int64_t kImFileMaxBytes = 104857600;

/// Picked files split by size, each list in picking order.
struct ImFilePickResult {
    /// At most `kImFileMaxBytes` each (0 bytes included).
    QList<LocalFile> accepted;
    /// Above that; callers show their own text for them.
    QList<LocalFile> oversized;

    bool operator==(const ImFilePickResult&) const = default;
};

/// Splits `files` at `kImFileMaxBytes`, keeping their order.
ImFilePickResult gateImFiles(const QList<LocalFile>& files);

} // namespace pelican
