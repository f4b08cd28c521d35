/*
 * Describes what a video card shows and runs the muted player that previews it. The kind of a
 * `VideoMessageSource` decides which fields are filled, what `sameAs` compares, which protocols
 * the player may use and where `open` finds the address. The session owns its player, relays its
 * signals and splits the video size into separate width and height changes.
 */
#include "media/playback/video_preview_session.h"

#include "core/errors.h"

using namespace Qt::StringLiterals;

namespace pelican {

VideoMessageSource VideoMessageSource::remote(const ImFileMeta& meta)
{
    // The id repeats the resource id held in the metadata, so callers cannot set the two apart
    // here.
    return { VideoMessageSourceKind::Remote, meta.resourceId(), std::nullopt, meta };
}

VideoMessageSource VideoMessageSource::local(QString id, QString path)
{
    return { VideoMessageSourceKind::Local, std::move(id), std::move(path), std::nullopt };
}

VideoMessageSource VideoMessageSource::placeholder(QString id)
{
    return { VideoMessageSourceKind::Placeholder, std::move(id), std::nullopt, std::nullopt };
}

bool VideoMessageSource::sameAs(const VideoMessageSource& other) const
{
    if (kind != other.kind || id != other.id)
        return false;
    switch (kind) {
    case VideoMessageSourceKind::Placeholder: return true;
    case VideoMessageSourceKind::Local: return localPath == other.localPath;
    case VideoMessageSourceKind::Remote: {
        const auto url = [](const VideoMessageSource& s) { return s.meta ? std::optional(s.meta->url) : std::nullopt; };
        const auto res = [](const VideoMessageSource& s) { return s.meta ? std::optional(s.meta->resourceId()) : std::nullopt; };
        // Two sources without metadata compare equal here, and one with metadata never equals one
        // without. Other metadata fields are ignored, so a change in them alone does not make a
        // different source.
        return url(*this) == url(other) && res(*this) == res(other);
    }
    }
    return false;
}

VideoPreviewSession::~VideoPreviewSession() = default;

MediaPlaybackConfig videoPreviewPlaybackConfig(const VideoMessageSource& source)
{
    MediaPlaybackConfig c;
    c.muted = true;
    c.bufferBytes = 1048576;
    c.logErrorsOnly = true;
    c.video = true;
    // A placeholder gets the second list too, but `open` throws for it before the player is asked.
    // Of the three names only https gets through `mediaSourceUrl`, which turns away other non-file
    // schemes whenever a list is given.
    c.allowedProtocols = source.kind == VideoMessageSourceKind::Local ? QStringList { u"file"_s }
                                                                      : QStringList { u"https"_s, u"tls"_s, u"tcp"_s };
    return c;
}

namespace {

class MediaVideoPreviewSession final : public VideoPreviewSession {
public:
    MediaVideoPreviewSession(VideoMessageSource source, std::unique_ptr<MediaPlayback> player)
        : m_source(std::move(source))
        , m_player(std::move(player))
    {
        connect(m_player.get(), &MediaPlayback::videoSizeChanged, this, [this](QSize s) {
            // Both sides start at -1, so the first real size emits both signals. Going from
            // 640x360 to 640x480 then emits only `heightChanged(480)`.
            if (s.width() != m_width) {
                m_width = s.width();
                Q_EMIT widthChanged(m_width);
            }
            if (s.height() != m_height) {
                m_height = s.height();
                Q_EMIT heightChanged(m_height);
            }
        });
        connect(m_player.get(), &MediaPlayback::durationChanged, this, &VideoPreviewSession::durationChanged);
        connect(m_player.get(), &MediaPlayback::errorOccurred, this, &VideoPreviewSession::errorOccurred);
        connect(m_player.get(), &MediaPlayback::frameChanged, this, &VideoPreviewSession::frameChanged);
    }
    ~MediaVideoPreviewSession() override { dispose(); }

    Task<> open() override
    {
        QString address;
        if (m_source.kind == VideoMessageSourceKind::Local)
            address = m_source.localPath.value_or(QString());
        else if (m_source.kind == VideoMessageSourceKind::Remote && m_source.meta)
            address = m_source.meta->url;
        // A placeholder, a local source without a path and a remote one without metadata all leave
        // the address empty and fail here, before the player is touched.
        if (address.trimmed().isEmpty() || !m_player)
            throw StateError(u"video preview source unavailable"_s);
        // Passing false loads the media without starting it, which keeps the preview paused.
        auto opened = m_player->open(address, false);
        co_await std::move(opened);
    }
    QImage frame() const override { return m_player ? m_player->frame() : QImage(); }
    void dispose() override
    {
        if (m_player)
            m_player->dispose();
    }

private:
    VideoMessageSource m_source;
    std::unique_ptr<MediaPlayback> m_player;
    int m_width = -1;
    int m_height = -1;
};

} // namespace

std::unique_ptr<VideoPreviewSession> makeMediaVideoPreviewSession(
    const VideoMessageSource& source, MediaPlaybackFactory factory)
{
    const auto config = videoPreviewPlaybackConfig(source);
    // A supplied factory receives the same configuration as the Qt player, so the protocol list
    // for the source's kind reaches it as well.
    auto player = factory ? factory(config) : makeQtMediaPlayback(config);
    return std::make_unique<MediaVideoPreviewSession>(source, std::move(player));
}

} // namespace pelican
