#pragma once

#include <QString>

#include <optional>

/// Checks that refuse a file before any upload starts. Each answers the user text of the
/// refusal, or none when the file passes; none of them throws.
namespace pelican {

struct LocalFile;

/// Text types the document service refuses ("txt", "md", "csv", "tsv", "ods", "html", "htm",
/// "json", "rtf"): "文档服务暂不支持 .MD 文件，请压缩为 ZIP 后上传".
std::optional<QString> docServiceUploadPreflightError(const QString& name);
/// A sticker needs an exact lower-case "image/<subtype>" type and no duration.
std::optional<QString> imStickerPreflightError(const LocalFile& file);
/// A voice message needs "audio/mp4", an ".m4a" name and 1 to 60,000 ms; plain files and
/// stickers pass, any other kind fails.
std::optional<QString> imVoicePreflightError(const LocalFile& file);
/// The name must be a safe media display name.
std::optional<QString> imFileNamePreflightError(const LocalFile& file);

} // namespace pelican
