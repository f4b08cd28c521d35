/*
 * Draws an audio bar and runs its playback: play and pause, seeking, speed, elapsed time and
 * errors. Input from the buttons, the track and a seek controller ends in coroutines that open the
 * player when needed, await it and then copy the outcome into the bar's fields, from which
 * refresh() redraws every control. While the source is open and the bar visible, a ticker
 * overwrites position, duration and playing state with what the player reports. Bars share one
 * static pointer to the active bar, and a bar taking over first awaits the deactivation of the
 * previous one. Code that resumes after an await tests a life token before touching the bar again.
 */
#include "ui/scribe/recording/scribe_audio.h"

#include "core/spawn.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// The slot is returned by reference so that callers can both read and replace it; as a QPointer it
// turns null by itself when the bar it names is destroyed.
QPointer<ScribeAudio>& scribeActiveAudio()
{
    static QPointer<ScribeAudio> active;
    return active;
}

// Just below 2^63 (about 9.223e18), so a time that passes this limit still fits a qint64 after
// rounding.
constexpr double kScribeMaxMillis = 9.2e18;

/// The round play button's face: the accent circle with the glyph or, while busy, a spinner.
class ScribePlayFace : public ScribeRoundFace {
public:
    explicit ScribePlayFace(int side)
        : ScribeRoundFace(side, ScribePalette::accent(), u"play"_s, Qt::white, 0.45)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_spinner = new BusySpinner(Qt::white, side * 0.45, this);
        layout->addWidget(m_spinner, 0, Qt::AlignCenter);
        m_spinner->hide();
    }
    void set(bool busy, bool playing)
    {
        m_spinner->setVisible(busy);
        // An empty glyph leaves the circle bare under the spinner, so busy wins over both play and
        // pause.
        setGlyph(busy ? QString() : playing ? u"pause"_s : u"play"_s);
    }

private:
    BusySpinner* m_spinner;
};

} // namespace

/// The bar's track: a slider over the waveform that a press or a drag moves.
class ScribeAudioTrackView : public QWidget {
public:
    ScribeAudioTrackView(ScribeAudio* bar, int height)
        : QWidget(bar)
        , m_bar(bar)
    {
        setFixedHeight(height);
        setMinimumWidth(40);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(u"录音播放进度"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double d = m_bar->duration();
        // Without a duration the fraction is 0, which avoids dividing by zero; a position past the
        // end is held at 1.
        const double fraction = d > 0 ? std::clamp(m_bar->position() / d, 0.0, 1.0) : 0.0;
        ScribeAudioTrack::layout(size(), fraction, m_bar->m_waveform).paint(p);
        if (focusRingShown(this)) {
            p.setPen(QPen(ScribePalette::accent(), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
    }
    // A press seeks at once, without waiting for the release; a drag then seeks again on each move
    // with the left button held.
    void mousePressEvent(QMouseEvent* event) override { jump(event->position().x()); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (event->buttons() & Qt::LeftButton)
            jump(event->position().x());
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        const int step = event->key() == Qt::Key_Left ? -5 : event->key() == Qt::Key_Right ? 5 : 0;
        // Other keys, and arrows while there is no duration, go to the base class so that a parent
        // can still handle them. The duration test also keeps the bounds of the clamp below in
        // order.
        if (step == 0 || m_bar->duration() <= 0) {
            QWidget::keyPressEvent(event);
            return;
        }
        spawn(m_bar->scrub(std::clamp(m_bar->position() + step, 0.0, m_bar->duration())));
    }

private:
    void jump(double x)
    {
        if (const auto to = ScribeAudioTrack::hitTest(x, width(), m_bar->duration()))
            spawn(m_bar->scrub(*to));
    }

    ScribeAudio* m_bar;
};

QString scribeDuration(qint64 seconds)
{
    const qint64 s = std::max<qint64>(seconds, 0);
    const qint64 h = s / 3600;
    const QString ms = u"%1:%2"_s.arg((s % 3600) / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return h > 0 ? QString::number(h) + u':' + ms : ms;
}

// Folds from the left: "1:02:05" goes 1, then 1 × 60 + 2 = 62, then 62 × 60 + 5 = 3725. An empty
// part counts 0, so "1:" gives 60. The limit is tested after each part, so a huge value stops the
// loop before it can grow to infinity.
std::optional<double> scribeTimestamp(const QString& text)
{
    double value = 0;
    for (const QStringView part : QStringView(text).split(u':')) {
        bool ok = false;
        const double n = part.trimmed().toDouble(&ok);
        value = value * 60 + (ok && std::isfinite(n) ? n : 0);
        if (!std::isfinite(value) || std::abs(value) * 1000 > kScribeMaxMillis)
            return std::nullopt;
    }
    return value;
}

std::optional<qint64> scribeMillis(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds) || std::abs(*seconds) * 1000 > kScribeMaxMillis)
        return std::nullopt;
    // Rounds to the nearest millisecond instead of cutting off: 0.0006 s becomes 1 ms. The range
    // test above must come first, as llround has no defined result for a value that does not fit.
    return qint64(std::llround(*seconds * 1000));
}

void ScribeAudioController::seek(double seconds)
{
    // Stored before the notification, because listeners read position() while they handle it.
    // Asking for the same position twice notifies twice.
    m_position = seconds;
    notifyChanged();
}

ScribeAudioTrack ScribeAudioTrack::layout(const QSizeF& size, double fraction, const QList<double>& waveform)
{
    ScribeAudioTrack t;
    const double w = size.width();
    const double h = size.height();
    const double f = std::clamp(fraction, 0.0, 1.0);
    if (waveform.isEmpty()) {
        t.track = QRectF(0, h / 2 - 2, w, 4);
        t.played = QRectF(0, h / 2 - 2, w * f, 4);
        t.knob = QPointF(w * f, h / 2);
        return t;
    }
    const qsizetype n = waveform.size();
    // Each sample gets an equal share of the width, about 1 px of it left as a gap: 100 samples on
    // 300 px give a pitch of 3 and bars 2 wide. Where samples are dense the bar stays at least 0.5
    // px wide.
    const double pitch = w / double(n);
    const double barWidth = std::max(pitch - 1, 0.5);
    // A bar is either played or not, never split: at fraction 0.5, 100 bars have the first 50 in
    // the accent colour.
    const qsizetype playedBars = qsizetype(std::llround(double(n) * f));
    t.bars.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        // Samples are taken as shares of the full height; the floor of 0.08 keeps silence visible
        // as a low bar.
        const double bh = std::clamp(waveform[i], 0.08, 1.0) * h;
        t.bars.append({ QRectF(double(i) * pitch, (h - bh) / 2, barWidth, bh), i < playedBars });
    }
    return t;
}

void ScribeAudioTrack::paint(QPainter& p) const
{
    p.setPen(Qt::NoPen);
    if (!bars.isEmpty()) {
        for (const Bar& bar : bars) {
            p.setBrush(bar.played ? ScribePalette::accent() : ScribePalette::track());
            p.drawRoundedRect(bar.rect, 1, 1);
        }
        return;
    }
    p.setBrush(ScribePalette::track());
    p.drawRoundedRect(track, 2, 2);
    p.setBrush(ScribePalette::accent());
    p.drawRoundedRect(played, 2, 2);
    p.drawEllipse(knob, 6, 6);
}

std::optional<double> ScribeAudioTrack::hitTest(double x, double width, double duration)
{
    if (duration <= 0 || width <= 0)
        return std::nullopt;
    // A drag may leave the widget, so x is held to its ends: x = 50 on a width of 200 with 120 s
    // gives 30 s, and x = -10 gives 0.
    return std::clamp(x / width, 0.0, 1.0) * duration;
}

ScribeAudio::ScribeAudio(QString source, qint64 durationSeconds, ScribeAudioController* controller,
    QList<double> waveform, bool desktop, QWidget* parent)
    : QWidget(parent)
    , m_source(std::move(source))
    , m_knownDuration(durationSeconds)
    , m_controller(controller)
    , m_waveform(std::move(waveform))
    , m_desktop(desktop)
{
    const PaintContext ctx = PaintContext::forWidget(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(desktop ? 8 : 10);
    column->addLayout(row);

    auto* face = new ScribePlayFace(desktop ? 30 : 40);
    m_playFace = face;
    m_play = new DetailTouch(face, [this] { spawn(toggle()); }, u"播放录音"_s, this);
    row->addWidget(m_play);

    m_track = new ScribeAudioTrackView(this, desktop ? 22 : 28);
    row->addWidget(m_track, 1);

    m_time = new QLabel(this);
    QFont mono = ctx.font(desktop ? 12 : 13);
    m_time->setFont(mono);
    m_time->setStyleSheet(u"color:#4A4F54"_s);
    row->addWidget(m_time);

    const auto textTap = [&](const QString& text, const QString& label, std::function<void()> onTap, QLabel** out) {
        auto* l = new QLabel(text);
        l->setFont(ctx.font(12, 600));
        l->setStyleSheet(u"color:#4A4F54; padding:2px 4px"_s);
        if (out)
            *out = l;
        auto* tap = new DetailTouch(l, std::move(onTap), label, this);
        row->addWidget(tap);
        return tap;
    };
    // Raising the upper bound to at least 0 keeps the clamp valid even when the known duration is
    // negative.
    m_back = textTap(u"⟲15"_s, u"后退 15 秒"_s,
        [this] { spawn(scrub(std::clamp(m_position - 15, 0.0, std::max(duration(), 0.0)))); }, nullptr);
    m_forward = textTap(u"15⟳"_s, u"前进 15 秒"_s,
        [this] { spawn(scrub(std::clamp(m_position + 15, 0.0, std::max(duration(), 0.0)))); }, nullptr);
    m_rateTap = textTap(u"1.0x"_s, u"播放速度"_s, [this] { changeRate(nextRate(m_rate)); }, &m_rateLabel);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setFont(ctx.font(12));
    m_errorLabel->setStyleSheet(u"color:#FF5E4D"_s);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);

    if (m_controller)
        connect(m_controller, &ChangeNotifier::changed, this, [this] { onSeekRequested(); });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { setApplicationState(state); });
    // Must come last, since refresh() uses the controls created above without testing them for
    // null.
    refresh();
}

ScribeAudio::~ScribeAudio()
{
    // The tick callback holds a plain pointer to this bar, so it is stopped first. The shared slot
    // is cleared only when it names this bar, which leaves another bar's ownership alone.
    m_ticker.cancel();
    if (scribeActiveAudio() == this)
        scribeActiveAudio() = nullptr;
}

ScribeAudio* ScribeAudio::active() { return scribeActiveAudio().data(); }

double ScribeAudio::duration() const { return m_playerDuration > 0 ? m_playerDuration : double(m_knownDuration); }

QString ScribeAudio::timeText() const
{
    // Fractions are cut off, so 5.9 s still shows as "00:05"; the total is added only when the bar
    // is wide.
    const QString at = scribeDuration(qint64(m_position));
    return isWide() ? at + u" / "_s + scribeDuration(qint64(duration())) : at;
}

double ScribeAudio::nextRate(double rate)
{
    // These values are exact in binary, so comparing with == finds them. 2.0 wraps round to 1.0,
    // and a rate outside the cycle also leads to 1.0.
    static const double cycle[] = { 1.0, 1.25, 1.5, 2.0 };
    for (int i = 0; i < 4; ++i) {
        if (rate == cycle[i])
            return cycle[(i + 1) % 4];
    }
    return 1.0;
}

void ScribeAudio::setApplicationState(Qt::ApplicationState state)
{
    // Only pauses: the source stays open and the position is kept, and becoming active again does
    // not resume playback.
    if (state != Qt::ApplicationActive && m_opened)
        spawn(pausePlayer());
}

// Pauses when playing, otherwise opens the source if needed and plays. With `startPlaying` false
// it opens and stays paused, which scrub() uses to seek in a bar not yet started. A call while
// busy returns at once.
Task<> ScribeAudio::toggle(bool startPlaying)
{
    if (m_busy)
        co_return;
    const LifeToken life = m_life.token();
    ScribeAudio* previous = scribeActiveAudio().data();
    if (previous && previous != this) {
        auto deactivating = previous->deactivate();
        co_await std::move(deactivating);
        if (!life)
            co_return;
    }
    scribeActiveAudio() = this;
    m_busy = true;
    m_error.reset();
    refresh();
    try {
        if (m_playing) {
            auto pausing = pausePlayer();
            co_await std::move(pausing);
        } else {
            if (!m_player)
                m_player = scribeAudioPlayerFactory()();
            if (!m_opened) {
                auto opening = m_player->open(m_source);
                co_await std::move(opening);
                if (!life)
                    co_return;
            }
            if (startPlaying) {
                auto playing = m_player->play();
                co_await std::move(playing);
                if (!life)
                    co_return;
            }
            // Applied on every start, so a rate chosen before the player existed takes effect
            // here. The flags follow only after open, play and this call have all succeeded; if
            // one throws on a first start, the bar stays closed and the next toggle opens the
            // source again.
            m_player->setRate(m_rate);
            m_opened = true;
            m_playing = startPlaying;
            syncTicker();
        }
    } catch (const std::exception&) {
        if (!life)
            co_return;
        m_error = kPlayFailed;
        m_playing = false;
    }
    m_busy = false;
    refresh();
}

// Gives up playback for another bar. The player object and the chosen rate are kept, but clearing
// `m_opened` makes the next toggle open the source again, from position 0 and with the duration
// known beforehand.
Task<> ScribeAudio::deactivate()
{
    const LifeToken life = m_life.token();
    try {
        auto pausing = pausePlayer();
        co_await std::move(pausing);
    } catch (const std::exception&) {
    }
    if (!life)
        co_return;
    m_ticker.cancel();
    m_opened = false;
    m_position = 0;
    m_playerDuration = 0;
    refresh();
}

Task<> ScribeAudio::pausePlayer()
{
    const LifeToken life = m_life.token();
    if (m_player) {
        try {
            auto pausing = m_player->pause();
            co_await std::move(pausing);
        } catch (const std::exception&) {
            if (life)
                m_error = kPlayFailed;
        }
    }
    if (!life)
        co_return;
    // Set even when the pause failed; the error is kept for display, and while the ticker runs the
    // next tick takes the real state from the player.
    m_playing = false;
    refresh();
}

Task<> ScribeAudio::scrub(double seconds)
{
    const LifeToken life = m_life.token();
    if (!m_opened) {
        auto opening = toggle(false);
        co_await std::move(opening);
        if (!life)
            co_return;
    }
    seekPlayer(seconds);
    // Shown at once, so the track does not wait up to a tick for the player to report the new
    // position.
    m_position = seconds;
    refresh();
}

void ScribeAudio::seekPlayer(double seconds)
{
    if (!m_opened || !m_player)
        return;
    const std::optional<qint64> ms = scribeMillis(seconds);
    if (!ms)
        return;
    try {
        m_player->seek(*ms);
    } catch (const std::exception&) {
        m_error = kPlayFailed;
    }
}

void ScribeAudio::changeRate(double rate)
{
    try {
        // The player is asked first: if it refuses, `m_rate` and its label keep the old value.
        if (m_player)
            m_player->setRate(rate);
        m_rate = rate;
    } catch (const std::exception&) {
        m_error = kRateFailed;
    }
    refresh();
}

void ScribeAudio::onSeekRequested()
{
    const double to = m_controller ? m_controller->position() : 0;
    const LifeToken life = m_life.token();
    // The bar, token and target are passed as parameters because a coroutine copies those into its
    // own frame; captures would die with the temporary lambda while the coroutine is suspended. A
    // closed bar is opened and starts playing, whereas an open one only moves and stays playing or
    // paused as it was.
    spawn([](ScribeAudio* self, LifeToken life, double to) -> Task<> {
        if (!self->m_opened) {
            auto opening = self->toggle(true);
            co_await std::move(opening);
            if (!life)
                co_return;
        }
        self->seekPlayer(to);
        self->m_position = to;
        self->refresh();
    }(this, life, to));
}

void ScribeAudio::onTick()
{
    if (!m_player || !m_opened)
        return;
    try {
        const ScribePlayerState s = m_player->state();
        m_position = double(s.positionMs) / 1000;
        // A reported duration of 0 makes duration() fall back to the one known beforehand.
        m_playerDuration = double(s.durationMs) / 1000;
        m_playing = s.playing;
    } catch (const std::exception&) {
        m_error = kPlayFailed;
    }
    refresh();
}

void ScribeAudio::syncTicker()
{
    // A ticker already running is left alone, so that repeated calls do not restart its interval.
    if (m_opened && isVisible()) {
        if (!m_ticker.isActive())
            m_ticker.startRepeating(kTickMs, [this] { onTick(); });
    } else {
        m_ticker.cancel();
    }
}

void ScribeAudio::refresh()
{
    static_cast<ScribePlayFace*>(m_playFace)->set(m_busy, m_playing);
    m_play->setEnabled(!m_busy);
    m_play->setAccessibleName(m_playing ? u"暂停"_s : u"播放录音"_s);
    m_play->setToolTip(m_play->accessibleName());
    const bool wide = isWide();
    m_back->setVisible(wide);
    m_forward->setVisible(wide);
    m_time->setText(timeText());
    // 1.25 needs two decimals to show in full; the other rates read "1.0x", "1.5x" and "2.0x".
    m_rateLabel->setText(QString::number(m_rate, 'f', m_rate == 1.25 ? 2 : 1) + u'x');
    m_track->setAccessibleDescription(QString::number(qint64(m_position)) + u" 秒"_s);
    m_track->setEnabled(duration() > 0);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_track->update();
}

void ScribeAudio::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The width decides whether the skip buttons and the total time show, so crossing 420 px must
    // update them.
    refresh();
}

void ScribeAudio::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    syncTicker();
}

void ScribeAudio::hideEvent(QHideEvent* event)
{
    // Stops only the reading of the player, not playback; showEvent() starts the ticker again if
    // the source is still open.
    m_ticker.cancel();
    QWidget::hideEvent(event);
}

} // namespace pelican
