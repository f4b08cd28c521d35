/*
 * Shows a video message as a preview frame with badges over it and opens the player when it is
 * tapped. The first show event, or a later change of source or runtime, creates a preview session;
 * its signals and the result of opening it set the loading, unavailable, duration and size state,
 * which refresh() passes on to the child widgets. The surface draws only the frame, while the
 * overlay draws the rest and takes the input. Replacing the session raises a generation number, so
 * late results of a former session are dropped.
 */
#include "ui/room/media/video_message_card.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "log/log.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/room/media/room_media_icons.h"
#include "ui/room/media/video_message_player.h"
#include "ui/room/message/room_card_text.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

// Sources without an id all share the key "room-video-placeholder".
QString videoMessageCardKey(const QString& id)
{
    return u"room-video-"_s + (id.isEmpty() ? u"placeholder"_s : id);
}

// The size in the message wins over the probed one, so such a card keeps its shape when the
// preview reports its own. A size counts only if both sides are positive: 1280 by 720 gives about
// 1.78. The fallback is 9:16 upright. The result is never zero, so heightForWidth can divide by
// it.
qreal videoPreviewAspectRatio(const std::optional<ImFileMeta>& meta, std::optional<int> probedWidth,
    std::optional<int> probedHeight)
{
    if (meta && meta->w && meta->h && *meta->w > 0 && *meta->h > 0)
        return qreal(*meta->w) / qreal(*meta->h);
    if (probedWidth && probedHeight && *probedWidth > 0 && *probedHeight > 0)
        return qreal(*probedWidth) / qreal(*probedHeight);
    return 0.5625;
}

// A progress of 0.456 reads 46%, and values above 1 read 100%; at 0 there is no percentage yet. A
// status text replaces the default for failed and ambiguous messages, but is not used for pending
// ones.
QString videoSendStateText(VideoMessageCardState state, qreal uploadProgress, const std::optional<QString>& statusText)
{
    switch (state) {
    case VideoMessageCardState::Sent: return {};
    case VideoMessageCardState::Pending:
        if (uploadProgress > 0)
            return u"上传中 "_s + QString::number(std::lround(std::clamp<qreal>(uploadProgress, 0, 1) * 100)) + u'%';
        return u"发送中"_s;
    case VideoMessageCardState::Failed: return statusText.value_or(u"发送失败"_s);
    case VideoMessageCardState::Ambiguous: return statusText.value_or(u"上传结果未知"_s);
    }
    return {};
}

namespace {

// The preview's current frame, fitted inside the card on black; takes no pointer input.
class VideoCardSurface : public QWidget {
public:
    explicit VideoCardSurface(VideoMessageCard* card)
        : QWidget(card)
        , m_card(card)
    {
        setObjectName(u"room-video-surface"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Before a session exists, and once the preview has failed, a null image is painted even
        // if the session still holds a frame.
        const QImage frame = m_card->session() && !m_card->unavailable() ? m_card->session()->frame() : QImage();
        paintVideoFrame(p, QRectF(rect()), frame, 10);
    }

private:
    VideoMessageCard* m_card;
};

// Four offset copies in translucent black overlap into a soft shadow; the white text goes last, on
// top.
void paintShadowedText(QPainter& p, const QRectF& box, Qt::Alignment align, const QString& text)
{
    QColor shadow(0, 0, 0, 110);
    for (const QPointF d : { QPointF(0, 1), QPointF(0.8, 1.6), QPointF(-0.8, 1.6), QPointF(0, 2) }) {
        p.setPen(shadow);
        p.drawText(box.translated(d), align, text);
    }
    p.setPen(Qt::white);
    p.drawText(box, align, text);
}

} // namespace

// The states and badges over the surface; the whole card's tap target.
class VideoCardOverlay : public QWidget {
public:
    explicit VideoCardOverlay(VideoMessageCard* card)
        : QWidget(card)
        , m_card(card)
    {
        setObjectName(u"room-video-tap-target"_s);
        setFocusPolicy(Qt::TabFocus);
    }
    void refresh()
    {
        setAccessibleName(m_card->tapLabel());
        setCursor(m_card->playEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Clips to the radius of 10 that the surface also passes on, so the state strip follows
        // the card's rounded corners.
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 10, 10);
        p.setClipPath(clip);
        const auto& in = m_card->m_in;
        const QPointF c = QRectF(rect()).center();
        // While loading, neither symbol is drawn, as the spinner stands in their place. The two
        // cases exclude each other, because playEnabled() is false for an unavailable preview.
        if (!m_card->loading() && m_card->unavailable()) {
            QColor ink(255, 255, 255, 178);
            const QFont f = roomCardFont(12);
            const qreal th = QFontMetricsF(f).height();
            // Icon, gap and text are centred as one block: with a text height of 16 the block is
            // 56 high and begins 28 above the centre.
            const qreal top = c.y() - (34 + 6 + th) / 2;
            paintRoomMediaIcon(p, RoomMediaIcon::VideoOff, QRectF(c.x() - 17, top, 34, 34), ink);
            p.setFont(f);
            p.setPen(ink);
            p.drawText(QRectF(0, top + 40, width(), th), Qt::AlignHCenter | Qt::AlignTop, u"视频暂时无法播放"_s);
        } else if (!m_card->loading() && m_card->playEnabled()) {
            const QRectF badge(c - QPointF(31, 31), QSizeF(62, 62));
            p.setPen(QPen(QColor(255, 255, 255, 224), 2));
            p.setBrush(QColor(0, 0, 0, 51));
            p.drawEllipse(badge.adjusted(1, 1, -1, -1));
            paintRoomMediaIcon(p, RoomMediaIcon::Play, QRectF(c - QPointF(18, 18), QSizeF(36, 36)), Qt::white);
        }
        if (in.state != VideoMessageCardState::Sent) {
            const QFont f = roomCardFont(12);
            const qreal h = std::max<qreal>(28, QFontMetricsF(f).height() + 10);
            const QRectF strip(0, height() - h, width(), h);
            p.fillRect(strip, QColor(0, 0, 0, 178));
            const QString text = videoSendStateText(in.state, in.uploadProgress, in.statusText);
            const qreal icon = in.state == VideoMessageCardState::Pending ? 16 : 17;
            // Leaves 12 on each side plus the icon and its gap: a pending card 300 wide has 254
            // for the text, and a longer text is elided.
            const qreal maxText = std::max<qreal>(0, width() - 24 - icon - 6);
            const QString shown = QFontMetricsF(f).elidedText(text, Qt::ElideRight, maxText);
            const qreal tw = QFontMetricsF(f).horizontalAdvance(shown);
            const qreal x = (width() - (icon + 6 + tw)) / 2;
            const QRectF ib(x, strip.center().y() - icon / 2, icon, icon);
            if (in.state == VideoMessageCardState::Pending) {
                // At 0 no fraction is passed, in step with the text, which shows no percentage
                // then either.
                const std::optional<qreal> fraction = in.uploadProgress > 0
                    ? std::optional<qreal>(std::clamp<qreal>(in.uploadProgress, 0, 1))
                    : std::nullopt;
                paintRoomProgressRing(p, ib, Qt::white, 2, fraction);
            } else {
                paintRoomMediaIcon(p, in.state == VideoMessageCardState::Failed ? RoomMediaIcon::Error : RoomMediaIcon::Question, ib, Qt::white);
            }
            p.setFont(f);
            p.setPen(Qt::white);
            // The extra unit of width keeps rounding from trimming the last character.
            p.drawText(QRectF(ib.right() + 6, strip.top(), tw + 1, h), Qt::AlignLeft | Qt::AlignVCenter, shown);
        }
        if (m_card->durationMs() > 0) {
            p.setFont(roomCardFont(17, 500));
            // The milliseconds are multiplied by 1000, so 65000 is passed on as 65000000.
            const QString t = formatVideoDuration(m_card->durationMs() * 1000);
            // The duration moves up by 28, the strip's least height, while a send state is shown.
            const qreal stripH = in.state != VideoMessageCardState::Sent ? 28 : 0;
            paintShadowedText(p, QRectF(0, 0, width() - 8, height() - 7 - stripH), Qt::AlignRight | Qt::AlignBottom, t);
        }
        if (focusRingShown(this)) {
            // The ring is drawn without the clip; inset by 1 with radius 9, it runs parallel to
            // the card's corner of 10.
            p.setClipping(false);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(255, 255, 255, 160), 2));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
        }
    }
    // The accepted left press brings the matching release here; other buttons go on to the parent.
    void mousePressEvent(QMouseEvent* e) override { e->setAccepted(e->button() == Qt::LeftButton); }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) {
            e->ignore();
            return;
        }
        // The tap is taken even when the video cannot be played, so it does not reach the widgets
        // behind the card. The keys below are treated alike.
        e->accept();
        if (m_card->playEnabled())
            spawn(m_card->showPlayer());
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            if (m_card->playEnabled())
                spawn(m_card->showPlayer());
            return;
        }
        QWidget::keyPressEvent(e);
    }

private:
    VideoMessageCard* m_card;
};

// Builds the child widgets but no session; until the card is shown it is neither loading nor
// unavailable by its own doing.
VideoMessageCard::VideoMessageCard(VideoMessageCardInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
{
    setObjectName(videoMessageCardKey(m_in.source.id));
    m_surface = new VideoCardSurface(this);
    m_spinner = new BusySpinner(Qt::white, 28, this);
    m_spinner->hide();
    m_overlay = new VideoCardOverlay(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Layouts ask heightForWidth() only if the size policy says so.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    refresh();
}

VideoMessageCard::~VideoMessageCard()
{
    // Comes before the disposal, so an open that is still waiting finds itself outdated when it
    // resumes.
    ++m_generation;
    m_life.kill();
    disposeSession();
}

void VideoMessageCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The preview starts once the card is on screen: cards made only to be measured stay idle.
    if (!m_started) {
        // Set once, so hiding and showing the card again keeps its session. From here on setInputs
        // may replace it.
        m_started = true;
        replaceSession(false);
    }
}

void VideoMessageCard::setInputs(VideoMessageCardInputs inputs)
{
    // Compared before m_in is overwritten. New upload progress or another send state only repaints
    // the card, without restarting the preview. Before the first show nothing is restarted, as
    // showEvent will read the new inputs anyway.
    const bool restart = !inputs.source.sameAs(m_in.source) || inputs.runtimeAvailability != m_in.runtimeAvailability;
    m_in = std::move(inputs);
    setObjectName(videoMessageCardKey(m_in.source.id));
    if (restart && m_started)
        replaceSession(true);
    updateGeometry();
    refresh();
}

void VideoMessageCard::disposeSession()
{
    // The signals are cut first, so nothing sent during dispose() reaches the card.
    for (const auto& c : m_subscriptions)
        disconnect(c);
    m_subscriptions.clear();
    // Moving the pointer out leaves m_session empty before dispose() runs. An openSession that is
    // still waiting holds its own reference, so the object lives until that ends.
    if (auto session = std::move(m_session))
        session->dispose();
}

// Both parts are needed: a new session could be allocated at the address of an old one, which the
// generation tells apart, and the pointer test fails once the session has been dropped.
bool VideoMessageCard::isCurrent(const VideoPreviewSession* session, quint64 generation) const
{
    return m_generation == generation && session && m_session.get() == session;
}

// Raises the generation before anything else, then clears what the old session reported, so its
// size cannot shape the card for the new source. A placeholder source or a missing runtime leaves
// the card unavailable without a session.
void VideoMessageCard::replaceSession(bool notify)
{
    const quint64 generation = ++m_generation;
    disposeSession();
    m_durationMs = 0;
    m_width.reset();
    m_height.reset();
    m_loading = false;
    m_unavailable = false;
    if (m_in.runtimeAvailability == ImMediaRuntimeAvailability::Available
        && m_in.source.kind != VideoMessageSourceKind::Placeholder) {
        try {
            m_session = m_in.sessionFactory ? m_in.sessionFactory(m_in.source) : makeMediaVideoPreviewSession(m_in.source);
            // A factory that returns null is handled like one that throws, by the catch below.
            if (!m_session)
                throw StateError(u"no preview session"_s);
            VideoPreviewSession* s = m_session.get();
            m_loading = true;
            // The handlers use `s` only for comparison and do not call through it, so it may
            // outlast the session. A duration of 0 or less is ignored and keeps the last known
            // one.
            m_subscriptions << connect(s, &VideoPreviewSession::durationChanged, this, [this, s, generation](qint64 ms) {
                if (isCurrent(s, generation) && ms > 0) {
                    m_durationMs = ms;
                    refresh();
                }
            });
            // Width and height arrive separately; each change can alter the aspect ratio, so the
            // layout is asked to measure again.
            m_subscriptions << connect(s, &VideoPreviewSession::widthChanged, this, [this, s, generation](int w) {
                if (isCurrent(s, generation) && m_width != w) {
                    m_width = w;
                    updateGeometry();
                    refresh();
                }
            });
            m_subscriptions << connect(s, &VideoPreviewSession::heightChanged, this, [this, s, generation](int h) {
                if (isCurrent(s, generation) && m_height != h) {
                    m_height = h;
                    updateGeometry();
                    refresh();
                }
            });
            // Also covers errors after a successful open: the surface then stops drawing the
            // frame.
            m_subscriptions << connect(s, &VideoPreviewSession::errorOccurred, this, [this, s, generation](const QString&) {
                if (isCurrent(s, generation)) {
                    m_loading = false;
                    m_unavailable = true;
                    refresh();
                }
            });
            // A new frame repaints the surface alone and leaves the labels and cursor as they are.
            m_subscriptions << connect(s, &VideoPreviewSession::frameChanged, this, [this, s, generation] {
                if (isCurrent(s, generation))
                    m_surface->update();
            });
            spawn(openSession(m_session, generation));
        } catch (const std::exception&) {
            Log::w(u"im.video"_s, u"video preview runtime unavailable"_s);
            m_loading = false;
            m_unavailable = true;
        }
    } else {
        m_unavailable = true;
    }
    if (notify)
        updateGeometry();
    refresh();
}

// Takes the session as a shared pointer by value, which keeps it alive through the wait even if
// the card drops it.
Task<> VideoMessageCard::openSession(std::shared_ptr<VideoPreviewSession> session, quint64 generation)
{
    const auto life = m_life.token();
    try {
        auto opening = session->open();
        co_await std::move(opening);
        // The life token is tested before isCurrent(), which reads members. If an error signal
        // marked the preview unavailable during the wait, that verdict stands.
        if (!life || !isCurrent(session.get(), generation) || m_unavailable)
            co_return;
        m_loading = false;
        refresh();
    } catch (const std::exception&) {
        // A former session that fails late must not mark its successor unavailable.
        if (!life || !isCurrent(session.get(), generation))
            co_return;
        m_loading = false;
        m_unavailable = true;
        refresh();
    }
}

qreal VideoMessageCard::aspectRatio() const { return videoPreviewAspectRatio(m_in.source.meta, m_width, m_height); }

// The one condition behind the play badge, the cursor and taps or keys. It holds only for a sent,
// remote video whose preview has finished loading without an error.
bool VideoMessageCard::playEnabled() const
{
    return m_in.playable && m_in.state == VideoMessageCardState::Sent && m_in.source.kind == VideoMessageSourceKind::Remote
        && m_in.source.meta && m_in.runtimeAvailability == ImMediaRuntimeAvailability::Available && !m_loading && !m_unavailable;
}

// A send state takes precedence; for a sent message the label follows playEnabled().
QString VideoMessageCard::tapLabel() const
{
    switch (m_in.state) {
    case VideoMessageCardState::Pending: return u"视频发送中"_s;
    case VideoMessageCardState::Failed: return u"视频发送失败"_s;
    case VideoMessageCardState::Ambiguous: return u"视频上传结果未知"_s;
    case VideoMessageCardState::Sent: break;
    }
    return playEnabled() ? u"打开视频预览"_s : u"视频暂时无法播放"_s;
}

// Where kMaxWidth permits, a width of 180 at the fallback ratio gives 180 / 0.5625 = 320.
int VideoMessageCard::heightForWidth(int width) const
{
    const qreal w = std::clamp(width, 0, kMaxWidth);
    return int(std::ceil(w / aspectRatio()));
}

QSize VideoMessageCard::sizeHint() const { return QSize(kMaxWidth, heightForWidth(kMaxWidth)); }

void VideoMessageCard::resizeEvent(QResizeEvent*)
{
    m_surface->setGeometry(rect());
    m_overlay->setGeometry(rect());
    m_spinner->setGeometry(width() / 2 - 14, height() / 2 - 14, 28, 28);
}

// The raising order matters: the overlay must end up above the spinner, or the spinner would take
// clicks meant for the card.
void VideoMessageCard::refresh()
{
    // The black ground is always there; the frame only while a session previews.
    m_surface->setVisible(true);
    m_spinner->setVisible(m_loading);
    m_spinner->raise();
    m_overlay->raise();
    static_cast<VideoCardOverlay*>(m_overlay)->refresh();
    m_surface->update();
}

// Tests its own conditions but neither the loading nor the send state; the overlay checks those
// through playEnabled() before calling.
Task<> VideoMessageCard::showPlayer()
{
    if (m_unavailable || m_in.runtimeAvailability != ImMediaRuntimeAvailability::Available || !m_in.playable
        || !m_in.source.meta)
        co_return;
    VideoMessagePlayerInputs in;
    // The dialog gets copies, so a later setInputs on the card does not change what an open dialog
    // was given.
    in.meta = *m_in.source.meta;
    in.dialog = true;
    in.playerFactory = m_in.playerFactory;
    // The dialog reads the card's actions when it is built.
    in.onForward = m_in.onForward;
    in.onDownload = m_in.onDownload;
    in.onOpenExternally = m_in.onOpenExternally;
    auto showing = showVideoMessagePlayer(this, std::move(in));
    co_await std::move(showing);
}

} // namespace pelican
