/*
 * Defines the light and dark colour sets and resolves "$" tokens against them. Each set is built
 * on first use and then shared by reference. Tokens map to pointers to members rather than to
 * colours, so one map serves both palettes and `token` reads from the object it is called on. A
 * new token colour therefore needs a field, a value in both builders and an entry in the map.
 */
#include "model/workbench/sdui_palette.h"

#include <QHash>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// Takes 0xAARRGGBB. `fromRgba` keeps the alpha byte, whereas the QColor constructor for a QRgb
// ignores it and would make the translucent colours opaque.
QColor argb(QRgb value) { return QColor::fromRgba(value); }

// Each colour has to be set: a default-constructed QColor is invalid, and `token` would return it
// as it is.
SduiPalette makeLight()
{
    SduiPalette p;
    p.ink = argb(0xFF202020);
    p.muted = argb(0xFF767676);
    p.line = argb(0x0F1F1D1A);
    p.bg = argb(0xFFF6F4F1);
    p.paper = argb(0xFFFFFFFF);
    p.primary = argb(0xFFD97757);
    // The RGB of primary at alpha 0x21, which is 33 of 255 or about 13%, so the surface beneath
    // shows through.
    p.primarySoft = argb(0x21D97757);
    p.success = argb(0xFF28C840);
    p.warning = argb(0xFFB8860B);
    p.danger = argb(0xFFD03050);
    p.info = argb(0xFF4C57D6);
    p.body = argb(0xFF383838);
    p.subtle = argb(0xFF666666);
    p.hint = argb(0xFF9A9A9A);
    p.paperDim = argb(0xFFEDEAE5);
    p.primaryDeep = argb(0xFFC25E3F);
    p.warningSoft = argb(0x2FFEBC2E);
    p.dangerSoft = argb(0x1FD03050);
    p.successSoft = argb(0x1F28C840);
    p.badge = argb(0xFFFF5F57);
    p.glass = argb(0xCCFFFFFF);
    p.glassBorder = argb(0xD9FFFFFF);
    p.brightness = SduiPalette::Brightness::Light;
    return p;
}

SduiPalette makeDark()
{
    SduiPalette p;
    p.ink = argb(0xFFF1EDE8);
    p.muted = argb(0xFF9A948E);
    p.line = argb(0x24FFFFFF);
    p.bg = argb(0xFF171614);
    p.paper = argb(0xFF232120);
    p.primary = argb(0xFFE08865);
    // The soft colours keep the RGB of the light palette and raise only the alpha, here from 0x21
    // to 0x33. They are not tints of the dark base colours, so changing those leaves them as they
    // are.
    p.primarySoft = argb(0x33D97757);
    p.success = argb(0xFF4CC38A);
    p.warning = argb(0xFFE3A008);
    p.danger = argb(0xFFE8637F);
    p.info = argb(0xFF8B93FF);
    p.body = argb(0xFFD9D4CE);
    p.subtle = argb(0xFFB0AAA3);
    p.hint = argb(0xFF7A756F);
    p.paperDim = argb(0xFF2E2B29);
    p.primaryDeep = argb(0xFFC25E3F);
    p.warningSoft = argb(0x33FEBC2E);
    p.dangerSoft = argb(0x33D03050);
    p.successSoft = argb(0x2E28C840);
    p.badge = argb(0xFFFF5F57);
    p.glass = argb(0xD9232120);
    p.glassBorder = argb(0x1FFFFFFF);
    // `isDark` reads this field, not the colours, and the tone and shadow readers choose their
    // opacities by it.
    p.brightness = SduiPalette::Brightness::Dark;
    return p;
}

using Field = QColor SduiPalette::*;

// Keys include the "$" and use snake case, so "$primarySoft" is unknown.
const QHash<QString, Field>& tokenFields()
{
    static const QHash<QString, Field> fields {
        { u"$ink"_s, &SduiPalette::ink },
        { u"$muted"_s, &SduiPalette::muted },
        { u"$line"_s, &SduiPalette::line },
        { u"$bg"_s, &SduiPalette::bg },
        { u"$paper"_s, &SduiPalette::paper },
        { u"$primary"_s, &SduiPalette::primary },
        { u"$primary_soft"_s, &SduiPalette::primarySoft },
        { u"$success"_s, &SduiPalette::success },
        { u"$warning"_s, &SduiPalette::warning },
        { u"$danger"_s, &SduiPalette::danger },
        { u"$info"_s, &SduiPalette::info },
        { u"$body"_s, &SduiPalette::body },
        { u"$subtle"_s, &SduiPalette::subtle },
        { u"$hint"_s, &SduiPalette::hint },
        { u"$paper_dim"_s, &SduiPalette::paperDim },
        { u"$primary_deep"_s, &SduiPalette::primaryDeep },
        { u"$warning_soft"_s, &SduiPalette::warningSoft },
        { u"$danger_soft"_s, &SduiPalette::dangerSoft },
        { u"$success_soft"_s, &SduiPalette::successSoft },
        { u"$badge"_s, &SduiPalette::badge },
        { u"$glass"_s, &SduiPalette::glass },
        { u"$glass_border"_s, &SduiPalette::glassBorder },
    };
    return fields;
}

} // namespace

const SduiPalette& SduiPalette::light()
{
    static const SduiPalette palette = makeLight();
    return palette;
}

const SduiPalette& SduiPalette::dark()
{
    static const SduiPalette palette = makeDark();
    return palette;
}

// The parameter hides the function of the same name, hence the qualified call.
const SduiPalette& SduiPalette::forScheme(bool dark) { return dark ? SduiPalette::dark() : light(); }

std::optional<QColor> SduiPalette::token(const QString& token) const
{
    // No field holds this colour, so it is answered ahead of the map.
    if (token == u"$transparent"_s)
        return argb(0x00000000);
    const auto it = tokenFields().constFind(token);
    if (it == tokenFields().constEnd())
        return std::nullopt;
    return this->*(it.value());
}

SduiTextStyle SduiPalette::numStyle(
    QColor color, double size, double height, std::optional<double> spacing, int weight)
{
    // The initialisers follow the field order of SduiTextStyle, where weight precedes height,
    // unlike the parameters.
    return SduiTextStyle { std::move(color), size, weight, height, spacing, true };
}

} // namespace pelican
