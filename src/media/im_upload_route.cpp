/*
 * Picks the upload route for a file from its extension, with the picker's MIME type as a fallback.
 * The rules in `routeImUpload` run in order and the first match wins: the video table, two audio
 * extensions, two refused video extensions, then the MIME type; whatever is left goes to `Doc`. A
 * `Vod` result carries the format from the table, and a refused one carries a message for the user
 * instead.
 */
#include "media/im_upload_route.h"

#include "core/text.h"
#include "media/im_file_types.h"
#include "media/local_file.h"

#include <QHash>

namespace pelican {

namespace {

const QHash<QString, ImVideoFormat>& imVideoTable()
{
    // Built on the first call and shared from then on. "mpg" maps to the "mpeg" format, so both
    // spellings give the same type and extension.
    static const QHash<QString, ImVideoFormat> table {
        { QStringLiteral("mp4"), { QStringLiteral("video/mp4"), QStringLiteral("mp4") } },
        { QStringLiteral("mov"), { QStringLiteral("video/quicktime"), QStringLiteral("mov") } },
        { QStringLiteral("avi"), { QStringLiteral("video/x-msvideo"), QStringLiteral("avi") } },
        { QStringLiteral("mkv"), { QStringLiteral("video/x-matroska"), QStringLiteral("mkv") } },
        { QStringLiteral("webm"), { QStringLiteral("video/webm"), QStringLiteral("webm") } },
        { QStringLiteral("mpeg"), { QStringLiteral("video/mpeg"), QStringLiteral("mpeg") } },
        { QStringLiteral("mpg"), { QStringLiteral("video/mpeg"), QStringLiteral("mpeg") } },
        { QStringLiteral("3gp"), { QStringLiteral("video/3gpp"), QStringLiteral("3gp") } },
        { QStringLiteral("flv"), { QStringLiteral("video/x-flv"), QStringLiteral("flv") } },
        { QStringLiteral("wmv"), { QStringLiteral("video/x-ms-wmv"), QStringLiteral("wmv") } },
    };
    return table;
}

ImMediaRoute imUnsupportedVideoRoute()
{
    return { ImUploadRoute::UnsupportedVideo, std::nullopt,
        QStringLiteral("暂不支持该视频格式") };
}

} // namespace

QString toString(ImUploadRoute route)
{
    switch (route) {
    case ImUploadRoute::Doc:
        return QStringLiteral("ImUploadRoute.doc");
    case ImUploadRoute::Vod:
        return QStringLiteral("ImUploadRoute.vod");
    // Leaves the switch for the return below it, which also gives a string to a value outside the
    // enumerators.
    case ImUploadRoute::UnsupportedVideo:
        break;
    }
    return QStringLiteral("ImUploadRoute.unsupportedVideo");
}

ImMediaRoute routeImUpload(const QString& name, const QString& pickerMime)
{
    const QString ext = imFileExtension(name);
    const auto& videos = imVideoTable();
    if (const auto it = videos.constFind(ext); it != videos.constEnd())
        return { ImUploadRoute::Vod, *it, std::nullopt };
    // Decided before the MIME type is looked at, so an m4a that the picker reports as "video/mp4"
    // still goes to `Doc`.
    if (ext == QLatin1String("m4a") || ext == QLatin1String("aac"))
        return { ImUploadRoute::Doc, std::nullopt, std::nullopt };
    if (ext == QLatin1String("m4v") || ext == QLatin1String("ts"))
        return imUnsupportedVideoRoute();
    // Catches videos whose extension matched no rule above: "clip.xyz" with " Video/MP4 " is
    // trimmed, lower-cased and refused, while an empty MIME type falls through to `Doc`.
    if (unicodeTrim(pickerMime).toLower().startsWith(QLatin1String("video/")))
        return imUnsupportedVideoRoute();
    return { ImUploadRoute::Doc, std::nullopt, std::nullopt };
}

ImMediaRoute routeImLocalFile(const LocalFile& file) { return routeImUpload(file.name, file.mime); }

} // namespace pelican
