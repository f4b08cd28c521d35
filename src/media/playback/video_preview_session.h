#pragma once

#include "core/task.h"
#include "media/playback/media_playback.h"
#include "protocol/im/im_file_meta.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

enum class VideoMessageSourceKind { Local, Remote, Placeholder };

/// What a video card shows: a local echo's file, a stored message's remote video, or nothing.
struct VideoMessageSource {
    VideoMessageSourceKind kind = VideoMessageSourceKind::Placeholder;
    QString id;
    std::optional<QString> localPath;
    std::optional<ImFileMeta> meta;

    static VideoMessageSource remote(const ImFileMeta& meta);
    static VideoMessageSource local(QString id, QString path);
    static VideoMessageSource placeholder(QString id);

    /// Same kind and id, and the same path (local) or the same URL and resource id (remote).
    bool sameAs(const VideoMessageSource& other) const;
};

/// The paused, muted first-frame preview of one source, owned by the card that made it.
class VideoPreviewSession : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VideoPreviewSession() override;

    /// Opens the source paused; fails with "video preview source unavailable" without an address.
    virtual Task<> open() = 0;
    /// The frame the surface shows now; null before the first.
    virtual QImage frame() const = 0;
    virtual void dispose() = 0;

Q_SIGNALS:
    /// Each differs from the value before.
    void widthChanged(int width);
    void heightChanged(int height);
    void durationChanged(qint64 ms);
    void errorOccurred(QString message);
    void frameChanged();
};

using VideoPreviewSessionFactory = std::function<std::unique_ptr<VideoPreviewSession>(const VideoMessageSource&)>;

/// The player configuration of a preview: muted, 1 MiB of buffer each way, errors only, "file"
/// alone for a local echo and "https", "tls", "tcp" for anything else.
MediaPlaybackConfig videoPreviewPlaybackConfig(const VideoMessageSource& source);

/// The preview on the media runtime; `factory` makes its player (the Qt one when empty).
std::unique_ptr<VideoPreviewSession> makeMediaVideoPreviewSession(
    const VideoMessageSource& source, MediaPlaybackFactory factory = {});

} // namespace pelican
