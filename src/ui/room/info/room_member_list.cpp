/*
 * Shows member rows and section headings in one painted list. setRows swaps in the new rows and
 * gives the model a change set worked out by key; the model holds no rows of its own but reads
 * m_rows through callbacks. The delegate gets a pointer to each row, asks the view for a loaded
 * photo and paints at the positions from memberRowGeometry. Clicks and keys both end in activate,
 * which reports the picked row.
 */
#include "ui/room/info/room_member_list.h"

#include "core/list_change_model.h"
#include "core/list_change_set.h"
#include "state/room/room_member_sections.h"
#include "ui/im/avatar_layout.h"
#include "ui/im/painted_photos.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/theme.h"
#include "ui/room/info/room_info_tokens.h"
#include "ui/room/info/room_member_avatar_with_badge.h"

#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

constexpr qreal kMemberHeadingHeight = 32;
constexpr qreal kMemberGap = 12;
// Height kept free under the avatar for its badge, so that the two are centred in the row as one
// block.
constexpr qreal kMemberBadgeRoom = 7;

// Only a check that is both selected and enabled is filled. Otherwise it is an empty ring, grey
// when enabled and faint when disabled, so a disabled check looks the same selected or not.
void paintRoundCheck(QPainter& p, const PaintContext& ctx, const QRectF& box, bool selected, bool enabled)
{
    const auto& t = roomInfoTokens();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // One pixel of inset leaves room for the 1.5-wide ring, whose stroke reaches 0.75 beyond the
    // circle.
    const QRectF circle = box.adjusted(1, 1, -1, -1);
    if (selected && enabled) {
        QLinearGradient fill(circle.topLeft(), circle.bottomRight());
        fill.setColorAt(0, t.accentSoft);
        fill.setColorAt(1, t.accent);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(circle);
        paintCheckIcon(p, circle.adjusted(4, 4, -4, -4), ctx.theme->colors.white);
    } else {
        p.setPen(QPen(enabled ? t.grey : t.faint, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
    }
    p.restore();
}

} // namespace

// Decides which kept rows setRows treats as changed. Of the member, just these four fields count,
// so any further field that affects painting has to be added here or its change will not be
// noticed.
bool MemberListRow::operator==(const MemberListRow& other) const
{
    return key == other.key && heading == other.heading && member.principal == other.member.principal
        && member.displayName == other.member.displayName && member.avatarUrl == other.member.avatarUrl
        && member.groupRole == other.member.groupRole && subtitle == other.subtitle && hasCheck == other.hasCheck
        && checkSelected == other.checkSelected && checkEnabled == other.checkEnabled && trailing == other.trailing
        && dimmed == other.dimmed;
}

// Places parts from the left, then takes the trailing text off the right, and gives the name what
// remains. With a check in a row 360 wide, the check spans 16 to 36, the avatar 48 to 88 and the
// name starts at 100. A trailing box 40 wide spans 304 to 344, so the name ends at 292. Without a
// check the avatar moves to 16 and the name to 68.
MemberRowGeometry memberRowGeometry(qreal width, const MemberListRow& row, const PaintContext& ctx)
{
    const auto& t = roomInfoTokens();
    const qreal height = t.rowHeight;
    MemberRowGeometry g;
    qreal x = t.pad;
    if (row.hasCheck) {
        g.check = QRectF(x, (height - t.check) / 2, t.check, t.check);
        x += t.check + kMemberGap;
    }
    // With the row at 58, the avatar's top is (58 - 40 - 7) / 2 = 5.5, which leaves the same 5.5
    // below a badge of minimum height.
    g.avatar = QRectF(x, (height - t.rowAvatar - kMemberBadgeRoom) / 2, t.rowAvatar, t.rowAvatar);
    x += t.rowAvatar + kMemberGap;
    qreal right = width - t.pad;
    if (row.trailing) {
        const qreal w = QFontMetricsF(ctx.font(t.subtitleSize)).horizontalAdvance(*row.trailing) + 2;
        g.trailing = QRectF(right - w, 0, w, height);
        right -= w + kMemberGap;
    }
    const qreal nameHeight = QFontMetricsF(ctx.font(t.nameSize, 500)).height();
    // Zero without a subtitle, which centres the name alone in the row.
    const qreal subHeight = row.subtitle ? QFontMetricsF(ctx.font(t.subtitleSize)).height() : 0;
    const qreal top = (height - nameHeight - subHeight) / 2;
    // A row too narrow for its parts gets an empty name box instead of a negative width.
    g.name = QRectF(x, top, std::max<qreal>(0, right - x), nameHeight);
    if (row.subtitle)
        g.subtitle = QRectF(x, top + nameHeight, std::max<qreal>(0, right - x), subHeight);
    return g;
}

// Moves the origin to the row's corner, because memberRowGeometry works in row coordinates. A
// heading returns early and so never gets the hover ground.
void MemberRowDelegate::paintRow(
    QPainter& p, const PaintContext& ctx, const QRectF& box, const MemberListRow& row, const QImage* photo)
{
    const auto& t = roomInfoTokens();
    p.save();
    p.translate(box.topLeft());
    if (row.heading) {
        p.setPen(t.grey);
        p.setFont(ctx.font(t.sectionSize, 700));
        p.drawText(QRectF(t.pad, 0, box.width() - 2 * t.pad, box.height()), Qt::AlignLeft | Qt::AlignBottom,
            *row.heading);
        p.restore();
        return;
    }
    // Pointer hover and keyboard focus share one ground; dimmed rows, which cannot be activated,
    // get none.
    if ((ctx.hovered || ctx.selected) && !row.dimmed)
        p.fillRect(QRectF(0, 0, box.width(), box.height()), t.hover);
    const auto g = memberRowGeometry(box.width(), row, ctx);
    if (row.hasCheck)
        paintRoundCheck(p, ctx, g.check, row.checkSelected, row.checkEnabled);
    // The inner save limits the reduced opacity to the avatar and badge; the name of a dimmed row
    // turns grey instead.
    p.save();
    if (row.dimmed)
        p.setOpacity(t.dimmedOpacity);
    RoomMemberAvatarWithBadge::paintFace(p, ctx, g.avatar, row.member, photo);
    if (const auto badge = roomMemberBadgeOf(row.member))
        RoomMemberAvatarWithBadge::paintBadge(p, ctx, g.avatar, *badge);
    p.restore();
    // Has to be the same font that memberRowGeometry measures, or the name box will not fit the
    // text.
    const QFont nameFont = ctx.font(t.nameSize, 500);
    p.setFont(nameFont);
    p.setPen(row.dimmed ? t.grey : t.ink);
    p.drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetricsF(nameFont).elidedText(roomMemberShownName(row.member), Qt::ElideRight, g.name.width()));
    if (row.subtitle) {
        p.setFont(ctx.font(t.subtitleSize));
        // The external-member subtitle is recognised by its exact text, so rewording it where rows
        // are built would lose the accent colour here.
        p.setPen(*row.subtitle == u"外部成员"_s ? t.accent : t.grey);
        p.drawText(g.subtitle, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, *row.subtitle);
    }
    if (row.trailing) {
        p.setFont(ctx.font(t.subtitleSize));
        p.setPen(t.grey);
        p.drawText(g.trailing, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, *row.trailing);
    }
    p.restore();
}

void MemberRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto row = index.data(MemberListView::kRowRole).value<const MemberListRow*>();
    if (!row)
        return;
    PaintContext ctx = PaintContext::forWidget(option.widget);
    ctx.hovered = option.state.testFlag(QStyle::State_MouseOver);
    // The view allows no selection, so the highlight stands for the row with keyboard focus.
    ctx.selected = option.state.testFlag(QStyle::State_HasFocus);
    const QImage* photo = nullptr;
    // Under any other kind of widget the cast gives null and rows are painted without photos.
    auto* view = qobject_cast<const MemberListView*>(option.widget);
    if (view && row->member.avatarUrl && !row->heading)
        photo = view->photos()->photo(*row->member.avatarUrl, agentPhotoDecodeSize(roomInfoTokens().rowAvatar, view->devicePixelRatioF()));
    paintRow(*painter, ctx, QRectF(option.rect), *row, photo);
}

QSize MemberRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto row = index.data(MemberListView::kRowRole).value<const MemberListRow*>();
    const qreal height = row && row->heading ? kMemberHeadingHeight : roomInfoTokens().rowHeight;
    return QSize(option.rect.width(), int(height));
}

// The model's callbacks look into m_rows on every call, so the row count and data follow that
// vector directly.
MemberListView::MemberListView(QWidget* parent)
    : QListView(parent)
    , m_model(new ListChangeModel(
          [this] { return int(m_rows.size()); },
          [this](int row, int role) -> QVariant {
              if (row < 0 || row >= int(m_rows.size()))
                  return {};
              // Hands out the row's address, not a copy. It holds only until setRows replaces the
              // vector, so receivers must not keep it. The cast gives the exact pointer type the
              // delegate asks for.
              if (role == kRowRole)
                  return QVariant::fromValue(static_cast<const MemberListRow*>(&m_rows[size_t(row)]));
              if (role == kKeyRole)
                  return m_rows[size_t(row)].key;
              // Screen readers get the heading's text, or the member's shown name for a member
              // row.
              if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole)
                  return m_rows[size_t(row)].heading.value_or(roomMemberShownName(m_rows[size_t(row)].member));
              return {};
          },
          this))
    , m_photos(new PaintedPhotos(viewport()))
{
    setModel(m_model);
    setItemDelegate(new MemberRowDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // Headings are 32 high and members 58, so one measured size cannot serve for all rows.
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(u"QListView { background: transparent; }"_s);
    connect(this, &QListView::clicked, this, &MemberListView::activate);
}

// Compares old and new rows by key. Going from A, B, C to A, C with a new subtitle on C, A
// compares equal, C counts as changed and B is missing from the new keys. Keys should be unique,
// since the maps keep only the last row of a repeated key.
void MemberListView::setRows(std::vector<MemberListRow> rows)
{
    QStringList before;
    before.reserve(qsizetype(m_rows.size()));
    for (const auto& r : m_rows)
        before.append(r.key);
    QStringList after;
    after.reserve(qsizetype(rows.size()));
    for (const auto& r : rows)
        after.append(r.key);
    QHash<QString, const MemberListRow*> old;
    for (const auto& r : m_rows)
        old.insert(r.key, &r);
    // Moving the vector hands over its buffer, so the pointers in `old` stay good as long as
    // `previous` lives. Copying and then overwriting m_rows would leave them dangling during the
    // diff.
    std::vector<MemberListRow> previous = std::move(m_rows);
    m_rows = std::move(rows);
    QHash<QString, const MemberListRow*> fresh;
    for (const auto& r : m_rows)
        fresh.insert(r.key, &r);
    const auto changes = ListChangeSet::diff(before, after, [&](const QString& key) {
        const auto* a = old.value(key);
        const auto* b = fresh.value(key);
        return !a || !b || !(*a == *b);
    });
    m_model->apply(changes);
}

int MemberListView::indexOfKey(const QString& key) const
{
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].key == key)
            return int(i);
    }
    return -1;
}

// Scrolls first because visualRect is relative to the viewport and would be out of date after
// scrolling.
QRect MemberListView::rectOfKey(const QString& key)
{
    const int row = indexOfKey(key);
    if (row < 0)
        return {};
    const QModelIndex index = m_model->index(row);
    scrollTo(index);
    return visualRect(index);
}

// With a current row these keys are consumed even if activate then ignores it as a heading or
// dimmed; without one they go to the base class.
void MemberListView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        && currentIndex().isValid()) {
        activate(currentIndex());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void MemberListView::activate(const QModelIndex& index)
{
    const int row = index.row();
    if (row < 0 || row >= int(m_rows.size()))
        return;
    // A copy, because a slot may call setRows during the signal and destroy the row being
    // reported.
    const MemberListRow picked = m_rows[size_t(row)];
    if (picked.heading || picked.dimmed)
        return;
    Q_EMIT rowActivated(picked);
}

} // namespace pelican
