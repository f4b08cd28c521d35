#pragma once

#include <QByteArray>

#include <optional>

namespace pelican {

/// One cached byte window of an agent-session log. Immutable value.
struct TranscriptCacheEntry {
    qint64 baseOffset = 0; ///< log offset of the first cached byte
    qint64 endOffset = 0; ///< offset just past the last cached byte
    QByteArray bytes;
    std::optional<qint64> savedAt; ///< epoch seconds when stored on disk; none for memory entries

    bool operator==(const TranscriptCacheEntry&) const = default;
};

} // namespace pelican
