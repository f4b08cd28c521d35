/*
 * Derives file names, extensions and media types from text alone; no file is opened. `extOfPath`
 * searches the last segment that `fileNameOfPath` leaves, while `mimeOfName` looks up the answer
 * of `imFileExtension` in a fixed table. The two extension functions differ when nothing usable is
 * found: `imFileExtension` answers empty, which leads to the generic media type, and `extOfPath`
 * answers "jpg", so names built from it have an extension.
 */
#include "media/files/im_file_types.h"

#include "core/clock.h"

#include <QHash>

#include <algorithm>

namespace pelican {

namespace {

// Built on the first call and shared afterwards. Keys must be lower case and without the dot,
// since `imFileExtension` produces them that way; a key like "PDF" would never be found.
const QHash<QString, QString>& imMimeTable()
{
    static const QHash<QString, QString> table {
        { QStringLiteral("pdf"), QStringLiteral("application/pdf") },
        { QStringLiteral("doc"), QStringLiteral("application/msword") },
        { QStringLiteral("docx"),
            QStringLiteral(
                "application/vnd.openxmlformats-officedocument.wordprocessingml.document") },
        { QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel") },
        { QStringLiteral("xlsx"),
            QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet") },
        { QStringLiteral("ods"), QStringLiteral("application/vnd.oasis.opendocument.spreadsheet") },
        { QStringLiteral("ppt"), QStringLiteral("application/vnd.ms-powerpoint") },
        { QStringLiteral("pptx"),
            QStringLiteral(
                "application/vnd.openxmlformats-officedocument.presentationml.presentation") },
        { QStringLiteral("txt"), QStringLiteral("text/plain") },
        { QStringLiteral("md"), QStringLiteral("text/markdown") },
        { QStringLiteral("csv"), QStringLiteral("text/csv") },
        { QStringLiteral("tsv"), QStringLiteral("text/tab-separated-values") },
        { QStringLiteral("json"), QStringLiteral("application/json") },
        { QStringLiteral("xml"), QStringLiteral("application/xml") },
        { QStringLiteral("html"), QStringLiteral("text/html") },
        { QStringLiteral("htm"), QStringLiteral("text/html") },
        { QStringLiteral("jpg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("jpeg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("png"), QStringLiteral("image/png") },
        { QStringLiteral("gif"), QStringLiteral("image/gif") },
        { QStringLiteral("webp"), QStringLiteral("image/webp") },
        { QStringLiteral("bmp"), QStringLiteral("image/bmp") },
        { QStringLiteral("heic"), QStringLiteral("image/heic") },
        { QStringLiteral("svg"), QStringLiteral("image/svg+xml") },
        { QStringLiteral("tif"), QStringLiteral("image/tiff") },
        { QStringLiteral("tiff"), QStringLiteral("image/tiff") },
        { QStringLiteral("mp3"), QStringLiteral("audio/mpeg") },
        { QStringLiteral("wav"), QStringLiteral("audio/wav") },
        { QStringLiteral("m4a"), QStringLiteral("audio/mp4") },
        { QStringLiteral("aac"), QStringLiteral("audio/aac") },
        { QStringLiteral("flac"), QStringLiteral("audio/flac") },
        { QStringLiteral("ogg"), QStringLiteral("audio/ogg") },
        { QStringLiteral("amr"), QStringLiteral("audio/amr") },
        { QStringLiteral("mp4"), QStringLiteral("video/mp4") },
        { QStringLiteral("mov"), QStringLiteral("video/quicktime") },
        { QStringLiteral("avi"), QStringLiteral("video/x-msvideo") },
        { QStringLiteral("mkv"), QStringLiteral("video/x-matroska") },
        { QStringLiteral("wmv"), QStringLiteral("video/x-ms-wmv") },
        { QStringLiteral("flv"), QStringLiteral("video/x-flv") },
        { QStringLiteral("webm"), QStringLiteral("video/webm") },
        { QStringLiteral("mpeg"), QStringLiteral("video/mpeg") },
        { QStringLiteral("mpg"), QStringLiteral("video/mpeg") },
        { QStringLiteral("3gp"), QStringLiteral("video/3gpp") },
        { QStringLiteral("zip"), QStringLiteral("application/zip") },
        { QStringLiteral("rar"), QStringLiteral("application/vnd.rar") },
        { QStringLiteral("7z"), QStringLiteral("application/x-7z-compressed") },
        { QStringLiteral("tar"), QStringLiteral("application/x-tar") },
        { QStringLiteral("gz"), QStringLiteral("application/gzip") },
        { QStringLiteral("apk"), QStringLiteral("application/vnd.android.package-archive") },
    };
    return table;
}

} // namespace

QString fileNameOfPath(const QString& path)
{
    // A missing separator gives -1, so the larger index is the last separator of either kind:
    // "C:\a/b.png" has 2 and 4, which leaves "b.png". A path ending in a separator leaves an empty
    // name.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return cut < 0 ? path : path.mid(cut + 1);
}

// Expects a bare name, as it does not cut folders off: "a.b/c" gives "b/c". Only the last dot
// counts, so "archive.tar.GZ" gives "gz".
QString imFileExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1).toLower();
}

QString mimeOfName(const QString& name)
{
    // An empty extension is not in the table, so it gets the fallback just like an unknown one.
    return imMimeTable().value(
        imFileExtension(name), QStringLiteral("application/octet-stream"));
}

QString extOfPath(const QString& path)
{
    // Cut to the last segment first, so that "/a.b/photo" gives "jpg" and not a piece of the
    // folder's name.
    const QString name = fileNameOfPath(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0 && dot < name.size() - 1) {
        const QString ext = name.mid(dot + 1);
        // A longer ending is not taken as an extension: "a.backup" gives "jpg", "a.JPEG" gives
        // "jpeg". The media type table is not asked, so "a.docx" gives "docx".
        if (ext.size() <= 5 && !ext.contains(u' ') && !ext.contains(u'/'))
            return ext.toLower();
    }
    return QStringLiteral("jpg");
}

QString attachFilename(int index, const QString& ext, std::optional<std::int64_t> epochMs)
{
    // A given time of 0 is used as it is; only an absent one reads the clock. Index 2, "png" and
    // 1700000000000 make "1700000000000-2.png".
    const std::int64_t ms = epochMs ? *epochMs : clock().nowMillis();
    return QString::number(ms) + u'-' + QString::number(index) + u'.' + ext;
}

} // namespace pelican
