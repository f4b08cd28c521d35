#pragma once

#include <QString>

#include <functional>

namespace pelican {

/// Gives a file written from a chat the mark of origin Windows reads (the internet zone), so
/// the shell warns before running it and Office opens it in Protected View. `sourceUrl`, when
/// known, is recorded without user information, query or fragment. A volume without alternate
/// streams (FAT, some shares) leaves the file unmarked: that is logged under "file-mark" and
/// answered false, and the file stays usable. Nothing is written on other systems. UI thread.
bool markReceivedFile(const QString& path, const QString& sourceUrl = {});

using ReceivedFileMarker = std::function<bool(const QString& path, const QString& sourceUrl)>;
/// Tests: every mark goes through `marker` (empty restores the system's).
void setReceivedFileMarkerForTesting(ReceivedFileMarker marker);

} // namespace pelican
