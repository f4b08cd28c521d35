/*
 * Shows a video message in a player of its own: frames on black, a seek bar, play and sound
 * buttons, elapsed time and a bar of forward, download and open actions. The media player's
 * signals and the user's input write the same few state fields, and sync() then pushes those
 * fields into the child widgets. Loading and failure decide which controls accept input, and at
 * most one action runs at a time. Opening, muting and the actions are coroutines that can outlive
 * the widget, so each takes a life token before it waits and tests it before it touches a member.
 * showVideoMessagePlayer() puts the widget in a modal route and waits for that route's result.
 */
#include "ui/room/media/video_message_player.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "log/log.h"
#include "media/upload/im_media_upload_client.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/room/media/room_media_icons.h"
#include "ui/room/message/room_card_text.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace pelican {

// The settings handed to whichever player is created, the injected one or the Qt one.
MediaPlaybackConfig videoPlayerPlaybackConfig()
{
    MediaPlaybackConfig c;
    c.muted = true;
    // 1048576 bytes are 1 MiB.
    c.bufferBytes = 1048576;
    c.logErrorsOnly = true;
    c.video = true;
    c.keepDisplayAwake = true;
    // An https stream runs over TLS, which runs over TCP, so the lower layers are listed beside
    // https itself. Plain http is not in the list.
    c.allowedProtocols = { u"https"_s, u"tls"_s, u"tcp"_s };
    return c;
}

// Fits the frame into the box without distortion and centres it; the black fill shows wherever the
// frame does not reach. A 1920x1080 frame in a 960x760 box becomes 960x540 and starts 110 below
// the top. A null or empty image leaves just the black box. The save and restore keep the clip and
// the render hints from leaking into the caller's painter.
void paintVideoFrame(QPainter& p, const QRectF& box, const QImage& frame, qreal radius)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    p.setClipPath(clip);
    p.fillRect(box, Qt::black);
    if (!frame.isNull() && frame.width() > 0 && frame.height() > 0) {
        const QSizeF fitted = QSizeF(frame.size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        // Low filter quality: a plain scale.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(target, frame);
    }
    p.restore();
}

namespace {

// White at 97 of 255, about 38 percent, for icons and labels that cannot be used.
const QColor kDim(255, 255, 255, 97);

// An icon button of the player; its label is tooltip and accessible name.
class VideoIconButton : public QAbstractButton {
public:
    VideoIconButton(int side, bool round, QWidget* parent)
        : QAbstractButton(parent)
        , m_side(side)
        , m_round(round)
    {
        // Tab reaches the button but a click does not focus it, so Space still goes to the
        // player's own key handler after a mouse click.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }
    // Swaps icon and label together, so that the tooltip and the accessible name match what a
    // click will do next. sync() calls this on each state change for the play and sound buttons.
    void setFace(RoomMediaIcon icon, const QString& label)
    {
        m_icon = icon;
        setToolTip(label);
        setAccessibleName(label);
        setText(label);
        update();
    }
    QSize sizeHint() const override { return QSize(m_side, m_side); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_round) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 153));
            p.drawEllipse(QRectF(rect()));
        }
        // The icon is centred in the button: a 46 wide flat one puts its 26 wide icon at x 10.
        const qreal s = m_round ? 24 : 26;
        paintRoomMediaIcon(p, m_icon, QRectF(QPointF(width() / 2.0 - s / 2, height() / 2.0 - s / 2), QSizeF(s, s)),
            isEnabled() ? QColor(Qt::white) : kDim);
        if (focusRingShown(this)) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(255, 255, 255, 150), 1.5));
            p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        }
    }

private:
    int m_side;
    bool m_round;
    RoomMediaIcon m_icon = RoomMediaIcon::Play;
};

// "转发", "下载" (icon above label) and "更多" (icon only). A busy action shows a ring.
class VideoActionButton : public QAbstractButton {
public:
    VideoActionButton(RoomMediaIcon icon, QString label, bool labelled, QWidget* parent)
        : QAbstractButton(parent)
        , m_icon(icon)
        , m_labelled(labelled)
    {
        setText(label);
        setAccessibleName(label);
        if (!labelled)
            setToolTip(label);
        setFocusPolicy(Qt::TabFocus);
        m_spinner = new BusySpinner(Qt::white, 20, this);
        m_spinner->hide();
    }
    // `present` says that the action exists and sets the ink; `active` says that it may be started
    // now and gates mouse and keys. `busy` shows the ring in place of the icon.
    void setState(bool present, bool busy, bool active)
    {
        m_present = present;
        m_active = active;
        m_spinner->setVisible(busy);
        setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Mirrored as a dynamic property because the action bar holds plain QAbstractButton
        // pointers and reads the flag through isActive().
        setProperty("active", active);
        update();
    }
    bool active() const { return m_active; }
    QSize sizeHint() const override
    {
        if (!m_labelled)
            return QSize(40, 46);
        // The label's width is rounded up and padded by 8, with 36 as the minimum: a text of 30.2
        // gives 39, one of 20 gives 36.
        const qreal w = QFontMetricsF(roomCardFont(10, 600)).horizontalAdvance(text());
        return QSize(std::max(36, int(std::ceil(w)) + 8), 46);
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // The same offsets as in paintEvent(), so the ring sits exactly where the icon was.
        // Without a label the 20 high icon is centred in 46, which gives 13.
        const int top = m_labelled ? 6 : 13;
        m_spinner->setGeometry(width() / 2 - 10, top, 20, 20);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = m_present ? QColor(Qt::white) : kDim;
        const int top = m_labelled ? 6 : 13;
        if (!m_spinner->isVisible())
            paintRoomMediaIcon(p, m_icon, QRectF(width() / 2.0 - 10, top, 20, 20), ink);
        if (m_labelled) {
            p.setFont(roomCardFont(10, 600));
            p.setPen(ink);
            p.drawText(QRectF(0, 28, width(), 14), Qt::AlignCenter, text());
        }
        if (focusRingShown(this)) {
            p.setPen(QPen(QColor(255, 255, 255, 150), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
    }
    // An action can become inactive between press and release. The release then just lifts the
    // button, without the click that the base class would emit.
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (m_active)
            QAbstractButton::mouseReleaseEvent(e);
        else
            setDown(false);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        // Returning here leaves the event accepted, so Space on an inactive button does not travel
        // up to the player and toggle playback.
        if (!m_active && (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return))
            return;
        QAbstractButton::keyPressEvent(e);
    }

private:
    RoomMediaIcon m_icon;
    bool m_labelled;
    bool m_present = true;
    bool m_active = true;
    BusySpinner* m_spinner;
};

// The elapsed and total time.
class VideoTimeText : public QWidget {
public:
    explicit VideoTimeText(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setText(const QString& text)
    {
        m_text = text;
        setAccessibleName(text);
        update();
    }
    QSize sizeHint() const override
    {
        // Measured for a fixed text with hours rather than for the current one, so the width stays
        // the same while the time runs and the layout need not follow it.
        const QFontMetricsF fm(roomCardFont(12, 400, false, true));
        return QSize(int(std::ceil(fm.horizontalAdvance(u"00:00:00 / 00:00:00"_s))), 46);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(roomCardFont(12, 400, false, true));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
};

// The video's frames on black.
class VideoPlayerSurface : public QWidget {
public:
    // A child of the player it points to, so the pointer holds for the surface's life. Clicks pass
    // through to the player below.
    explicit VideoPlayerSurface(VideoMessagePlayer* player)
        : QWidget(player)
        , m_player(player)
    {
        setObjectName(u"room-video-player-surface"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The frame is fetched at paint time; frameChanged merely asks for a repaint. With no
        // player a null image is passed, which paints black.
        paintVideoFrame(p, QRectF(rect()), m_player->player() ? m_player->player()->frame() : QImage(), 0);
    }

private:
    VideoMessagePlayer* m_player;
};

} // namespace

// ---- action bar ----

VideoPlayerActionBar::VideoPlayerActionBar(std::optional<VideoPlayerAction> busy, Callback onForward,
    Callback onDownload, Callback onOpenExternally, QWidget* parent)
    : QWidget(parent)
    , m_busy(busy)
    , m_onForward(std::move(onForward))
    , m_onDownload(std::move(onDownload))
    , m_onOpenExternally(std::move(onOpenExternally))
{
    m_forward = new VideoActionButton(RoomMediaIcon::Forward, u"转发"_s, true, this);
    m_forward->setObjectName(u"video-player-forward"_s);
    m_download = new VideoActionButton(RoomMediaIcon::Download, u"下载"_s, true, this);
    m_download->setObjectName(u"video-player-download"_s);
    m_more = new VideoActionButton(RoomMediaIcon::More, u"更多"_s, false, this);
    m_more->setObjectName(u"video-player-more"_s);
    connect(m_forward, &QAbstractButton::clicked, this, [this] {
        // The state is tested again here, since a click can also be raised from code, past the
        // button's own mouse and key handlers.
        if (isActive(m_forward) && m_onForward)
            m_onForward();
    });
    connect(m_download, &QAbstractButton::clicked, this, [this] {
        if (isActive(m_download) && m_onDownload)
            m_onDownload();
    });
    connect(m_more, &QAbstractButton::clicked, this, [this] { openMoreMenu(); });
    // Lays the buttons out once, from their size hints, with a gap of 6 after the first and 2
    // after the others. Widths of 36, 36 and 40 bring x to 122, and taking off the last gap gives
    // a bar 120 wide.
    int x = 0;
    for (auto* b : { m_forward, m_download, m_more }) {
        const QSize s = b->sizeHint();
        b->setGeometry(x, 0, s.width(), s.height());
        x += s.width() + (b == m_forward ? 6 : 2);
    }
    setFixedSize(x - 2, 46);
    sync();
}

bool VideoPlayerActionBar::isActive(const QAbstractButton* button)
{
    return button && button->property("active").toBool();
}

void VideoPlayerActionBar::setBusy(std::optional<VideoPlayerAction> busy)
{
    m_busy = busy;
    sync();
}

// While an action runs, none of the three buttons is active, but just the running one shows the
// ring. An empty callback greys its button whether or not something is running.
void VideoPlayerActionBar::sync()
{
    const bool idle = !m_busy;
    static_cast<VideoActionButton*>(m_forward)->setState(bool(m_onForward), m_busy == VideoPlayerAction::Forward, idle && m_onForward);
    static_cast<VideoActionButton*>(m_download)->setState(bool(m_onDownload), m_busy == VideoPlayerAction::Download, idle && m_onDownload);
    static_cast<VideoActionButton*>(m_more)
        ->setState(bool(m_onOpenExternally), m_busy == VideoPlayerAction::OpenExternal, idle && m_onOpenExternally);
}

// Returns without waiting for a choice. The menu deletes itself on close, so the returned pointer
// must not be kept beyond that; it is null when the action is absent or another one is running.
QWidget* VideoPlayerActionBar::openMoreMenu()
{
    if (!isActive(m_more))
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(u"video-player-more-menu"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(u"QMenu{background:#2B2B2B;color:white;border-radius:8px;padding:4px}"
                        "QMenu::item{padding:6px 14px}QMenu::item:selected{background:#3C3C3C}"_s);
    auto* open = menu->addAction(lineIcon(paintOpenExternalIcon), u"用系统打开"_s);
    connect(open, &QAction::triggered, this, [this] {
        // Tested again because an action may have started while the menu was open.
        if (!m_busy && m_onOpenExternally)
            m_onOpenExternally();
    });
    menu->popup(m_more->mapToGlobal(QPoint(0, m_more->height())));
    return menu;
}

// ---- player ----

VideoMessagePlayer::VideoMessagePlayer(VideoMessagePlayerInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
{
    setObjectName(u"video-message-player"_s);
    setAccessibleName(u"视频预览"_s);
    setFocusPolicy(Qt::StrongFocus);
    m_surface = new VideoPlayerSurface(this);
    m_spinner = new BusySpinner(Qt::white, 36, this);
    m_close = new VideoIconButton(48, true, this);
    m_close->setObjectName(u"video-player-close"_s);
    static_cast<VideoIconButton*>(m_close)->setFace(RoomMediaIcon::Close, u"关闭视频预览"_s);
    connect(m_close, &QAbstractButton::clicked, this, [this] { Q_EMIT closeRequested(); });

    m_controls = new QWidget(this);
    m_controls->setObjectName(u"video-player-controls"_s);
    m_controls->setAutoFillBackground(true);
    QPalette pal = m_controls->palette();
    pal.setColor(QPalette::Window, QColor(0, 0, 0, 230));
    m_controls->setPalette(pal);
    m_seek = new QSlider(Qt::Horizontal, m_controls);
    m_seek->setObjectName(u"video-player-seek"_s);
    m_seek->setAccessibleDescription(u"视频进度"_s);
    m_seek->setAccessibleName(u"视频进度"_s);
    m_seek->setStyleSheet(u"QSlider::groove:horizontal{height:2px;background:#808080;border-radius:1px}"
                          "QSlider::sub-page:horizontal{background:white;border-radius:1px}"
                          "QSlider::handle:horizontal{background:white;width:12px;height:12px;margin:-5px 0;border-radius:6px}"
                          "QSlider::handle:horizontal:disabled{background:#808080}"_s);
    // From press to release m_dragMs holds the handle's place. While it is set, position reports
    // are ignored and the time text shows the drag target.
    connect(m_seek, &QSlider::sliderPressed, this, [this] {
        m_dragMs = m_seek->value();
        sync();
    });
    connect(m_seek, &QSlider::sliderMoved, this, [this](int v) {
        m_dragMs = v;
        sync();
    });
    // The drag ends before the seek, so position reports count again. The target is also stored as
    // the position, otherwise sync() would put the handle and the time back to where playback was
    // before the drag, until the next report.
    connect(m_seek, &QSlider::sliderReleased, this, [this] {
        const qint64 target = m_seek->value();
        m_dragMs.reset();
        if (m_player)
            m_player->seek(target);
        m_positionMs = target;
        sync();
    });
    m_play = new VideoIconButton(46, false, m_controls);
    m_play->setObjectName(u"video-player-play"_s);
    connect(m_play, &QAbstractButton::clicked, this, [this] { togglePlayback(); });
    m_sound = new VideoIconButton(46, false, m_controls);
    m_sound->setObjectName(u"video-player-sound"_s);
    connect(m_sound, &QAbstractButton::clicked, this, [this] { spawn(toggleMuted()); });
    m_time = new VideoTimeText(m_controls);
    // Wraps an action for the bar. An absent action must stay an empty callback, because the bar
    // greys a button by testing for that.
    auto action = [this](VideoPlayerAction a, const std::function<Task<>()>& fn) -> VideoPlayerActionBar::Callback {
        if (!fn)
            return {};
        return [this, a] { spawn(runActionLogged(a)); };
    };
    m_actions = new VideoPlayerActionBar(std::nullopt, action(VideoPlayerAction::Forward, m_in.onForward),
        action(VideoPlayerAction::Download, m_in.onDownload), action(VideoPlayerAction::OpenExternal, m_in.onOpenExternally),
        m_controls);
    // Comes after the child widgets are built, as the player's signals lead to sync(), which
    // touches them. The sync() that follows shows a failure that start() recorded without
    // refreshing anything itself.
    start();
    sync();
}

// The order matters. Killing the life token first makes waiting coroutines leave the members alone
// when they resume. Disconnecting next keeps signals raised by pause() or dispose() from reaching
// sync() during destruction.
VideoMessagePlayer::~VideoMessagePlayer()
{
    m_life.kill();
    for (const auto& c : m_subscriptions)
        disconnect(c);
    if (m_player) {
        m_player->pause();
        m_player->dispose();
    }
}

// Creates the player, connects its signals and begins the open. If the runtime is unavailable or
// creation throws, it ends in the failed state with loading off, and leaves the refresh to the
// constructor.
void VideoMessagePlayer::start()
{
    if (imMediaRuntimeAvailability() != ImMediaRuntimeAvailability::Available) {
        m_loading = false;
        m_failed = true;
        return;
    }
    try {
        const auto config = videoPlayerPlaybackConfig();
        m_player = m_in.playerFactory ? m_in.playerFactory(config) : makeQtMediaPlayback(config);
        // A factory may return null; that is raised as an error here, before the pointer is used
        // below.
        if (!m_player)
            throw StateError(u"no player"_s);
        MediaPlayback* p = m_player.get();
        m_subscriptions << connect(p, &MediaPlayback::durationChanged, this, [this](qint64 ms) {
            // A zero or negative duration is ignored, so a length already known is not lost.
            if (ms > 0) {
                m_durationMs = ms;
                sync();
            }
        });
        m_subscriptions << connect(p, &MediaPlayback::positionChanged, this, [this](qint64 ms) {
            // During a drag the playback position would fight with the handle, so it is dropped;
            // the release sets the position anew.
            if (!m_dragMs) {
                m_positionMs = ms;
                sync();
            }
        });
        m_subscriptions << connect(p, &MediaPlayback::playingChanged, this, [this](bool playing) {
            m_playing = playing;
            sync();
        });
        // Failure is final for this widget: nothing clears m_failed again, and the play, sound and
        // seek controls stay disabled.
        m_subscriptions << connect(p, &MediaPlayback::errorOccurred, this, [this](const QString&) {
            m_loading = false;
            m_failed = true;
            sync();
        });
        m_subscriptions << connect(p, &MediaPlayback::frameChanged, m_surface, qOverload<>(&QWidget::update));
        spawn(openVideo());
    } catch (const std::exception&) {
        Log::w(u"im.video"_s, u"video player runtime unavailable"_s);
        m_player.reset();
        m_loading = false;
        m_failed = true;
    }
}

Task<> VideoMessagePlayer::openVideo()
{
    const auto life = m_life.token();
    try {
        auto opening = m_player->open(m_in.meta.url, true);
        co_await std::move(opening);
        // An error signalled during the open has already ended loading and refreshed the controls,
        // so a normal return has nothing to add then.
        if (life && !m_failed) {
            m_loading = false;
            sync();
        }
    } catch (const std::exception&) {
        if (life) {
            m_loading = false;
            m_failed = true;
            sync();
        }
    }
}

// Shows the drag target during a drag, else the last position. Milliseconds are multiplied by 1000
// for the formatter, so 1500 is passed as 1500000.
QString VideoMessagePlayer::timeText() const
{
    const qint64 shown = m_dragMs.value_or(m_positionMs);
    return formatVideoDuration(shown * 1000) + u" / "_s + formatVideoDuration(m_durationMs * 1000);
}

// Does not change m_playing itself: the playingChanged signal does, so the button's face follows
// what the player reports and not what was asked for.
void VideoMessagePlayer::togglePlayback()
{
    if (m_failed || m_loading || !m_player)
        return;
    if (m_playing)
        m_player->pause();
    else
        m_player->play();
}

// The flag changes only after the volume call has completed, so if that throws the icon keeps its
// old face. The volume is either 0 or 100, with no steps between.
Task<> VideoMessagePlayer::toggleMuted()
{
    if (m_failed || m_loading || !m_player)
        co_return;
    const auto life = m_life.token();
    const bool next = !m_muted;
    auto setting = m_player->setVolume(next ? 0 : 100);
    co_await std::move(setting);
    if (!life)
        co_return;
    m_muted = next;
    sync();
}

// The entry for button clicks, where no caller waits for the result. Failures end here, and the
// log gets the type of the exception but not its message.
Task<> VideoMessagePlayer::runActionLogged(VideoPlayerAction action)
{
    try {
        auto running = runAction(action);
        co_await std::move(running);
    } catch (const std::exception& e) {
        Log::w(u"im.video"_s, u"video action failed "_s + exceptionTypeName(e));
    }
}

// Runs one action and holds m_busy for as long as it takes. A second call during that time, or one
// for an absent action, returns at once without an error.
Task<> VideoMessagePlayer::runAction(VideoPlayerAction action)
{
    const std::function<Task<>()>& callback = action == VideoPlayerAction::Forward ? m_in.onForward
        : action == VideoPlayerAction::Download                                    ? m_in.onDownload
                                                                                   : m_in.onOpenExternally;
    if (!callback || m_busy)
        co_return;
    const auto life = m_life.token();
    m_busy = action;
    sync();
    // Run on success and on failure alike; if it were missed on either path, m_busy would stay set
    // and the three actions would remain blocked. It does nothing once the widget is gone.
    auto clear = [&] {
        if (life) {
            m_busy.reset();
            sync();
        }
    };
    try {
        auto running = callback();
        co_await std::move(running);
    } catch (...) {
        clear();
        // The action's own caller handles what went wrong.
        throw;
    }
    clear();
}

// The one place where state becomes visible. It derives the controls from the fields each time, so
// a handler sets its fields first and calls this last; calling it again without a change is
// harmless.
void VideoMessagePlayer::sync()
{
    const bool ready = !m_loading && !m_failed;
    m_spinner->setVisible(m_loading);
    // With the duration still unknown the range is 0 to 1, which avoids an empty range; the slider
    // is disabled then anyway.
    const qint64 max = m_durationMs > 0 ? m_durationMs : 1;
    // Signals are blocked so that range and value changes made here are not announced as if they
    // came from the user.
    m_seek->blockSignals(true);
    // The slider works in int milliseconds, so the range is capped at 2147483647, nearly 25 days.
    m_seek->setRange(0, int(std::min<qint64>(max, std::numeric_limits<int>::max())));
    // A handle held by the user is not moved. Otherwise the value is kept in range: a position of
    // 61000 in a video of 60000 is shown at 60000.
    if (!m_seek->isSliderDown())
        m_seek->setValue(int(std::clamp<qint64>(m_dragMs.value_or(m_positionMs), 0, max)));
    m_seek->blockSignals(false);
    m_seek->setEnabled(m_durationMs > 0 && ready);
    static_cast<VideoIconButton*>(m_play)->setFace(m_playing ? RoomMediaIcon::Pause : RoomMediaIcon::Play, m_playing ? u"暂停"_s : u"播放"_s);
    static_cast<VideoIconButton*>(m_sound)
        ->setFace(m_muted ? RoomMediaIcon::SpeakerMuted : RoomMediaIcon::Speaker, m_muted ? u"打开声音"_s : u"静音"_s);
    m_play->setEnabled(ready);
    m_sound->setEnabled(ready);
    static_cast<VideoTimeText*>(m_time)->setText(timeText());
    m_actions->setBusy(m_busy);
    setAccessibleDescription(m_failed ? u"视频暂时无法播放"_s : QString());
    update();
}

// Without `dialog` the player takes the host window's whole size. As a dialog it leaves 48 in each
// direction and stops at 960x760, so the fallback of 1280x800 gives 960x752.
QSize VideoMessagePlayer::sizeHint() const
{
    const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    const QSize screen = host ? host->size() : QSize(1280, 800);
    if (!m_in.dialog)
        return screen;
    return QSize(std::clamp(screen.width() - 48, 0, 960), std::clamp(screen.height() - 48, 0, 760));
}

void VideoMessagePlayer::resizeEvent(QResizeEvent*) { placeChildren(); }

void VideoMessagePlayer::placeChildren()
{
    // Height of the control strip, 78: the seek bar lies at 6 to 26, and the row of buttons begins
    // at 28 and ends at 74.
    const int controlsH = 24 + 46 + 8;
    m_controls->setGeometry(0, height() - controlsH, width(), controlsH);
    m_surface->setGeometry(0, 0, width(), height());
    m_seek->setGeometry(12, 6, std::max(0, width() - 24), 20);
    int x = 6;
    const int y = 28;
    m_play->setGeometry(x, y, 46, 46);
    x += 46;
    m_sound->setGeometry(x, y, 46, 46);
    x += 46 + 4;
    const QSize ts = m_time->sizeHint();
    m_time->setGeometry(x, y, ts.width(), 46);
    const QSize as = m_actions->size();
    // The actions sit 10 from the right edge: a bar 120 wide in a width of 960 starts at 830. In a
    // narrow window they begin right after the time text instead of covering it.
    m_actions->move(std::max(x + ts.width(), width() - 10 - as.width()), y);
    m_close->setGeometry(8, 8, 48, 48);
    m_close->raise();
    m_spinner->setGeometry(width() / 2 - 18, height() / 2 - 18, 36, 36);
}

void VideoMessagePlayer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const qreal radius = m_in.dialog ? 16 : 0;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    p.fillPath(shape, Qt::black);
    if (m_failed) {
        const QPointF c = QRectF(rect()).center();
        paintRoomMediaIcon(p, RoomMediaIcon::Error, QRectF(c - QPointF(18, 18), QSizeF(36, 36)), Qt::white);
    }
}

// Receives keys when the player itself has focus, and those that a focused child leaves unhandled.
// Escape only emits closeRequested; the route is dismissed by whoever is connected to it.
void VideoMessagePlayer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        togglePlayback();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Completes when the route's result arrives, so a caller can wait for the dialog to end. If no
// route could be opened it returns at once.
Task<> showVideoMessagePlayer(QWidget* context, VideoMessagePlayerInputs inputs)
{
    auto* player = new VideoMessagePlayer(std::move(inputs));
    ModalOptions options;
    options.barrierDismissible = true;
    ModalRoute* route = ModalRoute::open(context, player, options);
    if (!route)
        co_return;
    route->setBarrierColor(QColor(0, 0, 0, 148));
    // The guarded pointer becomes null when the route is destroyed, so a late close request does
    // nothing.
    QPointer<ModalRoute> guard = route;
    QObject::connect(player, &VideoMessagePlayer::closeRequested, route, [guard] {
        if (guard)
            guard->dismiss();
    });
    // Without focus on the player, Space and Escape would not reach its key handler until the user
    // clicked or tabbed into it.
    player->setFocus();
    auto done = route->result();
    co_await done;
}

} // namespace pelican
