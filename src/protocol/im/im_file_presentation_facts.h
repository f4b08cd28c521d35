#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// What kind of media a file message is, for previews and rows.
enum class ImMediaPresentationKind { Voice, Sticker, Image, Video, File };

/// Text form such as "ImMediaPresentationKind.voice".
QString toString(ImMediaPresentationKind kind);

/// The two facts a preview needs of a file message: its media kind and its file name. Lighter
/// than `ImFileMeta` (the download URL is not checked), so a preview shows even for a file on a
/// host outside the allow-lists.
struct ImFilePresentationFacts {
    ImMediaPresentationKind kind = ImMediaPresentationKind::File;
    /// As it stands in the metadata, untrimmed.
    QString name;

    /// The facts of a file message's "content", or none. Never fails.
    static std::optional<ImFilePresentationFacts> fromContent(const QString& text);
    /// The same on an object that `decodeImFileMetaObject` gave.
    static std::optional<ImFilePresentationFacts> fromObject(const Json& object);

    bool operator==(const ImFilePresentationFacts&) const = default;
};

/// The bracketed preview label: "[语音]", "[表情]", "[图片]", "[视频]", or "[文件] " and the
/// name when it is a safe display name, else "[文件]".
QString imMediaCompactSummary(ImMediaPresentationKind kind, const QString& name);

} // namespace pelican
