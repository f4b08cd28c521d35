#pragma once

#include <QString>

#include <cstdint>
#include <optional>

/// Names, extensions and media types of local files picked, dropped or made for upload.
namespace pelican {

/// The text after the last "/" or "\" of `path`, the whole path when it has neither. Qt answers
/// "/" paths on every platform and Windows users drop "\" ones: both split here.
QString fileNameOfPath(const QString& path);

/// The lower-cased text after the last "." of a name; empty when the name has no "." or ends
/// with it (".bashrc" has the extension "bashrc").
QString imFileExtension(const QString& name);

/// The media type of a name by its extension (49 known ones); "application/octet-stream" for
/// every other name.
QString mimeOfName(const QString& name);

/// The image extension of a picked path, from its last segment: the lower-cased text after the
/// last "." when it is 1 to 5 characters without a blank; "jpg" otherwise.
QString extOfPath(const QString& path);

/// "<epoch ms>-<index>.<ext>", the name of a staged image; the time is now unless given.
QString attachFilename(int index, const QString& ext, std::optional<std::int64_t> epochMs = {});

} // namespace pelican
