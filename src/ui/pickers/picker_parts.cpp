/*
 * Builds the field, buttons and labels the pickers share and paints their row marks and tiles
 * straight onto a caller's painter. Colours and most shared sizes come from one token object, so
 * widgets and painted rows match. The search field and its loading switch work as a pair, tied
 * only by the spinner's object name. The icon painters save and restore the painter around their
 * work, and the two tile glyphs share one helper that opens that scope for them. The single-line
 * text helper instead leaves its font and pen set on the painter.
 */
#include "ui/pickers/picker_parts.h"

#include "protocol/im/im_avatar_tile.h"
#include "ui/im/room_avatar.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/paint/image_cover.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/style/theme.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace pelican {

const PickerTokens& pickerTokens()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const PickerTokens tokens;
    return tokens;
}

QString pickerFieldStyle()
{
    const auto& t = pickerTokens();
    // The hairline has an alpha of 0x14, which only the HexArgb form keeps: it gives #141f1d1a,
    // where the plain name() would give an opaque colour. The accent is opaque, so plain name() is
    // enough for it.
    return u"QLineEdit { background: %1; border: 1px solid %2; border-radius: %3px; padding: 6px 12px; }"
           u"QLineEdit:focus { border: 2px solid %4; }"_s
        .arg(t.fieldGround.name(QColor::HexArgb), t.hairline.name(QColor::HexArgb))
        .arg(int(t.fieldRadius))
        .arg(t.accent.name());
}

QLineEdit* makePickerSearchField(const QString& key, const QString& hint, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(key);
    field->setPlaceholderText(hint);
    field->setClearButtonEnabled(true);
    field->setFont(theme().font(14));
    field->setMinimumHeight(40);
    field->setStyleSheet(pickerFieldStyle());
    // Shown while a search runs, left of the clear button.
    auto* spinner = new BusySpinner(pickerTokens().accent, 16, field);
    // setPickerSearchLoading finds the spinner by this name among the field's direct children, so
    // both places must use the same string.
    spinner->setObjectName(u"picker-search-loading"_s);
    spinner->setAccessibleName(u"正在搜索"_s);
    spinner->hide();
    return field;
}

// Does nothing for a null field, or for one that has no such spinner as a direct child.
void setPickerSearchLoading(QLineEdit* field, bool searching)
{
    auto* spinner = field ? field->findChild<QWidget*>(u"picker-search-loading"_s, Qt::FindDirectChildrenOnly) : nullptr;
    if (!spinner)
        return;
    // No layout manages the spinner, so it is placed anew from the field's current size on each
    // call. A field of 300×40 puts it at x 244, y 12.
    spinner->setGeometry(field->width() - 56, (field->height() - 16) / 2, 16, 16);
    spinner->setVisible(searching);
}

StyledButton* makePickerAccentButton(const QString& key, const QString& text, QSizeF minimum, QWidget* parent)
{
    const auto& t = pickerTokens();
    ButtonStyle style = desktopNeutralDialogFilledButtonStyle();
    style.ground = StateColor { t.accent, t.accentSoft, t.disabledGround };
    style.minimumSize = minimum;
    style.radius = 10;
    auto* button = new StyledButton(style, text, parent);
    button->setObjectName(key);
    return button;
}

StyledButton* makePickerTextButton(const QString& key, const QString& text, QWidget* parent, QColor color, bool outlined)
{
    ButtonStyle style = desktopNeutralDialogTextButtonStyle();
    style.minimumSize = QSizeF(44, 44);
    // Without `outlined` the border that the base style may bring is dropped.
    if (!outlined)
        style.border.reset();
    // The default argument is an invalid QColor, which leaves the base style's own foreground in
    // place.
    if (color.isValid())
        style.foreground = StateColor { color, color, pickerTokens().faint };
    auto* button = new StyledButton(style, text, parent);
    button->setObjectName(key);
    return button;
}

QLabel* makePickerLabel(const QString& text, qreal px, QColor color, int weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme().font(px, weight));
    // palette() hands out a copy, so the changed colour reaches the label only through setPalette.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

void paintPickerCheck(QPainter& p, const QRectF& box, bool checked, bool square, bool enabled)
{
    const auto& t = pickerTokens();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The inset is half of the 1.4 ring pen, so the stroke ends at the edge of the box: a 20 px
    // box gives a mark of 18.6, and the stroke brings it back to 20.
    const QRectF mark = box.adjusted(0.7, 0.7, -0.7, -0.7);
    const qreal radius = square ? 5 : mark.width() / 2;
    if (checked) {
        if (square) {
            p.setBrush(enabled ? t.accent : t.faint);
        } else {
            QLinearGradient fill(mark.topLeft(), mark.bottomRight());
            fill.setColorAt(0, enabled ? t.accentSoft : t.faint);
            fill.setColorAt(1, enabled ? t.accent : t.faint);
            p.setBrush(fill);
        }
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(mark, radius, radius);
        // The tick stays 14 px whatever the size of the box; in a 20 px box it runs from 3 to 17
        // on both axes.
        const QRectF tick(mark.center() - QPointF(7, 7), QSizeF(14, 14));
        paintCheckIcon(p, tick, theme().colors.white);
    } else {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(enabled ? t.grey : t.faint, 1.4));
        p.drawRoundedRect(mark, radius, radius);
    }
    p.restore();
}

void paintPickerPersonAvatar(QPainter& p, const PaintContext& ctx, const QRectF& box, const QString& name,
    const std::optional<QString>& avatarUrl, const QImage* photo)
{
    const qreal radius = box.width() * ctx.theme->avatar.radiusFactor;
    // A null pointer and an empty image both fall through to the drawn fallback. The return comes
    // before save(), so the painter's state stack stays balanced.
    if (photo && !photo->isNull()) {
        avatar_paint::drawCover(p, *photo, box, radius);
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    // Cuts the fallback to the same rounded corners that drawCover gets through its radius
    // argument.
    p.setClipPath(clip);
    avatar_paint::drawCellFallback(p, ctx, box, ImAvatarTile { name, avatarUrl, false });
    p.restore();
}

namespace {

/// Saves `p`, paints the accent-tinted tile and leaves `p` on the glyph's 32-unit grid,
/// centred at 0.8 of the tile; the caller restores.
void beginPickerTile(QPainter& p, const QRectF& box)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The tint is mostly transparent (alpha 0x1F), so white goes under it to keep the row's
    // background from showing through.
    p.setBrush(QColor(255, 255, 255));
    const qreal radius = 10 * box.width() / 40;
    p.drawRoundedRect(box, radius, radius);
    p.setBrush(pickerTokens().accentTint);
    p.drawRoundedRect(box, radius, radius);
    // A 40 px tile gives a side of 32, thus a scale of 1 with the grid's origin 4 px in from each
    // edge. The translation comes before the scale because its offset is in unscaled units.
    const qreal side = box.width() * 0.8;
    p.translate(box.center() - QPointF(side / 2, side / 2));
    p.scale(side / 32, side / 32);
}

} // namespace

void paintDepartmentIcon(QPainter& p, const QRectF& box)
{
    const auto& t = pickerTokens();
    beginPickerTile(p, box);
    QPainterPath folder;
    folder.moveTo(4, 7);
    folder.quadTo(4, 4, 7, 4);
    folder.lineTo(13, 4);
    folder.lineTo(17, 8);
    folder.lineTo(25, 8);
    folder.quadTo(28, 8, 28, 11);
    folder.lineTo(28, 24);
    folder.quadTo(28, 27, 25, 27);
    folder.lineTo(7, 27);
    folder.quadTo(4, 27, 4, 24);
    folder.closeSubpath();
    p.setBrush(t.accent);
    p.drawPath(folder);
    QPainterPath person;
    // Head and shoulders form one path: the curve peaks at y 21.25, just where the head's circle
    // ends at 21.3.
    person.addEllipse(QPointF(23, 17), 4.3, 4.3);
    person.moveTo(16, 28);
    person.cubicTo(16, 19, 30, 19, 30, 28);
    person.closeSubpath();
    // The light outline sets the figure off from the folder, as both are filled with the same
    // accent brush.
    p.setPen(QPen(QColor(0xF9, 0xE9, 0xE3), 2.3));
    p.drawPath(person);
    p.restore();
}

void paintPickerRobotIcon(QPainter& p, const QRectF& box)
{
    const auto& t = pickerTokens();
    beginPickerTile(p, box);
    // Antenna, head, ears, eyes and mouth.
    p.setBrush(t.accent);
    // Relies on the helper having switched the pen off, so the shapes have no outline.
    p.drawEllipse(QPointF(16, 5), 2.2, 2.2);
    p.drawRect(QRectF(15.1, 6, 1.8, 4));
    p.drawRoundedRect(QRectF(6, 10, 20, 16), 5, 5);
    p.drawRoundedRect(QRectF(2.5, 15, 3, 7), 1.5, 1.5);
    p.drawRoundedRect(QRectF(26.5, 15, 3, 7), 1.5, 1.5);
    // Eyes and mouth must come after the head, since they are painted over it in the light colour.
    p.setBrush(QColor(0xF9, 0xE9, 0xE3));
    p.drawEllipse(QPointF(12, 17), 2.3, 2.3);
    p.drawEllipse(QPointF(20, 17), 2.3, 2.3);
    p.drawRoundedRect(QRectF(12, 21.5, 8, 1.8), 0.9, 0.9);
    p.restore();
}

void paintPickerSpinner(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // starts at the top and runs 270° round to the right, leaving the upper right quarter open.
    // The inset keeps the 2 px stroke inside the box.
    p.drawArc(box.adjusted(1.5, 1.5, -1.5, -1.5), 90 * 16, 270 * 16);
    p.restore();
}

void paintPickerChevron(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    // A 20 px box gives 4.4, so the chevron is 4.4 wide and 8.8 high around the centre.
    const qreal h = std::min(box.width(), box.height()) * 0.22;
    p.drawPolyline(QPolygonF({ c + QPointF(-h / 2, -h), c + QPointF(h / 2, 0), c + QPointF(-h / 2, h) }));
    p.restore();
}

void paintPickerLock(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    const QRectF body(c.x() - s * 0.3, c.y() - s * 0.05, s * 0.6, s * 0.4);
    // The stroke grows with the lock but never falls below 1.2, the value reached at a side of 15.
    p.setPen(QPen(color, std::max<qreal>(1.2, s * 0.08)));
    p.setBrush(Qt::NoBrush);
    // Draws just the upper half of the ellipse, as the shackle above the body.
    p.drawArc(QRectF(c.x() - s * 0.18, c.y() - s * 0.38, s * 0.36, s * 0.5), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(body, s * 0.06, s * 0.06);
    p.restore();
}

void drawElided(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& color,
    Qt::Alignment align)
{
    p.setFont(font);
    p.setPen(color);
    // The text is measured with the same font it is drawn in, and a negative box width counts as
    // zero.
    p.drawText(box, align | Qt::TextSingleLine,
        QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max<qreal>(0, box.width())));
}

} // namespace pelican
