/*
 * Checks how loosely typed JSON style values become Qt colours, margins, shadows, gradients,
 * alignments and icons. The colour, tone, shadow and gradient helpers also take a palette, and
 * several cases run against both the light and the dark one. The common rule is that bad input
 * never raises an error: it gives the caller's fallback, a fixed default or an empty result, and
 * each test pins which of these applies.
 */
#include "core/json_object.h"
#include "model/workbench/sdui_material_icon.h"
#include "model/workbench/sdui_palette.h"
#include "model/workbench/sdui_style.h"

#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::parse;

// These are references to the palettes' shared instances, not copies, so the address check on
// forScheme below is meaningful.
const SduiPalette& light = SduiPalette::light();
const SduiPalette& dark = SduiPalette::dark();

// The stand-by value for a missing colour matches no expected colour in the table, so an empty
// result fails the comparison instead of crashing.
QRgb rgba(const std::optional<QColor>& color) { return color ? color->rgba() : 0x12345678; }

constexpr QRgb kFallback = 0xFF010203;

// QRgb is written alpha first, while eight-digit hex text puts alpha last: "#abcdef80" becomes
// 0x80ABCDEF. Three digits are doubled, so "#abc" is AABBCC, and four digits are refused. Spaces
// around hex text are dropped, but a token must start with "$" at once, so " $primary" falls back.
TEST(SduiStyleTest, ColoursFromTokensAndHex)
{
    const QColor fallback = QColor::fromRgba(kFallback);
    const struct {
        const char* value;
        QRgb lightColor;
        QRgb darkColor;
    } cases[] = {
        { R"("#abc")", 0xFFAABBCC, 0xFFAABBCC },
        { R"("#abcdef80")", 0x80ABCDEF, 0x80ABCDEF },
        { R"(" #ABCDEF ")", 0xFFABCDEF, 0xFFABCDEF },
        { R"("$primary")", 0xFFD97757, 0xFFE08865 },
        { R"("$primary_soft")", 0x21D97757, 0x33D97757 },
        { R"("$glass_border")", 0xD9FFFFFF, 0x1FFFFFFF },
        { R"("$transparent")", 0x00000000, 0x00000000 },
        { R"("#abcd")", kFallback, kFallback },
        { R"("abc")", kFallback, kFallback },
        { R"("#ggg")", kFallback, kFallback },
        { R"("$unknown")", kFallback, kFallback },
        { R"(" $primary")", kFallback, kFallback },
        { R"("")", kFallback, kFallback },
        { "255", kFallback, kFallback },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rgba(sduiColor(parse(c.value), light, fallback)), c.lightColor) << c.value;
        EXPECT_EQ(rgba(sduiColor(parse(c.value), dark, fallback)), c.darkColor) << c.value;
    }
    // Without a fallback argument an unknown token gives no colour at all, which lets a caller
    // tell it from a real one.
    EXPECT_FALSE(sduiColor(parse(R"("$nope")"), light));
    EXPECT_EQ(light.token(u"$ink"_s)->rgba(), 0xFF202020u);
    EXPECT_EQ(dark.token(u"$paper_dim"_s)->rgba(), 0xFF2E2B29u);
    // Token names include the "$"; the bare word is unknown.
    EXPECT_FALSE(light.token(u"ink"_s));
    EXPECT_TRUE(dark.isDark());
    EXPECT_EQ(&SduiPalette::forScheme(true), &dark);
}

TEST(SduiStyleTest, Tones)
{
    // The primary foreground is the same in both palettes, while the border is derived from the
    // dark palette's own primary colour with a new alpha.
    const auto primary = sduiTone(Json("primary"), dark);
    EXPECT_EQ(primary.foreground.rgba(), 0xFFC25E3Fu);
    EXPECT_EQ(sduiTone(Json("primary"), light).foreground.rgba(), 0xFFC25E3Fu);
    EXPECT_EQ(primary.background.rgba(), 0x33D97757u);
    EXPECT_EQ(primary.border.rgba(), 0x38E08865u); // alpha round(0.22 * 255) = 56
    const auto info = sduiTone(Json("info"), light);
    EXPECT_EQ(info.background.rgba(), 0x1F4C57D6u); // 0.12 -> 31
    EXPECT_EQ(sduiTone(Json("info"), dark).background.rgba(), 0x388B93FFu); // 0.22 -> 56
    // A value that is not a string gets the neutral tone, taken directly from palette fields.
    const auto neutral = sduiTone(Json(5), light);
    EXPECT_EQ(neutral.foreground, light.subtle);
    EXPECT_EQ(neutral.background, light.bg);
    EXPECT_EQ(neutral.border, light.line);
    EXPECT_EQ(sduiTone(Json("danger"), light).background, light.dangerSoft);
}

// Lists follow the CSS order, whereas QMarginsF starts at the left. [4, 12] is vertical then
// horizontal, and [1, 2, 3, 4] is top, right, bottom, left, giving left 4, top 1, right 2, bottom
// 3. Numeric text counts as a number. One bad item or a list of three discards the whole value, so
// margins are never partly applied.
TEST(SduiStyleTest, Insets)
{
    const QMarginsF fallback(9, 9, 9, 9);
    const struct {
        const char* value;
        QMarginsF expected; // left, top, right, bottom
    } cases[] = {
        { "8", { 8, 8, 8, 8 } },
        { R"("8")", { 8, 8, 8, 8 } },
        { "[4, 12]", { 12, 4, 12, 4 } },
        { "[1, 2, 3, 4]", { 4, 1, 2, 3 } },
        { "[5]", { 5, 5, 5, 5 } },
        { R"([1, "2"])", { 2, 1, 2, 1 } },
        { "[1, 2, 3]", fallback },
        { R"([1, "x"])", fallback },
        { "[]", fallback },
        { "true", fallback },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sduiInsets(parse(c.value), fallback), c.expected) << c.value;
}

TEST(SduiStyleTest, ShadowsAndGradients)
{
    EXPECT_EQ(sduiShadow(Json("sm"), light),
        (std::vector<SduiShadow> { { QColor::fromRgba(0x0A202020), QPointF(0, 2), 10 } }));
    EXPECT_EQ(sduiShadow(Json("md"), dark),
        (std::vector<SduiShadow> { { QColor::fromRgba(0x70000000), QPointF(0, 12), 30 } }));
    // A tint replaces more than the colour: the offset and the last number change as well, and the
    // tint's own alpha FF becomes 38.
    EXPECT_EQ(sduiShadow(Json("sm"), light, QColor::fromRgba(0xFFFF0000)),
        (std::vector<SduiShadow> { { QColor::fromRgba(0x38FF0000), QPointF(0, 6), 16 } }));
    EXPECT_TRUE(sduiShadow(Json("lg"), light).empty());
    EXPECT_TRUE(sduiShadow(Json(1), light).empty());
    EXPECT_EQ(sduiCardShadow(dark).front().color.rgba(), 0x4D000000u);

    // Points are compared within 1e-9, since the sine and cosine of an angle such as 90 degrees
    // are rarely exact in floating point.
    const auto near = [](QPointF a, QPointF b) {
        return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9;
    };
    const auto across = sduiGradient(Json("#fff,#000"), light);
    ASSERT_TRUE(across);
    EXPECT_TRUE(near(across->begin, QPointF(-1, 0)));
    EXPECT_TRUE(near(across->end, QPointF(1, 0)));
    EXPECT_EQ(across->from.rgba(), 0xFFFFFFFFu);
    // The third part is an angle in degrees, 0 when absent, and 90 turns the direction from
    // rightward to downward. Spaces are trimmed and a fourth part is ignored.
    const auto down = sduiGradient(Json(" #fff , #000 , 90 , x"), light);
    ASSERT_TRUE(down);
    EXPECT_TRUE(near(down->begin, QPointF(0, -1)));
    EXPECT_TRUE(near(down->end, QPointF(0, 1)));
    const auto diagonal = sduiGradient(Json("$primary,$primary_soft,45"), dark);
    ASSERT_TRUE(diagonal);
    EXPECT_LT(diagonal->begin.x(), 0);
    EXPECT_LT(diagonal->begin.y(), 0);
    // The end lies on the unit circle, not in the corner (1, 1): the cosine and sine of 45 degrees
    // are both sqrt(0.5).
    EXPECT_TRUE(near(diagonal->end, QPointF(std::sqrt(0.5), std::sqrt(0.5))));
    EXPECT_EQ(diagonal->from, dark.primary);
    // Two valid colours are required; one bad colour cancels the gradient instead of being
    // replaced.
    for (const char* none : { R"("#fff")", R"("#fff,nope")", R"("  ")", "[1]" })
        EXPECT_FALSE(sduiGradient(parse(none), light)) << none;
}

// Unknown words take a default: top leading for the stack, start for the main axis, cover for the
// fit. The cross axis has no fixed default, and its caller supplies one. A font weight must be
// text, so the number 700 gives 400.
TEST(SduiStyleTest, LayoutWords)
{
    EXPECT_EQ(sduiStackAlignment(Json("topRight")), Qt::AlignTop | Qt::AlignTrailing);
    EXPECT_EQ(sduiStackAlignment(Json("bottomLeft")), Qt::AlignBottom | Qt::AlignLeading);
    EXPECT_EQ(sduiStackAlignment(Json("middle")), Qt::AlignTop | Qt::AlignLeading);
    EXPECT_EQ(sduiCrossAxis(Json("stretch"), SduiCrossAxis::Center), SduiCrossAxis::Stretch);
    EXPECT_EQ(sduiCrossAxis(Json(1), SduiCrossAxis::Center), SduiCrossAxis::Center);
    EXPECT_EQ(sduiMainAxis(Json("between")), SduiMainAxis::Between);
    EXPECT_EQ(sduiMainAxis(Json("around")), SduiMainAxis::Start);
    EXPECT_EQ(sduiBoxFit(Json("contain")), SduiBoxFit::Contain);
    EXPECT_EQ(sduiBoxFit(Json()), SduiBoxFit::Cover);
    EXPECT_EQ(sduiTextAlign(Json("end")), Qt::Alignment(Qt::AlignTrailing));
    EXPECT_EQ(sduiFontWeight(Json("600")), 600);
    EXPECT_EQ(sduiFontWeight(Json(700)), 400);
    EXPECT_EQ(sduiFontWeight(Json("bold")), 400);

    const auto num = SduiPalette::numStyle(light.ink, 20);
    EXPECT_TRUE(num.tabularFigures);
    EXPECT_EQ(num.weight, 700);
    EXPECT_EQ(num.height, 1.0);
    EXPECT_FALSE(num.letterSpacing);
}

// A name maps to a glyph and a style together, and the glyph often differs from the name. Unknown
// names and values that are not strings give no icon, so there is no placeholder glyph.
TEST(SduiStyleTest, MaterialIcons)
{
    using Style = SduiMaterialIcon::Style;
    const struct {
        const char* name;
        const char* glyph;
        Style style;
    } cases[] = {
        { "check", "check_circle_outline", Style::Plain },
        { "people", "groups", Style::Outlined },
        { "comment", "chat_bubble_outline", Style::Rounded },
        { "delete", "delete_outline", Style::Rounded },
        { "fact_check", "fact_check", Style::Outlined },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sduiMaterialIcon(Json(c.name)),
            (SduiMaterialIcon { QString::fromLatin1(c.glyph), c.style }))
            << c.name;
    EXPECT_FALSE(sduiMaterialIcon(Json("rocket")));
    EXPECT_FALSE(sduiMaterialIcon(Json(3)));
}

} // namespace
} // namespace pelican
