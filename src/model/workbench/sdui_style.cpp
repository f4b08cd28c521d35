/*
 * Translates the style words and numbers of templates into colours, margins, shadows, gradients
 * and alignments. Most readers first pass the value through `word`, which separates text from
 * every other kind, then compare it with the known words and end in a default or the caller's
 * fallback. Colours go through `sduiColor`, which sends "$" texts to the palette and the rest to
 * the hex parser; gradients reuse it for both of their stops. Tones and shadows also depend on
 * whether the palette is dark.
 */
#include "model/workbench/sdui_style.h"

#include "core/json_object.h"
#include "core/text.h"
#include "protocol/workbench/sdui_values.h"

#include <QStringList>

#include <cmath>
#include <numbers>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

// The colour with the opacity given as a fraction, rounded to the nearest of 256 steps.
QColor withOpacity(QColor color, double opacity)
{
    // Replaces the alpha the colour had instead of scaling it: 0.22 gives 56 (56.1 rounded)
    // whatever it was before.
    color.setAlpha(int(std::lround(opacity * 255.0)));
    return color;
}

// An empty optional means "not text", which callers turn into their default with `value_or`. Empty
// text still counts as a word.
std::optional<QString> word(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return sduiStringify(value);
}

} // namespace

std::optional<QColor> sduiParseHexColor(const QString& text)
{
    const QString trimmed = unicodeTrim(text);
    if (!trimmed.startsWith(u'#'))
        return std::nullopt;
    QString digits = trimmed.mid(1);
    if (digits.size() == 3) {
        QString doubled;
        // Each digit is written twice, so "abc" becomes "aabbcc" and then takes the six-digit
        // path.
        for (const QChar c : digits)
            doubled += QString(2, c);
        digits = doubled;
    }
    if (digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    // `toUInt` alone is more lenient than this format: it would accept a sign, as in "+12345",
    // which also has six characters.
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        const bool hex = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hex)
            return std::nullopt;
    }
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // Six digits carry no alpha, so full opacity is added. Eight digits are rotated by one byte:
    // "#11223380" is read as 0x11223380 and becomes 0x80112233.
    if (digits.size() == 6)
        return QColor::fromRgba(0xFF000000u | value);
    // RRGGBBAA: alpha comes last in the text, first in ARGB.
    return QColor::fromRgba((value >> 8) | ((value & 0xFFu) << 24));
}

std::optional<QColor> sduiColor(
    const Json& value, const SduiPalette& palette, std::optional<QColor> fallback)
{
    const auto text = word(value);
    if (!text || text->isEmpty())
        return fallback;
    // The text is not trimmed before this test, so " $primary" goes to the hex parser and ends in
    // the fallback. An unknown token is not tried as hex.
    if (text->startsWith(u'$')) {
        if (auto color = palette.token(*text))
            return color;
        return fallback;
    }
    if (auto color = sduiParseHexColor(*text))
        return color;
    return fallback;
}

SduiToneColors sduiTone(const Json& tone, const SduiPalette& palette)
{
    // "neutral" is not compared below; like any unknown word it reaches the last return.
    const QString name = word(tone).value_or(u"neutral"_s);
    // The palette has no soft variant of info, so the background is derived here, stronger on
    // dark.
    if (name == u"info"_s)
        return { palette.info, withOpacity(palette.info, palette.isDark() ? 0.22 : 0.12),
            withOpacity(palette.info, 0.24) };
    if (name == u"success"_s)
        return { palette.success, palette.successSoft, withOpacity(palette.success, 0.28) };
    if (name == u"warning"_s)
        return { palette.warning, palette.warningSoft, withOpacity(palette.warning, 0.28) };
    if (name == u"danger"_s)
        return { palette.danger, palette.dangerSoft, withOpacity(palette.danger, 0.24) };
    // The foreground is a fixed colour equal to `primaryDeep` in both palettes; changing that
    // field does not change it here.
    if (name == u"primary"_s)
        return { QColor::fromRgba(0xFFC25E3F), palette.primarySoft,
            withOpacity(palette.primary, 0.22) };
    return { palette.subtle, palette.bg, palette.line };
}

QMarginsF sduiInsets(const Json& value, QMarginsF fallback)
{
    if (const auto all = sduiAsDouble(value))
        return QMarginsF(*all, *all, *all, *all);
    if (!value.is_array())
        return fallback;
    std::vector<double> numbers;
    // One element that is no number rejects the whole list, so no partly read margins are
    // returned.
    for (const Json& element : value) {
        const auto n = sduiAsDouble(element);
        if (!n)
            return fallback;
        numbers.push_back(*n);
    }
    // QMarginsF takes left, top, right, bottom, hence the reordering: [8, 16] gives (16, 8, 16, 8)
    // and [1, 2, 3, 4] gives (4, 1, 2, 3). An empty list or one of three ends in the fallback.
    switch (numbers.size()) {
    case 1:
        return QMarginsF(numbers[0], numbers[0], numbers[0], numbers[0]);
    case 2:
        return QMarginsF(numbers[1], numbers[0], numbers[1], numbers[0]);
    case 4:
        return QMarginsF(numbers[3], numbers[0], numbers[1], numbers[2]);
    default:
        return fallback;
    }
}

std::vector<SduiShadow> sduiShadow(
    const Json& value, const SduiPalette& palette, std::optional<QColor> tint)
{
    const QString size = word(value).value_or(u"none"_s);
    const bool small = size == u"sm"_s;
    if (!small && size != u"md"_s)
        return {};
    const QColor ink = QColor::fromRgba(0xFF202020);
    const QColor black = QColor::fromRgba(0xFF000000);
    // A tint replaces the theme's shadow colour in light and dark alike, with a larger offset and
    // blur than the untinted shadow of the same size.
    if (tint) {
        if (small)
            return { { withOpacity(*tint, 0.22), QPointF(0, 6), 16 } };
        return { { withOpacity(*tint, 0.32), QPointF(0, 14), 34 } };
    }
    if (small)
        return { { palette.isDark() ? withOpacity(black, 0.34) : withOpacity(ink, 0.04),
            QPointF(0, 2), 10 } };
    return { { palette.isDark() ? withOpacity(black, 0.44) : withOpacity(ink, 0.12),
        QPointF(0, 12), 30 } };
}

std::vector<SduiShadow> sduiCardShadow(const SduiPalette& palette)
{
    // On light palettes this equals the untinted "sm" shadow; on dark ones it is slightly weaker,
    // 0.3 against 0.34.
    const QColor color = palette.isDark() ? withOpacity(QColor::fromRgba(0xFF000000), 0.3)
                                          : withOpacity(QColor::fromRgba(0xFF202020), 0.04);
    return { { color, QPointF(0, 2), 10 } };
}

std::optional<SduiGradient> sduiGradient(const Json& value, const SduiPalette& palette)
{
    const auto text = word(value);
    if (!text || isUnicodeBlank(*text))
        return std::nullopt;
    // Splitting keeps empty parts, so ",#fff" has two. The empty one gives no colour, and the
    // gradient is dropped. Parts after the third are ignored.
    QStringList parts = text->split(u',');
    for (auto& part : parts)
        part = unicodeTrim(part);
    if (parts.size() < 2)
        return std::nullopt;
    const auto from = sduiColor(Json(parts[0].toStdString()), palette);
    const auto to = sduiColor(Json(parts[1].toStdString()), palette);
    if (!from || !to)
        return std::nullopt;
    // A missing or unreadable angle counts as 0 and does not reject the gradient.
    const double degrees
        = parts.size() > 2 ? sduiAsDouble(Json(parts[2].toStdString())).value_or(0) : 0;
    const double theta = degrees * std::numbers::pi / 180.0;
    // Both points lie on the unit circle, opposite each other. At 45 degrees the line runs from
    // about (-0.71, -0.71) to (0.71, 0.71), so it stops short of the corners.
    return SduiGradient { QPointF(-std::cos(theta), -std::sin(theta)),
        QPointF(std::cos(theta), std::sin(theta)), *from, *to };
}

Qt::Alignment sduiStackAlignment(const Json& value)
{
    // A value that is not text becomes the empty string, which matches none of the words and
    // reaches the default.
    const QString w = word(value).value_or(QString());
    if (w == u"topRight"_s)
        return Qt::AlignTop | Qt::AlignTrailing;
    if (w == u"center"_s)
        return Qt::AlignCenter;
    if (w == u"bottomLeft"_s)
        return Qt::AlignBottom | Qt::AlignLeading;
    if (w == u"bottomRight"_s)
        return Qt::AlignBottom | Qt::AlignTrailing;
    return Qt::AlignTop | Qt::AlignLeading;
}

SduiCrossAxis sduiCrossAxis(const Json& value, SduiCrossAxis fallback)
{
    const QString w = word(value).value_or(QString());
    if (w == u"start"_s)
        return SduiCrossAxis::Start;
    if (w == u"center"_s)
        return SduiCrossAxis::Center;
    if (w == u"end"_s)
        return SduiCrossAxis::End;
    if (w == u"stretch"_s)
        return SduiCrossAxis::Stretch;
    return fallback;
}

SduiMainAxis sduiMainAxis(const Json& value)
{
    const QString w = word(value).value_or(QString());
    if (w == u"center"_s)
        return SduiMainAxis::Center;
    if (w == u"end"_s)
        return SduiMainAxis::End;
    if (w == u"between"_s)
        return SduiMainAxis::Between;
    return SduiMainAxis::Start;
}

SduiBoxFit sduiBoxFit(const Json& value)
{
    // An empty optional never equals a string, so values that are not text give Cover without a
    // separate check.
    return word(value) == u"contain"_s ? SduiBoxFit::Contain : SduiBoxFit::Cover;
}

Qt::Alignment sduiTextAlign(const Json& value)
{
    const QString w = word(value).value_or(QString());
    if (w == u"center"_s)
        return Qt::AlignHCenter;
    if (w == u"end"_s)
        return Qt::AlignTrailing;
    return Qt::AlignLeading;
}

int sduiFontWeight(const Json& value)
{
    // `word` drops numbers before the comparison, and only the exact texts match: "bold" and "800"
    // both end at 400.
    const QString w = word(value).value_or(QString());
    if (w == u"500"_s)
        return 500;
    if (w == u"600"_s)
        return 600;
    if (w == u"700"_s)
        return 700;
    return 400;
}

} // namespace pelican
