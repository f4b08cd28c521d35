/*
 * Draws a voice message as a painted pill with an optional transcript panel below it, and drives
 * its playback. Inputs, taps and playback signals change the loading and playing flags, after
 * which the wave timer and the pill are brought in line with them. One process-wide pointer names
 * the bubble that holds playback; a start claims it first, waits for the previous holder to stop,
 * and then fetches and opens the file. A start and a stop each raise a generation number, and a
 * life token expires with the bubble, so a coroutine that resumes after a wait can tell that it
 * was overtaken.
 */
#include "ui/room/media/room_voice_bubble.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "log/log.h"
#include "media/file_cache/im_file_access.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/room/media/room_media_icons.h"
#include "ui/room/message/room_card_text.h"
#include "ui/room/message/room_view_contract.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// The bubble's ground: the message surface's fill or gradient, then its outline.
void paintVoiceSurface(QPainter& p, const RoomMessageSurfaceDecoration& deco, const QRectF& box,
    const QPainterPath& shape)
{
    // A solid fill wins over a gradient; with neither, only the outline is drawn.
    if (deco.fill)
        p.fillPath(shape, *deco.fill);
    else if (deco.gradient) {
        QLinearGradient g(box.topLeft(), box.bottomRight());
        g.setColorAt(0, deco.gradient->first);
        g.setColorAt(1, deco.gradient->second);
        p.fillPath(shape, g);
    }
    // Both callers pass a painter whose brush is still unset, so this strokes the outline without
    // covering the ground just painted.
    p.setPen(QPen(deco.outline, deco.outlineWidth));
    p.drawPath(shape);
}

// The bubble that holds playback for the whole process. It is returned by reference so callers can
// assign it, and the QPointer turns null by itself if the bubble is destroyed.
QPointer<RoomVoiceMessageBubble>& activeBubble()
{
    static QPointer<RoomVoiceMessageBubble> active;
    return active;
}

const QColor kMineInk = QColor::fromRgba(0xFFC25E3F);

QColor iconColor(bool mine) { return mine ? kMineInk : QColor::fromRgba(0xFF64748B); }
QColor waveColor(bool mine) { return mine ? kMineInk : QColor::fromRgba(0xFF8E9AA9); }
QColor labelColor(bool mine) { return mine ? kMineInk : QColor::fromRgba(0xFF767676); }

// Only the mobile label follows the text scale: a scale of 1.5 gives 18 there, while desktop stays
// at 12.5.
QFont labelFont(bool desktop, qreal scale)
{
    return desktop ? roomCardFont(12.5, 500) : roomCardFont(12 * scale, 400);
}

} // namespace

// The order of the tests decides between conflicting inputs: loading or pending hides a finished
// text, and an "ok" transcript wins over the failed flag. An absent transcript counts as an empty
// status, so it reaches the last line unless a flag is set.
QString roomVoiceTranscriptText(const std::optional<ImVoiceTranscript>& transcript, bool loading, bool failed)
{
    const QString status = transcript ? transcript->status : QString();
    if (loading || status == u"pending"_s)
        return u"转写生成中…"_s;
    if (status == u"ok"_s) {
        const QString text = transcript->text.trimmed();
        return text.isEmpty() ? u"未识别到文字"_s : text;
    }
    if (failed || status == u"failed"_s)
        return u"转写失败"_s;
    return u"暂时无法获取转写"_s;
}

// The bar heights follow a fixed pattern of 13 steps, from 6 to 18. Bar 3 has base 21 % 13 = 8, so
// it is 14 high, or 11.9 when compact. While playing, each bar is shifted by 0.21 against its
// neighbour: at v = 0.5 bar 3 gets fmod(1.13, 1) = 0.13 and a scale of about 0.61. The playing
// scale runs from 0.52 to just under 1.2; at rest it is 0.72.
RoomVoiceBar roomVoiceBar(int i, qreal v, bool playing, bool compact)
{
    const qreal base = (7 * i) % 13;
    RoomVoiceBar bar;
    bar.height = compact ? (base + 6) * 0.85 : base + 6;
    bar.width = compact ? 2 : 3;
    bar.opacity = playing ? 0.82 : 0.60;
    bar.scale = playing ? std::fmod(0.21 * i + v, 1.0) * 0.68 + 0.52 : 0.72;
    return bar;
}

// The pill: play button, waveform, duration and the unread dot, painted; one tap target.
class RoomVoicePill : public QWidget {
public:
    // Reads the owner's inputs, which are already set because the bubble makes its pill in its
    // constructor body.
    explicit RoomVoicePill(RoomVoiceMessageBubble* owner)
        : QWidget(owner)
        , m_owner(owner)
    {
        setFocusPolicy(Qt::TabFocus);
        m_spinner = new BusySpinner(iconColor(owner->m_in.mine), 15, this);
        m_spinner->hide();
    }
    // Copies what the owner's state implies into widget properties; paintEvent reads that state
    // afresh. The spinner is placed from the pill's height, so this has to run again after the
    // pill's geometry changes, as relayout does.
    void refresh()
    {
        const auto& in = m_owner->m_in;
        setObjectName(in.bubbleKey);
        setAccessibleName(m_owner->pillLabel());
        setCursor(m_owner->tappable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        const bool busy = in.rowState == RoomRowState::Pending || m_owner->m_loading;
        const QRectF b = buttonRect();
        // The rectangle is rounded outwards: in a pill 44 high the button's centre is (20, 22), so
        // the 15-wide square from 12.5 to 27.5 becomes 12 to 28.
        m_spinner->setGeometry(QRectF(b.center() - QPointF(7.5, 7.5), QSizeF(15, 15)).toAlignedRect());
        m_spinner->setVisible(busy);
        update();
    }
    QRectF buttonRect() const
    {
        const qreal d = m_owner->m_in.desktop ? 26 : 24;
        return QRectF(8, (height() - d) / 2, d, d);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& in = m_owner->m_in;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto deco = roomMessageSurfaceDecoration(in.desktop, in.mine, in.directionalCorners);
        // The half-pixel inset keeps a one-pixel outline from being cut at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = deco.shape.path(box);
        paintVoiceSurface(p, deco, box, shape);

        const QRectF b = buttonRect();
        QColor fill = in.mine ? QColor::fromRgba(0xFFD97757) : QColor(Qt::black);
        fill.setAlphaF(in.mine ? (in.desktop ? 0.22f : 0.13f) : 0.07f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(b);
        const bool busy = in.rowState == RoomRowState::Pending || m_owner->m_loading;
        const qreal is = in.desktop ? 19 : 17;
        const QRectF ib(b.center() - QPointF(is / 2, is / 2), QSizeF(is, is));
        // While busy the circle stays empty, because the spinner child is shown over it.
        if (!busy) {
            if (in.rowState == RoomRowState::Failed)
                paintRoomMediaIcon(p, RoomMediaIcon::Error, ib, QColor::fromRgba(0xFFE5533D));
            else
                paintRoomMediaIcon(p, m_owner->m_playing ? RoomMediaIcon::Pause : RoomMediaIcon::Play, ib, iconColor(in.mine));
        }

        const QFont lf = labelFont(in.desktop, in.textScale);
        const QString label = roomVoiceDurationLabel(in.meta.durationMs);
        const qreal lw = std::ceil(QFontMetricsF(lf).horizontalAdvance(label));
        const QRectF labelBox(width() - 8 - lw, 0, lw, height());
        p.setFont(lf);
        p.setPen(labelColor(in.mine));
        p.drawText(labelBox, Qt::AlignCenter, label);

        // The waveform fills what is left between the button and the label, with gaps of 8. On a
        // desktop pill 200 wide with a label of 30 it runs from 42 to 154; 14 bars would then get
        // slots of 8, with each 3-wide bar starting 2.5 into its slot.
        const qreal left = b.right() + 8;
        const qreal right = labelBox.left() - 8;
        const int bars = roomVoiceWaveBarCount(in.meta.durationMs);
        const bool compact = !in.desktop;
        // A pill too narrow for its parts gives a span of 0 instead of a negative one, and the
        // test below avoids dividing by zero bars.
        const qreal span = std::max<qreal>(0, right - left);
        const qreal pitch = bars > 0 ? span / bars : 0;
        for (int i = 0; i < bars; ++i) {
            const auto bar = roomVoiceBar(i, m_owner->m_waveValue, m_owner->m_playing, compact);
            const qreal h = bar.height * bar.scale;
            const qreal x = left + pitch * i + (pitch - bar.width) / 2;
            QColor c = waveColor(in.mine);
            c.setAlphaF(bar.opacity);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(x, height() / 2.0 - h / 2, bar.width, h), 2, 2);
        }
        if (focusRingShown(this)) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor::fromRgba(0x66D97757), 1.5));
            p.drawPath(deco.shape.path(box.adjusted(1, 1, -1, -1)));
        }
    }
    // Accepting the left press makes this widget receive the matching release; other buttons pass
    // on to the parent.
    void mousePressEvent(QMouseEvent* e) override { e->setAccepted(e->button() == Qt::LeftButton); }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Letting go outside the pill cancels the tap.
        if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) {
            e->ignore();
            return;
        }
        e->accept();
        m_owner->togglePlayback();
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            m_owner->togglePlayback();
            return;
        }
        QWidget::keyPressEvent(e);
    }

private:
    RoomVoiceMessageBubble* m_owner;
    BusySpinner* m_spinner;
};

namespace {

// The red dot of an unread voice message, over the pill's top right corner.
class RoomVoiceUnreadDot : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0xFFFF5F57));
        p.drawEllipse(QRectF(rect()));
    }
};

// The compact "重试" of a failed transcript.
class TranscriptRetry : public QAbstractButton {
public:
    explicit TranscriptRetry(QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(u"重试"_s);
        setAccessibleName(u"重试"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override
    {
        const qreal w = QFontMetricsF(roomCardFont(12.5, 600)).horizontalAdvance(text()) + 12;
        // At least 36 wide, so a short text still leaves a usable target.
        return QSize(std::max(36, int(std::ceil(w))), 28);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(roomCardFont(12.5, 600));
        p.setPen(QColor::fromRgba(underMouse() ? 0xFFC25E3F : 0xFFD97757));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The transcript under the pill.
class TranscriptPanel : public QWidget {
public:
    // The panel copies its inputs and works out its state once; a change reaches it only by
    // building a new panel. The three flags exclude each other in the order busy, ok, failed, the
    // same order roomVoiceTranscriptText uses, so the colour matches the text. With none of them
    // set, the text is the grey "unavailable" one.
    TranscriptPanel(const RoomVoiceMessageBubbleInputs& in, QWidget* parent)
        : QWidget(parent)
        , m_in(in)
    {
        setObjectName(in.transcriptKey);
        const QString status = in.transcript ? in.transcript->status : QString();
        m_busy = in.transcriptLoading || status == u"pending"_s;
        m_ok = !m_busy && status == u"ok"_s;
        m_failed = !m_busy && !m_ok && (in.transcriptFailed || status == u"failed"_s);
        m_text = roomVoiceTranscriptText(in.transcript, in.transcriptLoading, in.transcriptFailed);
        setAccessibleName(m_text);
        if (m_busy) {
            m_spinner = new BusySpinner(QColor::fromRgba(0xFF9A9A9A), 14, this);
            m_spinner->show();
        }
        if (m_failed && in.onRetryTranscript) {
            m_retry = new TranscriptRetry(this);
            m_retry->setObjectName(in.transcriptRetryKey);
            // The callback is copied into the handler, since `in` is a reference that need not
            // outlive the constructor.
            connect(m_retry, &QAbstractButton::clicked, this, [fn = in.onRetryTranscript] { fn(); });
        }
    }
    QAbstractButton* retry() const { return m_retry; }
    // QWidget::font() is not virtual, so this hides it inside the class: measuring and painting
    // both use this font.
    QFont font() const { return m_ok ? roomCardFont(13) : roomCardFont(12.5); }
    qreal maxWidth() const { return m_in.desktop ? 360 : 300; }
    // The text wraps in what the margins, spinner and retry button leave. A busy desktop panel
    // wraps at 360 - 20 - 21 = 319; a text measuring 80 by 20 then makes it 121 by 36.
    QSize sizeHint() const override
    {
        const qreal lead = m_busy ? 14 + 7 : 0;
        const qreal tail = m_retry ? 6 + m_retry->sizeHint().width() : 0;
        const auto wrapped = roomWrapText(m_text, font(), std::max<qreal>(1, maxWidth() - 20 - lead - tail), m_ok ? 1.6 : 0);
        const qreal h = std::max<qreal>({ wrapped.height(), m_retry ? 28.0 : 0.0, m_busy ? 14.0 : 0.0 });
        return QSize(int(std::ceil(wrapped.width + lead + tail + 20)), int(std::ceil(h + 16)));
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (m_spinner)
            m_spinner->setGeometry(10, (height() - 14) / 2, 14, 14);
        if (m_retry) {
            const QSize s = m_retry->sizeHint();
            m_retry->setGeometry(width() - 10 - s.width(), (height() - s.height()) / 2, s.width(), s.height());
        }
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto deco = roomMessageSurfaceDecoration(m_in.desktop, m_in.mine);
        const qreal radius = m_in.desktop ? 18 : 16;
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, radius, radius);
        paintVoiceSurface(p, deco, box, shape);
        // These amounts must match those in sizeHint, or the text would wrap to other lines than
        // the height was reserved for.
        const qreal lead = m_busy ? 14 + 7 : 0;
        const qreal tail = m_retry ? 6 + m_retry->sizeHint().width() : 0;
        const qreal w = std::max<qreal>(1, width() - 20 - lead - tail);
        const auto wrapped = roomWrapText(m_text, font(), w, m_ok ? 1.6 : 0);
        const QColor color = m_failed ? QColor::fromRgba(0xFFE5533D)
            : m_ok                    ? QColor::fromRgba(0xFF383838)
                                      : QColor::fromRgba(0xFF9A9A9A);
        wrapped.paint(p, QPointF(10 + lead, (height() - wrapped.height()) / 2), color);
    }

private:
    RoomVoiceMessageBubbleInputs m_in;
    QString m_text;
    bool m_busy = false;
    bool m_ok = false;
    bool m_failed = false;
    BusySpinner* m_spinner = nullptr;
    QAbstractButton* m_retry = nullptr;
};

} // namespace

// The pill and dot come first because relayout uses the pill without a null check; the panel comes
// before relayout so that it is given a place.
RoomVoiceMessageBubble::RoomVoiceMessageBubble(RoomVoiceMessageBubbleInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
{
    m_pill = new RoomVoicePill(this);
    m_dot = new RoomVoiceUnreadDot(this);
    rebuildPanel();
    refreshPill();
    relayout();
}

RoomVoiceMessageBubble::~RoomVoiceMessageBubble()
{
    // Expires whatever start or pause is still waiting before playback is touched.
    ++m_generation;
    m_life.kill();
    if (activeBubble() == this)
        activeBubble() = nullptr;
    m_wave.cancel();
    if (m_playback) {
        // Signals are cut before the stop, as one sent while stopping would run a handler on a
        // bubble that is being torn down.
        m_playback->disconnect(this);
        spawn(m_playback->stop());
        m_playback->dispose();
    }
}

RoomVoiceMessageBubble* RoomVoiceMessageBubble::active() { return activeBubble(); }

// Completes at once when no bubble holds playback. Clearing the holder and resetting its flags is
// left to stopForHandoff.
Task<> RoomVoiceMessageBubble::stopActive()
{
    if (QPointer<RoomVoiceMessageBubble> a = activeBubble()) {
        auto stopping = a->stopForHandoff();
        co_await std::move(stopping);
    }
}

void RoomVoiceMessageBubble::setInputs(RoomVoiceMessageBubbleInputs inputs)
{
    // The comparison has to come before m_in is replaced. Inputs for the same file, such as a
    // changed unread mark, leave a running playback alone.
    const bool newFile = inputs.meta.resourceId() != m_in.meta.resourceId() || inputs.meta.url != m_in.meta.url
        || inputs.fileAccess != m_in.fileAccess;
    m_in = std::move(inputs);
    if (newFile) {
        spawn(stopForHandoff());
        // Without a remembered path the next start opens the new file instead of resuming the old
        // one, and the new file may report that it was listened to. The playback object itself is
        // kept, so a changed playbackFactory has no effect once one exists.
        m_openedPath.reset();
        m_listenedReported = false;
    }
    syncWaveAnimation();
    rebuildPanel();
    refreshPill();
    relayout();
}

bool RoomVoiceMessageBubble::tappable() const { return m_in.canPlay && m_in.fileAccess; }

QString RoomVoiceMessageBubble::pillLabel() const
{
    const QString duration = roomVoiceDurationLabel(m_in.meta.durationMs);
    if (m_in.rowState == RoomRowState::Pending)
        return u"语音 "_s + duration + u" 发送中"_s;
    if (m_in.rowState == RoomRowState::Failed)
        return u"语音 "_s + duration + u" 发送失败"_s;
    return (m_playing ? u"暂停"_s : u"播放"_s) + u"语音 "_s + duration;
}

// Taps during loading are dropped, so a second tap does not begin a second download. A paused
// bubble takes the start branch, where a path that is already open is resumed.
void RoomVoiceMessageBubble::togglePlayback()
{
    if (!m_in.canPlay || !m_in.fileAccess || m_loading)
        return;
    if (activeBubble() == this && m_playing)
        spawn(pause());
    else
        spawn(startPlayback());
}

Task<> RoomVoiceMessageBubble::startPlayback()
{
    const auto life = m_life.token();
    QPointer<RoomVoiceMessageBubble> previous = activeBubble();
    // The claim is made before the wait. stopForHandoff of the previous bubble then sees that it
    // no longer holds the pointer and leaves it alone, and a third bubble tapped meanwhile finds
    // this one to stop.
    activeBubble() = this;
    if (previous && previous != this) {
        auto stopping = previous->stopForHandoff();
        co_await std::move(stopping);
    }
    // The bubble may have been destroyed during the wait, so this comes before any member is read.
    if (!life)
        co_return;
    const quint64 generation = ++m_generation;
    // If A plays, B is tapped and then C while A is still stopping, C holds the pointer when B
    // resumes here, and B gives up.
    if (activeBubble() != this)
        co_return;
    m_loading = true;
    refreshPill();
    // Read after the wait, because setInputs may have changed the file access meanwhile.
    ImFileCacheAccess* access = m_in.fileAccess;
    if (!access) {
        if (m_generation == generation) {
            m_loading = false;
            refreshPill();
        }
        co_return;
    }
    // The life token is tested first, so the short circuit keeps the members of a destroyed bubble
    // from being read.
    const auto stale = [&] { return !life || m_generation != generation || activeBubble() != this; };
    try {
        // A copy, since setInputs can replace m_in while the download runs. A file that already
        // has a local path is not downloaded.
        const ImFileMeta meta = m_in.meta;
        std::optional<QString> path = access->localPathOf(meta);
        if (!path) {
            auto downloading = access->download(meta);
            path = co_await std::move(downloading);
        }
        if (stale())
            co_return;
        if (!path) {
            m_loading = false;
            refreshPill();
            co_return;
        }
        RoomVoicePlayback* playback = ensurePlayback();
        // `path` is set here, so an empty m_openedPath does not match and leads to open(). The
        // path is remembered only once open() has completed; an open that throws is therefore
        // tried again on the next tap.
        if (m_openedPath == path) {
            auto resuming = playback->play();
            co_await std::move(resuming);
        } else {
            auto opening = playback->open(*path);
            co_await std::move(opening);
            if (life)
                m_openedPath = path;
        }
        if (stale())
            co_return;
        // Only the loading state ends here; m_playing is set by the playingChanged handler.
        m_loading = false;
        syncWaveAnimation();
        refreshPill();
    } catch (const std::exception&) {
        // The failure of an overtaken start must not reset the flags that now belong to a later
        // one.
        if (!life || m_generation != generation)
            co_return;
        if (activeBubble() == this)
            activeBubble() = nullptr;
        Log::w(u"RoomPage"_s, u"voice playback start failed"_s);
        m_loading = false;
        m_playing = false;
        syncWaveAnimation();
        refreshPill();
    }
}

// Makes the playback on the first start and keeps it for the bubble's lifetime, so the signals are
// connected once. The handlers, not the coroutines, record that playing began, completed or broke
// off.
RoomVoicePlayback* RoomVoiceMessageBubble::ensurePlayback()
{
    if (m_playback)
        return m_playback.get();
    m_playback = m_in.playbackFactory ? m_in.playbackFactory() : makeMediaRoomVoicePlayback();
    connect(m_playback.get(), &RoomVoicePlayback::playingChanged, this, [this](bool playing) {
        m_loading = false;
        m_playing = playing;
        syncWaveAnimation();
        refreshPill();
        // Reported last, when the flags and the pill already show the playing state.
        if (playing)
            notifyPlaybackStarted();
    });
    connect(m_playback.get(), &RoomVoicePlayback::completedChanged, this, [this](bool completed) {
        if (!completed)
            return;
        // A finished bubble gives up its claim, so stopActive no longer finds it. The opened path
        // stays, and the next tap calls play() on it.
        if (activeBubble() == this)
            activeBubble() = nullptr;
        m_loading = false;
        m_playing = false;
        syncWaveAnimation();
        refreshPill();
    });
    connect(m_playback.get(), &RoomVoicePlayback::errorOccurred, this, [this](const QString&) {
        if (activeBubble() == this)
            activeBubble() = nullptr;
        Log::w(u"RoomPage"_s, u"voice playback failed"_s);
        m_loading = false;
        m_playing = false;
        syncWaveAnimation();
        refreshPill();
    });
    return m_playback.get();
}

// Reports at most once for a file, and only if it is unread when playing begins. The flag is set
// before the callback, so a further playing signal raised from within it does not report again.
void RoomVoiceMessageBubble::notifyPlaybackStarted()
{
    if (m_listenedReported || !m_in.unread)
        return;
    m_listenedReported = true;
    if (m_in.onListened)
        m_in.onListened();
}

Task<> RoomVoiceMessageBubble::pause()
{
    const auto life = m_life.token();
    if (m_playback) {
        try {
            auto pausing = m_playback->pause();
            co_await std::move(pausing);
        } catch (const std::exception& e) {
            Log::w(u"RoomPage"_s, u"voice playback pause failed "_s + exceptionTypeName(e));
        }
    }
    // Reached also when pausing threw: the pill then shows the paused state all the same. The
    // claim and the opened path are kept for resuming.
    if (!life)
        co_return;
    m_playing = false;
    syncWaveAnimation();
    refreshPill();
}

// Resets the visible state before waiting, so the pill looks idle while the playback is still
// stopping. Raising the generation makes a pending start drop its result. Nothing of the bubble is
// used after the wait, which is why no life token is taken.
Task<> RoomVoiceMessageBubble::stopForHandoff()
{
    ++m_generation;
    if (activeBubble() == this)
        activeBubble() = nullptr;
    m_loading = false;
    m_playing = false;
    syncWaveAnimation();
    refreshPill();
    if (!m_playback)
        co_return;
    QPointer<RoomVoicePlayback> playback = m_playback.get();
    try {
        auto stopping = playback->stop();
        co_await std::move(stopping);
    } catch (...) {
        // A stop that fails leaves nothing to undo.
    }
}

// Can be called after any state change: a running timer is left alone, so the wave does not jump.
// With reduced motion the timer stays off and the value is 0, but a playing bubble keeps its
// playing opacity and scales.
void RoomVoiceMessageBubble::syncWaveAnimation()
{
    if (m_playing && !prefersReducedMotion(this)) {
        if (!m_wave.isActive()) {
            m_waveStartMs = clock().nowMillis();
            m_wave.startRepeating(16, [this] {
                // Forwards over 780 ms, then back.
                const qint64 t = (clock().nowMillis() - m_waveStartMs) % (2 * kWaveMs);
                // At 195 ms the value is 0.25 on the way up; at 1170 ms it is (1560 - 1170) / 780
                // = 0.5 on the way down.
                m_waveValue = t <= kWaveMs ? qreal(t) / kWaveMs : qreal(2 * kWaveMs - t) / kWaveMs;
                m_pill->update();
            });
        }
        return;
    }
    m_wave.cancel();
    m_waveValue = 0;
    if (m_pill)
        m_pill->update();
}

// The retry button is a child of the panel and goes with it, so both pointers are cleared. The new
// panel has no place yet: callers must run relayout afterwards.
void RoomVoiceMessageBubble::rebuildPanel()
{
    delete m_panel;
    m_panel = nullptr;
    m_retry = nullptr;
    if (!m_in.showTranscript)
        return;
    auto* panel = new TranscriptPanel(m_in, this);
    m_retry = panel->retry();
    m_panel = panel;
    // A child added to a parent that is already visible stays hidden until it is shown.
    m_panel->show();
}

void RoomVoiceMessageBubble::refreshPill()
{
    if (m_pill)
        static_cast<RoomVoicePill*>(m_pill)->refresh();
    if (m_dot && m_pill) {
        m_dot->setObjectName(m_in.unreadKey);
        // QRect::right() is one less than the edge, hence the + 1. For a pill at x = 0 and 100
        // wide the dot spans 96 to 104, half inside and half outside.
        m_dot->setGeometry(m_pill->geometry().right() + 1 - kDotInset, m_pill->y() - kDotInset, 8, 8);
        m_dot->setVisible(m_in.unread);
        m_dot->raise();
    }
}

// On mobile the height stays 44 until the text needs more: a scale of 1 asks for 26.4, a scale of
// 3 for 55.2.
qreal RoomVoiceMessageBubble::pillHeight() const
{
    if (m_in.desktop)
        return 38;
    return std::max<qreal>(44, 1.2 * 12 * m_in.textScale + 12);
}

// Uses the same gap of 6 and the same dot inset as relayout, so the two must change together. A
// desktop pill 120 wide without a panel gives 124 by 42.
QSize RoomVoiceMessageBubble::sizeHint() const
{
    const qreal w = roomVoiceBubbleWidth(m_in.meta.durationMs);
    qreal h = pillHeight();
    qreal width = w;
    if (m_panel) {
        const QSize ps = m_panel->sizeHint();
        h += 6 + ps.height();
        width = std::max<qreal>(width, std::min<qreal>(ps.width(), m_in.desktop ? 360 : 300));
    }
    return QSize(int(std::ceil(width)) + kDotInset, int(std::ceil(h)) + kDotInset);
}

void RoomVoiceMessageBubble::resizeEvent(QResizeEvent*) { relayout(); }

void RoomVoiceMessageBubble::relayout()
{
    // The dot stands 4 outside the pill's top right corner: the bubble keeps room for it.
    const int room = std::max(1, width() - kDotInset);
    // With no width yet there is nothing to fit into, so the pill takes its natural width.
    const qreal pw = std::min<qreal>(roomVoiceBubbleWidth(m_in.meta.durationMs), width() > 0 ? room : 1e9);
    const int ph = int(std::ceil(pillHeight()));
    // Own messages are set to the right: in a bubble 204 wide a pill of 120 starts at 80 and ends
    // at 200, leaving the last 4 for the dot.
    const int px = m_in.mine ? room - int(pw) : 0;
    m_pill->setGeometry(px, kDotInset, int(pw), ph);
    m_pill->show();
    if (m_panel) {
        const QSize ps = m_panel->sizeHint();
        const int w = std::min(ps.width(), room);
        m_panel->setGeometry(m_in.mine ? room - w : 0, kDotInset + ph + 6, w, ps.height());
    }
    // Has to follow the geometry above, since the spinner and the dot are placed from it.
    refreshPill();
    updateGeometry();
}

bool RoomVoiceMessageBubble::event(QEvent* event)
{
    // The reduced-motion setting may have changed with the surroundings.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        syncWaveAnimation();
    return QWidget::event(event);
}

} // namespace pelican
