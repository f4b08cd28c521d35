/*
 * Decides from a file's name, and failing that its reported media type, which upload service takes
 * it. One static table of video formats feeds the routing, the extension list and the media type
 * test, so a row added there changes all three together. Routing tries the table first, then the
 * extensions with a fixed answer, then the picker's type, and ends at the document service.
 */
#include "media/files/im_upload_route.h"

#include "core/text.h"
#include "media/files/im_file_types.h"
#include "media/files/local_file.h"

#include <QList>

#include <algorithm>

namespace pelican {

namespace {

// `ext` is matched against the file's name, while `format` is what the route reports. They may
// differ: "mpg" is reported as "video/mpeg" with extension "mpeg".
struct ImVideoRow {
    QString ext;
    ImVideoFormat format;
};

// The one list of uploadable videos: the picker's filter, the route and the upload's media
// type check all read it.
const QList<ImVideoRow>& imVideoTable()
{
    static const QList<ImVideoRow> table {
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
    // There is no default case; `UnsupportedVideo` breaks out to the return after the switch,
    // which also gives every path a value.
    switch (route) {
    case ImUploadRoute::Doc:
        return QStringLiteral("ImUploadRoute.doc");
    case ImUploadRoute::Vod:
        return QStringLiteral("ImUploadRoute.vod");
    case ImUploadRoute::UnsupportedVideo:
        break;
    }
    return QStringLiteral("ImUploadRoute.unsupportedVideo");
}

ImMediaRoute routeImUpload(const QString& name, const QString& pickerMime)
{
    const QString ext = imFileExtension(name);
    // The name wins over the picker here: "clip.mp4" goes to `Vod` even when the picker reports
    // another type or none.
    for (const auto& row : imVideoTable()) {
        if (row.ext == ext)
            return { ImUploadRoute::Vod, row.format, std::nullopt };
    }
    // Must stand before the picker test, or an "m4a" reported as "video/mp4" would be turned away
    // as an unsupported video.
    if (ext == QLatin1String("m4a") || ext == QLatin1String("aac"))
        return { ImUploadRoute::Doc, std::nullopt, std::nullopt };
    if (ext == QLatin1String("m4v") || ext == QLatin1String("ts"))
        return imUnsupportedVideoRoute();
    // Trimmed and lower-cased first, so " Video/X-Foo" still counts as a video. No table row
    // matched the extension, so it has no format to upload as.
    if (unicodeTrim(pickerMime).toLower().startsWith(QLatin1String("video/")))
        return imUnsupportedVideoRoute();
    return { ImUploadRoute::Doc, std::nullopt, std::nullopt };
}

ImMediaRoute routeImLocalFile(const LocalFile& file) { return routeImUpload(file.name, file.mime); }

const QStringList& imVideoExtensions()
{
    // Built from the table on the first call and kept, so the returned reference stays valid for
    // later callers.
    static const QStringList extensions = [] {
        QStringList all;
        for (const auto& row : imVideoTable())
            all.append(row.ext);
        return all;
    }();
    return extensions;
}

bool isImVideoMime(const QString& mime)
{
    // Compares exactly, without trimming or changing case: "video/mp4" matches, "Video/MP4" does
    // not.
    const auto& table = imVideoTable();
    return std::any_of(table.cbegin(), table.cend(),
        [&mime](const ImVideoRow& row) { return row.format.mime == mime; });
}

} // namespace pelican
