/*
 * Draws the hold-to-talk panel and turns pointer, Space and focus events into press and release
 * calls on the voice model. The model holds the state: its `changed` signal runs `refresh()`,
 * which sets the bubble text, decides whether the frame timer runs, and ends in `tick()`. `tick()`
 * works out one animation phase and hands it to both the wave and the ball, so the two move
 * together. Typed text takes another path, from a tap on the bubble through `editText()` to the
 * model's `submitTyped`.
 */
#include "ui/scribe/booking/scribe_voice_compose_view.h"

#include "core/spawn.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/scopes/mobile_typography_scope.h"
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_label.h"
#include "ui/scribe/common/scribe_palette.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/recording/scribe_recording_panel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

constexpr qreal kVoiceBallBox = 96; // room for the ring around the 64-pixel ball
// About 30 frames a second, so one 950 ms wave period gets roughly 29 of them.
constexpr qint64 kVoiceFrameMs = 33;

} // namespace

// The wave is decoration only, so mouse events pass through it to the widget beneath.
ScribeVoiceWave::ScribeVoiceWave(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// While listening, the factor runs from 0.28 to 0.96, which gives bars of 8.4 to 28.8 pixels. Each
// bar is 0.7 radians ahead of its left neighbour, so about nine bars make one wave. The sine has
// the same value at `t` 0 and 1, so the animation wraps without a jump. When not listening, `t` is
// ignored and the bars stand at 9.6.
std::array<qreal, ScribeVoiceWave::kBars> ScribeVoiceWave::heights(double t, bool listening)
{
    std::array<qreal, kBars> out {};
    for (int i = 0; i < kBars; ++i)
        out[size_t(i)] = listening ? kMaxHeight * (0.28 + 0.34 * (1 + std::sin(2 * std::numbers::pi * t + 0.7 * i)))
                                   : kMaxHeight * 0.32;
    return out;
}

// The width left over after the bars is shared among the gaps between them, so the first and last
// bar touch the box edges. At the hinted width of 156 the gap is (156 - 78) / 25 = 3.12, and the
// last bar starts at 25 * 6.12 = 153 and ends at 156. A box narrower than 78 makes the gap
// negative and the bars overlap.
QList<QRectF> ScribeVoiceWave::barRects(const QRectF& box, const std::array<qreal, kBars>& heights)
{
    QList<QRectF> rects;
    const qreal gap = (box.width() - kBars * kBarWidth) / (kBars - 1);
    for (int i = 0; i < kBars; ++i) {
        const qreal h = heights[size_t(i)];
        rects.append(QRectF(box.left() + i * (kBarWidth + gap), box.center().y() - h / 2, kBarWidth, h));
    }
    return rects;
}

void ScribeVoiceWave::setPhase(double t, bool listening)
{
    m_t = t;
    m_listening = listening;
    update();
}

QSize ScribeVoiceWave::sizeHint() const { return { 156, int(kMaxHeight) + 4 }; }

void ScribeVoiceWave::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_listening ? ScribePalette::accent() : ScribePalette::lightGrey());
    // Takes off the 4 pixels that `sizeHint()` adds to the tallest bar, leaving a 2-pixel margin
    // above and below.
    const QRectF box = QRectF(rect()).adjusted(0, 2, 0, -2);
    for (const QRectF& bar : barRects(box, heights(m_t, m_listening)))
        p.drawRoundedRect(bar, kBarWidth / 2, kBarWidth / 2);
}

ScribeVoiceBall::ScribeVoiceBall(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"scribe-voice-ball"_s);
    setAccessibleName(u"按住说话，松手发送"_s);
    setToolTip(accessibleName());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

// The scale grows from 0.7 to 2.1 of the ball's side while the opacity falls from 0.55 to 0, so
// the ring has faded out by the time the phase wraps and it starts small again.
ScribeVoiceBall::Ring ScribeVoiceBall::ring(double t) { return { 0.7 + 1.4 * t, 0.55 * (1 - t) }; }

// Centres the 64-pixel circle; in the hinted 96 by 96 box it starts at (16, 16). Painting and hit
// testing both use it, so they agree on where the ball is.
QRectF ScribeVoiceBall::circle(const QSizeF& size)
{
    return QRectF((size.width() - kSide) / 2, (size.height() - kSide) / 2, kSide, kSide);
}

// Compares squared distances, so no root is needed. A point 22 right and 22 down from the centre
// gives 968, within 32 * 32 = 1024, and hits; 23 and 23 gives 1058 and misses, though it lies
// inside the circle's bounding square.
bool ScribeVoiceBall::hits(const QSizeF& size, QPointF point)
{
    const QRectF c = circle(size);
    const QPointF d = point - c.center();
    return d.x() * d.x() + d.y() * d.y() <= (kSide / 2) * (kSide / 2);
}

void ScribeVoiceBall::setLook(bool spinning, bool listening, double t)
{
    m_spinning = spinning;
    m_listening = listening;
    m_t = t;
    update();
}

QSize ScribeVoiceBall::sizeHint() const { return { int(kVoiceBallBox), int(kVoiceBallBox) }; }

void ScribeVoiceBall::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF c = circle(size());
    // The ring goes down first so that the ball covers it until it grows wider than 64 pixels, at
    // `t` about 0.21. From about 0.57 on it is held at the 96-pixel box and only fades.
    if (m_listening) {
        const Ring r = ring(m_t);
        // The ring may not leave the widget: its largest scale is kept inside the box.
        const qreal side = std::min(kSide * r.scale, qreal(std::min(width(), height())));
        QColor ringColor = ScribePalette::accent();
        ringColor.setAlphaF(float(r.opacity));
        p.setPen(QPen(ringColor, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(c.center().x() - side / 2, c.center().y() - side / 2, side, side));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(ScribePalette::accent());
    p.drawEllipse(c);
    if (focusRingShown(this)) {
        p.setPen(QPen(ScribePalette::darkText(), 1.5, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c.adjusted(-3, -3, 3, 3));
    }
    if (m_spinning) {
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        // `drawArc` counts in sixteenths of a degree, counter-clockwise from three o'clock. The
        // negated start therefore turns the arc clockwise: at `t` 0.25 it is -1440, six o'clock.
        // The span of 270 degrees leaves a quarter open, which makes the turning visible.
        const int start = int((m_t * 360) * 16);
        p.drawArc(c.adjusted(20, 20, -20, -20), -start, 270 * 16);
    } else {
        paintScribeSvg(p, QRectF(c.center().x() - 13, c.center().y() - 13, 26, 26), scribeFormIconSvg(u"mic"_s, Qt::white));
    }
}

// A press outside the circle is ignored, which lets it travel on to the parent, and starts no
// hold.
void ScribeVoiceBall::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !hits(size(), event->position())) {
        event->ignore();
        return;
    }
    m_holding = true;
    Q_EMIT pressed();
}

// There is no hit test here: Qt keeps sending mouse events to the pressed widget, and a hold has
// to end even when the pointer has slid off the ball.
void ScribeVoiceBall::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        endHold();
}

// A held Space repeats. The repeats are swallowed, so one hold emits `pressed` once and they do
// not reach the parent.
void ScribeVoiceBall::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat() && !m_holding) {
            m_holding = true;
            Q_EMIT pressed();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void ScribeVoiceBall::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        // Auto-repeat can also deliver releases while the key is still down; only the real one
        // ends the hold.
        if (!event->isAutoRepeat())
            endHold();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void ScribeVoiceBall::focusOutEvent(QFocusEvent* event)
{
    // A hold that loses the keyboard is a cancelled pointer.
    endHold();
    QWidget::focusOutEvent(event);
}

// The single way out of a hold, shared by mouse release, Space release and focus loss. The flag is
// cleared before the signal, so a second call, even one made from a slot of `released`, emits
// nothing more.
void ScribeVoiceBall::endHold()
{
    if (!m_holding)
        return;
    m_holding = false;
    Q_EMIT released();
}

// Builds the model first, since the connections and the closing `refresh()` use it. A null
// `microphone` is replaced by the one from `makeScribeMicrophone()`.
ScribeVoiceCompose::ScribeVoiceCompose(ScribeClient& client, ScribeVoiceComposeModel::Submit onSubmit, bool desktop,
    std::unique_ptr<ScribeVoicePcmSource> microphone, QWidget* parent)
    : QWidget(parent)
    , m_model(std::make_unique<ScribeVoiceComposeModel>(
          client, microphone ? std::move(microphone) : makeScribeMicrophone(), std::move(onSubmit)))
    , m_desktop(desktop)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(6);
    auto* bubbleFace = new QFrame;
    bubbleFace->setObjectName(u"scribeVoiceBubble"_s);
    bubbleFace->setStyleSheet(u"#scribeVoiceBubble{background:white;border:1px solid #ECEBE8;border-radius:16px}"_s);
    auto* bubbleLine = new QHBoxLayout(bubbleFace);
    bubbleLine->setContentsMargins(14, 8, 14, 8);
    m_bubbleText = scribeLabel({}, 14, 400, ScribePalette::bodyText(), this);
    m_bubbleText->setWordWrap(true);
    m_bubbleText->setAlignment(Qt::AlignCenter);
    // Room for two lines of text, so a long sentence cannot push the wave and ball down.
    m_bubbleText->setMaximumHeight(m_bubbleText->fontMetrics().lineSpacing() * 2 + 2);
    bubbleLine->addWidget(m_bubbleText, 1);
    m_bubble = new ScribeFormTap(bubbleFace, {});
    m_bubble->setAccessibleName(u"文字输入"_s);
    m_bubble->setObjectName(u"scribe-voice-bubble"_s);
    column->addWidget(m_bubble);
    m_wave = new ScribeVoiceWave;
    column->addWidget(m_wave, 0, Qt::AlignHCenter);
    m_ball = new ScribeVoiceBall;
    column->addWidget(m_ball, 0, Qt::AlignHCenter);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(undoMobileTextScale(body));

    connect(m_ball, &ScribeVoiceBall::pressed, this, [this] { m_model->press(); });
    connect(m_ball, &ScribeVoiceBall::released, this, [this] { m_model->release(); });
    connect(m_model.get(), &ScribeVoiceComposeModel::changed, this, [this] { refresh(); });
    // Any state but active counts as leaving, including merely losing activation to another
    // application.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            m_model->leaveForeground();
    });
    refresh();
}

// Tears the model down while the rest of the panel still exists. It is disconnected first because
// `reset()` empties the pointer before deleting, and a late `changed` would make `refresh()` go
// through null.
ScribeVoiceCompose::~ScribeVoiceCompose()
{
    disconnect(m_model.get(), nullptr, this, nullptr);
    m_model.reset();
}

void ScribeVoiceCompose::refresh()
{
    const bool listening = m_model->isListening();
    m_bubbleText->setText(m_model->bubbleText());
    setScribeLabelColor(m_bubbleText, m_model->bubbleIsNotice() ? ScribePalette::strongRed() : ScribePalette::bodyText());
    // Only an idle model gets a tap handler; otherwise an empty function takes the earlier one
    // away.
    m_bubble->setOnTap(m_model->isIdle() ? std::function<void()>([this] { spawn(editText()); }) : std::function<void()>());
    m_wave->setVisible(listening || m_model->isBusy());
    const bool spinning = m_model->isBusy() || m_model->isConnecting() || m_model->isRecognizing();
    // The start time is set only when the timer is not yet running, so going from connecting to
    // listening does not make the animation jump.
    if ((listening || spinning) && !m_frames.isActive()) {
        m_startMs = clock().nowMillis();
        m_frames.startRepeating(kVoiceFrameMs, [this] { tick(); });
    } else if (!listening && !spinning) {
        m_frames.cancel();
    }
    // Needed even with the timer stopped: it puts the wave and ball into their resting look
    // instead of leaving the last frame.
    tick();
}

// The phase is the part of the current 950 ms period that has passed: 1425 ms after the start, 475
// / 950 = 0.5.
void ScribeVoiceCompose::tick()
{
    const double t = double((clock().nowMillis() - m_startMs) % kWavePeriodMs) / kWavePeriodMs;
    const bool listening = m_model->isListening();
    const bool spinning = m_model->isBusy() || m_model->isConnecting() || m_model->isRecognizing();
    m_wave->setPhase(t, listening);
    m_ball->setLook(spinning, listening, t);
}

// Runs as a coroutine that waits for the sheet to close. `m_editing` keeps a second sheet from
// opening meanwhile, and the life token tells afterwards whether the panel still exists.
Task<> ScribeVoiceCompose::editText()
{
    if (m_editing || !m_model->isIdle())
        co_return;
    m_editing = true;
    const LifeToken life = m_life.token();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    auto* header = new QHBoxLayout;
    auto* editor = new QPlainTextEdit;
    editor->setObjectName(u"scribe-voice-editor"_s);
    editor->setPlaceholderText(u"告诉我主题、时间、地点和参会人，也可以说“保存”"_s);
    editor->setPlainText(m_model->text());
    editor->setTabChangesFocus(true);
    const int line = editor->fontMetrics().lineSpacing();
    editor->setMinimumHeight(line * 3 + 16);
    editor->setMaximumHeight(line * 6 + 16);
    // The route is looked up on tap, because `content` is handed to the choice layer only further
    // down.
    auto* cancel = new ScribeFormTap(scribeLabel(u"取消"_s, 15, 400, ScribePalette::bodyText(), this), [content] {
        if (ModalRoute* route = ModalRoute::of(content))
            route->dismiss();
    });
    cancel->setAccessibleName(u"取消"_s);
    auto* send = new ScribeFormTap(scribeLabel(u"发送"_s, 15, 600, ScribePalette::accent(), this), [content, editor] {
        if (ModalRoute* route = ModalRoute::of(content))
            route->close(QVariant(editor->toPlainText()));
    });
    send->setAccessibleName(u"发送"_s);
    header->addWidget(cancel);
    header->addStretch(1);
    header->addWidget(scribeLabel(u"一句话创建会议"_s, 16, 600, ScribePalette::darkText(), this));
    header->addStretch(1);
    header->addWidget(send);
    column->addLayout(header);
    column->addWidget(editor);
    // Queued so that focus is set after the sheet has been put up; with the editor as context, the
    // call is dropped if the editor is gone by then.
    QMetaObject::invokeMethod(editor, [editor] { editor->setFocus(); }, Qt::QueuedConnection);
    ScribeChoiceLayerOptions options;
    options.background = QColor::fromRgba(0xFFF6F5F3);
    options.maxWidth = 520;
    options.maxHeight = 420;
    auto showing = showScribeChoiceLayer(this, m_desktop, content, options);
    const std::optional<QVariant> value = co_await std::move(showing);
    // Must come before any member is touched, as the panel may have been destroyed during the
    // wait.
    if (!life)
        co_return;
    m_editing = false;
    // Blank text counts as nothing typed. The trimming is only for this test; the model gets the
    // text as entered.
    if (value && !value->toString().trimmed().isEmpty())
        m_model->submitTyped(value->toString());
}

} // namespace pelican
