/*
 * Draws and drives the update button, a circle with a glyph or a capsule with a label, from the
 * state of an `UpdateController`. Controller changes, hover, focus and taps lead to `sync()`,
 * which derives the spec, size, visibility and accessible texts anew and repaints. A tap is
 * remembered with the state it was made in, which marks the button busy until that state changes
 * or the attempt is turned down. Sizing, painting and the overlay share `layout()`, so they agree.
 * Where the expanded form does not fit its slot, an overlay widget draws it instead.
 */
#include "ui/update/update_action_pill.h"

#include "core/spawn.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/desktop_visual.h"
#include "update/update_controller.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// The interval between animation steps. Progress is computed from the clock, so late ticks make
// the motion coarser, not longer.
constexpr int kPressStepMs = 15;

// Scales the three colour channels towards black and keeps alpha: an amount of 0.1 turns a red of
// 0.8 into 0.72. The amount must lie between 0 and 1.
QColor darken(const QColor& c, qreal amount)
{
    return QColor::fromRgbF(float(c.redF() * (1 - amount)), float(c.greenF() * (1 - amount)),
        float(c.blueF() * (1 - amount)), c.alphaF());
}

QRectF centredSquare(const QPointF& centre, qreal side)
{
    return QRectF(centre - QPointF(side / 2, side / 2), QSizeF(side, side));
}

// The compact form's download glyph: a shaft, an arrow head and a tray, in fractions of the box.
void paintDownloadGlyph(QPainter& p, const QRectF& box, const QColor& color, qreal stroke)
{
    // Maps fractions to the box, so the glyph scales with it: in a box 20 wide starting at 6, an
    // `fx` of 0.25 gives 11.
    const auto at = [&](qreal fx, qreal fy) {
        return QPointF(box.left() + fx * box.width(), box.top() + fy * box.height());
    };
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawLine(at(0.5, 0.12), at(0.5, 0.66));
    QPainterPath head;
    head.moveTo(at(0.25, 0.43));
    head.lineTo(at(0.5, 0.68));
    head.lineTo(at(0.75, 0.43));
    p.drawPath(head);
    QPainterPath tray;
    tray.moveTo(at(0.2, 0.8));
    tray.lineTo(at(0.2, 0.88));
    tray.lineTo(at(0.8, 0.88));
    tray.lineTo(at(0.8, 0.8));
    p.drawPath(tray);
}

// Two caps joined by two diagonals that cross at the centre of the box, (0.5, 0.5).
void paintHourglass(QPainter& p, const QRectF& box, const QColor& color, qreal stroke)
{
    const auto at = [&](qreal fx, qreal fy) {
        return QPointF(box.left() + fx * box.width(), box.top() + fy * box.height());
    };
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawLine(at(0.22, 0.1), at(0.78, 0.1));
    p.drawLine(at(0.22, 0.9), at(0.78, 0.9));
    QPainterPath glass;
    glass.moveTo(at(0.3, 0.1));
    glass.lineTo(at(0.7, 0.9));
    glass.moveTo(at(0.7, 0.1));
    glass.lineTo(at(0.3, 0.9));
    p.drawPath(glass);
}

// A download under way: the shaft and head over three dots of a running transfer.
void paintDownloadingGlyph(QPainter& p, const QRectF& box, const QColor& color, qreal stroke)
{
    const auto at = [&](qreal fx, qreal fy) {
        return QPointF(box.left() + fx * box.width(), box.top() + fy * box.height());
    };
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(at(0.5, 0.1), at(0.5, 0.56));
    QPainterPath head;
    head.moveTo(at(0.28, 0.36));
    head.lineTo(at(0.5, 0.58));
    head.lineTo(at(0.72, 0.36));
    p.drawPath(head);
    // The dots are filled rather than stroked. Their radius follows the line width: a stroke of 2
    // gives 1.6, so each dot is 3.2 across and stands out from the lines.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const qreal r = stroke * 0.8;
    for (const qreal fx : { 0.25, 0.5, 0.75 })
        p.drawEllipse(at(fx, 0.86), r, r);
}

} // namespace

// The key objects must exist before the body ends, because `setController` runs `sync()`, which
// writes their properties. As children of the pill they are deleted with it.
UpdateActionPill::UpdateActionPill(UpdateController* controller, bool compact, QWidget* parent)
    : QAbstractButton(parent)
    , m_compact(compact)
    , m_surfaceKey(new QObject(this))
    , m_pressKey(new QObject(this))
    , m_iconKey(new QObject(this))
{
    setObjectName(u"update-action-pill"_s);
    // The parts carry the keys as plain objects, so assistive technology sees one button.
    m_surfaceKey->setObjectName(u"update-action-pill-surface"_s);
    m_pressKey->setObjectName(u"update-action-pill-press"_s);
    m_iconKey->setObjectName(u"update-action-pill-icon"_s);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, &UpdateActionPill::onTap);
    connect(this, &QAbstractButton::pressed, this, &UpdateActionPill::animatePress);
    connect(this, &QAbstractButton::released, this, &UpdateActionPill::animatePress);
    setController(controller);
}

namespace {

// The expanded pill where its own widget, in a narrower slot, would be cut: the pill keeps the
// input, this only draws it.
class PillOverflow : public QWidget {
public:
    // The mouse passes through to whatever lies beneath, so hover and clicks still reach the pill,
    // and without a system background the area around the capsule stays unfilled.
    explicit PillOverflow(UpdateActionPill* pill)
        : m_pill(pill)
    {
        setObjectName(u"update-action-pill-overflow"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_pill)
            return;
        QPainter p(this);
        m_pill->paint(p, m_pill->paintContext());
    }

private:
    // Turns null when the pill is destroyed; `paintEvent` tests it before drawing.
    QPointer<UpdateActionPill> m_pill;
};

} // namespace

// The overlay's parent is a host further up the window, not the pill, so it would otherwise
// outlive the pill.
UpdateActionPill::~UpdateActionPill() { delete m_overflow; }

// Accepts null: no listener is connected then, and `sync()` finds no spec and hides the pill. The
// remembered tap is dropped because it belongs to the previous controller.
void UpdateActionPill::setController(UpdateController* controller)
{
    disconnect(m_listener);
    m_controller = controller;
    m_tappedState.reset();
    if (controller)
        m_listener = connect(controller, &ChangeNotifier::changed, this, &UpdateActionPill::onChanged);
    sync();
}

void UpdateActionPill::onChanged()
{
    // A notification that leaves the state unchanged keeps the tap, and with it the busy look.
    if (m_controller && m_tappedState && *m_tappedState != m_controller->snapshot().state)
        m_tappedState.reset();
    sync();
}

// A disabled pill opens without hover so that its label can be read. A download is the exception:
// it stays a circle, where its progress is drawn.
bool UpdateActionPill::expandedFor(const UpdateActionPillSpec& spec, UpdateState state, bool hovered, bool focused)
{
    return hovered || focused || (!spec.enabled && state != UpdateState::Downloading);
}

bool UpdateActionPill::isExpanded() const
{
    if (!m_spec || !m_controller)
        return false;
    return !m_compact || expandedFor(*m_spec, m_controller->snapshot().state, m_hovered, m_focused);
}

// Centres the surface in the widget and sets either the label box or the icon box, leaving the
// other at its default. If the circle is 32, the padding 12 and the text 40.3 wide, the surface is
// 41 + 24 = 65 wide; a focus ring of 2 makes the whole 65 + 4 + 2 = 71, unless `pillTarget` is
// larger.
UpdateActionPillGeometry UpdateActionPill::layout(
    const UpdateActionPillSpec& spec, bool expanded, const PaintContext& ctx)
{
    const auto& t = ctx.theme->update;
    UpdateActionPillGeometry g;
    g.expanded = expanded;
    qreal surfaceWidth = t.pillCircle;
    if (expanded) {
        // Must be the font that `paint()` uses for the label, or the measured width would not fit
        // the drawn text.
        const QFontMetricsF fm(ctx.font(t.pillTextSize, 600));
        surfaceWidth = std::max(t.pillCircle, std::ceil(fm.horizontalAdvance(spec.label)) + 2 * t.pillPadH);
    }
    // The focus ring lies outside the surface, so the target keeps room for it.
    g.size = QSizeF(std::max(t.pillTarget, surfaceWidth + 2 * t.pillFocusRing + 2), t.pillTarget);
    const QPointF centre(g.size.width() / 2, g.size.height() / 2);
    g.surface = QRectF(centre - QPointF(surfaceWidth / 2, t.pillCircle / 2), QSizeF(surfaceWidth, t.pillCircle));
    if (expanded)
        g.label = g.surface.adjusted(t.pillPadH, 0, -t.pillPadH, 0);
    else
        g.icon = centredSquare(centre, t.pillGlyph);
    return g;
}

QColor UpdateActionPill::surfaceColor(const UpdateActionPillSpec& spec, bool pressed, const Theme& theme)
{
    const QColor base = spec.installStep ? theme.update.pillInstallAccent : theme.update.pillAccent;
    return pressed ? darken(base, theme.update.pillPressDarken) : base;
}

void UpdateActionPill::paint(QPainter& p, const PaintContext& ctx) const
{
    if (!m_spec)
        return;
    const auto& t = ctx.theme->update;
    const auto g = layout(*m_spec, isExpanded(), ctx);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(g.size.width() / 2, g.size.height() / 2);
    // Moves the centre to the origin, scales and moves back, so the press shrinks the pill about
    // its middle and not towards the top left. The transform is not restored, so each call needs a
    // fresh painter.
    p.translate(centre);
    p.scale(m_scale, m_scale);
    p.translate(-centre);
    const qreal r = g.surface.height() / 2;
    QPainterPath surface;
    surface.addRoundedRect(g.surface, r, r);
    p.fillPath(surface, surfaceColor(*m_spec, ctx.pressed, *ctx.theme));
    if (ctx.hovered || ctx.pressed)
        p.fillPath(surface, t.pillOverlay);
    if (ctx.focused) {
        // The pen straddles its rectangle, so moving that out by w / 2 + 1 leaves a gap of 1 and
        // ends the ring at w + 1: a width of 2 covers 1 to 3 outside the surface. `layout()`
        // reserves the same w + 1 on both sides.
        const qreal w = t.pillFocusRing;
        const QRectF ring = g.surface.adjusted(-w / 2 - 1, -w / 2 - 1, w / 2 + 1, w / 2 + 1);
        p.setPen(QPen(ctx.theme->desktop.strongAccent, w));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
    const QColor ink = ctx.theme->colors.white;
    if (g.expanded) {
        p.setPen(ink);
        p.setFont(ctx.font(t.pillTextSize, 600));
        p.drawText(g.label, Qt::AlignCenter | Qt::TextSingleLine, m_spec->label);
        return;
    }
    // A download whose progress is not known skips the ring and gets a glyph from the tests below.
    if (m_controller && m_controller->snapshot().state == UpdateState::Downloading && m_spec->progress) {
        const qreal w = t.pillGlyphStroke + 0.5;
        // Inset by half the pen width, so the stroke stays within the icon box.
        const QRectF ring = g.icon.adjusted(w / 2, w / 2, -w / 2, -w / 2);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(t.pillRingTrack, w));
        p.drawEllipse(ring);
        p.setPen(QPen(ink, w, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Starting at
        // 90 * 16 puts the start at the top, and the negative span runs clockwise: a progress of
        // 0.25 gives -1440, a quarter turn.
        p.drawArc(ring, 90 * 16, -int(std::lround(*m_spec->progress * 360 * 16)));
    } else if (m_spec->enabled) {
        paintDownloadGlyph(p, g.icon, ink, t.pillGlyphStroke);
    } else if (m_spec->installStep) {
        // Only a disabled install step gets here; one that can be pressed has already taken the
        // download glyph above.
        paintHourglass(p, g.icon, ink, t.pillGlyphStroke);
    } else {
        paintDownloadingGlyph(p, g.icon, ink, t.pillGlyphStroke);
    }
}

// The whole widget counts, including the margin around the painted surface, so the small circle is
// easier to hit. Without a spec nothing is hit.
bool UpdateActionPill::hitTest(const QPoint& pos) const
{
    return m_spec.has_value() && rect().contains(pos);
}

bool UpdateActionPill::hitButton(const QPoint& pos) const
{
    return hitTest(pos);
}

// Rounds up so that a fractional width is not cut: 71.2 becomes 72.
QSize UpdateActionPill::sizeHint() const
{
    if (!m_spec)
        return QSize(0, 0);
    const auto g = layout(*m_spec, isExpanded(), PaintContext::forWidget(this));
    return QSize(int(std::ceil(g.size.width())), int(std::ceil(g.size.height())));
}

// Derives everything from the controller, the remembered tap and the hover and focus flags. The
// spec has to be set first, since the size, the layout and the overlay all read it.
void UpdateActionPill::sync()
{
    const UpdateSnapshot snapshot = m_controller ? m_controller->snapshot() : UpdateSnapshot::initial();
    const bool confirm = m_controller && m_controller->options().requiresInstallConfirmation;
    const bool hasMessage = m_controller && m_controller->installMessage().has_value();
    // In ReadyToInstall with confirmed installs the controller knows whether an install is
    // running, so its answer decides. Elsewhere a tap counts as busy only while the state it was
    // made in is still current.
    const bool busy = confirm && snapshot.state == UpdateState::ReadyToInstall
        ? m_controller->installing()
        : m_tappedState && *m_tappedState == snapshot.state;
    m_spec = m_controller ? updateActionPillSpecFor(snapshot, hasMessage, busy, confirm) : std::nullopt;
    const QString semantic = m_spec ? updateActionPillSemanticLabel(snapshot, *m_spec) : QString();
    setText(m_spec ? m_spec->label : QString());
    setToolTip(semantic);
    setAccessibleName(semantic);
    setEnabled(m_spec && m_spec->enabled);
    if (m_spec && m_spec->enabled)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    // The size is fixed to the hint, so expanding really changes the widget's width and can bring
    // in `resizeEvent` on the way.
    setFixedSize(sizeHint());
    // Shown again only when it was hidden here: a pill without a parent never opens a window.
    if (!m_spec && !isHidden()) {
        m_hiddenForNoSpec = true;
        hide();
    } else if (m_spec && m_hiddenForNoSpec) {
        m_hiddenForNoSpec = false;
        show();
    }
    const auto ctx = PaintContext::forWidget(this);
    const auto g = m_spec ? layout(*m_spec, isExpanded(), ctx) : UpdateActionPillGeometry {};
    // The rectangles are in the pill's own coordinates and unscaled; the press scale is published
    // separately. Without a spec they are empty.
    m_surfaceKey->setProperty("rect", g.surface);
    m_pressKey->setProperty("rect", QRectF(QPointF(0, 0), g.size));
    m_pressKey->setProperty("scale", m_scale);
    m_iconKey->setProperty("rect", g.icon);
    updateGeometry();
    update();
    // Comes last because it compares the new layout with the final size and visibility.
    placeOverflow();
}

void UpdateActionPill::onTap()
{
    if (!m_controller || !m_spec || !m_spec->enabled)
        return;
    const UpdateState state = m_controller->snapshot().state;
    // Ignores a second tap in the same state and any tap while an install runs.
    if (m_tappedState == state || m_controller->installing())
        return;
    // Recorded before the request starts, so `sync()` shows the busy form at once and the test
    // above stops a repeat.
    m_tappedState = state;
    sync();
    spawn(runTap(QPointer<UpdateActionPill>(this), m_controller, state));
}

// Takes guarded pointers by value because the pill or controller may be destroyed during the wait.
// The answer is also dropped when the pill has been given another controller meanwhile.
Task<> UpdateActionPill::runTap(
    QPointer<UpdateActionPill> pill, QPointer<UpdateController> controller, UpdateState state)
{
    const UpdateNowResult answer = co_await controller->updateNow();
    if (!pill || !controller || pill->m_controller != controller)
        co_return;
    pill->afterTap(answer, state);
}

// Needs a controller, which `runTap` has checked. With confirmed installs the controller's own
// message is shown in preference to the general one.
void UpdateActionPill::afterTap(UpdateNowResult answer, UpdateState state)
{
    if (m_controller->options().requiresInstallConfirmation && m_controller->installMessage()) {
        SnackBarSpec bar;
        bar.text = *m_controller->installMessage();
        SnackBarHost::show(this, std::move(bar));
    } else if (answer == UpdateNowResult::Unavailable || answer == UpdateNowResult::Error) {
        SnackBarSpec bar;
        bar.text = u"暂时无法启动更新，请稍后重试"_s;
        bar.durationMs = 4000;
        SnackBarHost::show(this, std::move(bar));
    }
    // Releases the pill for another try unless the request was accepted. Both comparisons matter:
    // a tap made later in another state must not be cleared by this older answer.
    if (answer != UpdateNowResult::Accepted && m_tappedState == state
        && m_controller->snapshot().state == state) {
        m_tappedState.reset();
        sync();
    }
}

void UpdateActionPill::animatePress()
{
    // A release outside the pill clears the pressed state without the released signal.
    if (isDown() == m_pressTarget)
        return;
    // Remembered so that repeated calls for the same press state return early and do not restart
    // the animation.
    m_pressTarget = isDown();
    const auto& t = theme().update;
    const qreal target = m_pressTarget ? t.pillPressScale : 1.0;
    const int duration = motionDuration(this, t.pillPressMs);
    // Without a duration the scale jumps to its target, and any running animation is stopped first
    // so that it cannot overwrite the value.
    if (duration <= 0) {
        m_press.cancel();
        m_scale = target;
        sync();
        return;
    }
    // Starts from the current scale, so a release halfway through a press turns back without a
    // jump.
    const qreal from = m_scale;
    const qint64 start = clock().nowMillis();
    m_press.startRepeating(kPressStepMs, [this, from, target, start, duration] {
        // The share of the duration that has passed, capped at 1 so a late tick cannot overshoot.
        // Going from 1.0 to 0.9, a share of 0.5 gives 0.95.
        const qreal f = std::min<qreal>(1, qreal(clock().nowMillis() - start) / duration);
        m_scale = from + (target - from) * f;
        if (f >= 1)
            m_press.cancel();
        // The layout does not depend on the scale, so a tick needs only this property and a
        // repaint, not a full `sync()`.
        m_pressKey->setProperty("scale", m_scale);
        update();
    });
}

// Uses the pill's own hover and press state, so the overlay, which receives no input, is drawn the
// same way.
PaintContext UpdateActionPill::paintContext() const
{
    auto ctx = PaintContext::forWidget(this);
    ctx.hovered = m_hovered;
    ctx.pressed = isDown();
    return ctx;
}

void UpdateActionPill::paintEvent(QPaintEvent*)
{
    // With the overlay showing, the pill draws nothing itself and passes the repaint on. Its
    // cut-off copy stays out of sight, and `update()` on the pill serves both.
    if (m_overflow && m_overflow->isVisible()) {
        m_overflow->update();
        return;
    }
    QPainter p(this);
    paint(p, paintContext());
}

// Needs a spec and a parent. The expanded surface starts where the centred circle would, so the
// capsule grows to the right: in a slot 72 wide with a circle of 32 that is at 20, and with the
// surface 3 inside its area the overlay starts at 17. The result is in the coordinates of `host`.
QRect UpdateActionPill::overflowRect(const QWidget& host) const
{
    const auto ctx = paintContext();
    const auto g = layout(*m_spec, true, ctx);
    // The circle sits in the middle of the slot, which is the middle of the pill's parent (the
    // rail's column); a layout lays a widget wider than its slot from the slot's left.
    QWidget* slot = parentWidget();
    const qreal circleLeft = slot->width() / 2.0 - ctx.theme->update.pillCircle / 2;
    const QPoint origin(int(std::lround(circleLeft - g.surface.left())), y());
    return QRect(slot->mapTo(&host, origin),
        QSize(int(std::ceil(g.size.width())), int(std::ceil(g.size.height()))));
}

// Shows, moves or hides the overlay to match the present layout; safe to call repeatedly, as an
// existing overlay is reused.
void UpdateActionPill::placeOverflow()
{
    const auto g
        = m_spec ? layout(*m_spec, isExpanded(), paintContext()) : UpdateActionPillGeometry {};
    // Cut by its parent, or given less than its size by the slot's layout.
    const bool cut = window() != this
        && (!parentWidget()->rect().contains(geometry()) || std::ceil(g.size.width()) > width());
    // A pill that is its own window is never cut, which also keeps the parent from being read when
    // there is none.
    if (!m_spec || !g.expanded || !isVisible() || !cut) {
        if (m_overflow)
            m_overflow->hide();
        return;
    }
    // Above the window's content with its other overlays, placed again when their host resizes.
    if (m_overflow && !m_overflow->parentWidget()->isAncestorOf(this))
        delete m_overflow;
    if (!m_overflow) {
        OverlayLayer* layer = OverlayLayer::of(this);
        if (!layer)
            return;
        m_overflow = new PillOverflow(this);
        // The layer may call this after the pill is gone or has lost its spec, so both are tested
        // and the entry then keeps its geometry.
        layer->insert(m_overflow, [self = QPointer(this)](const QRect&, const QWidget& entry) {
            return self && self->m_spec ? self->overflowRect(*entry.parentWidget())
                                        : entry.geometry();
        });
    }
    m_overflow->setGeometry(overflowRect(*m_overflow->parentWidget()));
    m_overflow->raise();
    m_overflow->show();
    m_overflow->update();
}

// The overlay is placed in its host's coordinates and does not follow the pill by itself.
void UpdateActionPill::moveEvent(QMoveEvent* event)
{
    QAbstractButton::moveEvent(event);
    placeOverflow();
}

void UpdateActionPill::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    placeOverflow();
}

void UpdateActionPill::hideEvent(QHideEvent* event)
{
    // The overlay is not a child of the pill, so hiding the pill does not hide it.
    QAbstractButton::hideEvent(event);
    if (m_overflow)
        m_overflow->hide();
}

void UpdateActionPill::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    // Hover can expand the compact form, so the size has to be worked out again and a repaint
    // alone would not do.
    sync();
}

void UpdateActionPill::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    sync();
}

void UpdateActionPill::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    m_focused = true;
    sync();
}

void UpdateActionPill::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    m_focused = false;
    sync();
}

void UpdateActionPill::mouseReleaseEvent(QMouseEvent* event)
{
    QAbstractButton::mouseReleaseEvent(event);
    // Runs after the base handler, which updates the down state that `animatePress` reads; if the
    // released signal already did the work, this call returns early.
    animatePress();
}

void UpdateActionPill::keyPressEvent(QKeyEvent* event)
{
    // A key that `clickOnEnter` does not take goes on to the base class, which handles Space.
    if (!clickOnEnter(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

} // namespace pelican
