/*
 * Independent checks on a file's name, media type and duration, made from the given fields without
 * opening the file. Each returns nothing to let the file pass, so a caller must treat a present
 * value as the refusal. The sticker and voice checks first let through files that are not theirs,
 * which allows them to be run one after another on the same file.
 */
#include "media/files/im_upload_preflight.h"

#include "core/text.h"
#include "media/files/im_file_types.h"
#include "media/files/local_file.h"
#include "protocol/im/im_file_url_policy.h"

#include <QStringList>

namespace pelican {

namespace {

constexpr std::int64_t kImVoiceMaxMs = 60000;

} // namespace

std::optional<QString> docServiceUploadPreflightError(const QString& name)
{
    static const QStringList refused { QStringLiteral("txt"), QStringLiteral("md"),
        QStringLiteral("csv"), QStringLiteral("tsv"), QStringLiteral("ods"),
        QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("json"),
        QStringLiteral("rtf") };
    const QString ext = imFileExtension(name);
    if (!refused.contains(ext))
        return std::nullopt;
    return QStringLiteral("文档服务暂不支持 .") + ext.toUpper()
        + QStringLiteral(" 文件，请压缩为 ZIP 后上传");
}

std::optional<QString> imStickerPreflightError(const LocalFile& file)
{
    if (!file.isSticker())
        return std::nullopt;
    const QString& mime = file.mime;
    // The type must already be trimmed and lower-case, since it is compared and not corrected:
    // "image/PNG" or "image/png " is refused.
    const bool exact = mime == unicodeTrim(mime) && mime == mime.toLower();
    // "image/" is 6 characters long, so a longer string has some subtype after the slash.
    const bool image = mime.startsWith(QLatin1String("image/")) && mime.size() > 6;
    if (exact && image && !file.durationMs)
        return std::nullopt;
    return QStringLiteral("表情文件无效，请重新选择");
}

std::optional<QString> imVoicePreflightError(const LocalFile& file)
{
    if (!file.kind || file.isSticker())
        return std::nullopt;
    // Both ends are inclusive: 1 and 60000 ms pass, 0 and 60001 fail. The presence test must stand
    // before the dereferences, and a missing duration is refused.
    if (file.isVoice() && file.mime == QLatin1String("audio/mp4")
        && imFileExtension(file.name) == QLatin1String("m4a") && file.durationMs
        && *file.durationMs >= 1 && *file.durationMs <= kImVoiceMaxMs)
        return std::nullopt;
    return QStringLiteral("语音文件无效，请重新录制");
}

std::optional<QString> imFileNamePreflightError(const LocalFile& file)
{
    if (isSafeImMediaDisplayName(file.name))
        return std::nullopt;
    return QStringLiteral("文件名无效，请重命名后重试");
}

} // namespace pelican
