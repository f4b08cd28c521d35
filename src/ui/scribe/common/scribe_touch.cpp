/*
 * Provides the pressable wrapper and the round painted badges of the meeting screens. A tap target
 * lays its child out inside a button, lets presses fall through the child to itself, and derives
 * its enabled state and fading from whether it has an action. The pulse reads its phase from the
 * clock at each paint, while a timer running between show and hide merely asks for repaints.
 */
#include "ui/scribe/common/scribe_touch.h"

#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/scribe/common/scribe_glyphs.h"
#include "ui/scribe/common/scribe_palette.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>
#include <QtMath>

#include <cmath>

namespace pelican {

DetailTouch::DetailTouch(QWidget* child, std::function<void()> onTap, QString label, QWidget* parent)
    : QAbstractButton(parent)
    , m_child(child)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) {
        // Without this the child would take the presses that land on it and the button would never
        // see them.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(child);
    }
    setAccessibleName(label);
    setToolTip(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The action is looked up at click time, so setOnTap can replace it without a new connection.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
    // Goes through the setter so that the enabled state and the fade match the action from the
    // start.
    setOnTap(std::move(onTap));
}

void DetailTouch::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    setEnabled(bool(m_onTap));
    // A target without action shows faded, whatever colours its content sets.
    if (m_child) {
        if (m_onTap) {
            // Removing the effect also deletes it, so a later call without action makes a new one.
            m_child->setGraphicsEffect(nullptr);
        } else if (!m_child->graphicsEffect()) {
            auto* fade = new QGraphicsOpacityEffect(m_child);
            fade->setOpacity(0.45);
            m_child->setGraphicsEffect(fade);
        }
    }
}

QSize DetailTouch::sizeHint() const { return layout()->totalSizeHint(); }

QSize DetailTouch::minimumSizeHint() const { return layout()->totalMinimumSize(); }

void DetailTouch::paintEvent(QPaintEvent*)
{
    if (!focusRingShown(this))
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ScribePalette::accent(), 1.5));
    p.setBrush(Qt::NoBrush);
    // The inset is half the 1.5 pixel pen, which keeps the whole stroke inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
}

void DetailTouch::keyPressEvent(QKeyEvent* event)
{
    // QAbstractButton presses on Space but not on Enter, so Enter is handled here and accepted
    // before it can reach a parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isEnabled())
            click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

bool DetailTouch::hitButton(const QPoint& pos) const { return rect().contains(pos); }

ScribeRoundFace::ScribeRoundFace(
    qreal side, std::optional<QColor> fill, QString glyph, QColor glyphColor, qreal glyphShare, QWidget* parent)
    : QWidget(parent)
    , m_side(side)
    , m_fill(std::move(fill))
    , m_glyph(std::move(glyph))
    , m_glyphColor(std::move(glyphColor))
    , m_glyphShare(glyphShare)
{
    // A fractional side is rounded up so that the circle, drawn at the exact side, is not cut off.
    setFixedSize(qCeil(side), qCeil(side));
}

QSize ScribeRoundFace::sizeHint() const { return size(); }

void ScribeRoundFace::setGlyph(const QString& glyph)
{
    m_glyph = glyph;
    update();
}

void ScribeRoundFace::setFill(std::optional<QColor> fill)
{
    m_fill = std::move(fill);
    update();
}

void ScribeRoundFace::paintEvent(QPaintEvent*)
{
    if (!m_fill)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(*m_fill);
    p.drawEllipse(QRectF(0, 0, m_side, m_side));
    if (m_glyph.isEmpty())
        return;
    // A side of 40 with a share of 0.4 gives a 16 pixel glyph box starting 12 pixels in from the
    // left and top.
    const double g = m_side * m_glyphShare;
    const QRectF box((m_side - g) / 2, (m_side - g) / 2, g, g);
    if (m_glyph == u"stop") {
        p.setBrush(m_glyphColor);
        p.drawRoundedRect(box.adjusted(g * 0.1, g * 0.1, -g * 0.1, -g * 0.1), 3, 3);
        return;
    }
    paintScribeSvg(p, box, detailGlyphSvg(m_glyph, m_glyphColor));
}

ScribeFormTap::ScribeFormTap(QWidget* child, std::function<void()> onTap, QWidget* parent)
    : DetailTouch(child, std::move(onTap), {}, parent)
{
}

DetailPulse::DetailPulse(QString glyph, qreal size, qreal glyphSize, QWidget* parent)
    : QWidget(parent)
    , m_glyph(std::move(glyph))
    , m_size(size)
    , m_glyphSize(glyphSize)
{
    setFixedSize(kSide, kSide);
}

DetailPulseRing DetailPulse::ring(double value, int index)
{
    // The second ring runs 0.4 of a period ahead. At value 0.8 it has t = 0.2, so its opacity is
    // 0.4 and its scale about 1.26; a ring starts at 0.85 and 0.5 and fades to 0 while it nears
    // 1.7.
    const double phase = index == 0 ? 0.0 : 0.4;
    const double t = std::fmod(value + phase, 1.0);
    const double e = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
    return { 0.85 + 0.85 * e, (1 - t) * 0.5 };
}

void DetailPulse::setFixedValue(std::optional<double> value)
{
    m_fixed = value;
    update();
}

double DetailPulse::value() const
{
    // A pinned value goes before reduced motion, which in turn goes before the clock.
    if (m_fixed)
        return *m_fixed;
    if (prefersReducedMotion(this))
        return 0;
    const qint64 elapsed = clock().nowMillis() - m_startMs;
    // With 2500 ms elapsed the remainder is 500, which gives 0.25.
    return double(elapsed % kPeriodMs) / double(kPeriodMs);
}

void DetailPulse::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each showing starts the pulse from 0 again.
    m_startMs = clock().nowMillis();
    // The tick carries no state; a late one costs smoothness, not speed.
    if (!prefersReducedMotion(this))
        m_frames.startRepeating(33, [this] { update(); });
}

void DetailPulse::hideEvent(QHideEvent* event)
{
    m_frames.cancel();
    QWidget::hideEvent(event);
}

void DetailPulse::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(kSide / 2.0, kSide / 2.0);
    const double v = value();
    // Rings spread past the square: keep them round.
    p.setClipRegion(QRegion(rect(), QRegion::Ellipse));
    QColor ringColor = ScribePalette::accent();
    ringColor.setAlpha(0x29);
    for (int i = 0; i < 2; ++i) {
        const DetailPulseRing r = ring(v, i);
        p.setOpacity(r.opacity);
        p.setPen(Qt::NoPen);
        p.setBrush(ringColor);
        const double radius = kSide / 2.0 * r.scale;
        p.drawEllipse(centre, radius, radius);
    }
    // The rings left their own opacity on the painter; the badge and glyph must be drawn at full
    // strength.
    p.setOpacity(1);
    p.setBrush(ScribePalette::accentSoft());
    p.drawEllipse(centre, m_size / 2, m_size / 2);
    const QRectF glyph(centre.x() - m_glyphSize / 2, centre.y() - m_glyphSize / 2, m_glyphSize, m_glyphSize);
    paintScribeSvg(p, glyph, detailGlyphSvg(m_glyph, ScribePalette::accent()));
}

} // namespace pelican
