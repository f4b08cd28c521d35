/*
 * Paints a list of selection chips on one widget and turns a click on a remove area into a signal.
 * Painting, hit-testing, tooltips and size hints take their rectangles from one layout pass, which
 * runs afresh from the current chips and a given width, so rectangle i belongs to chip i. The
 * widget does not drop a chip itself: it emits the request and shows what the owner hands in next.
 */
#include "ui/pickers/person_picker_chips.h"

#include "ui/im/avatar_layout.h"
#include "ui/im/painted_photos.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/pickers/picker_parts.h"
#include "ui/pickers/shared_agent_picker.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr qreal kChipAvatar = 32;
constexpr qreal kChipPad = 8;
// A square of 44 in a chip 48 high leaves 2 above and below; the glyph painted in it is much
// smaller than the area that reacts.
constexpr qreal kChipAction = 44;

} // namespace

PersonPickerChipWrap::PersonPickerChipWrap(bool wrap, QWidget* parent)
    : QWidget(parent)
    , m_wrap(wrap)
    , m_photos(new PaintedPhotos(this))
{
    // Without tracking, Qt sends move events only while a button is held, and the hover circle
    // behind the cross would not follow the pointer.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
}

void PersonPickerChipWrap::setChips(QList<PersonPickerChip> chips)
{
    if (chips == m_chips)
        return;
    m_chips = std::move(chips);
    updateGeometry();
    update();
}

void PersonPickerChipWrap::setRemovable(bool removable)
{
    if (removable == m_removable)
        return;
    m_removable = removable;
    update();
}

qreal PersonPickerChipWrap::chipWidth(const PersonPickerChip& chip) const
{
    const PaintContext ctx = PaintContext::forWidget(this);
    // The wider of the two lines sets the width. The fixed parts add up to 8 + 32 + 8 + 4 + 44 =
    // 96, so a text of 60 gives 156, and a text above 154 reaches the cap of 250 and is elided.
    const qreal text = std::max(QFontMetricsF(ctx.font(13, 500)).horizontalAdvance(chip.label),
        QFontMetricsF(ctx.font(11)).horizontalAdvance(chip.subtitle));
    const qreal width = kChipPad + kChipAvatar + 8 + text + 4 + kChipAction;
    return std::min(kMaxWidth, width);
}

QList<QRectF> PersonPickerChipWrap::layoutFor(qreal width) const
{
    QList<QRectF> rects;
    qreal x = 0;
    qreal y = 0;
    for (const auto& chip : m_chips) {
        // A wrapped chip shrinks to the width on offer but not below 120; the single line ignores
        // the width, which is why sizeHint can pass 0.
        const qreal w = std::min(chipWidth(chip), m_wrap ? std::max<qreal>(width, 120) : kMaxWidth);
        // Testing x > 0 keeps a chip that is too wide at the start of its row instead of leaving
        // an empty row above it. With width 320 and three chips of 150, the second ends at 308 and
        // fits, while the third would end at 466 and moves to y = 56.
        if (m_wrap && x > 0 && x + w > width) {
            x = 0;
            y += kHeight + kGap;
        }
        rects.append(QRectF(x, y, w, kHeight));
        x += w + kGap;
    }
    return rects;
}

int PersonPickerChipWrap::heightForWidth(int width) const
{
    const auto rects = layoutFor(width);
    return rects.isEmpty() ? 0 : int(std::ceil(rects.last().bottom()));
}

QSize PersonPickerChipWrap::sizeHint() const
{
    if (m_wrap)
        return QSize(320, heightForWidth(320));
    const auto rects = layoutFor(0);
    return QSize(rects.isEmpty() ? 0 : int(std::ceil(rects.last().right())), int(kHeight));
}

QSize PersonPickerChipWrap::minimumSizeHint() const { return m_wrap ? QSize(120, 0) : sizeHint(); }

QRectF PersonPickerChipWrap::chipRect(const QString& key) const
{
    const auto rects = layoutFor(width());
    for (int i = 0; i < m_chips.size(); ++i) {
        if (m_chips[i].key == key)
            return rects[i];
    }
    return {};
}

QRectF PersonPickerChipWrap::removeRect(const QString& key) const
{
    const QRectF chip = chipRect(key);
    if (chip.isEmpty())
        return {};
    return QRectF(chip.right() - kChipAction, chip.top() + (kHeight - kChipAction) / 2, kChipAction, kChipAction);
}

int PersonPickerChipWrap::chipAt(QPointF point, bool removeOnly) const
{
    const auto rects = layoutFor(width());
    for (int i = 0; i < rects.size(); ++i) {
        if (!rects[i].contains(point))
            continue;
        if (!removeOnly)
            return i;
        // Chips do not overlap, so once the point lies in one of them a miss on its remove area
        // settles the answer. The area is looked up by key, which must therefore be unique among
        // the chips.
        return removeRect(m_chips[i].key).contains(point) ? i : -1;
    }
    return -1;
}

bool PersonPickerChipWrap::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int at = chipAt(help->pos(), false);
        if (at < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        const auto& chip = m_chips[at];
        const bool onRemove = removeRect(chip.key).contains(help->pos());
        QString tip = chip.label;
        // Over the remove area the tip tells what a click does. removeName takes the place of the
        // label where the label carries more than the name.
        if (onRemove)
            tip = chip.kind == PersonPickerChip::Kind::Locked
                ? u"已锁定，不可移除"_s
                : u"移除"_s + (chip.removeName.isEmpty() ? chip.label : chip.removeName);
        QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    return QWidget::event(event);
}

void PersonPickerChipWrap::paintEvent(QPaintEvent*)
{
    const auto& t = pickerTokens();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PaintContext ctx = PaintContext::forWidget(this);
    const auto rects = layoutFor(width());
    for (int i = 0; i < m_chips.size(); ++i) {
        const auto& chip = m_chips[i];
        const QRectF box = rects[i];
        p.setPen(Qt::NoPen);
        p.setBrush(t.chipGround);
        p.drawRoundedRect(box, 10, 10);
        const QRectF face(box.left() + kChipPad, box.center().y() - kChipAvatar / 2, kChipAvatar, kChipAvatar);
        if (chip.kind == PersonPickerChip::Kind::Department)
            paintDepartmentIcon(p, face);
        else if (chip.kind == PersonPickerChip::Kind::Agent)
            paintSharedAgentFace(p, ctx, face, chip.runtimeKind, chip.avatarUrl, m_photos);
        else
            paintPickerPersonAvatar(p, ctx, face, chip.label, chip.avatarUrl,
                chip.avatarUrl ? m_photos->photo(*chip.avatarUrl, agentPhotoDecodeSize(face.width(), devicePixelRatioF()))
                               : nullptr);
        const qreal left = face.right() + 8;
        const QRectF action(box.right() - kChipAction, box.center().y() - kChipAction / 2, kChipAction, kChipAction);
        // The text may run 4 into the action area, whose glyph sits in the middle. In a chip of
        // 250 it starts at 48 and gets 206 + 4 - 48 = 162.
        const qreal textWidth = action.left() + 4 - left;
        const QFont labelFont = ctx.font(13, 500);
        const QFont subFont = ctx.font(11);
        const qreal labelH = QFontMetricsF(labelFont).height();
        const qreal subH = chip.subtitle.isEmpty() ? 0 : QFontMetricsF(subFont).height();
        const qreal top = box.center().y() - (labelH + subH) / 2;
        drawElided(p, QRectF(left, top, textWidth, labelH), chip.label, labelFont, t.ink);
        // The colour depends on the subtitle's wording: a person who could not be added arrives
        // with this prefix, so both places must change together.
        if (subH > 0)
            drawElided(p, QRectF(left, top + labelH, textWidth, subH), chip.subtitle, subFont,
                chip.subtitle.startsWith(u"未添加"_s) ? t.danger : t.grey);
        const QRectF glyph(action.center() - QPointF(7, 7), QSizeF(14, 14));
        if (chip.kind == PersonPickerChip::Kind::Locked) {
            paintPickerLock(p, glyph, t.grey);
        } else {
            if (i == m_hoveredRemove && m_removable) {
                p.setPen(Qt::NoPen);
                p.setBrush(t.hover);
                p.drawEllipse(action.center(), 13, 13);
            }
            paintCloseIcon(p, glyph.adjusted(2, 2, -2, -2), m_removable ? t.grey : t.faint);
        }
    }
}

void PersonPickerChipWrap::mouseMoveEvent(QMouseEvent* event)
{
    // A locked chip can also become the hovered one; that has no effect, since its branch in
    // paintEvent draws a lock and ignores the index.
    const int at = chipAt(event->position(), true);
    if (at != m_hoveredRemove) {
        m_hoveredRemove = at;
        update();
    }
}

void PersonPickerChipWrap::leaveEvent(QEvent*)
{
    m_hoveredRemove = -1;
    update();
}

void PersonPickerChipWrap::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_removable)
        return;
    const int at = chipAt(event->position(), true);
    if (at >= 0 && m_chips[at].kind != PersonPickerChip::Kind::Locked)
        Q_EMIT removeRequested(m_chips[at]);
}

} // namespace pelican
