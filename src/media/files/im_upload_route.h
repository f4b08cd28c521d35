#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

struct LocalFile;

/// Where a file is to go: the document service, cloud video on demand, or nowhere (a video
/// type that is not uploaded).
enum class ImUploadRoute { Doc, Vod, UnsupportedVideo };

/// "ImUploadRoute.doc", "ImUploadRoute.vod", "ImUploadRoute.unsupportedVideo".
QString toString(ImUploadRoute route);

/// One row of the video table: the canonical media type and extension of a video.
struct ImVideoFormat {
    QString mime;
    QString ext;
    bool operator==(const ImVideoFormat&) const = default;
};

/// The upload route of a name, with the video format for `Vod` and the user text for
/// `UnsupportedVideo`.
struct ImMediaRoute {
    ImUploadRoute route = ImUploadRoute::Doc;
    /// Set for `Vod`.
    std::optional<ImVideoFormat> video;
    /// Set for `UnsupportedVideo`: "暂不支持该视频格式".
    std::optional<QString> message;

    bool operator==(const ImMediaRoute&) const = default;
};

/// The route of `name` by its extension; a picker type "video/..." of an unknown extension is
/// an unsupported video. Audio ("m4a", "aac") goes to the document service.
ImMediaRoute routeImUpload(const QString& name, const QString& pickerMime = {});
/// `routeImUpload` of the file's name with its media type as the picker's.
ImMediaRoute routeImLocalFile(const LocalFile& file);

/// The extensions of the video table, in its order ("mp4", "mov", ...).
const QStringList& imVideoExtensions();
/// Whether `mime` is one of the video table's canonical media types.
bool isImVideoMime(const QString& mime);

} // namespace pelican
