/*
 * Checks the look and behaviour of shared controls as plain values and pixels: glass panel looks,
 * blurs, button styles, toggles, switches and fonts. The styling tests compare with fixed colours
 * and sizes, so a deliberate change of style has to be repeated here. The blur tests paint a hard
 * edge into an image and read single pixels on either side of it. The font tests take their
 * expectations from the families installed on the machine, so what they cover varies with it.
 */
#include "ui/kit/controls/desktop_sidebar_toggle_button.h"
#include "ui/kit/controls/glass_island_button.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/kit/controls/mobile_settings_switch.h"
#include "ui/kit/paint/backdrop_blur.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/font_families.h"
#include "ui/kit/style/text_style.h"

#include "support/fake_clock.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLayout>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace pelican {
namespace {

TEST(GlassPanelTest, LookResolvesFromTheRecipeAndOverrides)
{
    const auto& t = theme();
    GlassPanelOptions options;
    options.recipe = GlassRecipe::Action;
    auto look = GlassPanelLook::resolve(options, t);
    // fromRgba() reads the alpha from the top byte: 0xB8 is 184 of 255, so this is white at about
    // 72 % opacity.
    EXPECT_EQ(look.fill, QColor::fromRgba(0xB8FFFFFF));
    EXPECT_EQ(look.border, QColor::fromRgba(0x80FEBC2E));
    EXPECT_DOUBLE_EQ(look.backdropBlur, 12);
    ASSERT_EQ(look.shadows.size(), 1u);
    EXPECT_EQ(look.shadows[0].offset, QPointF(0, 10));
    EXPECT_DOUBLE_EQ(look.shadows[0].blur, 30);
    EXPECT_NEAR(look.shadows[0].color.alphaF(), 0.09, 0.005);
    // rgb() leaves the alpha out, which is why the shadow's opacity is checked apart from its
    // colour.
    EXPECT_EQ(look.shadows[0].color.rgb(), QColor::fromRgba(0xFF202020).rgb());

    // Without blur the fill is 0xCCFFFFFF whatever the recipe; an empty list casts no shadow.
    for (const auto recipe : { GlassRecipe::Control, GlassRecipe::Login }) {
        // The same options object is changed on each pass and stays changed after the loop.
        options.recipe = recipe;
        options.blur = false;
        options.shadows = std::vector<GlassShadow> {};
        look = GlassPanelLook::resolve(options, t);
        EXPECT_EQ(look.fill, QColor::fromRgba(0xCCFFFFFF));
        EXPECT_DOUBLE_EQ(look.backdropBlur, 0);
        EXPECT_TRUE(look.shadows.empty());
    }
    options.fillColor = QColor::fromRgba(0x11223344);
    // Blur is still off from the loop, so this also shows that an explicit fill beats the fixed
    // no-blur white.
    EXPECT_EQ(GlassPanelLook::resolve(options, t).fill, QColor::fromRgba(0x11223344));
}

TEST(GlassPanelTest, BlurSpreadsAnEdgeButKeepsAFlatImage)
{
    QImage flat(20, 20, QImage::Format_ARGB32);
    flat.fill(QColor(10, 20, 30));
    // Averaging equal pixels must give the same colour back, so a kernel whose weights did not add
    // up to one would darken or lighten this pixel.
    EXPECT_EQ(GlassPanel::blurImage(flat, 10).pixel(10, 10), flat.pixel(10, 10));
    QImage edge(20, 1, QImage::Format_ARGB32);
    edge.fill(Qt::black);
    for (int x = 10; x < 20; ++x)
        edge.setPixel(x, 0, qRgb(255, 255, 255));
    // The edge lies between x 9 and 10. Pixel 8 was black and pixel 11 white, so a change in both
    // shows the blur reaching across from either side.
    const QImage blurred = GlassPanel::blurImage(edge, 3);
    EXPECT_GT(qRed(blurred.pixel(8, 0)), 0);
    EXPECT_LT(qRed(blurred.pixel(11, 0)), 255);
}

TEST(BackdropBlurTest, TheBlurIsAGaussianOfTheAskedDeviation)
{
    // A Gaussian blurs a step into its error function: one deviation (14) past the edge a
    // pixel holds 84 % of the step, one before it 16 %. The edge lies between x 119 and 120.
    QImage step(241, 1, QImage::Format_ARGB32);
    step.fill(Qt::black);
    for (int x = 120; x < step.width(); ++x)
        step.setPixel(x, 0, qRgb(255, 255, 255));
    const QImage blurred = gaussianBlurred(step, 14);
    // x 134 and 105 stand 14.5 from the edge: 85.0 % and 15.0 % of 255.
    EXPECT_NEAR(qRed(blurred.pixel(134, 0)), 216.8, 7);
    EXPECT_NEAR(qRed(blurred.pixel(105, 0)), 38.2, 7);
    // The centre of x 120 lies half a pixel past the edge, 0.5 / 14 = 0.036 deviations, which adds
    // about 1.4 % of the step to the half: roughly 131.
    EXPECT_NEAR(qRed(blurred.pixel(120, 0)), 127.5 + 255 * 0.014, 7);
    // x 90 stands 29.5 before the edge, 2.1 deviations, where a Gaussian still leaves about 1.8 %
    // of 255, between 4 and 5. A kernel cut off at two deviations would give 0.
    EXPECT_GT(qRed(blurred.pixel(90, 0)), 0) << "two deviations out the step still shows";
    // At 119.5 from the edge, over eight deviations, nothing of the step may remain.
    EXPECT_EQ(qRed(blurred.pixel(0, 0)), 0);
}

TEST(BackdropBlurTest, AnOverlayDrawsWhatLiesBehindItBlurredAndClipped)
{
    QWidget window;
    window.resize(200, 200);
    // Behind: a black upper half over white.
    class Halves : public QWidget {
    public:
        using QWidget::QWidget;
    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.fillRect(rect(), Qt::white);
            p.fillRect(QRect(0, 0, width(), height() / 2), Qt::black);
        }
    };
    // The backdrop is a sibling of the overlay, not its parent, so the blur has to map the
    // overlay's place into the other widget. Both belong to the window and are deleted with it.
    auto* behind = new Halves(&window);
    behind->setGeometry(0, 0, 200, 200);
    auto* overlay = new QWidget(&window);
    overlay->setGeometry(0, 80, 200, 40);
    window.show();
    QImage drawn(overlay->size(), QImage::Format_ARGB32_Premultiplied);
    // Starting from full transparency makes an alpha of 0 mean that nothing was drawn at that
    // pixel.
    drawn.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image's pixels are read.
        QPainter p(&drawn);
        paintBlurredBackdrop(p, overlay, 14);
    }
    EXPECT_EQ(qAlpha(drawn.pixel(100, 20)), 0) << "nothing without a named backdrop";
    setBlurBackdrop(overlay, behind);
    EXPECT_EQ(blurBackdropOf(overlay), behind);
    {
        QPainter p(&drawn);
        paintBlurredBackdrop(p, overlay, 14);
    }
    // The edge at y 100 (20 in the overlay) is soft: grey around it, darker above, lighter below.
    const int above = qRed(drawn.pixel(100, 2));
    const int edge = qRed(drawn.pixel(100, 20));
    const int below = qRed(drawn.pixel(100, 38));
    EXPECT_LT(above, edge);
    EXPECT_LT(edge, below);
    // The bounds are wide on purpose: the middle of a black to white step is near 128, and an
    // unblurred edge would give 0 or 255 here.
    EXPECT_GT(edge, 40);
    EXPECT_LT(edge, 215);
}

TEST(DesktopVisualTest, ButtonStylesAndFocusBorder)
{
    const auto filled = desktopNeutralDialogFilledButtonStyle();
    // The same style resolves to different grounds by its two flags: this grey with both off, near
    // black with both on.
    EXPECT_EQ(filled.ground.resolve(false, false), QColor::fromRgba(0xFFE2E2E4));
    EXPECT_EQ(filled.foreground.resolve(false, false), QColor::fromRgba(0xFF9A9A9E));
    EXPECT_EQ(filled.ground.resolve(true, true), QColor::fromRgba(0xFF111111));
    EXPECT_EQ(filled.minimumSize, QSizeF(76, 44));
    EXPECT_FALSE(filled.border.has_value());

    const auto text = desktopNeutralDialogTextButtonStyle();
    EXPECT_EQ(text.ground.resolve(true, true), QColor::fromRgba(0xFFF0F0F0));
    // With the first flag still on, the second alone decides whether the ground shows: off leaves
    // it fully transparent.
    EXPECT_EQ(text.ground.resolve(true, false).alpha(), 0);
    EXPECT_FALSE(text.pressOverlay.has_value());
    // The outer parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(text.border, (BorderSide { QColor::fromRgba(0x121F1D1A), 1 }));
    EXPECT_EQ(desktopNeutralArchivedRestoreButtonStyle().minimumSize, QSizeF(76, 40));
    EXPECT_EQ(desktopNeutralArchivedRestoreButtonStyle().foreground.normal, QColor::fromRgba(0xFF666666));

    EXPECT_EQ(desktopFocusedSide(true), (BorderSide { QColor::fromRgba(0xFFC25E3F), 2 }));
    EXPECT_FALSE(desktopFocusedSide(false).has_value());
    // These keys are a fixed prefix followed by the id, so each item gets its own.
    EXPECT_EQ(desktopAssistantHistoryMoreSurfaceKey(QStringLiteral("c1")),
        QStringLiteral("desktop-assistant-history-more-surface-c1"));
    EXPECT_EQ(desktopNewConversationQuickPromptKey(QStringLiteral("p")),
        QStringLiteral("desktop-new-conversation-quick-prompt-p"));
}

TEST(DesktopVisualTest, SidebarToggleTooltipDisabledStateAndMacFrame)
{
    // Created before the buttons and passed to none of them, yet it drives their tooltip delay:
    // advance() replaces a real wait.
    test::FakeClock clock;
    EXPECT_EQ(DesktopSidebarToggleButton::tooltipText(TargetPlatform::Windows), QStringLiteral("切换边栏  Ctrl+B"));
    EXPECT_EQ(DesktopSidebarToggleButton::tooltipText(TargetPlatform::MacOS), QStringLiteral("切换边栏  ⌘B"));
    DesktopSidebarToggleButton disabled(nullptr);
    EXPECT_FALSE(disabled.isEnabled());
    EXPECT_EQ(disabled.objectName(), QStringLiteral("desktop-assistant-sidebar-toggle"));
    EXPECT_EQ(disabled.size(), QSize(44, 44));
    // The painted square is smaller than the button and centred in it: (44 - 32) / 2 = 6 on each
    // side.
    EXPECT_EQ(disabled.buttonRect(), QRectF(6, 6, 32, 32));

    int toggles = 0;
    DesktopSidebarToggleButton button([&] { ++toggles; });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(toggles, 1);
    QEvent enter(QEvent::Enter);
    // Sent directly, so the tooltip delay starts without moving a real pointer.
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isTooltipPending());
    clock.advance(600);
    EXPECT_FALSE(button.isTooltipPending());

    QWidget child;
    // The child comes back unwrapped unless the platform is macOS and the flag is set; either one
    // alone is not enough.
    EXPECT_EQ(macosRouteFrame(&child, TargetPlatform::Windows, true), &child);
    EXPECT_EQ(macosRouteFrame(&child, TargetPlatform::MacOS, false), &child);
    // Here the result is a new widget, so the test owns it. The two calls above hand back the
    // stack object, which must not be deleted this way.
    std::unique_ptr<QWidget> frame(macosRouteFrame(new QWidget, TargetPlatform::MacOS, true));
    EXPECT_EQ(frame->layout()->contentsMargins().top(), 28);
}

TEST(ControlsTest, IslandButtonAndSwitchAreDisabledWithoutAnAction)
{
    GlassIslandButton idle(QIcon(), nullptr, QStringLiteral("返回"));
    idle.show();
    // A null callback alone disables the button; its size and accessible name stay as they would
    // be with one.
    EXPECT_FALSE(idle.isEnabled());
    EXPECT_EQ(idle.accessibleName(), QStringLiteral("返回"));
    EXPECT_EQ(idle.size(), QSize(44, 44));

    int presses = 0;
    GlassIslandButton live(QIcon(), [&] { ++presses; }, QStringLiteral("返回"), 20, QStringLiteral("agent-back"));
    live.show();
    QTest::mouseClick(&live, Qt::LeftButton, {}, QPoint(1, 1)); // the whole square takes taps
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(live.objectName(), QStringLiteral("agent-back"));

    std::vector<bool> positions;
    MobileSettingsSwitch toggle(false, [&](bool on) { positions.push_back(on); });
    toggle.show();
    EXPECT_EQ(toggle.size(), QSize(51, 44));
    QTest::mouseClick(&toggle, Qt::LeftButton);
    toggle.setMuted(true);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    // The switch starts off, so the first click reports true. The second reports false, which
    // shows that the switch keeps its own position between clicks and that muting does not stop it
    // from taking them.
    EXPECT_EQ(positions, (std::vector<bool> { true, false }));
    MobileSettingsSwitch fixed(true, nullptr);
    EXPECT_FALSE(fixed.isEnabled());
}

TEST(TextStyleTest, MonoIsMonospaceWithTabularFigures)
{
    const auto style = mono(QColor::fromRgba(0xFF666666), 12.5, 600);
    EXPECT_EQ(style.families, QStringList { QStringLiteral("monospace") });
    EXPECT_TRUE(style.tabularFigures);
    EXPECT_EQ(style.weight, 600);
    EXPECT_EQ(mono(Qt::black, 12).weight, 400);
    // The style keeps the fractional size and the scale is applied when the font is made: 12.5 × 2
    // = 25 pixels.
    EXPECT_EQ(style.font(2.0).pixelSize(), 25);
    EXPECT_EQ(theme().font(13).families(), installedFontFamilies(theme().type.families));
    EXPECT_EQ(style.font(1).families(), QStringList { QStringLiteral("monospace") });
}

TEST(FontFamiliesTest, OnlyInstalledFamiliesAreAskedForInTheirOrder)
{
    const QStringList installed = QFontDatabase::families();
    // Two entries are needed so that first and second can be different families.
    ASSERT_GE(installed.size(), 2);
    const QString first = installed.first();
    const QString second = installed.last();
    const QString missing = QStringLiteral("No Such Family 7f3a");
    ASSERT_FALSE(fontFamilyInstalled(missing));
    // Lookup ignores case, which the second row of the table below relies on.
    ASSERT_TRUE(fontFamilyInstalled(first.toUpper()));
    // Each row pairs a wish list with the families that should be asked for. The first row wants
    // the last installed family before the first one, so the result must follow the wish list and
    // not the database. The second shows that a name is kept as the caller spelled it.
    const struct {
        QStringList wanted;
        QStringList asked;
    } cases[] = {
        { { missing, second, QStringLiteral("Another Missing"), first }, { second, first } },
        { { first.toUpper(), missing }, { first.toUpper() } },
        // None here: the system's default face stands in for the first, as it did for all.
        { { missing, QStringLiteral("Another Missing") }, { missing } },
        { {}, {} },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(installedFontFamilies(c.wanted), c.asked) << c.wanted.join(u',').toStdString();
        // The repeat makes sure that an answer remembered from the first call would agree with it.
        EXPECT_EQ(installedFontFamilies(c.wanted), c.asked) << "asked again";
    }
    TextStyle style;
    style.families = { missing, first };
    EXPECT_EQ(style.font(1).families(), QStringList { first });
}

TEST(FontFamiliesTest, NearbyWeightsAskForTheFaceTheyWouldGetAnyway)
{
    // Every installed family here, every weight: the weight asked instead names the same face,
    // and bold stays bold where the family has no bold face (the engine thickens it).
    // A few families of each kind keep it quick: several faces, and one face only.
    int snapped = 0;
    int several = 0;
    int single = 0;
    for (const QString& family : QFontDatabase::families()) {
        QList<int> faces;
        for (const QString& style : QFontDatabase::styles(family)) {
            // Gathers the distinct upright weights; a family with italic styles only ends up empty
            // and is skipped below.
            if (!QFontDatabase::italic(family, style) && !faces.contains(QFontDatabase::weight(family, style)))
                faces.append(QFontDatabase::weight(family, style));
        }
        // The counters rise only for families that have faces, and only for their own kind: the
        // first three with several faces are tested and the first with a single one.
        if (faces.isEmpty() || (faces.size() > 1 ? ++several > 3 : ++single > 1))
            continue;
        const bool hasBold = std::any_of(faces.begin(), faces.end(), [](int w) { return w >= QFont::Bold; });
        for (int asked = 100; asked <= 900; asked += 100) {
            const int weight = installedFontWeight(family, asked);
            // Gives the style name the font system really picks for a weight, so two weights with
            // the same name here draw with the same face.
            const auto faceOf = [&](int w) {
                QFont font(family);
                font.setPixelSize(13);
                font.setWeight(QFont::Weight(w));
                return QFontInfo(font).styleName();
            };
            const std::string where = (family + u' ' + QString::number(asked)).toStdString();
            if (asked >= QFont::Bold && !hasBold) {
                // Thickening depends on the weight asked for, so swapping 700 for a lighter
                // installed face would lose the bold.
                EXPECT_EQ(weight, asked) << where;
            } else if (weight != asked) {
                // A changed weight must be one the family has and must lead to the same face. With
                // faces at 400 and 700, say, 500 may become 400 only if both resolve to the same
                // style name.
                EXPECT_TRUE(faces.contains(weight)) << where;
                EXPECT_EQ(faceOf(weight), faceOf(asked)) << where;
            }
            snapped += weight != asked;
        }
    }
    // Without this the test could pass on a machine where each weight comes back unchanged, having
    // compared no faces.
    EXPECT_GT(snapped, 0) << "no family here has a weight that moves";
    EXPECT_EQ(installedFontWeight(QStringLiteral("No Such Family 7f3a"), 500), 500);
    // The theme's fonts ask for those weights.
    const QStringList families = installedFontFamilies(theme().type.families);
    // The weight is settled against the first installed family of the theme's list, not against
    // the whole list.
    EXPECT_EQ(theme().font(13, 500).weight(), installedFontWeight(families.first(), 500));
}

} // namespace
} // namespace pelican
