#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace pelican {

enum class ImMediaPresentationKind;

/// A file on the local disk with the name, size and type under which it is sent.
struct LocalFile {
    /// Absolute path of the file.
    QString path;
    /// Bare display name; its extension decides the upload route and the MIME type.
    QString name;
    std::int64_t size = 0;
    QString mime;
    /// "voice" or "sticker"; absent for every other file.
    std::optional<QString> kind;
    std::optional<std::int64_t> durationMs;
    std::optional<int> width;
    std::optional<int> height;
    /// The application made this copy, so whoever finishes with it deletes it. Picked and dropped files are
    /// never deleted.
    bool ownedTemporary = false;

    bool isVoice() const { return kind && *kind == QLatin1String("voice"); }
    bool isSticker() const { return kind && *kind == QLatin1String("sticker"); }
    /// How the file shows once sent: a voice or sticker that passes its check, an image by its
    /// media type, a video by its upload route, else a file.
    ImMediaPresentationKind presentationKind() const;
    bool operator==(const LocalFile&) const = default;
};

} // namespace pelican
