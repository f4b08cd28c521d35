/*
 * Paints and drives the small controls of the composer: action buttons, the send and stop buttons,
 * the recording waveform, the time labels and the hold-to-talk bar. Each button has fixed geometry
 * and draws itself from the current theme when painted, while free helpers and static `layout`
 * functions turn a box into shapes. The waveform and the two time displays keep no counter: they
 * read `clock()` again on each refresh, and their repeating timers only ask for that refresh and
 * stop on hide. The hold bar passes raw pointer events to its handlers and changes its look only
 * when the owner answers through `setHolding`.
 */
#include "ui/composer/composer_parts.h"

#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

// Round caps matter beyond looks: the keyboard glyph draws its keys with `drawPoint`, and the cap
// turns each point into a dot as wide as the pen.
QPen roundPen(const QColor& color, qreal width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Takes the radius from the width alone, so the rect must be square. The rim counts as inside. For
// a 44 by 44 target the centre is (22, 22) and the radius 22: the point (2, 2) gives 400 + 400 =
// 800, more than 484, so a corner misses.
bool insideDisc(const QRectF& disc, const QPoint& pos)
{
    const QPointF d = QPointF(pos) - disc.center();
    const qreal r = disc.width() / 2;
    return d.x() * d.x() + d.y() * d.y() <= r * r;
}

// Changes the painter's pen and brush without restoring them, so callers set their own afterwards.
// The arrow is 0.64 of `size` tall and both head strokes meet at the tip of the shaft.
void paintUpArrow(QPainter& p, const QPointF& centre, qreal size, const QColor& color)
{
    p.setPen(roundPen(color, size * 0.14));
    p.setBrush(Qt::NoBrush);
    p.drawLine(centre + QPointF(0, size * 0.32), centre + QPointF(0, -size * 0.32));
    p.drawLine(centre + QPointF(-size * 0.28, -size * 0.04), centre + QPointF(0, -size * 0.32));
    p.drawLine(centre + QPointF(size * 0.28, -size * 0.04), centre + QPointF(0, -size * 0.32));
}

} // namespace

// Scales by the shorter side and centres the grid, so a box that isn't square leaves empty space
// instead of distorting the face: 44 by 22 gives a scale of 1 with 11 units free at the left and
// right. The ring reaches 9.25 + 0.75 (half the stroke) = 10 units from the centre, inside the 11
// available.
SmileyGeometry SmileyGeometry::layout(const QRectF& box)
{
    const qreal s = std::min(box.width(), box.height()) / 22.0;
    const QPointF o = box.center() - QPointF(11 * s, 11 * s);
    auto at = [&](qreal x, qreal y) { return o + QPointF(x * s, y * s); };
    SmileyGeometry g;
    g.centre = at(11, 11);
    g.radius = 9.25 * s;
    g.stroke = 1.5 * s;
    const QSizeF eye(2.75 * s, 1.75 * s);
    g.eyes[0] = QRectF(at(7.5, 7.5) - QPointF(eye.width() / 2, eye.height() / 2), eye);
    g.eyes[1] = QRectF(at(14.5, 7.5) - QPointF(eye.width() / 2, eye.height() / 2), eye);
    // Half the eye's height of 1.75, so the short ends become full semicircles.
    g.eyeRadius = 0.875 * s;
    // The mouth is a flat upper edge closed by two curves that meet at its lowest point, (11,
    // 16.75), and mirror each other about x = 11. Moving one control point means moving its twin.
    g.mouth.moveTo(at(6.25, 12.25));
    g.mouth.lineTo(at(15.75, 12.25));
    g.mouth.cubicTo(at(15.5, 15), at(13.5, 16.75), at(11, 16.75));
    g.mouth.cubicTo(at(8.5, 16.75), at(6.5, 15), at(6.25, 12.25));
    g.mouth.closeSubpath();
    return g;
}

void paintSmiley(QPainter& p, const SmileyGeometry& g, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(roundPen(color, g.stroke));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(g.centre, g.radius, g.radius);
    // Only the ring is stroked. Without dropping the pen, eyes and mouth would grow by half a
    // stroke on each side.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (const auto& eye : g.eyes)
        p.drawRoundedRect(eye, g.eyeRadius, g.eyeRadius);
    p.drawPath(g.mouth);
    p.restore();
}

// Maps a 24-unit grid onto `box` from its top left corner, scaling by the width only, so the box
// is expected to be square. A 24-pixel box gives a scale of 1 and strokes 1.7 wide. The painter's
// state is saved and restored, while an opacity set by the caller still applies.
void paintComposerGlyph(QPainter& p, ComposerGlyph glyph, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = box.width() / 24.0;
    const QPointF o = box.topLeft();
    auto at = [&](qreal x, qreal y) { return o + QPointF(x * s, y * s); };
    const QPen pen = roundPen(color, 1.7 * s);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case ComposerGlyph::Smiley:
        // The smiley has its own 22-unit grid, so it takes the whole box and ignores the scale and
        // pen prepared above.
        paintSmiley(p, SmileyGeometry::layout(box), color);
        break;
    case ComposerGlyph::KeyboardHide: {
        p.drawRoundedRect(QRectF(at(3, 4), at(21, 14)), 2 * s, 2 * s);
        p.drawLine(at(7, 10.5), at(17, 10.5));
        p.drawLine(at(8, 18), at(12, 21));
        p.drawLine(at(16, 18), at(12, 21));
        break;
    }
    case ComposerGlyph::Keyboard: {
        p.drawRoundedRect(QRectF(at(2.5, 6), at(21.5, 18)), 2.5 * s, 2.5 * s);
        for (int i = 0; i < 4; ++i)
            p.drawPoint(at(6.5 + i * 3.7, 10));
        p.drawLine(at(8, 14.5), at(16, 14.5));
        break;
    }
    case ComposerGlyph::Folder: {
        QPainterPath path;
        path.moveTo(at(3, 7));
        path.lineTo(at(3, 18.5));
        path.lineTo(at(21, 18.5));
        path.lineTo(at(21, 8.5));
        path.lineTo(at(12, 8.5));
        path.lineTo(at(10, 5.5));
        path.lineTo(at(3, 5.5));
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case ComposerGlyph::Scissors: {
        p.drawEllipse(at(7, 17.5), 2.8 * s, 2.8 * s);
        p.drawEllipse(at(17, 17.5), 2.8 * s, 2.8 * s);
        p.drawLine(at(9, 15.5), at(17, 4));
        p.drawLine(at(15, 15.5), at(7, 4));
        break;
    }
    case ComposerGlyph::Mic: {
        p.drawRoundedRect(QRectF(at(9, 3), at(15, 14)), 3 * s, 3 * s);
        QPainterPath arc;
        arc.moveTo(at(5.5, 11));
        arc.cubicTo(at(5.5, 15.5), at(8.5, 17.5), at(12, 17.5));
        arc.cubicTo(at(15.5, 17.5), at(18.5, 15.5), at(18.5, 11));
        p.drawPath(arc);
        p.drawLine(at(12, 17.5), at(12, 21));
        break;
    }
    case ComposerGlyph::Plus:
        p.drawEllipse(at(12, 12), 9.5 * s, 9.5 * s);
        p.drawLine(at(12, 7.5), at(12, 16.5));
        p.drawLine(at(7.5, 12), at(16.5, 12));
        break;
    case ComposerGlyph::Close:
        p.drawLine(at(7, 7), at(17, 17));
        p.drawLine(at(17, 7), at(7, 17));
        break;
    }
    p.restore();
}

// The constructor goes through `setLabel` so that the accessible name, which `label()` reads back,
// and the tooltip start out equal.
ComposerAction::ComposerAction(ComposerGlyph glyph, QString label, QWidget* parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
{
    setFixedSize(kSide, kSide);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setLabel(label);
}

void ComposerAction::setLabel(const QString& label)
{
    setObjectName(objectName());
    setAccessibleName(label);
    setToolTip(label);
    update();
}

void ComposerAction::setGlyph(ComposerGlyph glyph)
{
    if (glyph == m_glyph)
        return;
    m_glyph = glyph;
    update();
}

// Only stores the values and repaints. The target stays `kSide` square whatever the icon side, so
// the layout around it doesn't move.
void ComposerAction::setIconSize(qreal side, std::optional<qreal> box, qreal disabledOpacity)
{
    m_iconSide = side;
    m_box = box;
    m_disabledOpacity = disabledOpacity;
    update();
}

void ComposerAction::setPlate(std::optional<QColor> plate)
{
    m_plate = plate;
    update();
}

// Centres the icon in the target: the default side of 25 in 44 pixels runs from 9.5 to 34.5 on
// both axes.
QRectF ComposerAction::glyphBox() const
{
    const QPointF c = QRectF(rect()).center();
    return { c - QPointF(m_iconSide / 2, m_iconSide / 2), QSizeF(m_iconSide, m_iconSide) };
}

// `QAbstractButton` asks this for mouse presses, so a press in a corner of the square widget
// doesn't trigger the action.
bool ComposerAction::hitButton(const QPoint& pos) const
{
    return insideDisc(QRectF(rect()), pos);
}

// Paints from back to front: plate, hover ground, glyph, focus ring. The plate is 32 across and
// the hover ground 40, so the hover ground goes over the plate and past its edge; the glyph must
// follow both to stay visible.
void ComposerAction::paintEvent(QPaintEvent*)
{
    const auto& c = theme().composer;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (m_plate) {
        p.setPen(Qt::NoPen);
        p.setBrush(*m_plate);
        p.drawEllipse(disc.adjusted(4, 4, -4, -4));
    }
    // The enabled test is needed here as well, because `enterEvent` sets `m_hover` without asking
    // whether the button is enabled.
    if ((m_hover || isDown()) && isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.hoverGround);
        p.drawEllipse(disc);
    }
    QColor color = c.icon;
    // Two ways to look disabled: with `m_box` set the glyph keeps its colour and fades through the
    // painter's opacity, otherwise it switches to the grey colour at full opacity.
    if (!isEnabled()) {
        if (m_box)
            p.setOpacity(m_disabledOpacity);
        else
            color = c.iconDisabled;
    }
    paintComposerGlyph(p, m_glyph, glyphBox(), color);
    // Undoes the fading so that it applies to the glyph alone and not to the ring.
    p.setOpacity(1);
    if (focusRingShown(this)) {
        // A pen of 2 on a line inset by 1 covers the outermost 2 pixels, so the ring isn't clipped
        // by the widget's edge.
        p.setPen(QPen(c.accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

void ComposerAction::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A disabled action gives up the focus and takes none.
        setFocusPolicy(isEnabled() ? Qt::TabFocus : Qt::NoFocus);
        // Forgets the hover on disabling, so enabling the button again doesn't bring back a
        // highlight from before; the next enter event sets it anew.
        m_hover = m_hover && isEnabled();
    }
    QAbstractButton::changeEvent(event);
}

void ComposerAction::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ComposerAction::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// The spinner is a child of the button and is deleted with it. Its colour is taken from the theme
// once, here, unlike the colours read in `paintEvent`.
ComposerSendButton::ComposerSendButton(QSize size, QWidget* parent)
    : QAbstractButton(parent)
    , m_size(size)
{
    setObjectName(QStringLiteral("composer-send"));
    setFixedSize(size);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setText(QStringLiteral("发送"));
    setAccessibleName(QStringLiteral("发送"));
    setToolTip(QStringLiteral("发送"));
    m_spinner = new BusySpinner(theme().composer.sendTextDisabled, 14, this);
    // An explicit hide is needed: a child that was never hidden would appear together with the
    // button on its first show.
    m_spinner->hide();
}

// Swaps the label for the spinner and renames the button for assistive tools. `text()` stays the
// same throughout, since `paintEvent` just leaves it out while sending. The enabled state isn't
// touched, so blocking clicks during a send is up to the owner.
void ComposerSendButton::setSending(bool sending)
{
    if (sending == m_sending)
        return;
    m_sending = sending;
    const QString label = sending ? QStringLiteral("正在发送") : QStringLiteral("发送");
    setAccessibleName(label);
    setToolTip(label);
    m_spinner->setVisible(sending);
    // Centred on every change from the spinner's size hint, because no layout manages it.
    m_spinner->move((width() - m_spinner->sizeHint().width()) / 2, (height() - m_spinner->sizeHint().height()) / 2);
    update();
}

void ComposerSendButton::paintEvent(QPaintEvent*)
{
    const auto& c = theme().composer;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? c.sendGround : c.sendGroundDisabled);
    p.drawRoundedRect(box, 8, 8);
    // The overlay goes over the ground and under the text, so a press tints the plate while the
    // label keeps its colour.
    if (isDown()) {
        p.setBrush(theme().desktop.filledPressOverlay);
        p.drawRoundedRect(box, 8, 8);
    }
    if (!m_sending) {
        p.setPen(isEnabled() ? c.sendText : c.sendTextDisabled);
        // The taller buttons, from 44 pixels up, get the 14 size and lower ones 13.
        p.setFont(theme().font(height() >= 44 ? 14 : 13, 600));
        p.drawText(box, Qt::AlignCenter, text());
    }
    if (focusRingShown(this)) {
        p.setPen(QPen(c.accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
    }
}

ComposerRoundSend::ComposerRoundSend(QString label, int side, QWidget* parent)
    : QAbstractButton(parent)
    , m_side(side)
{
    setObjectName(QStringLiteral("composer-voice-send"));
    setAccessibleName(label);
    setToolTip(label);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The 8 extra pixels leave a margin of 4 around the plate, room for the shadow and the focus
    // ring. A side of 36 makes a 44-pixel widget with the plate from 4 to 40.
    setFixedSize(side + 8, side + 8);
}

QRectF ComposerRoundSend::plate() const
{
    // Divides by 2.0 so that an odd side keeps its half pixel and the plate stays centred.
    const QPointF c = QRectF(rect()).center();
    return { c - QPointF(m_side / 2.0, m_side / 2.0), QSizeF(m_side, m_side) };
}

bool ComposerRoundSend::hitButton(const QPoint& pos) const
{
    // Grows the plate by the 4-pixel margin, so the disc that reacts spans the widget's full
    // width.
    return insideDisc(plate().adjusted(-4, -4, 4, 4), pos);
}

void ComposerRoundSend::paintEvent(QPaintEvent*)
{
    const auto& c = theme().composer;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = plate();
    p.setPen(Qt::NoPen);
    if (isEnabled()) {
        // The shadow is one translucent disc in the accent colour, 1 pixel larger than the plate
        // and 2 lower. It shows 3 pixels below the plate, within the margin of 4, and must be
        // painted before the plate.
        p.setBrush(QColor(c.accent.red(), c.accent.green(), c.accent.blue(), 40));
        p.drawEllipse(disc.translated(0, 2).adjusted(-1, -1, 1, 1));
        QLinearGradient gradient(disc.topLeft(), disc.bottomRight());
        gradient.setColorAt(0, c.accentSoft);
        gradient.setColorAt(1, c.accent);
        p.setBrush(gradient);
    } else {
        p.setBrush(c.mutedPlate);
    }
    p.drawEllipse(disc);
    paintUpArrow(p, disc.center(), m_side * 0.55, isEnabled() ? c.sendText : c.sendTextDisabled);
    if (focusRingShown(this)) {
        p.setPen(QPen(c.accent, 2));
        p.setBrush(Qt::NoBrush);
        // The ring's line lies 3 pixels outside the plate and its pen adds 1 more, which uses up
        // the margin of 4 exactly. A wider pen or offset would be clipped.
        p.drawEllipse(disc.adjusted(-3, -3, 3, 3));
    }
}

// Sizes are fixed and only the centre comes from `target`. In the 44-pixel button the plate runs
// from 5 to 39 and the square from 16 to 28.
StopButtonGeometry StopButtonGeometry::layout(const QRectF& target)
{
    const QPointF c = target.center();
    StopButtonGeometry g;
    g.plate = QRectF(c - QPointF(17, 17), QSizeF(34, 34));
    g.square = QRectF(c - QPointF(6, 6), QSizeF(12, 12));
    return g;
}

ComposerStopButton::ComposerStopButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("composer-stop"));
    setAccessibleName(QStringLiteral("停止录音并转写"));
    setToolTip(QStringLiteral("停止录音并转写"));
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(44, 44);
}

bool ComposerStopButton::hitButton(const QPoint& pos) const
{
    // The whole 44-pixel disc reacts, not just the visible plate of 34, which leaves a ring 5
    // pixels wide around it for less exact taps.
    return insideDisc(QRectF(rect()), pos);
}

void ComposerStopButton::paintEvent(QPaintEvent*)
{
    const auto& c = theme().composer;
    const auto g = StopButtonGeometry::layout(QRectF(rect()));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c.plate);
    p.drawEllipse(g.plate);
    // Being disabled shows in the square alone; the plate keeps its colour.
    p.setBrush(isEnabled() ? c.stopSquare : c.iconDisabled);
    p.drawRoundedRect(g.square, 3, 3);
    if (focusRingShown(this)) {
        p.setPen(QPen(c.accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

ComposerWaveform::ComposerWaveform(QColor color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(76, 36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ComposerWaveform::setColor(QColor color)
{
    m_color = color;
    update();
}

// Places nine bars as a row of 9 * 3.5 + 8 * 4 = 63.5 pixels centred in `box`, which fits the
// minimum width of 76. It depends only on its arguments, so the same phase gives the same bars.
std::array<QRectF, 9> ComposerWaveform::barRects(const QRectF& box, qreal t)
{
    static constexpr std::array<qreal, 9> base { 8, 16, 24, 14, 20, 10, 18, 12, 22 };
    constexpr qreal barWidth = 3.5;
    constexpr qreal gap = 4;
    const qreal total = 9 * barWidth + 8 * gap;
    const qreal left = box.center().x() - total / 2;
    std::array<QRectF, 9> out;
    for (int i = 0; i < 9; ++i) {
        // A triangle wave: `a` is 1 at the ends of the cycle and 0 in the middle. Each bar is a
        // ninth of a cycle ahead of its left neighbour, so the crest travels from right to left,
        // and `fmod` lets the step from 1 back to 0 pass without a jump.
        const qreal a = std::abs(std::fmod(t + i / 9.0, 1.0) * 2 - 1);
        // Each bar swings between 45% and 100% of its base, plus 6. The tallest, with base 24,
        // goes from 16.8 to 30 and so stays within the height of 36.
        const qreal height = base[i] * ((1 - a) * 0.55 + 0.45) + 6;
        out[i] = QRectF(left + i * (barWidth + gap), box.center().y() - height / 2, barWidth, height);
    }
    return out;
}

// Derived from the clock instead of counted frames, so a late frame doesn't slow the animation and
// several waveforms run in step. At 1350 ms the remainder is 450, which gives 0.5.
qreal ComposerWaveform::phase() const
{
    const qint64 ms = clock().nowMicros() / 1000;
    return qreal(ms % kPeriodMs) / kPeriodMs;
}

void ComposerWaveform::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer only asks for a repaint, about 18 per cycle of 900 ms. It runs from show to hide,
    // so a hidden waveform causes no wakeups.
    m_frame.startRepeating(50, [this] { update(); });
}

void ComposerWaveform::hideEvent(QHideEvent* event)
{
    m_frame.cancel();
    QWidget::hideEvent(event);
}

void ComposerWaveform::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    for (const auto& bar : barRects(QRectF(rect()), phase()))
        p.drawRoundedRect(bar, 2, 2);
}

QString voiceElapsedText(std::optional<qint64> startMicros, qint64 nowMicros)
{
    if (!startMicros)
        return QStringLiteral("00:00");
    // Whole seconds, rounded down: 7,900,000 microseconds read "00:07". The clamp turns a start
    // that lies ahead of now into "00:00" and holds anything longer than a minute at "01:00".
    const qint64 seconds = std::clamp<qint64>((nowMicros - *startMicros) / 1000000, 0, 60);
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Fills in the text at once, so the label has its proper size hint before it is first shown.
VoiceMessageElapsed::VoiceMessageElapsed(QColor color, QWidget* parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("voice-message-elapsed"));
    QFont font = theme().font(15, 600);
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
    setAlignment(Qt::AlignCenter);
    refresh();
}

void VoiceMessageElapsed::setStart(std::optional<qint64> startMicros)
{
    // Refreshes at once, so a new or cleared start shows without waiting for the next tick.
    m_start = startMicros;
    refresh();
}

void VoiceMessageElapsed::refresh()
{
    const auto text = voiceElapsedText(m_start, clock().nowMicros());
    setText(text);
    setAccessibleName(QStringLiteral("录音时长 ") + text);
}

void VoiceMessageElapsed::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    // The timer is stopped while hidden, so the old text may be out of date and is renewed before
    // the first tick. Ticks count from the moment of showing, not from the start: shown 0.4 s
    // after it, the label turns to "00:01" at 1.4 s.
    refresh();
    m_tick.startRepeating(1000, [this] { refresh(); });
}

void VoiceMessageElapsed::hideEvent(QHideEvent* event)
{
    m_tick.cancel();
    QLabel::hideEvent(event);
}

// Counting begins on construction through `restart`, not on the first show.
TranscribingRow::TranscribingRow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("composer-transcribing"));
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    row->addWidget(new BusySpinner(theme().composer.accent, 16, this));
    m_label = new QLabel(this);
    m_label->setFont(theme().font(13));
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, theme().composer.transcribingText);
    m_label->setPalette(palette);
    row->addWidget(m_label, 1);
    restart();
}

// Sets the start before refreshing, since `refresh` measures from it. Hiding stops the timer and
// showing doesn't start it again, so a row that is reused needs this call after it has been
// hidden.
void TranscribingRow::restart()
{
    m_sinceMicros = clock().nowMicros();
    refresh();
    m_tick.startRepeating(1000, [this] { refresh(); });
}

QString TranscribingRow::text() const
{
    return m_label->text();
}

void TranscribingRow::refresh()
{
    const qint64 seconds = (clock().nowMicros() - m_sinceMicros) / 1000000;
    // Below one second no number is shown; 2.7 s reads "转写中… 2s". Unlike the voice timer, this
    // count has no upper limit.
    const QString text = seconds < 1 ? QStringLiteral("转写中…") : QStringLiteral("转写中… %1s").arg(seconds);
    m_label->setText(text);
    setAccessibleName(text);
}

void TranscribingRow::hideEvent(QHideEvent* event)
{
    m_tick.cancel();
    QWidget::hideEvent(event);
}

ComposerHoldButton::ComposerHoldButton(Handlers handlers, QWidget* parent)
    : QWidget(parent)
    , m_handlers(std::move(handlers))
{
    setObjectName(QStringLiteral("mobile-voice-hold"));
    // Without this attribute Qt wouldn't deliver touch events to the widget, and `event` would see
    // touches only as mouse events made from them.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFixedHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text());
}

// The only place that changes the held look. The owner calls it in answer to the handlers; the
// pointer events themselves don't touch `m_holding`. The accessible name follows the painted text.
void ComposerHoldButton::setHolding(bool holding, bool cancelArmed)
{
    if (holding == m_holding && cancelArmed == m_cancelArmed)
        return;
    m_holding = holding;
    m_cancelArmed = cancelArmed;
    setAccessibleName(text());
    update();
}

QString ComposerHoldButton::text() const
{
    if (!m_holding)
        return QStringLiteral("按住 说话");
    return m_cancelArmed ? QStringLiteral("松开取消") : QStringLiteral("松开发送");
}

// Turns mouse and touch events into down, move, up and cancel calls. `y` is relative to this
// widget, so a pointer 30 pixels above its upper edge reports -30. Touch points are passed on by
// id without being tracked here, so the handlers decide which one they follow.
bool ComposerHoldButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends the second of two quick presses as a double click instead of a press. Without this
    // case that hold would never start.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return true;
        m_mouseDown = true;
        if (m_handlers.down)
            m_handlers.down(kMousePointer, mouse->position().y());
        return true;
    }
    case QEvent::MouseMove:
        // Moves without a held left button are swallowed, so hovering doesn't reach the handler.
        if (m_mouseDown && m_handlers.move)
            m_handlers.move(kMousePointer, static_cast<QMouseEvent*>(event)->position().y());
        return true;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return true;
        if (m_mouseDown) {
            // Cleared before the handler runs: if the handler hides this widget, the `Hide` event
            // finds no held mouse and doesn't add a cancel after the release.
            m_mouseDown = false;
            if (m_handlers.up)
                m_handlers.up(kMousePointer);
        }
        return true;
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        // The pointer is gone without a release: the gesture is cancelled.
        if (m_mouseDown) {
            // Cleared first for the same reason, as one lost pointer may bring several of these
            // events and should be cancelled once.
            m_mouseDown = false;
            if (m_handlers.cancel)
                m_handlers.cancel(kMousePointer);
        }
        return QWidget::event(event);
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        for (const auto& point : touch->points()) {
            switch (point.state()) {
            case QEventPoint::Pressed:
                if (m_handlers.down)
                    m_handlers.down(point.id(), point.position().y());
                break;
            case QEventPoint::Updated:
                if (m_handlers.move)
                    m_handlers.move(point.id(), point.position().y());
                break;
            case QEventPoint::Released:
                if (m_handlers.up)
                    m_handlers.up(point.id());
                break;
            default:
                break;
            }
        }
        // Accepting the begin event is what makes Qt send the later updates and the end. An
        // ignored touch would also come back as mouse events and report the same finger again
        // under `kMousePointer`.
        event->accept();
        return true;
    }
    case QEvent::TouchCancel: {
        auto* touch = static_cast<QTouchEvent*>(event);
        for (const auto& point : touch->points())
            if (m_handlers.cancel)
                m_handlers.cancel(point.id());
        // A cancel may arrive without any points. `kAnyPointer` then still tells the owner to end
        // whatever it follows.
        if (touch->points().isEmpty() && m_handlers.cancel)
            m_handlers.cancel(kAnyPointer);
        return true;
    }
    default:
        return QWidget::event(event);
    }
}

void ComposerHoldButton::paintEvent(QPaintEvent*)
{
    const auto& c = theme().composer;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ground = c.inputBox;
    QColor ink = theme().colors.ink;
    if (m_holding) {
        ground = c.accent;
        // `ground` is a copy, so the theme's accent colour keeps its own alpha. Arming the cancel
        // changes the text only, not these colours.
        ground.setAlphaF(0.14);
        ink = c.accent;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    // The radius is half the fixed height of 44, which makes the bar a pill.
    p.drawRoundedRect(box, 22, 22);
    p.setPen(ink);
    p.setFont(theme().font(15, 600));
    p.drawText(box, Qt::AlignCenter, text());
}

} // namespace pelican
