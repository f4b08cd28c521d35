/*
 * Renders starfish frames into transparent images and reads single pixels back, then checks the
 * numbers behind the radar rings and ribbon sections directly. Frames come from
 * StarfishFrame::sample() or from actionFrame(), and paintFrame() passes them through a holder and
 * a painter. Positions are in a design square of 100 units, so at the default side of 100 one
 * pixel is one unit. A pixel with alpha 0 is one that nothing was drawn on, which is how the tests
 * tell the figure from its surroundings.
 */
#include "ui/starfish/starfish_frame_holder.h"
#include "ui/starfish/starfish_painter.h"
#include "ui/starfish/starfish_radar.h"
#include "ui/starfish/starfish_ribbon.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelican {
namespace {

// The holder is passed to the painter by address, so it has to live until paint() is done. The
// painter is ended explicitly so that drawing on the image is finished before it is returned.
QImage paintFrame(const StarfishFrame& frame, int side = 100, bool dark = false)
{
    StarfishFrameHolder holder(frame);
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    StarfishPainter(&holder, dark).paint(p, QSizeF(side, side));
    p.end();
    return image;
}

// Both actions are the same and blend is 1, so no cross-fade is under way and the action is drawn
// at full weight. The pose keeps its default values unless the caller replaces it.
StarfishFrame actionFrame(StarfishAction action, double time = 0)
{
    StarfishFrame frame;
    frame.action = action;
    frame.previousAction = action;
    frame.time = time;
    frame.blend = 1;
    return frame;
}

// The tolerance applies to each channel separately, alpha included, and its limit counts as a
// match: at 12, a red of 200 matches 212 but not 213. A transparent pixel therefore does not match
// an opaque colour.
bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

TEST(StarfishPainter, IdleShowsBodyAndFaceAndNothingAround)
{
    const QImage image = paintFrame(StarfishFrame::sample(StarfishMode::Idle));
    const StarfishPalette palette(false);
    EXPECT_EQ(image.pixelColor(50, 20).alpha(), 255); // the top arm
    EXPECT_TRUE(near(image.pixelColor(41, 47), palette.faceInk)); // the left eye
    EXPECT_TRUE(near(image.pixelColor(59, 47), palette.faceInk));
    // No ribbons, radar or accents: corners and the accent corner stay empty.
    for (const QPoint at : { QPoint(3, 3), QPoint(80, 18), QPoint(96, 96), QPoint(50, 97) })
        EXPECT_EQ(image.pixelColor(at).alpha(), 0) << at.x() << "," << at.y();
}

TEST(StarfishPainter, ScalesTheDesignSquareToTheCanvas)
{
    const QImage big = paintFrame(StarfishFrame::sample(StarfishMode::Idle), 200);
    // These are the left eye (41, 47) and the empty corner (3, 3) of the 100-unit square, doubled
    // for a side of 200.
    EXPECT_TRUE(near(big.pixelColor(82, 94), StarfishPalette(false).faceInk));
    EXPECT_EQ(big.pixelColor(6, 6).alpha(), 0);
}

TEST(StarfishPainter, RadarAtFullWeightHidesTheBodyAndShowsTheDisc)
{
    const QImage image = paintFrame(actionFrame(StarfishAction::Radar, 0));
    EXPECT_TRUE(near(image.pixelColor(50, 50), StarfishPalette(false).coral));
    EXPECT_EQ(image.pixelColor(41, 47).alpha(), 0); // where the eye was: the body is transparent
    EXPECT_GT(image.pixelColor(50 + 19, 50).alpha(), 0); // the second ring at radius 19.33
}

TEST(StarfishPainter, BlushSitsUnderEachEye)
{
    StarfishFrame frame = StarfishFrame::sample(StarfishMode::Idle);
    // Only the blush is raised on an otherwise idle frame, so the marks found below come from it.
    frame.pose.blush = 1;
    const QImage image = paintFrame(frame);
    const QColor blush = StarfishPalette(false).blush;
    EXPECT_TRUE(near(image.pixelColor(36, 55), blush));
    EXPECT_TRUE(near(image.pixelColor(57, 55), blush));
    // In a negative check a wider tolerance is stricter: even a colour within 30 of the blush
    // would fail here.
    EXPECT_FALSE(near(image.pixelColor(64, 55), blush, 30)); // right of the right mark: body
}

TEST(StarfishPainter, FullSmileHidesTheOpenEyes)
{
    StarfishFrame frame = StarfishFrame::sample(StarfishMode::Idle);
    frame.pose.eyeSmile = 1;
    const QImage image = paintFrame(frame);
    EXPECT_FALSE(near(image.pixelColor(41, 51), StarfishPalette(false).faceInk, 40));
}

TEST(StarfishPainter, OrbitDrawsRibbonsOutsideTheBody)
{
    // Pixels that are empty in the idle picture lie outside the resting body. Counting those that
    // Orbit fills leaves out changes within the body, and asking for more than 50 keeps a few
    // stray edge pixels from passing.
    const QImage none = paintFrame(StarfishFrame::sample(StarfishMode::Idle));
    const QImage orbit = paintFrame(actionFrame(StarfishAction::Orbit, 0.7));
    int changedOutside = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (none.pixelColor(x, y).alpha() == 0 && orbit.pixelColor(x, y).alpha() > 0)
                ++changedOutside;
    EXPECT_GT(changedOutside, 50);
}

TEST(StarfishPainter, AccentsOfEveryActionStayInTheCanvasAndDrawSomething)
{
    const QImage still = paintFrame(StarfishFrame::sample(StarfishMode::Idle));
    for (const StarfishAction action : { StarfishAction::Sleeping, StarfishAction::Thinking, StarfishAction::Confused,
             StarfishAction::Humming, StarfishAction::Writing, StarfishAction::Notifying, StarfishAction::Alerting,
             StarfishAction::Progress, StarfishAction::PoweringDown }) {
        StarfishFrame frame = actionFrame(action, 0.5);
        // The idle pose is copied in so that a difference from the idle picture comes from what
        // the action adds, not from a different body or face.
        frame.pose = StarfishFrame::sample(StarfishMode::Idle).pose;
        EXPECT_NE(paintFrame(frame), still) << toString(action).toStdString();
    }
}

TEST(StarfishPainter, ShouldRepaintOnlyForANewHolderOrBrightness)
{
    // Both holders carry equal default frames, so the last expectation shows that holder identity
    // counts, not the frame inside.
    StarfishFrameHolder a(StarfishFrame {});
    StarfishFrameHolder b(StarfishFrame {});
    EXPECT_FALSE(StarfishPainter(&a, false).shouldRepaint(StarfishPainter(&a, false)));
    EXPECT_TRUE(StarfishPainter(&a, true).shouldRepaint(StarfishPainter(&a, false)));
    EXPECT_TRUE(StarfishPainter(&b, false).shouldRepaint(StarfishPainter(&a, false)));
}

TEST(StarfishPainter, WeightsFollowTheCrossFade)
{
    StarfishFrame frame;
    frame.previousAction = StarfishAction::Radar;
    frame.action = StarfishAction::Orbit;
    // The blend is the share of the current action and the previous one gets the rest: 0.25 gives
    // Orbit 0.25 and Radar 1 - 0.25 = 0.75. An action that is neither weighs 0.
    frame.blend = 0.25;
    EXPECT_DOUBLE_EQ(StarfishPainter::weight(frame, StarfishAction::Radar), 0.75);
    EXPECT_DOUBLE_EQ(StarfishPainter::weight(frame, StarfishAction::Orbit), 0.25);
    EXPECT_DOUBLE_EQ(StarfishPainter::weight(frame, StarfishAction::Idle), 0);
}

TEST(StarfishPainter, BodyOutlineIsAFivePointedStarAroundItsCentre)
{
    const QPainterPath& body = StarfishPainter::bodyPath();
    // Equal addresses show that both calls return a reference to one shared path instead of
    // building a new one.
    EXPECT_EQ(&body, &StarfishPainter::bodyPath());
    EXPECT_TRUE(body.contains(QPointF(50, 51)));
    EXPECT_TRUE(body.contains(QPointF(50, 10))); // the top arm
    EXPECT_FALSE(body.contains(QPointF(50, 4.5))); // the rounded tip stays inside P0
    // The angle of -0.942 rad is about 54 degrees above the horizontal, so radius 27 from (50, 51)
    // and a shift of 3 outwards on each axis give roughly (68.9, 26.2), between the top arm and
    // its right neighbour.
    EXPECT_FALSE(body.contains(QPointF(50 + 27 * std::cos(-0.942) + 3, 51 + 27 * std::sin(-0.942) - 3))); // a hollow
    const QRectF box = body.boundingRect();
    EXPECT_GT(box.top(), 4);
    // An arm of length 47 pointing 54 degrees downwards ends at 51 + 47 * 0.809, about y = 89, and
    // the outline must stop short of that.
    EXPECT_LT(box.bottom(), 51 + 47 * std::sin(0.942) + 0.01);
}

TEST(StarfishRadar, RingsAtTimeZeroAndForBadClocks)
{
    const auto rings = StarfishRadar::rings(0);
    // The radii are 37 / 3 apart: 7, then 7 + 12.333 = 19.333, then 31.667. The innermost ring has
    // opacity 0, so it starts out unseen, and the second has 0.9 * 2 / 3 = 0.6.
    EXPECT_DOUBLE_EQ(rings[0].radius, 7);
    EXPECT_NEAR(rings[1].radius, 19.333, 0.001);
    EXPECT_NEAR(rings[2].radius, 31.667, 0.001);
    EXPECT_DOUBLE_EQ(rings[0].opacity, 0);
    EXPECT_NEAR(rings[1].opacity, 0.9 * (2.0 / 3), 1e-9);
    EXPECT_NEAR(rings[2].width, 1.9 - 0.9 * (2.0 / 3), 1e-9);
    const auto nan = StarfishRadar::rings(std::numeric_limits<double>::quiet_NaN());
    const auto still = StarfishRadar::rings(1.2);
    // NaN compares unequal to itself, so this also fails if a bad clock value leaks into a radius
    // instead of giving the rings of 1.2 s.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(nan[i].radius, still[i].radius);
    EXPECT_DOUBLE_EQ(StarfishRadar::rings(-3)[1].radius, rings[1].radius);
}

TEST(StarfishRibbon, SectionsRunRibbonByRibbonAndSplitAtTheSeams)
{
    for (const double time : { 0.0, 0.7, 3.3, std::numeric_limits<double>::infinity() }) {
        const auto sections = StarfishRibbon::sections(time);
        ASSERT_FALSE(sections.isEmpty());
        int lastRibbon = 0;
        for (int i = 0; i < sections.size(); ++i) {
            // The ribbon index may stay or rise but not fall, so the sections of one ribbon lie
            // next to each other in the list.
            EXPECT_GE(sections[i].ribbon, lastRibbon);
            lastRibbon = sections[i].ribbon;
            EXPECT_FALSE(sections[i].path.isEmpty());
            // Neighbouring sections of the same ribbon must differ in front; two alike in a row
            // would mean a cut where the ribbon does not change sides.
            if (i > 0 && sections[i].ribbon == sections[i - 1].ribbon) {
                EXPECT_NE(sections[i].front, sections[i - 1].front);
            }
            // Every ribbon circles the body at 37..43.9 units from (50, 48).
            const QRectF box = sections[i].path.boundingRect();
            EXPECT_GT(box.left(), 50 - 47);
            EXPECT_LT(box.right(), 50 + 47);
        }
        // Indices start at 0, so ending on 3 means that the list reaches the fourth ribbon at each
        // of these times.
        EXPECT_EQ(lastRibbon, 3);
    }
    const auto a = StarfishRibbon::sections(std::numeric_limits<double>::quiet_NaN());
    const auto b = StarfishRibbon::sections(1.2);
    // The sizes are asserted first; of the paths only the first pair is compared.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.front().path, b.front().path);
}

} // namespace
} // namespace pelican
