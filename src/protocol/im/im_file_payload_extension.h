#pragma once

#include <QString>

namespace pelican {

/// The extension (with its leading ".") under which a downloaded file's bytes are stored, from
/// its display name and media type. The name's own extension wins when it is 1..16 lower-case
/// letters and digits (except "bin" when the media type is known); else the extension of the
/// media type; else ".bin". The same inputs always give the same extension. Never fails.
QString imFilePayloadExtension(const QString& name, const QString& mimeType);

} // namespace pelican
