/*
 * Paints one pet frame in a 100 by 100 design space that is scaled to the widget. `paint()` reads
 * the frame from the holder and layers it: rear ribbons, body and face, front ribbons, radar, then
 * accents. The body follows the pose's transform, while the other layers stay fixed in the box.
 * When one action replaces another, `blend` runs the two side by side, and the resulting weights
 * scale the opacity of ribbons, radar and accents alike.
 */
#include "ui/starfish/starfish_painter.h"

#include "ui/starfish/starfish_frame_holder.h"
#include "ui/starfish/starfish_glyph.h"
#include "ui/starfish/starfish_radar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

namespace pelican {

namespace {

QColor starfishFade(QColor color, double opacity)
{
    // Multiplies the colour's own alpha instead of replacing it, so repeated fades add up. The
    // clamp takes in weights and pose values that stray outside 0 to 1.
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0) * color.alphaF()));
    return color;
}

QPen starfishStroke(const QColor& color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The accents' five drawing operations; every opacity is multiplied by the action's weight.
struct StarfishAccentKit {
    QPainter& p;
    const StarfishPalette& palette;
    double weight;

    void line(std::initializer_list<QPointF> points, const QColor& color, double width = 2.5) const
    {
        p.setBrush(Qt::NoBrush);
        p.setPen(starfishStroke(starfishFade(color, weight), width));
        // Reads the first point unconditionally, so the list must not be empty.
        QPainterPath path(*points.begin());
        for (auto it = points.begin() + 1; it != points.end(); ++it)
            path.lineTo(*it);
        p.drawPath(path);
    }
    void line(std::initializer_list<QPointF> points, double width = 2.5) const { line(points, palette.accentInk, width); }
    void dot(double x, double y, double radius, double opacity = 1) const
    {
        p.setPen(Qt::NoPen);
        p.setBrush(starfishFade(palette.accentInk, weight * opacity));
        p.drawEllipse(QPointF(x, y), radius, radius);
    }
    void arc(double radius, double from, double to, const QColor& color, double opacity = 1, double width = 2.5) const
    {
        const QRectF box(50 - radius, 50 - radius, 2 * radius, 2 * radius);
        QPainterPath path;
        // Design angles turn clockwise on screen; the path's turn the other way.
        path.arcMoveTo(box, -from);
        // From -35 to 5, for example, starts at Qt's 35 degrees and sweeps -40: clockwise from the
        // upper right to just below the horizontal. An angle of -90 is the top.
        path.arcTo(box, -from, -(to - from));
        p.setBrush(Qt::NoBrush);
        p.setPen(starfishStroke(starfishFade(color, weight * opacity), width));
        p.drawPath(path);
    }
    void glyph(StarfishGlyph g, double x, double y, double size, double opacity = 1) const
    {
        paintStarfishGlyph(p, g, QPointF(x, y), size, starfishFade(palette.accentInk, weight * opacity));
    }
    void oval(const QRectF& box, const QColor& color, double opacity) const
    {
        p.setPen(Qt::NoPen);
        p.setBrush(starfishFade(color, weight * opacity));
        p.drawEllipse(box);
    }
};

} // namespace

StarfishPalette::StarfishPalette(bool dark)
    : faceInk(QColor::fromRgba(dark ? 0xFF503127 : 0xFF633C30))
    , accentInk(QColor::fromRgba(dark ? 0xFFF6C28B : 0xFF633C30))
    , bodyLight(QColor::fromRgba(dark ? 0xFFF6C28B : 0xFFF3B879))
    , coral(QColor::fromRgba(dark ? 0xFFE99570 : 0xFFD97757))
    , blush(QColor::fromRgba(dark ? 0xFFC5665A : 0xFFC75B52))
    , tearBlue(QColor::fromRgba(dark ? 0xFF89C4D8 : 0xFF397A91))
{
    if (dark)
        ribbons = { QColor::fromRgba(0xFF86A2F3), QColor::fromRgba(0xFF7CD9E3), QColor::fromRgba(0xFFA2E5BA),
            QColor::fromRgba(0xFFD9EBA0) };
    else
        ribbons = { QColor::fromRgba(0xFF5274D5), QColor::fromRgba(0xFF51BCCB), QColor::fromRgba(0xFF75CFA0),
            QColor::fromRgba(0xFFC3D974) };
}

StarfishPainter::StarfishPainter(const StarfishFrameHolder* frame, bool dark)
    : m_frame(frame)
    , m_dark(dark)
{
}

bool StarfishPainter::shouldRepaint(const StarfishPainter& old) const
{
    // Compares which holder is used, not the frame inside it. New frames are announced by the
    // holder's `changed()`.
    return old.m_dark != m_dark || old.m_frame != m_frame;
}

double StarfishPainter::weight(const StarfishFrame& frame, StarfishAction action)
{
    // Half way through a change each action gets 0.5; at a blend of 0.25 the old one has 0.75 and
    // the new one 0.25. If both are the same action the two terms add up to 1, so it doesn't dip.
    return (frame.previousAction == action ? 1 - frame.blend : 0) + (frame.action == action ? frame.blend : 0);
}

const QPainterPath& StarfishPainter::bodyPath()
{
    // Built on first use and then shared by all pets, as the outline depends on neither pose nor
    // theme.
    static const QPainterPath body = makeBody();
    return body;
}

QPainterPath StarfishPainter::makeBody()
{
    std::array<QPointF, 10> pts;
    for (int i = 0; i < 10; ++i) {
        // Ten corners 36 degrees apart, starting at the top. Even ones are tips at radius 47, odd
        // ones notches at 27; corner 0 lies at (50, 4).
        const double theta = i * std::numbers::pi / 5 - std::numbers::pi / 2;
        const double r = i % 2 == 0 ? 47 : 27;
        pts[size_t(i)] = QPointF(50 + r * std::cos(theta), 51 + r * std::sin(theta));
    }
    // Cuts 26% off each end of an edge. The curve across a cut uses the original corner as control
    // point, which rounds it, and the middle 48% of the edge stays straight.
    auto toward = [](QPointF from, QPointF to) { return from + (to - from) * 0.26; };
    QPainterPath path(toward(pts[0], pts[9]));
    for (size_t i = 0; i < 10; ++i) {
        const size_t j = (i + 1) % 10;
        path.quadTo(pts[i], toward(pts[i], pts[j]));
        path.lineTo(toward(pts[j], pts[i]));
    }
    path.closeSubpath();
    return path;
}

void StarfishPainter::paint(QPainter& p, const QSizeF& size) const
{
    if (!m_frame)
        return;
    const StarfishFrame& frame = m_frame->frame();
    const StarfishPose& pose = frame.pose;
    const StarfishPalette palette(m_dark);
    const double orbit = weight(frame, StarfishAction::Orbit);
    const double radar = weight(frame, StarfishAction::Radar);
    // Radar replaces the body: at full weight the body is invisible and shrunk to a quarter,
    // leaving the dot and rings drawn further down.
    const double alpha = pose.opacity * (1 - radar);
    // Sections are computed once and used twice, for the ribbons behind the body and those in
    // front. Without orbit the work is skipped.
    const double bodyScale = pose.scale * (1 - 0.75 * radar);
    const QList<StarfishRibbonSection> sections = orbit > 0 ? StarfishRibbon::sections(frame.time)
                                                            : QList<StarfishRibbonSection> {};

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size.width() / 100, size.height() / 100);
    ribbons(p, sections, false, palette, orbit);

    p.save();
    // Rotation and scaling happen around the design centre (50, 50), and the pose's offset is
    // applied last, so it isn't rotated or scaled.
    p.translate(50 + pose.offsetX, 50 + pose.offsetY);
    p.rotate(pose.rotation);
    // A zero stretch would divide by zero; such a pose has no body to show anyway.
    const double stretch = pose.stretch == 0 ? 1e-6 : pose.stretch;
    // Width is divided by what height is multiplied with, so the area stays the same: a stretch of
    // 1.25 makes the body 0.8 wide and 1.25 high.
    p.scale(bodyScale / stretch, bodyScale * stretch);
    p.translate(-50, -50);

    QLinearGradient gradient(QPointF(34, 18), QPointF(67, 90));
    gradient.setColorAt(0, starfishFade(palette.bodyLight, alpha));
    gradient.setColorAt(1, starfishFade(palette.coral, alpha));
    p.fillPath(bodyPath(), gradient);

    // The last value mirrors the brows. With a tilt of 1, the outer ends rise to y 31 and the
    // inner ends drop to 37 on both sides.
    for (const auto& [x, factor, w] : { std::tuple { 41.0, pose.leftEye, 1.0 }, std::tuple { 59.0, pose.rightEye, -1.0 } }) {
        // An open eye is 14 units high. The minimum of 1.4 leaves a closed eye visible as a slit.
        const double h = std::max(14 * pose.eyeOpen * factor * (1 - pose.eyeSmile), 1.4);
        QPainterPath eye;
        eye.addRoundedRect(QRectF(x - 3.4 + pose.gazeX, 47 + pose.gazeY - h / 2, 6.8, h), 3.4, 3.4);
        p.fillPath(eye, starfishFade(palette.faceInk, (1 - pose.eyeSmile) * alpha));

        // The smiling arc fades in as the round eye fades out: at an `eyeSmile` of 0.5 both show
        // at half strength.
        QPainterPath smile(QPointF(x - 4 + pose.gazeX, 48 + pose.gazeY));
        smile.quadTo(QPointF(x + pose.gazeX, 40 + pose.gazeY), QPointF(x + 4 + pose.gazeX, 48 + pose.gazeY));
        p.setBrush(Qt::NoBrush);
        p.setPen(starfishStroke(starfishFade(palette.faceInk, pose.eyeSmile * alpha), 2.8));
        p.drawPath(smile);

        // Opacity follows the size of the tilt, so level brows vanish.
        p.setPen(starfishStroke(starfishFade(palette.faceInk, std::abs(pose.browTilt) * alpha), 2.4));
        p.drawLine(QPointF(x - 4, 34 - 3 * w * pose.browTilt), QPointF(x + 4, 34 + 3 * w * pose.browTilt));

        p.setPen(Qt::NoPen);
        p.setBrush(starfishFade(palette.blush, pose.blush * alpha));
        p.drawEllipse(QRectF(QPointF(x - 7, 53), QPointF(x + 3, 58)));
    }

    // The mouth follows a sideways glance at half the distance of the eyes.
    const double m = pose.gazeX / 2;
    QPainterPath mouth(QPointF(44 + m, 60));
    // Two curves share the same corners, and `mouthOpen` pulls the lower one down. With a curve of
    // 4 and a fully open mouth their middles lie at y 62 and 68. At 0 they coincide and only the
    // stroke below shows.
    mouth.quadTo(QPointF(50 + m, 60 + pose.mouthCurve), QPointF(56 + m, 60));
    mouth.quadTo(QPointF(50 + m, 60 + pose.mouthCurve + 12 * pose.mouthOpen), QPointF(44 + m, 60));
    const QColor mouthInk = starfishFade(palette.faceInk, alpha);
    p.fillPath(mouth, mouthInk);
    p.setBrush(Qt::NoBrush);
    p.setPen(starfishStroke(mouthInk, 2.4));
    p.drawPath(mouth);
    p.restore();

    ribbons(p, sections, true, palette, orbit);

    if (radar > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(starfishFade(palette.coral, radar));
        p.drawEllipse(QPointF(50, 50), 7, 7);
        p.setBrush(Qt::NoBrush);
        for (const StarfishRadarRing& ring : StarfishRadar::rings(frame.time)) {
            // 50 / width in design units equals half a logical pixel, so rings stay visible on a
            // small pet. At 36 pixels the minimum is about 1.39 units. The inner maximum avoids
            // dividing by zero.
            const double width = std::max(ring.width, 50 / std::max(size.width(), 1.0));
            p.setPen(QPen(starfishFade(palette.coral, radar * ring.opacity), width));
            p.drawEllipse(QPointF(50, 50), ring.radius, ring.radius);
        }
    }

    // The old accent fades out while the new one fades in, at 0.7 and 0.3 for a blend of 0.3. An
    // action that follows itself is not drawn twice.
    if (frame.previousAction != frame.action && frame.blend < 1)
        accents(p, frame.previousAction, palette, frame.time, 1 - frame.blend);
    accents(p, frame.action, palette, frame.time, frame.blend);
    p.restore();
}

void StarfishPainter::ribbons(QPainter& p, const QList<StarfishRibbonSection>& sections, bool front,
    const StarfishPalette& palette, double weight)
{
    if (weight <= 0)
        return;
    // Ribbons behind the body are slightly fainter, which adds depth.
    const double opacity = weight * (front ? 1.0 : 0.8);
    for (const StarfishRibbonSection& section : sections) {
        if (section.front != front)
            continue;
        QLinearGradient gradient(section.from, section.to);
        // Each ribbon runs from its own colour to the next one, and the last wraps round: ribbon 3
        // ends in colour 0. The index must lie between 0 and 3.
        gradient.setColorAt(0, starfishFade(palette.ribbons[size_t(section.ribbon)], opacity));
        gradient.setColorAt(1, starfishFade(palette.ribbons[size_t((section.ribbon + 1) % 4)], opacity));
        p.fillPath(section.path, gradient);
    }
}

void StarfishPainter::accents(QPainter& p, StarfishAction action, const StarfishPalette& palette, double t, double weight)
{
    if (weight <= 0)
        return;
    const StarfishAccentKit kit { p, palette, weight };
    // `m` climbs from 0 to 1 every 2.4 s and then jumps back; at 0.6 s it is 0.25. `s` swings
    // smoothly between 0 and 1 about every 1.6 s, so it suits pulses that must not jump.
    const double m = std::fmod(t, 2.4) / 2.4;
    const double s = (std::sin(4 * t) + 1) / 2;
    switch (action) {
    case StarfishAction::Sleeping: {
        const double x = 76 + 5 * m;
        const double y = 24 - 12 * m;
        // The order of the points draws a Z in one stroke: top, diagonal, bottom.
        kit.line({ { x - 3, y - 4 }, { x + 3, y - 4 }, { x - 3, y + 4 }, { x + 3, y + 4 } }, 2);
        break;
    }
    case StarfishAction::Thinking:
        // Each dot lags the one before by one radian, so the pulse travels up the row. Opacity
        // stays between 0.35 and 0.95.
        for (int i = 0; i < 3; ++i)
            kit.dot(72 + 7 * i, 25 - 6 * i, 1.5 + 0.4 * i, 0.35 + 0.3 * (std::sin(3 * t - i) + 1));
        break;
    case StarfishAction::Listening:
        for (int i = 0; i < 2; ++i)
            kit.arc(34 + 7 * i, -35, 5, palette.accentInk, 0.3 + 0.4 * s);
        break;
    case StarfishAction::Excited:
    case StarfishAction::Proud:
    case StarfishAction::Spawning:
        kit.glyph(StarfishGlyph::Sparkle, 79, 18 + 3 * std::sin(3 * t), 12 + 5 * s);
        break;
    case StarfishAction::Confused:
        kit.glyph(StarfishGlyph::Question, 79, 19 + 2 * std::sin(2 * t), 16);
        break;
    case StarfishAction::Sad:
        // The tear has faded to nothing by the time `m` jumps back, which hides its return to the
        // eye.
        kit.oval(QRectF(QPointF(62, 53 + 15 * m), QPointF(65, 58 + 15 * m)), palette.tearBlue, 1 - m);
        break;
    case StarfishAction::Scared:
        kit.line({ { 15, 38 }, { 12, 43 }, { 15, 48 } });
        kit.line({ { 85, 38 }, { 88, 43 }, { 85, 48 } });
        break;
    case StarfishAction::Angry:
        kit.glyph(StarfishGlyph::Anger, 79, 20, 12 + 3 * s);
        break;
    case StarfishAction::Celebrate:
        for (int i = 0; i < 10; ++i) {
            const double beta = i * std::numbers::pi / 5 + 0.25 * t;
            // The ten rays move out from radius 34 to 45 while the whole ring slowly turns.
            const double r = 34 + 11 * m;
            const QPointF from(50 + r * std::cos(beta), 45 + r * std::sin(beta));
            kit.line({ from, from + QPointF(std::cos(beta), std::sin(beta)) * 3 }, i % 2 ? palette.coral : palette.tearBlue);
        }
        break;
    case StarfishAction::Progress:
        // The faint full ring is the track. The bright arc over it grows clockwise from the top
        // and reaches the right-hand side at an `m` of 0.25.
        kit.arc(44, 0, 360, palette.coral, 0.2, 3);
        kit.arc(44, -90, 360 * m - 90, palette.coral, 1, 3);
        break;
    case StarfishAction::Humming:
        kit.glyph(StarfishGlyph::Note, 79, 29 - 15 * m, 15);
        break;
    case StarfishAction::Loading:
        for (int i = 0; i < 3; ++i)
            kit.dot(40 + 10 * i, 87 - 3 * std::sin(5 * t - i), 2.4);
        break;
    case StarfishAction::Dictating:
        for (int i = 0; i < 5; ++i) {
            // The absolute value keeps the bars from turning inside out: their height ranges from
            // 6 to 16 units.
            const double v = std::abs(std::sin(i + 5 * t));
            kit.line({ { 79.0 + 3 * i, 40 - 5 * v }, { 79.0 + 3 * i, 46 + 5 * v } }, 1.7);
        }
        break;
    case StarfishAction::Writing:
        kit.line({ { 38, 82 }, { 65, 82 } }, palette.coral);
        kit.line({ { 38, 87 }, { 38 + 27 * m, 87 } });
        // The pen's centre keeps 5 units ahead of the end of the growing line.
        kit.glyph(StarfishGlyph::Pen, 43 + 27 * m, 77, 16);
        break;
    case StarfishAction::Sending:
        kit.glyph(StarfishGlyph::PaperPlane, 65 + 25 * m, 32 - 20 * m, 16, 1 - m);
        break;
    case StarfishAction::Receiving:
        kit.glyph(StarfishGlyph::Envelope, 50, 9 + 18 * m, 16);
        break;
    case StarfishAction::Uploading:
        kit.glyph(StarfishGlyph::ArrowUp, 82, 40 - 23 * m, 17);
        break;
    case StarfishAction::Notifying:
        p.save();
        // The origin moves to the bell's centre so that it swings in place; the glyph is therefore
        // drawn at (0, 0).
        p.translate(81, 20);
        p.rotate(15 * std::sin(7 * t));
        kit.glyph(StarfishGlyph::Bell, 0, 0, 15);
        p.restore();
        break;
    case StarfishAction::Alerting:
        kit.glyph(StarfishGlyph::Exclamation, 81, 20 - 2 * s, 18);
        break;
    case StarfishAction::Dragging:
        kit.line({ { 13, 68 }, { 21, 68 } }, palette.coral);
        kit.line({ { 10, 74 }, { 19, 74 } }, palette.coral);
        break;
    case StarfishAction::Bouncing:
        kit.oval(QRectF(QPointF(38 - 3 * s, 93), QPointF(62 + 3 * s, 95)), palette.accentInk, 0.15);
        break;
    case StarfishAction::PoweringDown:
        kit.glyph(StarfishGlyph::Power, 80, 21, 13);
        break;
    // The remaining actions have no accent. Orbit and Radar get their extra layers directly in
    // `paint()`.
    default:
        break;
    }
}

} // namespace pelican
