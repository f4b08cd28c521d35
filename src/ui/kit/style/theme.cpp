/*
 * Builds the light and dark themes and holds the pointer to the one in force. makeLight() fills
 * the tables that have no defaults in the header: glass recipes, ambient pages and agent faces.
 * theme() returns the theme last given to setTheme(), or the light one, and Theme::font() makes
 * fonts from the installed families.
 */
#include "ui/kit/style/theme.h"

#include "ui/kit/style/font_families.h"

#include <algorithm>
#include <cmath>

namespace pelican {

namespace {

QColor argb(QRgb value)
{
    // fromRgba() keeps the alpha byte of 0xAARRGGBB; the QColor constructor taking a QRgb would
    // ignore it and make the colour opaque.
    return QColor::fromRgba(value);
}

Theme makeLight()
{
    Theme t;
    // Rows follow the order of GlassRecipe, because spec() uses the enumerator as the index.
    t.glass.specs = {
        GlassSpec { argb(0x8CFFFFFF), argb(0xBFFFFFFF), 10, 20, { 0, 6 }, 0.08 },
        GlassSpec { argb(0xA8FFFFFF), argb(0xCCFFFFFF), 10, 24, { 0, 8 }, 0.07 },
        GlassSpec { argb(0x99FFFFFF), argb(0xCCFFFFFF), 12, 28, { 0, 8 }, 0.08 },
        GlassSpec { argb(0xB8FFFFFF), argb(0x80FEBC2E), 12, 30, { 0, 10 }, 0.09 },
        GlassSpec { argb(0xB3FFFFFF), argb(0xD9FFFFFF), 12, 32, { 0, 10 }, 0.12 },
        GlassSpec { argb(0x99FFFFFF), argb(0xD9FFFFFF), 14, 44, { 0, 16 }, 0.1 },
    };
    const AmbientSpec tab { { { 0.92, -1.1 }, 0.16 }, std::nullopt };
    // Rows follow AmbientPage; the shared `tab` entry serves both Tab (0) and Detail (2).
    t.ambient.specs = {
        tab,
        AmbientSpec { { { 0.88, -1.08 }, 0.2 }, GlowSpec { { -1.05, -0.2 }, 0.1 } },
        tab,
        AmbientSpec { { { 0, -1.12 }, 0.2 }, GlowSpec { { 1.08, 0.18 }, 0.08 } },
        AmbientSpec { { { -0.88, -1.1 }, 0.15 }, std::nullopt },
        AmbientSpec { { { 0, -1.12 }, 0.28 }, GlowSpec { { -1.04, 0.78 }, 0.1 } },
    };
    // Borders are the family colour at 55 %.
    t.agent.codex = { QStringLiteral(">_"), 700, true, argb(0xFFE7E9FF), argb(0x8C5B9DFF), argb(0xFF4C57D6) };
    // Alpha 0x8C is 140 of 255, or 0.549.
    t.agent.kimi = { QStringLiteral("☾"), 700, false, argb(0xFFEBE8FF), argb(0x8C6E5BFF), argb(0xFF5443D8) };
    t.agent.pi = { QStringLiteral("π"), 800, false, argb(0xFFCCFBF1), argb(0x8C0FA5A0), argb(0xFF0F766E) };
    t.agent.grok = { QStringLiteral("x"), 800, false, argb(0xFFE9EBEF), argb(0x8C7B8494), argb(0xFF343A46) };
    return t;
}

const Theme* g_theme = nullptr;

} // namespace

QFont Theme::font(qreal px, int weight) const
{
    QFont f;
    const QStringList families = installedFontFamilies(type.families);
    f.setFamilies(families);
    f.setPixelSize(std::max(1, int(std::lround(px))));
    f.setWeight(QFont::Weight(installedFontWeight(families.first(), std::clamp(weight, 100, 900))));
    return f;
}

const Theme& Theme::light()
{
    static const Theme theme = makeLight();
    return theme;
}

const Theme& Theme::dark()
{
    static const Theme theme = [] {
        // Starts from makeLight(), so tokens edited there change here too.
        Theme t = makeLight();
        t.brightness = Brightness::Dark;
        return t;
    }();
    return theme;
}

const Theme& theme()
{
    return g_theme ? *g_theme : Theme::light();
}

void setTheme(const Theme* theme)
{
    // Keeps the bare pointer without owning it: the theme must outlive its time in force. Null
    // brings back the light theme.
    g_theme = theme;
}

} // namespace pelican
