#pragma once

#include "media/playback/media_playback.h"
#include "media/playback/room_voice_playback.h"
#include "media/playback/video_preview_session.h"
#include "ui/room/media/room_file_card.h"
#include "ui/room/media/room_voice_bubble.h"
#include "ui/room/media/video_message_card.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <memory>

namespace pelican {

struct RoomMessageMediaViews;
struct RoomMessageRowInputs;

/// Holds the media views of rows that are being rebuilt: a row drops its views when it is
/// replaced, and the row built in its place takes the view of the same key back within the same
/// turn of the event loop, so a playing voice message or a running download survives a new
/// reaction or read mark. A view nobody takes back by the next turn is deleted (which stops it).
class RoomMediaViewPool : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RoomMediaViewPool() override;

    /// The held view of `key`, now owned by the caller; null when none is held.
    QWidget* take(const QString& key);
    /// Holds `view` under `key` until the next turn (a view already held there goes).
    void put(const QString& key, QWidget* view);
    int held() const { return int(m_views.size()); }

private:
    void sweep();

    QHash<QString, QPointer<QWidget>> m_views;
    bool m_sweepQueued = false;
};

/// What the media views of a page are made with; empty factories use the media runtime.
struct RoomMediaViewInputs {
    /// The videos' first frames; none: the media runtime's preview.
    VideoPreviewSessionFactory videoSessions {};
    /// The voice messages' playback; none: the media runtime's.
    RoomVoicePlaybackFactory voicePlayback {};
    /// The video player dialog's playback; none: the Qt player.
    MediaPlaybackFactory videoPlayer {};
};

/// The view inputs of a row's file, video, rich video block and voice.
RoomFileCardInputs roomFileCardInputsFor(const RoomMessageRowInputs& in);
VideoMessageCardInputs roomVideoCardInputsFor(const RoomMessageRowInputs& in);
VideoMessageCardInputs roomRichVideoCardInputsFor(const RoomMessageRowInputs& in, int blockIndex);
RoomVoiceMessageBubbleInputs roomVoiceBubbleInputsFor(const RoomMessageRowInputs& in);
/// The key a row's media view is kept under in the pool.
QString roomMediaViewKey(const RoomMessageRowInputs& in, const QString& slot);

/// The row's media views over `pool` (which must outlive them).
std::shared_ptr<const RoomMessageMediaViews> makeRoomMessageMediaViews(RoomMediaViewPool* pool,
    RoomMediaViewInputs services);

} // namespace pelican
