/*
 * Holds the app's colours, sizes, timings and type settings as plain structs gathered in one Theme
 * value. Most tokens carry their defaults here, while the glass recipes, ambient pages and agent
 * faces get theirs from makeLight() in theme.cpp. Widgets reach the tokens through theme(), which
 * returns the theme in force, and the two spec() lookups turn an enumerator into an array index.
 * Many colours repeat a value from another struct as a literal of its own, so changing one leaves
 * the others as they are.
 */
#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QSizeF>
#include <QStringList>

#include <array>
#include <optional>

namespace pelican {

/// Frosted panel recipes, in declaration order.
enum class GlassRecipe { Control, Card, Header, Action, Composer, Login };

/// Kinds of page behind `AmbientBackground`, in declaration order.
enum class AmbientPage { Tab, List, Detail, NewSession, Beacon, Login };

// A plain marker stored in Theme: setting it selects no colours by itself, and structs with light
// and dark variants hold both side by side.
enum class Brightness { Light, Dark };

/// `color` with its alpha set to `alpha` (0..1).
inline QColor withAlpha(QColor color, qreal alpha)
{
    // Works on a copy, so the caller's token is unchanged. The old alpha is replaced, not
    // multiplied: a colour at 0x21 passed with 0.5 comes back at half opacity.
    color.setAlphaF(float(alpha));
    return color;
}

/// One glass recipe: fill, border, backdrop blur sigma and the drop shadow.
struct GlassSpec {
    // makeLight() fills this struct by position, so the field order is part of the contract.
    // Swapping fill and border, or blur and shadowBlur, would still compile and silently exchange
    // their values.
    QColor fill;
    QColor border;
    qreal blur;
    qreal shadowBlur;
    QPointF shadowOffset;
    // Kept apart from the colour: GlassTokens::shadowColor is opaque and shared by the recipes,
    // while each recipe sets its own strength, such as 0.08 for Control and 0.12 for Composer.
    qreal shadowOpacity;
};

/// A glow of the ambient page: centre as an alignment in the page box (-1..1 spans the box).
struct GlowSpec {
    // A coordinate c lies at (c + 1) / 2 of the box. The tab page's warm centre { 0.92, -1.1 } is
    // thus at 96 % of the width and 5 % of the height outside the box.
    QPointF centre;
    qreal opacity;
};

struct AmbientSpec {
    GlowSpec warm;
    // Without a value the page has just the warm glow, as on Tab, Detail and Beacon.
    std::optional<GlowSpec> cool;
};

/// Font families and the type scale (logical pixels).
struct TypeTokens {
    // In order of preference: installedFontFamilies() keeps this order and drops missing families.
    // The list must not be empty, since Theme::font() takes the first entry of the result for its
    // weight lookup.
    QStringList families { QStringLiteral("Segoe UI"), QStringLiteral("Microsoft YaHei"),
        QStringLiteral("PingFang SC"), QStringLiteral("Noto Sans CJK SC") };
    // TextStyle::font() sets the monospace style hint when a style's family list is exactly this
    // one name, so a style that adds a second family goes without the hint.
    QString monoFamily = QStringLiteral("monospace");
    qreal caption = 10;
    qreal small = 12;
    qreal body = 13;
    qreal bodyLarge = 14;
    qreal title = 15;
    qreal headline = 18;
};

/// App-wide colours.
struct ColorTokens {
    // Literals are 0xAARRGGBB and go through fromRgba() so that the alpha byte counts. FF is
    // opaque; the 12 of `hairline` below is 18 of 255, about 7 %.
    QColor page = QColor::fromRgba(0xFFF6F4F1);
    QColor brandWarm = QColor::fromRgba(0xFFD97757);
    QColor brandStrong = QColor::fromRgba(0xFFC25E3F);
    QColor ink = QColor::fromRgba(0xFF202020);
    QColor hairline = QColor::fromRgba(0x121F1D1A);
    QColor secondaryText = QColor::fromRgba(0xFF8A8A8E);
    QColor white = QColor::fromRgba(0xFFFFFFFF);
    // A valid colour with zero alpha, unlike a default-constructed QColor, which is invalid. The
    // text and icon button styles use it as their normal ground.
    QColor transparent = QColor::fromRgba(0x00000000);
    // Black at 0x52, 82 of 255 or about 32 %, so what lies below stays visible.
    QColor scrim = QColor::fromRgba(0x52000000);
    QColor surface = QColor::fromRgba(0xFFFFFFFF);
};

/// The desktop accent, focus border and neutral grounds shared by desktop screens.
struct DesktopTokens {
    // The colour of the focus border made by desktopFocusedSide(). It equals colors.brandStrong
    // but is a separate literal, so a change of brand colour has to be made in both places.
    QColor strongAccent = QColor::fromRgba(0xFFC25E3F);
    QColor softAccent = QColor::fromRgba(0xFFD97757);
    QColor hairline = QColor::fromRgba(0x121F1D1A);
    QColor midGrey = QColor::fromRgba(0xFF666666);
    // The hovered ground of the neutral text and icon buttons. It is opaque, so under the pointer
    // it covers whatever showed through their transparent normal ground.
    QColor hoverGrey = QColor::fromRgba(0xFFF0F0F0);
    qreal focusBorderWidth = 2;
    QColor filledGround = QColor::fromRgba(0xFF111111);
    QColor filledGroundDisabled = QColor::fromRgba(0xFFE2E2E4);
    QColor filledText = QColor::fromRgba(0xFFFFFFFF);
    QColor filledTextDisabled = QColor::fromRgba(0xFF9A9A9E);
    QColor filledPressOverlay = QColor::fromRgba(0x12000000);
    QColor textButtonText = QColor::fromRgba(0xFF202020);
    // The minimum of the filled and text dialog buttons. The restore button takes the size below
    // it, 4 px lower at the same width.
    QSizeF dialogButtonMinimum { 76, 44 };
    QSizeF restoreButtonMinimum { 76, 40 };
    qreal buttonRadius = 8;
    // A 32 px button centred in this 44 px box has 6 px on each side.
    qreal toggleBox = 44;
    qreal toggleButton = 32;
    qreal toggleRadius = 10;
    int toggleTooltipDelayMs = 600;
    qreal panelIcon = 20;
    qreal brandMark = 32;
    qreal brandMarkRadius = 8;
    qreal macosTopInset = 28;
    // The shell frame: rail, sidebar column, list rows and badges.
    QColor railGround = QColor::fromRgba(0xFFF5F4F2);
    QColor railItemHover = QColor::fromRgba(0xFFE9E7E4);
    QColor sidebarGround = QColor::fromRgba(0xFFFAF9F7);
    QColor paneGround = QColor::fromRgba(0xFFFFFFFF);
    QColor rowHover = QColor::fromRgba(0xFFF0EEEB);
    QColor rowSelected = QColor::fromRgba(0xFFEDE6E1);
    QColor pinZone = QColor::fromRgba(0xFFF0EFED);
    QColor badge = QColor::fromRgba(0xFFF04438);
    QColor ink = QColor::fromRgba(0xFF202020);
    QColor secondaryInk = QColor::fromRgba(0xFF8A8A8E);
    QColor fieldGround = QColor::fromRgba(0xFFEEEDEB);
    qreal railWidth = 60;
    qreal rowHeight = 66;
};

struct GlassTokens {
    // The length must match the number of GlassRecipe enumerators. A new recipe needs a larger
    // array here and a row at the same position in makeLight().
    std::array<GlassSpec, 6> specs;
    QColor unblurredFill = QColor::fromRgba(0xCCFFFFFF);
    QColor shadowColor = QColor::fromRgba(0xFF202020);
    // The enumerator's position is the index: Composer is the fifth recipe and reads specs[4].
    // Reordering the enum without the rows would hand out another recipe's look.
    const GlassSpec& spec(GlassRecipe recipe) const { return specs[size_t(recipe)]; }
};

struct AmbientTokens {
    QColor page = QColor::fromRgba(0xFFF6F4F1);
    // Both glow colours are opaque here; the strength of a glow comes from GlowSpec::opacity,
    // which differs by page.
    QColor warm = QColor::fromRgba(0xFFD97757);
    QColor cool = QColor::fromRgba(0xFF5B9DFF);
    qreal warmRadius = 1.15;
    qreal warmStop = 0.64;
    qreal coolRadius = 1.08;
    qreal coolStop = 0.58;
    std::array<AmbientSpec, 6> specs;
    // Indexed like the glass recipes: Beacon reads specs[4], a warm glow at 0.15 with no cool one.
    const AmbientSpec& spec(AmbientPage page) const { return specs[size_t(page)]; }
};

/// Faces of `RoomAvatar` and its grid cells; factors are shares of the side length.
struct AvatarTokens {
    // For a face 40 px wide the factors give a corner radius of 8.8, a group icon of 20.8 and an
    // initial of 16.8.
    qreal radiusFactor = 0.22;
    // Brand warm at 0x21, 33 of 255 or 13 %, so the face takes on part of the ground beneath it.
    QColor faceFill = QColor::fromRgba(0x21D97757);
    QColor faceBorder = QColor::fromRgba(0x121F1D1A);
    QColor faceInk = QColor::fromRgba(0xFFD97757);
    qreal groupIconFactor = 0.52;
    qreal initialFactor = 0.42;
    QColor gridFill = QColor::fromRgba(0xFFEDEAE5);
    qreal gridGap = 1;
    QColor agentCellFill = QColor::fromRgba(0xFFC25E3F);
    qreal agentCellFactor = 0.52;
    qreal initialCellFactor = 0.5;
    QColor cellInk = QColor::fromRgba(0xFFFFFFFF);
    // The count is part of the type: another colour needs the 6 raised, and valid indices are 0 to
    // 5.
    std::array<QColor, 6> palette { QColor::fromRgba(0xFFD9A25E), QColor::fromRgba(0xFF7FA6C9),
        QColor::fromRgba(0xFFB58BC0), QColor::fromRgba(0xFF7FBF9B), QColor::fromRgba(0xFFD98F8F),
        QColor::fromRgba(0xFF9BA9D9) };
};

/// One agent family's glyph face.
struct AgentFaceTokens {
    QString glyph;
    // This and `monospace` have no default, so a face has to be filled in before use; makeLight()
    // does so for the four named agents.
    int weight;
    bool monospace;
    // Fill, border and ink are given by position in makeLight(). All three are QColor, so a
    // changed order would compile and swap the colours.
    QColor fill;
    QColor border;
    QColor ink;
};

struct AgentAvatarTokens {
    qreal radiusFactor = 0.31;
    qreal glyphFactor = 0.44;
    AgentFaceTokens codex;
    AgentFaceTokens kimi;
    AgentFaceTokens pi;
    AgentFaceTokens grok;
    QString defaultGlyph = QStringLiteral("✦");
    QColor defaultInk = QColor::fromRgba(0xFFFFFFFF);
    // The gradient runs between the values of colors.brandWarm and colors.brandStrong, again as
    // separate literals.
    QColor gradientStart = QColor::fromRgba(0xFFD97757);
    QColor gradientEnd = QColor::fromRgba(0xFFC25E3F);
    qreal shadowMinSize = 30;
    QColor shadow = QColor::fromRgba(0x59D97757);
    qreal shadowDy = 4;
    qreal shadowBlur = 12;
};

struct BadgeTone {
    // Text comes first and fill second. The tones below rely on that order, and with two QColor
    // fields a mix-up would go unnoticed by the compiler.
    QColor text;
    QColor fill;
};

struct BadgeTokens {
    qreal fontSize = 10;
    int weight = 500;
    qreal lineHeight = 1.3;
    qreal padH = 5;
    qreal padV = 1;
    qreal radius = 4;
    qreal borderOpacity = 0.35;
    BadgeTone neutralLight { QColor::fromRgba(0xFF596579), QColor::fromRgba(0xFFF3F4F6) };
    BadgeTone neutralDark { QColor::fromRgba(0xFFCBD5E1), QColor::fromRgba(0xFF303642) };
    BadgeTone externalLight { QColor::fromRgba(0xFF98510A), QColor::fromRgba(0xFFFFF4E7) };
    BadgeTone externalDark { QColor::fromRgba(0xFFFCC78D), QColor::fromRgba(0xFF402F21) };
    // Has one tone where the others have a light and a dark one. Its 13 % fill lets the ground
    // through, so the badge follows whatever it is drawn on.
    BadgeTone internal { QColor::fromRgba(0xFFC25E3F), QColor::fromRgba(0x21D97757) };
};

struct SwitchTokens {
    QSizeF box { 51, 44 };
    QSizeF track { 40, 24 };
    // With this inset on both sides of the 40 x 24 track, a round thumb is 24 - 4 = 20 px wide and
    // travels 40 - 4 - 20 = 16 px.
    qreal thumbInset = 2;
    QColor thumb = QColor::fromRgba(0xFFFFFFFF);
    QColor trackOn = QColor::fromRgba(0xFFC25E3F);
    QColor trackOff = QColor::fromRgba(0xFFE5E6E8);
    qreal disabledOpacity = 0.5;
};

struct SheetTokens {
    qreal radius = 22;
    QColor ground = QColor::fromRgba(0xFFF6F4F1);
    QSizeF handle { 36, 4 };
    QColor handleColor = QColor::fromRgba(0x331F1D1A);
    qreal handleTop = 8;
    qreal headerHeight = 44;
    qreal padH = 16;
    qreal iconSize = 15;
    qreal iconGap = 8;
    qreal titleSize = 13;
    // Font sizes are rounded to whole pixels with halves going up, so without text scaling this is
    // drawn at 13 px, the same as titleSize.
    qreal monoTitleSize = 12.5;
    QColor titleColor = QColor::fromRgba(0xFF6B6B6B);
    qreal rowHeight = 52;
    qreal rowLabelSize = 14;
    qreal rowSubtitleSize = 12;
    QColor check = QColor::fromRgba(0xFFC25E3F);
};

/// The pill of transient notices and the connection banner strip.
struct NoticeTokens {
    // Alpha 0xD9 is 217 of 255, so about 15 % of the page shows through the pill.
    QColor pillFill = QColor::fromRgba(0xD9202020);
    QColor pillText = QColor::fromRgba(0xFFFFFFFF);
    qreal pillTextSize = 14;
    int pillWeight = 600;
    qreal pillPadH = 16;
    qreal pillPadV = 8;
    qreal pillTop = 16;
    int fadeMs = 150;
    // Amber at 0x29, about 16 %: the strip's final colour depends on the ground below it.
    QColor bannerFill = QColor::fromRgba(0x29FFBF00);
    QColor bannerText = QColor::fromRgba(0xFF8A5A00);
    qreal bannerTextSize = 12;
    int bannerWeight = 600;
    qreal bannerHeight = 32;
    qreal bannerIcon = 16;
};

/// Snack bars at the bottom of the window.
struct SnackBarTokens {
    QColor fill = QColor::fromRgba(0xFF323232);
    /// The fill of `SnackBarTone::Error`.
    QColor errorFill = QColor::fromRgba(0xFFFF5F57);
    QColor text = QColor::fromRgba(0xFFFFFFFF);
    QColor action = QColor::fromRgba(0xFFFFB59C);
    qreal textSize = 14;
    qreal radius = 8;
    qreal padH = 16;
    qreal height = 48;
    qreal bottom = 24;
    // With padH on both sides the widest bar has 560 - 32 = 528 px for its text and action.
    qreal maxWidth = 560;
    int defaultDurationMs = 4000;
};

struct DialogTokens {
    QColor ground = QColor::fromRgba(0xFFFFFFFF);
    qreal radius = 14;
    // Less the 24 px pad on both sides, 352 px are left for the content.
    qreal width = 400;
    qreal pad = 24;
    qreal titleSize = 16;
    qreal messageSize = 14;
    QColor messageColor = QColor::fromRgba(0xFF555555);
};

struct IslandButtonTokens {
    qreal box = 44;
    // Centred in the 44 px box, the circle leaves a 4 px margin that belongs to the box but shows
    // no fill.
    qreal circle = 36;
    QColor circleFill = QColor::fromRgba(0x0D1F1D1A);
    QColor icon = QColor::fromRgba(0xFF202020);
};

/// The card of voice-recording problems laid over a room.
struct VoiceNoticeTokens {
    QColor fill = QColor::fromRgba(0xE0202020);
    QColor icon = QColor::fromRgba(0xFFFF6B5E);
    QColor headline = QColor::fromRgba(0xFFFFFFFF);
    // The three button grounds are white at different strengths over the dark card: 20 % normally,
    // 30 % hovered and 10 % disabled.
    QColor buttonGround = QColor::fromRgba(0x33FFFFFF);
    QColor buttonGroundHovered = QColor::fromRgba(0x4DFFFFFF);
    QColor buttonGroundDisabled = QColor::fromRgba(0x1AFFFFFF);
    QColor buttonText = QColor::fromRgba(0xFFFFFFFF);
    QColor buttonTextDisabled = QColor::fromRgba(0x80FFFFFF);
    qreal width = 260;
    qreal radius = 14;
    qreal pad = 18;
    qreal gap = 10;
    qreal iconSize = 30;
    qreal headlineSize = 15;
    int headlineWeight = 600;
    // The card has 260 - 36 = 224 px between its pads, so two buttons of this minimum width, 240
    // px together, do not fit side by side.
    QSizeF buttonMinimum = QSizeF(120, 36);
    qreal buttonRadius = 8;
};

/// The sticker tabs of the emoji panel: tab strip, grids and cells.
struct StickerPanelTokens {
    qreal stripHeight = 46;
    // Its height equals stripHeight; change the two together if the buttons are to fill the strip.
    // A centred tabBox leaves 4 px at the sides and 5 px above and below.
    QSizeF tabButton = QSizeF(52, 46);
    QSizeF tabBox = QSizeF(44, 36);
    qreal tabBoxRadius = 10;
    qreal tabImage = 28;
    QColor stripGround = QColor::fromRgba(0xFFF2F0ED);
    QColor stripGroundFloating = QColor::fromRgba(0xFFFAF9F7);
    QColor tabRaised = QColor::fromRgba(0xFFFFFFFF);
    QColor tabShadow = QColor::fromRgba(0x1F000000);
    qreal gridSpacing = 8;
    qreal gridPad = 8;
    qreal cellRadius = 8;
    QColor cellPressed = QColor::fromRgba(0x141F1D1A);
    // A 70 px picture shrinks to 63 px while pressed.
    qreal pressedScale = 0.9;
    qint64 pressMs = 60;
    // In milliseconds. session.longPressMs holds the same 500 as a separate token, so the two
    // gestures can drift apart if one is edited.
    qint64 longPressMs = 500;
    qint64 tabToolTipMs = 600;
    qint64 cellToolTipMs = 400;
    qreal cellToolTipBelow = 40;
    QColor addOutline = QColor::fromRgba(0x331F1D1A);
    QColor addGlyph = QColor::fromRgba(0xFF8A8A8E);
    QColor brokenIcon = QColor::fromRgba(0x661F1D1A);
    qreal categoryRowHeight = 38;
    qreal categoryInsetFloating = 6;
    qreal categoryInset = 2;
    qreal categoryGap = 16;
    QSizeF categoryBar = QSizeF(20, 2);
    QColor categoryText = QColor::fromRgba(0xFF8A8A8E);
    QColor categoryTextSelected = QColor::fromRgba(0xFF202020);
    QColor statusText = QColor::fromRgba(0xFF8A8A8E);
    QColor hintText = QColor::fromRgba(0xFF8A8A8E);
    qreal textSize = 12;
};

/// The composer's text field: inline thumbnails and the sticker picture.
struct ComposerTokens {
    qreal thumbMaxWidth = 280;
    qreal thumbMargin = 3;
    qreal thumbBorderWidth = 1;
    qreal thumbRadius = 3;
    QColor thumbBorder = QColor::fromRgba(0x1F1F1D1A);
    QColor thumbGround = QColor::fromRgba(0xFFF3F3F2);
    QColor brokenIcon = QColor::fromRgba(0xFF9A9A9E);
    qreal brokenIconSize = 24;
    /// The sticker picture when its asset is missing: a warm tile.
    QColor stickerFallback = QColor::fromRgba(0xFFF2C46D);
    QColor stickerFallbackInk = QColor::fromRgba(0xFF6B4A1A);
    // The composer frames, its actions and the emoji panel.
    QColor accent = QColor::fromRgba(0xFFC25E3F);
    QColor accentSoft = QColor::fromRgba(0xFFD97757);
    QColor card = QColor::fromRgba(0xFFFFFFFF);
    QColor cardBorder = QColor::fromRgba(0x141F1D1A);
    qreal cardRadius = 12;
    qreal phaseRadius = 8;
    QColor icon = QColor::fromRgba(0xFF505055);
    QColor iconDisabled = QColor::fromRgba(0xFF9A9A9A);
    qreal disabledOpacity = 0.38;
    QColor hoverGround = QColor::fromRgba(0xFFF0F0F0);
    QColor inputBox = QColor::fromRgba(0xFFF2F2F4);
    QColor inputBoxOpen = QColor::fromRgba(0xFFFFFFFF);
    QColor inputBoxBorder = QColor::fromRgba(0x1F1F1D1A);
    QColor hint = QColor::fromRgba(0xFF8C96A8);
    QColor hintDesktop = QColor::fromRgba(0xFF8A8A8E);
    // The send button's ground and text, normal and disabled, repeat the values of the desktop
    // filled button tokens. Restyling that button leaves this one unchanged.
    QColor sendGround = QColor::fromRgba(0xFF111111);
    QColor sendGroundDisabled = QColor::fromRgba(0xFFE2E2E4);
    QColor sendText = QColor::fromRgba(0xFFFFFFFF);
    QColor sendTextDisabled = QColor::fromRgba(0xFF9A9A9E);
    QColor plate = QColor::fromRgba(0xFFEDEDF0);
    QColor stopSquare = QColor::fromRgba(0xFF2A2A2E);
    QColor mutedPlate = QColor::fromRgba(0xFFE2E2E4);
    QColor overlayPlate = QColor::fromRgba(0xCC1E1E22);
    QColor cancelRed = QColor::fromRgba(0xFFE5484D);
    QColor transcribingText = QColor::fromRgba(0xFF8A8A8E);
    QColor dockFlat = QColor::fromRgba(0xFFF4F4F4);
    // Alpha 0xB8 is about 72 %, so the backdrop shows through the dock; dockFlat above is opaque
    // and hides it.
    QColor dockFill = QColor::fromRgba(0xB8FFFFFF);
    QColor dockBorder = QColor::fromRgba(0xD9FFFFFF);
    QColor dockShadow = QColor::fromRgba(0x1F1E293B);
    QColor panelGround = QColor::fromRgba(0xFFF6F6F7);
    QColor panelBorder = QColor::fromRgba(0x1F1F1D1A);
    QColor panelShadow = QColor::fromRgba(0x24000000);
    QColor sectionTitle = QColor::fromRgba(0xFF8A8A8E);
    QColor cellPressed = QColor::fromRgba(0x141F1D1A);
    QColor backspaceGround = QColor::fromRgba(0xFFFFFFFF);
    QColor backspacePressed = QColor::fromRgba(0xFFE6E6E8);
};

/// The update views: the forced-update gate, the software update dialog and the rail's pill.
struct UpdateTokens {
    QColor barrier = QColor::fromRgba(0x47181614);
    // The ok tone has the strong brand colour and the busy tone the warm one, so the two differ in
    // shade rather than in hue family; warnings and errors stand out as yellow and red.
    QColor toneOk = QColor::fromRgba(0xFFC25E3F);
    QColor toneBusy = QColor::fromRgba(0xFFD97757);
    QColor toneWarn = QColor::fromRgba(0xFFFEBC2E);
    QColor toneErr = QColor::fromRgba(0xFFFF5F57);
    QColor toneNeutral = QColor::fromRgba(0xFF9A9A9A);
    QColor cardGround = QColor::fromRgba(0xFFFFFFFF);
    QColor cardBorder = QColor::fromRgba(0x1A1F1D1A);
    QColor innerCard = QColor::fromRgba(0xFFFAF9F7);
    QColor chipFill = QColor::fromRgba(0x1FD97757);
    QColor chipText = QColor::fromRgba(0xFFC25E3F);
    QColor muted = QColor::fromRgba(0xFF8A8A8E);
    QColor progressTrack = QColor::fromRgba(0x1F1F1D1A);
    QColor badgeGround = QColor::fromRgba(0xFFD97757);
    QColor gateGround = QColor::fromRgba(0xFFF6F4F1);
    // At full width the 20 px pads leave 440 px for the content.
    qreal dialogMaxWidth = 480;
    qreal dialogPad = 20;
    qreal cardRadius = 16;
    qreal innerRadius = 12;
    qreal appIcon = 44;
    qreal pageAppIcon = 72;
    qreal versionSize = 26;
    qreal dotSize = 8;
    qreal spinnerSize = 14;
    qreal progressHeight = 4;
    qreal gateWidth = 420;
    qreal gateIcon = 56;
    /// The rail's pill: a 44 px target around a 22 px circle or a stadium of that height.
    QColor pillAccent = QColor::fromRgba(0xFFD97757);
    QColor pillInstallAccent = QColor::fromRgba(0xFFB0492B);
    QColor pillOverlay = QColor::fromRgba(0x24FFFFFF);
    QColor pillRingTrack = QColor::fromRgba(0x59FFFFFF);
    qreal pillTarget = 44;
    // Centred in the 44 px target, the circle has 11 px of touch area around it, and a 14 px glyph
    // has 4 px to the rim. As a stadium of this height the pill has a corner radius of 11.
    qreal pillCircle = 22;
    qreal pillGlyph = 14;
    qreal pillGlyphStroke = 1.5;
    qreal pillPadH = 8;
    qreal pillTextSize = 11;
    qreal pillFocusRing = 2;
    // The 22 px circle is drawn at about 20.7 px while pressed.
    qreal pillPressScale = 0.94;
    qreal pillPressDarken = 0.18;
    int pillPressMs = 90;
};

/// The room composer: mention panel, reply bar and the drop overlays.
struct RoomComposerTokens {
    QColor accent = QColor::fromRgba(0xFFD97757);
    QColor accentText = QColor::fromRgba(0xFFC25E3F);
    QColor error = QColor::fromRgba(0xFFFF5F57);
    // The error colour at 0x0F, about 6 %. The accept tint is stronger at 13 % and the room drop
    // tint lies between them at 10 %.
    QColor errorTint = QColor::fromRgba(0x0FFF5F57);
    QColor acceptTint = QColor::fromRgba(0x21D97757);
    QColor roomDropTint = QColor::fromRgba(0x1AD97757);
    QColor pill = QColor::fromRgba(0xF0FFFFFF);
    QColor card = QColor::fromRgba(0xFFFFFFFF);
    QColor cardShadow = QColor::fromRgba(0x1F000000);
    QColor border = QColor::fromRgba(0x1F1F1D1A);
    QColor name = QColor::fromRgba(0xFF202020);
    QColor disabledName = QColor::fromRgba(0xFF9A9A9A);
    QColor grey = QColor::fromRgba(0xFF8A8A8E);
    QColor rowPressed = QColor::fromRgba(0xFFE0DCD5);
    QColor rowHover = QColor::fromRgba(0xFFEDEAE5);
    qreal panelMaxWidth = 380;
    // Six rows of 52 px take 312 px, so a longer list shows part of a seventh row, less any
    // padding.
    qreal panelMaxHeight = 336;
    qreal panelRadius = 16;
    qreal rowHeight = 52;
    qreal rowPadding = 6;
    qreal rowRadius = 10;
    qreal avatar = 32;
};

/// Room timeline rows: management sentences and link cards.
struct RoomRowTokens {
    QColor eventText = QColor::fromRgba(0xFF9A9A9A);
    qreal eventTextSize = 12;
    qreal eventLineHeight = 1.45;
    qreal eventPadV = 6;
    // Taking eventLineHeight as a multiple of the 12 px text, a line is 17.4 px high, so 128 px
    // holds seven lines and part of an eighth.
    qreal eventScrollMax = 128;
    qreal eventChevronTarget = 44;
    qreal eventChevronSize = 18;
    QColor eventChevronPressed = QColor::fromRgba(0x141F1D1A);

    qreal linkCardMaxWidth = 420;
    qreal linkCardRadius = 15;
    QColor linkCardFill = QColor::fromRgba(0xFFFFFFFF);
    QColor linkCardBorder = QColor::fromRgba(0x121F1D1A);
    QColor linkCardShadow = QColor::fromRgba(0x12000000);
    // Dark ink at 4 %, meant to lie over the card's fill: used in its place it would leave the
    // card almost transparent.
    QColor linkCardHovered = QColor::fromRgba(0x0A1F1D1A);
    qreal linkPadLeft = 14;
    qreal linkPadTop = 13;
    // Wider than the left pad because of the copy button: 44 px plus its 3 px inset take 47 px,
    // which leaves 5 px before the text. Raise this along with linkCopyButton.
    qreal linkPadRight = 52;
    qreal linkPadBottom = 14;
    // A 14 px icon centred in the tile has 5 px on each side.
    qreal linkTile = 24;
    qreal linkTileRadius = 8;
    QColor linkTileFill = QColor::fromRgba(0xFFEDEAE5);
    qreal linkIconSize = 14;
    QColor linkMuted = QColor::fromRgba(0xFF767676);
    qreal linkHostSize = 12;
    qreal linkTitleSize = 17;
    QColor linkTitle = QColor::fromRgba(0xFF202020);
    qreal linkTextSize = 13;
    QColor linkText = QColor::fromRgba(0xFF9A9A9A);
    qreal linkCopyButton = 44;
    qreal linkCopyInset = 3;
    qreal linkCopyRadius = 10;
    qreal linkCopyIcon = 17;

    qreal phraseBadgeRadius = 3;
    qreal phraseBadgePadH = 7;
    qreal phraseBadgePadV = 2;
    qreal phraseTextSize = 12;
};

/// The assistant views: accent, fills, text greys and the failure tone.
struct AssistantTokens {
    QColor accent = QColor::fromRgba(0xFFC25E3F);
    QColor accentFill = QColor::fromRgba(0x21D97757);
    QColor neutralFill = QColor::fromRgba(0xFFEDEAE5);
    QColor title = QColor::fromRgba(0xFF202020);
    QColor body = QColor::fromRgba(0xFF383838);
    QColor secondary = QColor::fromRgba(0xFF666666);
    QColor hint = QColor::fromRgba(0xFF9A9A9A);
    QColor failure = QColor::fromRgba(0xFFC0362C);
    QColor failureFill = QColor::fromRgba(0x1FFF5F57);
    QColor card = QColor::fromRgba(0xFFFFFFFF);
    QColor cardBorder = QColor::fromRgba(0x121F1D1A);
    // Both ends are translucent, warm at 16 % and strong at 13 %, so the bubble's colour also
    // depends on the ground.
    QColor userGradientStart = QColor::fromRgba(0x29D97757);
    QColor userGradientEnd = QColor::fromRgba(0x21C25E3F);
    QColor buttonShadow = QColor::fromRgba(0x12000000);
    // Black at 4 % for hover and 7 % for press, so a pressed button is darker than a hovered one
    // whatever its own fill.
    QColor hoverOverlay = QColor::fromRgba(0x0A000000);
    QColor pressedOverlay = QColor::fromRgba(0x12000000);
    QColor suggestionBorder = QColor::fromRgba(0xCCFFFFFF);
    QColor removeButton = QColor::fromRgba(0xCC202020);
    QColor sheetGreen = QColor::fromRgba(0xFF1D7A46);
    QColor sheetTile = QColor::fromRgba(0xFFE6F2EA);
    qreal focusRing = 2;
    qreal minTarget = 44;
};

/// The agent session page: transcript rows, echoes, tool activity and the file page.
struct SessionDetailTokens {
    QColor text = QColor::fromRgba(0xFF383838);
    // Rounded to 14 px by TextStyle::font() at scale 1; at scale 1.1 it is 14.85 and becomes 15.
    qreal textSize = 13.5;
    qreal lineHeight = 1.55;
    QColor secondary = QColor::fromRgba(0xFF666666);
    QColor hint = QColor::fromRgba(0xFF9A9A9A);
    QColor accent = QColor::fromRgba(0xFFC25E3F);
    QColor accentFill = QColor::fromRgba(0x21D97757);
    QColor neutralFill = QColor::fromRgba(0xFFEDEAE5);
    QColor failure = QColor::fromRgba(0xFFC0362C);
    QColor failureFill = QColor::fromRgba(0x1FFF5F57);
    QColor card = QColor::fromRgba(0xFFFFFFFF);
    QColor cardBorder = QColor::fromRgba(0x141F1D1A);
    QColor codeFill = QColor::fromRgba(0xFFF3F1EE);
    /// Text and marks on the accent: the primary button, a ticked option, its spinner.
    QColor onAccent = QColor::fromRgba(0xFFFFFFFF);
    // Black at 13 %, against 8 % for the secondary button on the next line.
    QColor primaryPressOverlay = QColor::fromRgba(0x22000000);
    QColor secondaryPressOverlay = QColor::fromRgba(0x14000000);
    /// The sheet surface and the read-only bar over the transcript.
    QColor sheetGround = QColor::fromRgba(0xFFFFFFFF);
    QColor barGround = QColor::fromRgba(0xF2FFFFFF);
    qreal padLeft = 16;
    qreal padTop = 10;
    qreal padRight = 16;
    qreal padBottom = 14;
    qreal rowGap = 13;
    qreal partGap = 6;
    // A share rather than pixels: of 400 px available, a bubble may take 320.
    qreal bubbleMaxShare = 0.8;
    qreal bubblePadH = 12;
    qreal bubblePadV = 8;
    qreal bubbleRadius = 14;
    qreal bubbleTailRadius = 4;
    qreal thumbWidth = 200;
    qreal thumbRadius = 10;
    qreal thumbBrokenHeight = 80;
    qreal thumbMaxHeight = 260;
    qreal chipTextSize = 11;
    qreal chipPadH = 8;
    qreal chipHeight = 22;
    // Half of chipHeight, which makes the ends semicircles. Changing the height alone would lose
    // that shape; pillRadius and pillHeight below are tied in the same way.
    qreal chipRadius = 11;
    qreal chipMaxWidth = 280;
    qreal smallTextSize = 12;
    qreal footerHeight = 36;
    qreal pillHeight = 32;
    qreal pillRadius = 16;
    qreal pillPadH = 14;
    qreal toolRowHeight = 44;
    qreal cardRadius = 12;
    qreal cardPad = 12;
    qreal fabSize = 40;
    qreal fabRight = 12;
    qreal fabBottom = 16;
    qreal filePreviewMax = 1600;
    int longPressMs = 500;
};

/// Report pages: block cards, text greys, tones and the two chart themes.
struct ReportTokens {
    QColor ink = QColor::fromRgba(0xFF202020);
    QColor body = QColor::fromRgba(0xFF383838);
    QColor caption = QColor::fromRgba(0xFF666666);
    QColor blockTitle = QColor::fromRgba(0xFF767676);
    QColor meta = QColor::fromRgba(0xFF9A9A9A);
    QColor card = QColor::fromRgba(0xFFFFFFFF);
    QColor cardBorder = QColor::fromRgba(0x121F1D1A);
    QColor tint = QColor::fromRgba(0xFFF6F4F1);
    QColor neutral = QColor::fromRgba(0xFFEDEAE5);
    QColor accent = QColor::fromRgba(0xFFD97757);
    QColor strongAccent = QColor::fromRgba(0xFFC25E3F);
    QColor up = QColor::fromRgba(0xFF28C840);
    QColor down = QColor::fromRgba(0xFFFF5F57);
    QColor infoFill = QColor::fromRgba(0x21D97757);
    QColor warningTone = QColor::fromRgba(0xFFB8860B);
    // A translucent yellow of 18 %, lighter in hue than warningTone, so it is not that colour with
    // another alpha.
    QColor warningFill = QColor::fromRgba(0x2FFEBC2E);
    QColor onAccent = QColor::fromRgba(0xFFFFFFFF);
    QColor hatch = QColor::fromRgba(0x9EFFFFFF);
    QColor paneGround = QColor::fromRgba(0xFFF4F3F1);
    QColor selectedRow = QColor::fromRgba(0xFFEFEDEA);
    QColor overlayShadow = QColor::fromRgba(0x29000000);
    // Axis, grid and value label colours exist for a light and a dark chart at once, whatever
    // Theme::brightness says. The dark set is white at 60 %, 12 % and 80 %.
    QColor lightAxis = QColor::fromRgba(0xFF9A9A9A);
    QColor lightGrid = QColor::fromRgba(0x121F1D1A);
    QColor lightValueLabel = QColor::fromRgba(0xFF666666);
    QColor darkAxis = QColor::fromRgba(0x99FFFFFF);
    QColor darkGrid = QColor::fromRgba(0x1FFFFFFF);
    QColor darkValueLabel = QColor::fromRgba(0xCCFFFFFF);
    // Valid indices are 0 to 2; a chart with more series has to reuse colours.
    std::array<QColor, 3> series { QColor::fromRgba(0xFFD97757), QColor::fromRgba(0xFF5B9DFF),
        QColor::fromRgba(0xFF0FA5A0) };
};

/// Every visual token of the app: widgets take colours, sizes and fonts from here only.
struct Theme {
    Brightness brightness = Brightness::Light;
    TypeTokens type;
    ColorTokens colors;
    DesktopTokens desktop;
    GlassTokens glass;
    AmbientTokens ambient;
    AvatarTokens avatar;
    AgentAvatarTokens agent;
    BadgeTokens badge;
    // `switch` is a reserved word in C++, so the SwitchTokens member has another name.
    SwitchTokens toggle;
    SheetTokens sheet;
    NoticeTokens notice;
    SnackBarTokens snackBar;
    DialogTokens dialog;
    IslandButtonTokens island;
    VoiceNoticeTokens voiceNotice;
    StickerPanelTokens sticker;
    ComposerTokens composer;
    UpdateTokens update;
    RoomRowTokens room;
    RoomComposerTokens roomComposer;
    AssistantTokens assistant;
    SessionDetailTokens session;
    ReportTokens report;

    /// A font of the app's families at `px` logical pixels and CSS `weight` (100..900).
    QFont font(qreal px, int weight = 400) const;

    // Both are built on first use and live until the program ends, so their addresses can be
    // handed to setTheme().
    static const Theme& light();
    static const Theme& dark();
};

/// The theme in force (light unless changed).
const Theme& theme();
void setTheme(const Theme* theme);

} // namespace pelican
