#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>

namespace pelican {

/// What the "session_file_read" command asks for: a file linked in a session's transcript.
struct AgentSessionFileRequest {
    QString source;
    QString path;

    /// One of the five agent families and a path of 1 to 4,096 characters without controls.
    bool valid() const;
    Json toJson() const;
};

/// A file read from an agent's device, checked strictly (size, encoding, digest).
struct AgentSessionFileData {
    static constexpr qint64 kMaxSize = 5242880;
    static constexpr qsizetype kPreviewBytes = 65536;

    QString source;
    QString path;
    QString filename;
    QString contentType;
    qint64 size = 0;
    QByteArray bytes;

    /// Throws `FormatError` "Invalid session file metadata", "Invalid session file encoding" or
    /// "Invalid session file integrity".
    static AgentSessionFileData fromJson(const Json& json);

    /// The content type before any ";", trimmed and lower-cased.
    QString mime() const;
    bool isRasterImage() const;
    bool isText() const;
    /// The first 64 KiB as UTF-8, malformed sequences replaced.
    QString previewText() const;
    /// False for types a browser or Windows would run (see `canOpenFileExternally`).
    bool canOpenExternally() const;
};

/// A bare local file name for any received name: the last segment, controls and bidi marks
/// removed, characters Windows forbids replaced, the stem cut to 28 code points, trailing dots
/// and blanks removed and device names (CON, COM1, ...) prefixed with "_"; "result.bin" when
/// nothing usable is left.
QString agentSessionFileSafeName(const QString& name);

} // namespace pelican
