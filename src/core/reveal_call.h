#pragma once

#include "core/codec_value.h"

#include <QString>

namespace pelican {

/// The argument check of "reveal" on "com.orbel.pelican/file_reveal": a map whose "path" is
/// the absolute path of an existing file. Hosts answer the boolean true once the file's folder
/// is open, and the error "reveal_failed" when it could not be opened.
struct RevealCall {
    /// The checked path, cleaned. Throws PlatformException "invalid_path" (no text, empty, a
    /// NUL, relative, a directory) or "file_not_found"; the path is never part of the error,
    /// and MissingPluginException for any method other than "reveal".
    static QString parse(const QString& method, const CodecValue& args);
};

} // namespace pelican
