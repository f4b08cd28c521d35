#include "ui/desktop/desktop_navigation_rail.h"

#include "ui/im/avatar_layout.h"
#include "ui/im/painted_photos.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/paint/image_cover.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/kit/style/theme.h"
#include "ui/update/update_action_pill.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

QString railKeyOf(DesktopWorkspaceMode mode)
{
    switch (mode) {
    case DesktopWorkspaceMode::Messages:
        return u"desktop-workspace-mode-messages"_s;
    case DesktopWorkspaceMode::Organization:
        return u"desktop-workspace-organization"_s;
    case DesktopWorkspaceMode::Workbench:
        return u"desktop-workspace-workbench"_s;
    default:
        return u"desktop-workspace-assistant-segment"_s;
    }
}

QString firstGrapheme(const QString& text)
{
    if (text.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const auto end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1);
}

/// The red badge's box for `text` (the dot when empty), its top right at `anchor`.
QRectF railBadgeBox(const QString& text, bool dot, QPointF anchor, const QFont& font)
{
    if (dot && text.isEmpty())
        return QRectF(anchor.x() - 8, anchor.y(), 8, 8);
    const qreal w = std::max<qreal>(16, QFontMetricsF(font).horizontalAdvance(text) + 8);
    return QRectF(anchor.x() - w, anchor.y(), w, 16);
}

} // namespace

DesktopRailUnread desktopRailUnread(const QList<ConversationRow>& rows, bool workspacePresent, TargetPlatform platform)
{
    if (!workspacePresent)
        return {};
    if (platform == TargetPlatform::MacOS)
        return { unreadMessageCount(rows), false };
    const bool any = std::any_of(rows.begin(), rows.end(), [](const ConversationRow& row) {
        return !row->hidden && (row->unreadCount >= 1 || row->mentionMe || row->mentionAll);
    });
    return { 0, any };
}

QString desktopBadgeText(qint64 count) { return count >= 100 ? u"99+"_s : QString::number(count); }

QString desktopRailItemLabel(const QString& label, qint64 count, bool todo)
{
    if (count < 1)
        return label;
    return label + u"，"_s + QString::number(count) + u" 条"_s + (todo ? u"待办"_s : u"未读消息"_s);
}

DesktopRailItem::DesktopRailItem(DesktopWorkspaceMode mode, DesktopNavigationGlyph glyph, QString label, QWidget* parent)
    : QAbstractButton(parent)
    , m_mode(mode)
    , m_glyph(glyph)
    , m_label(std::move(label))
{
    setObjectName(railKeyOf(mode));
    setFixedSize(44, 44);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(m_label);
    setAccessibleName(m_label);
    setCheckable(false);
}

std::optional<QString> DesktopRailItem::badgeText() const
{
    if (m_count >= 1)
        return desktopBadgeText(m_count);
    if (m_dot)
        return QString();
    return std::nullopt;
}

void DesktopRailItem::setState(bool selected, qint64 count, bool dot, bool todo)
{
    m_selected = selected;
    m_count = count;
    m_dot = dot;
    setAccessibleName(desktopRailItemLabel(m_label, count, todo));
    setAccessibleDescription(selected ? u"已选中"_s : QString());
    if (m_mode == DesktopWorkspaceMode::Messages) {
        // The painted badge and dot, findable as parts of the messages item.
        const auto text = badgeText();
        const bool isDot = text && text->isEmpty();
        const QRect box = text ? railBadgeBox(*text, m_dot && m_count < 1, QPointF(40, 3), theme().font(10, 600)).toAlignedRect()
                               : QRect();
        placeAccessiblePart(this, u"desktop-workspace-messages-unread-badge"_s, text && !isDot ? box : QRect(), accessibleName());
        placeAccessiblePart(this, u"desktop-workspace-messages-unread-dot"_s, isDot ? box : QRect(), u"有新消息"_s);
    }
    update();
}

void DesktopRailItem::paintEvent(QPaintEvent*)
{
    const auto& d = theme().desktop;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QColor ground = Qt::transparent;
    if (m_selected) {
        ground = d.softAccent;
        ground.setAlphaF(0.12);
    } else if (m_hovered) {
        ground = d.railItemHover;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawRoundedRect(box, 10, 10);
    if (focusRingShown(this)) {
        p.setPen(QPen(d.strongAccent, d.focusBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 9, 9);
    }
    const QRectF icon(10, 10, 24, 24);
    paintDesktopNavigationGlyph(p, icon, m_glyph, m_selected, m_selected ? d.strongAccent : d.midGrey);
    if (const auto text = badgeText()) {
        // 7 px above and 6 px right of the icon's top right corner; the badge text ignores the
        // user's text scale.
        const QFont font = theme().font(10, 600);
        const QRectF badge = railBadgeBox(*text, m_dot && m_count < 1, QPointF(icon.right() + 6, icon.top() - 7), font);
        p.setPen(Qt::NoPen);
        p.setBrush(d.badge);
        p.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        if (!text->isEmpty()) {
            p.setFont(font);
            p.setPen(d.filledText);
            p.drawText(badge, Qt::AlignCenter, *text);
        }
    }
}

namespace {

DesktopImmediateDoubleClick::Pointer railPointer(const QMouseEvent* event)
{
    const auto* device = event->pointingDevice();
    return { 0, device ? int(device->type()) : 0, event->globalPosition(), qint64(event->timestamp()) * 1000 };
}

} // namespace

void DesktopRailItem::mousePressEvent(QMouseEvent* event)
{
    m_doubleClick.down(railPointer(event), event->buttons() == Qt::LeftButton);
    QAbstractButton::mousePressEvent(event);
}

void DesktopRailItem::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press still counts as an ordinary press; the double click is told at its up.
    m_doubleClick.down(railPointer(event), event->buttons() == Qt::LeftButton);
    QAbstractButton::mousePressEvent(event);
}

void DesktopRailItem::mouseReleaseEvent(QMouseEvent* event)
{
    const bool twice = m_doubleClick.up(railPointer(event));
    QAbstractButton::mouseReleaseEvent(event);
    if (twice)
        Q_EMIT doubleClicked();
}

void DesktopRailItem::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DesktopRailItem::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

DesktopRailAvatarButton::DesktopRailAvatarButton(QWidget* parent)
    : QAbstractButton(parent)
    , m_photos(new PaintedPhotos(this))
{
    setObjectName(u"desktop-rail-avatar"_s);
    setFixedSize(44, 44);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void DesktopRailAvatarButton::setPerson(const QString& displayName, const std::optional<QString>& avatarUrl)
{
    const QString name = displayName.trimmed();
    m_letter = name.isEmpty() ? u"我"_s : firstGrapheme(name);
    setToolTip(name.isEmpty() ? u"个人资料"_s : name);
    setAccessibleName(toolTip());
    m_url = avatarUrl.value_or(QString()).trimmed();
    update();
}

void DesktopRailAvatarButton::paintEvent(QPaintEvent*)
{
    const auto& d = theme().desktop;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ground = d.softAccent;
    ground.setAlphaF(0.14);
    const QRectF face(6, 6, 32, 32);
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawRoundedRect(face, 10, 10);
    if (focusRingShown(this)) {
        p.setPen(QPen(d.strongAccent, d.focusBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
    if (!m_url.isEmpty()) {
        if (const QImage* photo
            = m_photos->photo(m_url, agentPhotoDecodeSize(32, devicePixelRatioF())))
            avatar_paint::drawCover(p, *photo, face, 10);
        else
            paintPersonIcon(
                p, QRectF(face.center() - QPointF(10, 10), QSizeF(20, 20)), d.strongAccent);
        return;
    }
    p.setFont(PaintContext::forWidget(this).font(18, 600));
    p.setPen(d.strongAccent);
    p.drawText(face, Qt::AlignCenter, m_letter);
}

DesktopNavigationRail::DesktopNavigationRail(QWidget* parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
    , m_avatar(new DesktopRailAvatarButton(this))
    , m_accountSlot(new QWidget(this))
{
    setObjectName(u"desktop-navigation-rail"_s);
    setFixedWidth(int(theme().desktop.railWidth));
    m_column->setContentsMargins(8, 18, 8, 14);
    m_column->setSpacing(0);
    m_column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    m_column->addSpacing(22);

    auto* items = new QWidget(this);
    auto* itemColumn = new QVBoxLayout(items);
    itemColumn->setContentsMargins(0, 0, 0, 0);
    itemColumn->setSpacing(10);
    const struct {
        DesktopWorkspaceMode mode;
        DesktopNavigationGlyph glyph;
        QString label;
    } kinds[] = {
        { DesktopWorkspaceMode::Messages, DesktopNavigationGlyph::Messages, u"消息"_s },
        { DesktopWorkspaceMode::Assistant, DesktopNavigationGlyph::Assistant, u"AI 助手"_s },
        { DesktopWorkspaceMode::Organization, DesktopNavigationGlyph::Organization, u"组织架构"_s },
        { DesktopWorkspaceMode::Workbench, DesktopNavigationGlyph::Workbench, u"工作台"_s },
    };
    for (const auto& kind : kinds) {
        auto* item = new DesktopRailItem(kind.mode, kind.glyph, kind.label, items);
        itemColumn->addWidget(item, 0, Qt::AlignHCenter);
        connect(item, &QAbstractButton::clicked, this, [this, mode = kind.mode] {
            if (m_spec.onSelect)
                m_spec.onSelect(mode);
        });
        if (kind.mode == DesktopWorkspaceMode::Messages)
            connect(item, &DesktopRailItem::doubleClicked, this, [this] {
                if (m_spec.onMessagesDoubleClick)
                    m_spec.onMessagesDoubleClick();
            });
        m_items.append(item);
    }
    itemColumn->addStretch(1);
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(u"desktop-navigation-items"_s);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidget(items);
    scroller->viewport()->setAutoFillBackground(false);
    items->setAutoFillBackground(false);
    m_column->addWidget(scroller, 1);

    // The pill keeps its own key "update-action-pill", which automation finds it by.
    m_pill = new UpdateActionPill(nullptr, true, this);
    m_column->addWidget(m_pill, 0, Qt::AlignHCenter);
    m_accountSlot->setObjectName(u"desktop-rail-account"_s);
    auto* accountLayout = new QVBoxLayout(m_accountSlot);
    accountLayout->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_accountSlot, 0, Qt::AlignHCenter);

    connect(m_avatar, &QAbstractButton::clicked, this, [this] {
        if (m_spec.onOpenProfile)
            m_spec.onOpenProfile();
    });
    setSpec({});
}

DesktopNavigationRail::~DesktopNavigationRail() = default;

void DesktopNavigationRail::setSpec(DesktopNavigationRailSpec spec)
{
    m_spec = std::move(spec);
    m_avatar->setPerson(m_spec.displayName, m_spec.avatarUrl);
    m_avatar->setEnabled(bool(m_spec.onOpenProfile));
    for (auto* item : m_items) {
        switch (item->mode()) {
        case DesktopWorkspaceMode::Messages:
            item->setState(m_spec.mode == DesktopWorkspaceMode::Messages, m_spec.unreadCount, m_spec.unreadDot, false);
            break;
        case DesktopWorkspaceMode::Organization:
            item->setVisible(m_spec.organizationOffered);
            item->setState(m_spec.mode == DesktopWorkspaceMode::Organization, 0, false, false);
            break;
        case DesktopWorkspaceMode::Workbench:
            item->setVisible(m_spec.workbenchOffered);
            item->setState(m_spec.mode == DesktopWorkspaceMode::Workbench, m_spec.workbenchPendingCount, false, true);
            break;
        default:
            item->setState(isAssistantSideMode(m_spec.mode), 0, false, false);
            break;
        }
    }
    if (m_pill->controller() != m_spec.updateController)
        m_pill->setController(m_spec.updateController);
    applyPlatformGap();
}

DesktopRailItem* DesktopNavigationRail::item(DesktopWorkspaceMode mode) const
{
    for (auto* item : m_items)
        if (item->mode() == (isAssistantSideMode(mode) ? DesktopWorkspaceMode::Assistant : mode))
            return item;
    return nullptr;
}

QList<DesktopRailItem*> DesktopNavigationRail::visibleItems() const
{
    QList<DesktopRailItem*> shown;
    for (auto* item : m_items)
        if (!item->isHidden())
            shown.append(item);
    return shown;
}

void DesktopNavigationRail::applyPlatformGap()
{
    // Room for the window buttons under the macOS title bar.
    const int top = targetPlatformOf(this) == TargetPlatform::MacOS ? 58 : 18;
    const auto margins = m_column->contentsMargins();
    if (margins.top() != top)
        m_column->setContentsMargins(margins.left(), top, margins.right(), margins.bottom());
}

void DesktopNavigationRail::showEvent(QShowEvent* event)
{
    applyPlatformGap();
    QWidget::showEvent(event);
}

void DesktopNavigationRail::paintEvent(QPaintEvent*)
{
    const auto& d = theme().desktop;
    QPainter p(this);
    p.fillRect(rect(), d.railGround);
    p.fillRect(QRectF(width() - 1, 0, 1, height()), d.hairline);
}

} // namespace pelican
