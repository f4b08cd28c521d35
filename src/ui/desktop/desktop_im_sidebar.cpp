/*
 * Turns one spec of rows, toolbar state and callbacks into a painted conversation list with its
 * filter row, search row and menus. setSpec stores the spec, and rebuild carries it through the
 * toolbar, the filtered and ordered rows, the choice of page and the entries that the list paints.
 * Filters and search text live in the spec: a click calls one of its callbacks, and the view
 * follows when the next spec arrives. Painting and hit testing share one layout function, so they
 * agree on where a part lies. The rows and order of the last build are kept to find out what has
 * to repaint.
 */
#include "ui/desktop/desktop_im_sidebar.h"

#include "core/text.h"
#include "state/im/im_people_search_controller.h"
#include "ui/desktop/desktop_navigation_icon.h"
#include "ui/im/im_identity_badge.h"
#include "ui/im/painted_photos.h"
#include "ui/im/room_avatar.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/theme.h"
#include "ui/room/message/system_notice_card.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace pelican {

// Rows are handed to the list under these keys and compared by them from one build to the next, so
// a key must depend on the conversation's id alone. keyAt answers with the same strings for the
// parts of a row.
QString desktopImRowKey(const QString& id) { return u"desktop-im-row-"_s + id; }
QString desktopImUnreadKey(const QString& id) { return u"desktop-im-unread-"_s + id; }
QString desktopImUnreadDotKey(const QString& id) { return u"desktop-im-unread-dot-"_s + id; }
QString desktopImNoticeStatusKey(const QString& id) { return u"desktop-im-notice-status-"_s + id; }
QString desktopImMentionAllKey(const QString& id) { return u"desktop-im-mentioned-all-"_s + id; }
QString desktopImMentionMeKey(const QString& id) { return u"desktop-im-mentioned-me-"_s + id; }
QString desktopImMuteIconKey(const QString& id) { return u"desktop-im-mute-"_s + id; }
QString desktopImGroupTagKey(const QString& id) { return u"desktop-im-group-"_s + id; }

// The search text outranks the read tab, and the read tab outranks the type: with Unread and Group
// both set, the text speaks of unread messages. A query of spaces alone counts as no query.
QString desktopImFilterEmptyText(const QString& query, ConversationReadFilter read, ConversationFilter type)
{
    if (!query.trimmed().isEmpty())
        return u"没有找到相关会话"_s;
    if (read == ConversationReadFilter::Unread)
        return u"没有未读消息"_s;
    switch (type) {
    case ConversationFilter::Group:
        return u"还没有群聊"_s;
    case ConversationFilter::Direct:
        return u"还没有个人会话"_s;
    case ConversationFilter::All:
        // Leaves the switch for the general text below. Without a default label, a compiler can
        // warn when a new filter value is not handled here.
        break;
    }
    return u"还没有会话"_s;
}

// Looks the chosen id up among the groups held. None is returned both when no group is chosen and
// when the id is not among them; rebuildToolbar then takes its text from the type filter.
std::optional<QString> DesktopImToolbar::groupFilterName() const
{
    if (!groupFilterId)
        return std::nullopt;
    for (const auto& group : groups)
        if (group.id == *groupFilterId)
            return group.name;
    return std::nullopt;
}

// Whatever narrows the list has to travel in this query, since rebuild gives m_shown nothing else
// to filter by. The text goes in untrimmed, while the tests for a blank query trim it.
ConversationListQuery desktopImListQuery(const DesktopImToolbar& bar)
{
    return { bar.query, bar.typeFilter, bar.readFilter, bar.groupFilterId, bar.groupAssignments };
}

namespace {

// Pixel heights used by entryHeight. The last one is no entry of its own: it is added below the
// last pinned row to set the pinned block apart.
constexpr int kImHeadingHeight = 32;
constexpr int kImStatusHeight = 40;
constexpr int kImPersonHeight = 52;
constexpr int kImPinGap = 6;

// Names the blank entry after the last row. runUnreadJump picks the entry out by this key to have
// its height taken anew.
const QString kImTailKey = u"desktop-im-list-tail"_s;

// The order of the tests is the priority, and one prefix at most is shown: a draft, then a mention
// of the user, then a mention of all, then the notice status. paintEntry repeats the first three
// tests to choose the colour, so a change here needs the same change there.
QString imPrefixOf(const ConversationRow& row)
{
    if (row->hasDraft)
        return u"[草稿]"_s;
    if (row->mentionMe)
        return u"[有人@我]"_s;
    if (row->mentionAll)
        return u"[@所有人]"_s;
    return row->noticeStatus.value_or(QString());
}

// A mention qualifies a row even when its unread count is 0, and muted rows are not left out.
bool isImJumpCandidate(const ConversationRow& row) { return row->unreadCount > 0 || row->mentionMe || row->mentionAll; }

// The text is measured with the font it is drawn in, so one that is too long ends in an ellipsis
// at the box's right edge instead of being cut through a letter.
void drawImElided(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& color)
{
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width()));
}

// The key becomes the object name, by which the style sheet and findChild reach the button;
// renaming a key means changing it there too.
QPushButton* imFlatButton(const QString& text, const QString& key, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    return button;
}

/// A funnel: the group entry's filter icon.
QIcon imFilterIcon(const QColor& color)
{
    // 32 device pixels at a ratio of 2 give a canvas of 16 by 16 logical units, in which the
    // points below run from 2.5 to 13.5. The ratio has to be set before the painter opens for
    // those units to hold.
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.4);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath funnel;
    funnel.moveTo(2.5, 3.5);
    funnel.lineTo(13.5, 3.5);
    funnel.lineTo(9.2, 8.8);
    funnel.lineTo(9.2, 13);
    funnel.lineTo(6.8, 11.8);
    funnel.lineTo(6.8, 8.8);
    funnel.closeSubpath();
    p.drawPath(funnel);
    return QIcon(pixmap);
}

} // namespace

// The small parts lie over the card, so they are tested before it: a point on the badge gives the
// badge's key and one elsewhere on the card the row's. A point in the 6 px margin beside the card
// gives an empty string.
QString DesktopImRowLayout::keyAt(QPointF point, const QString& rowId) const
{
    if (!card.contains(point))
        return {};
    // A part that the row does not have keeps its default empty rectangle, so an empty rectangle
    // means absent here and in paintEntry.
    if (!badge.isEmpty() && badge.contains(point))
        return badgeIsDot ? desktopImUnreadDotKey(rowId) : desktopImUnreadKey(rowId);
    if (!tag.isEmpty() && tag.contains(point))
        return desktopImGroupTagKey(rowId);
    if (!mute.isEmpty() && mute.contains(point))
        return desktopImMuteIconKey(rowId);
    return desktopImRowKey(rowId);
}

// Fills the title line from the right: the time is fixed, then the mute icon and the group tag
// take their share, and the title gets what remains. The preview line is filled from the left,
// after the prefix. The fonts must be the ones paintEntry draws with, or the measured widths no
// longer fit the text.
DesktopImRowLayout desktopImRowLayout(const ConversationRow& row, const QRectF& box, const PaintContext& ctx)
{
    DesktopImRowLayout l;
    // The height comes from the theme and not from the box: the box of the last pinned row is
    // taller by the gap below it, and that gap must stay outside the card.
    l.card = QRectF(box.left() + 6, box.top() + 1, box.width() - 12, theme().desktop.rowHeight - 2);
    l.avatar = QRectF(l.card.left() + 10, l.card.center().y() - 20, 40, 40);
    // With a box from 0 to 300 the card spans 6 to 294 and the avatar 16 to 56, so the text starts
    // at 66. The time then spans 249 to 284, and the text ends at 241.
    const qreal textLeft = l.avatar.right() + 10;
    l.time = QRectF(l.card.right() - 10 - 35, l.card.top() + 12, 35, 18);
    const qreal textRight = l.time.left() - 8;
    const QFont titleFont = ctx.font(14, 600);
    const QFont smallFont = ctx.font(12);
    const qreal titleH = QFontMetricsF(titleFont).height();
    const qreal lineH = QFontMetricsF(smallFont).height();
    // Both text lines and the 4 px between them are centred on the card as one block.
    const qreal top = l.card.center().y() - (titleH + 4 + lineH) / 2;
    // This edge moves left with each part placed on the title line. Ending at 241, a muted row
    // puts its icon at 227 to 241 and leaves the title up to 223.
    qreal titleRight = textRight;
    if (row->muted) {
        l.mute = QRectF(titleRight - 14, top + (titleH - 14) / 2, 14, 14);
        titleRight = l.mute.left() - 4;
    }
    if (row->isGroup) {
        const QString label = ImIdentityBadge::labelFor(row->isExternalGroup);
        const qreal w = QFontMetricsF(ctx.font(10, 600)).horizontalAdvance(label) + 10;
        // The tag follows the end of the title but stops where its whole width still fits. With
        // text from 66 to 241 and a tag 40 wide, the title may take 129: a title of 80 puts the
        // tag at 152, one of 300 puts it at 201, ending at 241.
        const qreal titleW = std::min(QFontMetricsF(titleFont).horizontalAdvance(row->title), titleRight - textLeft - w - 6);
        // In a very narrow box the width left for the title can turn negative; taking 0 instead
        // keeps the tag from sliding left over the avatar.
        l.tag = QRectF(textLeft + std::max<qreal>(0, titleW) + 6, top + (titleH - 16) / 2, w, 16);
        titleRight = l.tag.left() - 6;
    }
    l.title = QRectF(textLeft, top, std::max<qreal>(0, titleRight - textLeft), titleH);
    l.prefixText = imPrefixOf(row);
    const qreal previewTop = top + titleH + 4;
    qreal previewLeft = textLeft;
    if (!l.prefixText.isEmpty()) {
        // A long notice status is held to the width of the line. It then takes all of it, and the
        // preview's width, computed below, is raised from a negative value to 0.
        const qreal w = std::min(QFontMetricsF(smallFont).horizontalAdvance(l.prefixText) + 2, textRight - textLeft);
        l.prefix = QRectF(textLeft, previewTop, w, lineH);
        previewLeft = l.prefix.right() + 2;
    }
    l.preview = QRectF(previewLeft, previewTop, std::max<qreal>(0, textRight - previewLeft), lineH);
    // The count decides whether there is a badge, and muting decides its form: a muted row gets a
    // dot of 8 px without a number. Otherwise 99 is written out, and 100 or more reads 99+.
    if (row->unreadCount >= 1) {
        if (row->muted) {
            l.badgeIsDot = true;
            l.badge = QRectF(l.time.right() - 8, l.time.bottom() + 10, 8, 8);
        } else {
            l.badgeText = row->unreadCount >= 100 ? u"99+"_s : QString::number(row->unreadCount);
            // The width is at least the height of 20, so that a single digit sits in a circle and
            // longer numbers in a pill.
            const qreal w = std::max<qreal>(20, QFontMetricsF(ctx.font(11, 700)).horizontalAdvance(l.badgeText) + 10);
            l.badge = QRectF(l.time.right() - w, l.time.bottom() + 4, w, 20);
        }
    }
    return l;
}

// Widgets and connections are made once here; later specs change their texts, visibility and
// properties. The connected functions read m_spec at the moment of the click, so a new spec needs
// no new connections. Several initialisers use an earlier member as parent, which relies on the
// order in which the members are declared. The closing rebuild settles the view on the default
// spec, before setSpec is first called.
DesktopImSidebar::DesktopImSidebar(QWidget* parent)
    : QWidget(parent)
    , m_toolbarRow(new QWidget(this))
    , m_groupEntry(imFlatButton(QString(), u"desktop-im-group-entry"_s, m_toolbarRow))
    , m_groupClear(new QToolButton(m_toolbarRow))
    , m_readAll(imFlatButton(u"消息"_s, u"desktop-im-read-all"_s, m_toolbarRow))
    , m_readUnread(imFlatButton(u"未读"_s, u"desktop-im-read-unread"_s, m_toolbarRow))
    , m_searchEntry(imFlatButton(u"搜索"_s, u"desktop-im-search-entry"_s, this))
    , m_searchField(new QLineEdit(this))
    , m_searchClear(new QToolButton(m_searchField))
    , m_searchCancel(imFlatButton(u"取消"_s, u"desktop-im-search-cancel"_s, this))
    , m_compose(new QToolButton(this))
    , m_resultsHeader(new QLabel(u"搜索结果"_s, this))
    , m_stack(new QStackedWidget(this))
    , m_list(new PaintedListView(m_stack))
    , m_photos(new PaintedPhotos(m_list->viewport()))
    , m_error(new QWidget(m_stack))
    , m_errorLine(new QLabel(m_error))
    , m_retry(imFlatButton(u"重试"_s, u"desktop-im-retry"_s, m_error))
    , m_loadingView(new QWidget(m_stack))
    , m_emptyView(new QLabel(u"还没有会话"_s, m_stack))
    , m_filterEmpty(new QWidget(m_stack))
    , m_filterEmptyText(new QLabel(m_filterEmpty))
{
    const auto& d = theme().desktop;
    setObjectName(u"desktop-im-sidebar"_s);
    setAttribute(Qt::WA_StyledBackground);
    // The selectors in square brackets match dynamic properties. Qt evaluates them when a widget
    // is polished, which is why rebuildToolbar polishes the tabs and the compose button again
    // after setting theirs.
    setStyleSheet(uR"(
#desktop-im-sidebar { background: %1; }
QPushButton { border: none; color: %2; font-size: 13px; padding: 0 8px; }
#desktop-im-group-entry { background: %3; border-radius: 16px; min-height: 32px; }
#desktop-im-read-all, #desktop-im-read-unread { border-radius: 13px; min-height: 26px; }
#desktop-im-read-all[selected="true"], #desktop-im-read-unread[selected="true"] { background: white; font-weight: 700; }
#desktop-im-search-entry { background: %3; border-radius: 8px; min-height: 34px; text-align: left; color: %4; }
QLineEdit#desktop-im-search-field { background: %3; border: 1px solid transparent; border-radius: 8px; min-height: 32px; padding: 0 28px 0 8px; font-size: 13px; }
QLineEdit#desktop-im-search-field:focus { border: 2px solid %5; }
#desktop-im-compose { border: none; border-radius: 8px; background: %3; min-width: 36px; min-height: 36px; font-size: 20px; color: %4; }
#desktop-im-compose[active="true"] { background: %5; color: white; }
QPushButton:focus, QToolButton:focus { outline: none; }
QPushButton[focusRing="true"], QToolButton[focusRing="true"], #desktop-im-compose[focusRing="true"] { border: 2px solid %5; }
)"_s.arg(d.sidebarGround.name(), d.ink.name(), d.fieldGround.name(), d.secondaryInk.name(),
        d.strongAccent.name()));

    // Filter row: the group entry, then the read tabs.
    m_toolbarRow->setObjectName(u"desktop-im-toolbar"_s);
    auto* filters = new QHBoxLayout(m_toolbarRow);
    filters->setContentsMargins(12, 8, 12, 4);
    filters->setSpacing(0);
    // While no filter is set the entry shows an icon and no text, so a screen reader needs this
    // name.
    m_groupEntry->setAccessibleName(u"选择会话分组"_s);
    m_groupEntry->setIcon(imFilterIcon(d.midGrey));
    filters->addWidget(m_groupEntry);
    m_groupClear->setObjectName(u"desktop-im-group-clear"_s);
    m_groupClear->setToolTip(u"清除分组筛选"_s);
    m_groupClear->setText(u"×"_s);
    m_groupClear->setAutoRaise(true);
    filters->addWidget(m_groupClear);
    // The stretch pushes the tabs to the right edge; the 8 px after it remain as the smallest gap
    // when a long group name uses up the stretch.
    filters->addStretch(1);
    filters->addSpacing(8);
    auto* tabs = new QWidget(m_toolbarRow);
    tabs->setObjectName(u"desktop-im-read-tabs"_s);
    tabs->setMaximumWidth(112);
    tabs->setAttribute(Qt::WA_StyledBackground);
    tabs->setStyleSheet(u"#desktop-im-read-tabs { background: %1; border-radius: 15px; }"_s.arg(d.fieldGround.name()));
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(2, 2, 2, 2);
    tabRow->setSpacing(0);
    tabRow->addWidget(m_readAll, 1);
    tabRow->addWidget(m_readUnread, 1);
    tabs->setFixedWidth(112);
    filters->addWidget(tabs);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 4, 12, 4);
    searchRow->setSpacing(6);
    m_searchEntry->setAccessibleName(u"搜索会话"_s);
    m_searchEntry->setIcon(lineIcon(paintSearchIcon, d.secondaryInk));
    m_searchEntry->setIconSize(QSize(14, 14));
    searchRow->addWidget(m_searchEntry, 1);
    m_searchField->setObjectName(u"desktop-im-search-field"_s);
    m_searchField->setPlaceholderText(u"搜索"_s);
    // Entry and field share this place in the row with equal stretch. rebuildToolbar shows one of
    // the two, depending on whether the search is open.
    searchRow->addWidget(m_searchField, 1);
    // Lies over the field as its child and in no layout, so rebuildToolbar sets its position. The
    // 28 px of right padding in the field's style keep the text from running under it.
    m_searchClear->setObjectName(u"desktop-im-search-clear"_s);
    m_searchClear->setText(u"×"_s);
    m_searchClear->setAutoRaise(true);
    m_searchClear->setCursor(Qt::PointingHandCursor);
    searchRow->addWidget(m_searchCancel);
    m_compose->setObjectName(u"desktop-im-compose"_s);
    m_compose->setText(u"+"_s);
    m_compose->setAccessibleName(u"发起会话"_s);
    searchRow->addWidget(m_compose);

    m_resultsHeader->setObjectName(u"desktop-im-search-results-header"_s);
    m_resultsHeader->setFixedHeight(44);
    m_resultsHeader->setContentsMargins(16, 0, 16, 0);
    m_resultsHeader->setStyleSheet(u"color: %1; font-size: 12px;"_s.arg(d.secondaryInk.name()));

    m_list->setObjectName(u"desktop-im-list"_s);
    // Thousands of rows of a few heights: one change must not lay out every row again.
    m_list->setKeepsRowPositions(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The three functions read m_entries by index, for painting, height and spoken text. m_entries
    // must therefore hold the new entries before the list is told of a change, an order that both
    // ways of updating the list keep.
    m_list->setPainter([this](QPainter& p, const PaintContext& ctx, const QRectF& box, int row) { paintEntry(p, ctx, box, row); },
        [this](int row, int width) { return entryHeight(row, width); },
        [this](int row) {
            const auto& e = m_entries[size_t(row)];
            return e.kind == Entry::Kind::Row ? u"消息会话："_s + m_shown.value(e.index)->title : e.text;
        });
    connect(m_list, &PaintedListView::rowClicked, this, &DesktopImSidebar::onEntryClicked);
    // For a scroll area this position is in viewport coordinates, which is what indexAt and the
    // mapping to the screen below expect.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](QPoint pos) {
        // A point below the last entry gives row -1. Headings, status lines, people and the tail
        // have no menu.
        const int row = m_list->indexAt(pos).row();
        if (row < 0 || row >= int(m_entries.size()) || m_entries[size_t(row)].kind != Entry::Kind::Row)
            return;
        openRowMenu(m_shown[m_entries[size_t(row)].index]->id, m_list->viewport()->mapToGlobal(pos));
    });

    m_error->setObjectName(u"desktop-im-error"_s);
    m_error->setAccessibleName(u"消息加载失败：消息加载失败，请重试"_s);
    auto* errorColumn = new QVBoxLayout(m_error);
    errorColumn->addStretch(1);
    auto* errorIcon = new QLabel(m_error);
    errorIcon->setObjectName(u"desktop-im-error-icon"_s);
    errorIcon->setPixmap(lineIcon(paintErrorIcon).pixmap(QSize(32, 32)));
    errorIcon->setAlignment(Qt::AlignCenter);
    errorColumn->addWidget(errorIcon, 0, Qt::AlignHCenter);
    errorColumn->addSpacing(8);
    auto* errorTitle = new QLabel(u"消息加载失败"_s, m_error);
    errorTitle->setAlignment(Qt::AlignCenter);
    errorTitle->setStyleSheet(u"font-size: 14px; font-weight: 600; color: %1;"_s.arg(d.ink.name()));
    errorColumn->addWidget(errorTitle);
    m_errorLine->setAlignment(Qt::AlignCenter);
    m_errorLine->setWordWrap(true);
    m_errorLine->setStyleSheet(u"font-size: 12px; color: %1;"_s.arg(d.secondaryInk.name()));
    errorColumn->addWidget(m_errorLine);
    m_retry->setIcon(lineIcon(paintRefreshIcon, d.ink));
    m_retry->setIconSize(QSize(14, 14));
    errorColumn->addWidget(m_retry, 0, Qt::AlignHCenter);
    errorColumn->addStretch(1);

    m_loadingView->setObjectName(u"desktop-im-loading"_s);
    auto* loadingColumn = new QVBoxLayout(m_loadingView);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(new BusySpinner(d.strongAccent, 20, m_loadingView), 0, Qt::AlignHCenter);
    auto* loadingText = new QLabel(u"正在加载消息…"_s, m_loadingView);
    loadingText->setAlignment(Qt::AlignCenter);
    loadingColumn->addWidget(loadingText);
    loadingColumn->addStretch(1);

    m_emptyView->setObjectName(u"desktop-im-empty"_s);
    m_emptyView->setAlignment(Qt::AlignCenter);
    m_emptyView->setStyleSheet(u"color: %1; font-size: 13px;"_s.arg(d.secondaryInk.name()));

    m_filterEmpty->setObjectName(u"desktop-im-filter-empty"_s);
    auto* filterColumn = new QVBoxLayout(m_filterEmpty);
    filterColumn->addStretch(1);
    m_filterEmptyText->setAlignment(Qt::AlignCenter);
    m_filterEmptyText->setStyleSheet(u"color: %1; font-size: 13px;"_s.arg(d.secondaryInk.name()));
    filterColumn->addWidget(m_filterEmptyText);
    filterColumn->addWidget(imFlatButton(u"清除搜索和筛选"_s, u"desktop-im-filter-clear"_s, m_filterEmpty), 0, Qt::AlignHCenter);
    filterColumn->addStretch(1);

    // The casts are needed because a braced list must deduce one element type, while the members
    // are pointers to different widget classes.
    for (QWidget* page : { static_cast<QWidget*>(m_list), m_error, m_loadingView, static_cast<QWidget*>(m_emptyView), m_filterEmpty })
        m_stack->addWidget(page);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_toolbarRow);
    column->addLayout(searchRow);
    column->addWidget(m_resultsHeader);
    column->addWidget(m_stack, 1);

    // The keyboard order follows the layout from top to bottom. Qt skips hidden widgets when
    // tabbing, so the search entry and the search field can both stand in the chain.
    setTabOrder(m_groupEntry, m_readAll);
    setTabOrder(m_readAll, m_readUnread);
    setTabOrder(m_readUnread, m_searchEntry);
    setTabOrder(m_searchEntry, m_searchField);
    setTabOrder(m_searchField, m_compose);
    setTabOrder(m_compose, m_list);

    // The tab does not mark itself as selected: it asks for the filter, and the mark moves when a
    // spec with that filter comes back.
    connect(m_readAll, &QPushButton::clicked, this, [this] {
        if (m_spec.toolbar.onReadFilter)
            m_spec.toolbar.onReadFilter(ConversationReadFilter::All);
    });
    connect(m_readUnread, &QPushButton::clicked, this, [this] {
        if (m_spec.toolbar.onReadFilter)
            m_spec.toolbar.onReadFilter(ConversationReadFilter::Unread);
    });
    connect(m_groupEntry, &QPushButton::clicked, this, &DesktopImSidebar::openGroupMenu);
    connect(m_groupClear, &QToolButton::clicked, this, [this] {
        // An open menu carries ticks taken from the filter that is being cleared, so it is closed
        // first.
        if (m_menu)
            m_menu->close();
        if (m_spec.toolbar.onTypeFilter)
            m_spec.toolbar.onTypeFilter(ConversationFilter::All);
    });
    connect(m_searchEntry, &QPushButton::clicked, this, [this] {
        if (m_spec.toolbar.onOpenSearch)
            m_spec.toolbar.onOpenSearch();
    });
    // textEdited comes from the user's typing and not from setText, so rebuildToolbar can write
    // the query back into the field without reporting it as a new search.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_spec.toolbar.onSearchChanged)
            m_spec.toolbar.onSearchChanged(text);
    });
    connect(m_searchClear, &QToolButton::clicked, this, [this] {
        if (m_spec.toolbar.onClearSearchText)
            m_spec.toolbar.onClearSearchText();
    });
    connect(m_searchCancel, &QPushButton::clicked, this, [this] {
        if (m_spec.toolbar.onCancelSearch)
            m_spec.toolbar.onCancelSearch();
    });
    connect(m_compose, &QToolButton::clicked, this, &DesktopImSidebar::openComposeMenu);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_spec.onRetry)
            m_spec.onRetry();
    });
    // The button has no member of its own and is found by the name it was made with; the two names
    // must stay the same, or nothing is connected.
    connect(m_filterEmpty->findChild<QPushButton*>(u"desktop-im-filter-clear"_s), &QPushButton::clicked, this, [this] {
        if (m_spec.toolbar.onClearFilters)
            m_spec.toolbar.onClearFilters();
    });
    // Scrolling moves the pinned rows without a rebuild, so the accessible part lying over them
    // has to be placed again.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { syncPinZonePart(); });
    rebuild();
}

// The raised generation makes a jump still waiting in the event loop stale. The menu is deleted
// here, while the members still exist; as a child it would otherwise go in the base class's
// destructor, after them.
DesktopImSidebar::~DesktopImSidebar()
{
    ++m_jumpGeneration;
    delete m_menu;
}

// The rebuild comes first, so that a jump works on the new rows. A jump starts when the request is
// above 0 and differs from the previous one: requests of 0, 1, 1, 2 start two jumps. The number is
// stored even when no jump starts, so 1 after a return to 0 counts as a new request.
void DesktopImSidebar::setSpec(DesktopImSidebarSpec spec)
{
    m_spec = std::move(spec);
    rebuild();
    const int request = m_spec.unreadJumpRequest;
    if (request > 0 && request != m_lastJumpRequest)
        startUnreadJump();
    m_lastJumpRequest = request;
}

// The order of the steps matters: m_shown is brought up to date before the pinned rows are
// counted, the page is chosen and the entries are built, since all three read it.
void DesktopImSidebar::rebuild()
{
    rebuildToolbar();
    const auto& bar = m_spec.toolbar;
    // Read through a const view: the rows are shared with the caller, and a write access copies them.
    const auto& given = std::as_const(m_spec.rows);
    // Looks at the rows before filtering, to tell a session without rooms from filters that hide
    // them all. Rows of another kind do not count as rooms here.
    const bool anyRoom = std::any_of(
        given.begin(), given.end(), [](const ConversationRow& row) { return row->kind == ConversationKind::ImRoom; });
    // With the store's word on which rows changed, only those are read again.
    m_shown.update(m_spec.rows, m_spec.rowStamp, desktopImListQuery(bar));
    // Drops the list that shownRows hands out; the next call builds it from the new rows.
    m_shownList.reset();
    // Pinned rows come first in the shown order: counting them here spares the layout a look
    // at every row for its height.
    m_pinnedShown = 0;
    while (m_pinnedShown < m_shown.size() && m_shown[m_pinnedShown]->pinned)
        ++m_pinnedShown;
    // The first match wins. A people search needs a query that is not blank and a controller.
    // Failure and loading take the whole page only while no room is held: with three rooms and an
    // error the list stays, and if the filters hide all three, the page for empty filters appears.
    if (!bar.query.trimmed().isEmpty() && bar.peopleSearch)
        m_content = Content::PeopleResults;
    else if (m_spec.errorText && !anyRoom)
        m_content = Content::Error;
    else if (m_spec.loading && !anyRoom)
        m_content = Content::Loading;
    else if (!anyRoom)
        m_content = Content::Empty;
    else if (!m_shown.isEmpty())
        m_content = Content::List;
    else
        m_content = Content::FilterEmpty;

    switch (m_content) {
    // People found by a search are entries of the same list view, so both contents show that
    // widget.
    case Content::PeopleResults:
    case Content::List:
        m_stack->setCurrentWidget(m_list);
        break;
    case Content::Error:
        // The error page is chosen only when an error text is set, so there is a value to read.
        m_errorLine->setText(*m_spec.errorText);
        m_retry->setVisible(bool(m_spec.onRetry));
        m_stack->setCurrentWidget(m_error);
        break;
    case Content::Loading:
        m_stack->setCurrentWidget(m_loadingView);
        break;
    case Content::Empty:
        m_stack->setCurrentWidget(m_emptyView);
        break;
    case Content::FilterEmpty:
        m_filterEmptyText->setText(desktopImFilterEmptyText(bar.query, bar.readFilter, bar.typeFilter));
        m_stack->setCurrentWidget(m_filterEmpty);
        break;
    }
    // Runs for the pages without a list too. They produce no entries, so the hidden list does not
    // hold on to old rows.
    rebuildEntries();
}

void DesktopImSidebar::rebuildToolbar()
{
    const auto& bar = m_spec.toolbar;
    const bool active = bar.typeFilter != ConversationFilter::All || bar.groupFilterId;
    if (active) {
        // A group's name goes before the name of the type filter when both are set.
        const auto name = bar.groupFilterName();
        m_groupEntry->setText(name ? *name : bar.typeFilter == ConversationFilter::Group ? u"群聊"_s : u"个人"_s);
    } else {
        m_groupEntry->setText(QString());
    }
    m_groupEntry->setMinimumWidth(active ? 72 : 32);
    m_groupClear->setVisible(active);
    m_readAll->setProperty("selected", bar.readFilter == ConversationReadFilter::All);
    m_readUnread->setProperty("selected", bar.readFilter == ConversationReadFilter::Unread);
    m_readAll->setAccessibleDescription(bar.readFilter == ConversationReadFilter::All ? u"已选中"_s : QString());
    m_readUnread->setAccessibleDescription(bar.readFilter == ConversationReadFilter::Unread ? u"已选中"_s : QString());
    // Setting a property does not restyle a widget by itself; removing and applying the style
    // again makes the selector for the selected tab take effect.
    for (auto* tab : { m_readAll, m_readUnread }) {
        tab->style()->unpolish(tab);
        tab->style()->polish(tab);
    }
    m_searchEntry->setVisible(!bar.searchOpen);
    m_searchField->setVisible(bar.searchOpen);
    m_searchCancel->setVisible(bar.searchOpen);
    // Written only when it differs: setText moves the cursor to the end, which would disturb
    // someone typing in the middle of the query.
    if (m_searchField->text() != bar.query)
        m_searchField->setText(bar.query);
    m_searchClear->setVisible(bar.searchOpen && !bar.query.isEmpty());
    // The 26 are the button's width of 22 and 4 px of margin: in a field 200 wide it spans 174 to
    // 196. Half of the spare height goes above it.
    m_searchClear->setGeometry(m_searchField->width() - 26, (m_searchField->height() - 22) / 2, 22, 22);
    m_resultsHeader->setVisible(bar.searchOpen);
    // One of the two callbacks is enough to enable the button; openComposeMenu then offers the
    // entries whose callback is set.
    const bool composable = m_spec.onComposeDirect || m_spec.onComposeGroup;
    m_compose->setProperty("active", composable);
    m_compose->setEnabled(composable);
    m_compose->style()->unpolish(m_compose);
    m_compose->style()->polish(m_compose);
}

// The short way for a refresh in which the same rooms stay shown and at most one of them moves up.
// It returns false before any member is changed, so rebuildEntries can go on with a full build. On
// true, the list, the entries and the remembered state are all up to date.
bool DesktopImSidebar::moveRowsInPlace()
{
    // The comparison is with the last build. The entries must be exactly the shown rows and the
    // tail, with unchanged counts; the pinned count must match as well, because it decides which
    // row carries the gap.
    const auto& rows = m_shown.rows();
    const auto& lastRows = std::as_const(m_lastShown.rows);
    const qsizetype n = rows.size();
    const qsizetype shown = m_shown.size();
    // A failure line above the rows is a change of the entries themselves.
    if (m_content != Content::List || m_spec.errorText || shown == 0 || lastRows.size() != n || m_lastShown.size() != shown
        || m_entries.size() != std::size_t(shown) + 1 || m_entries.front().kind != Entry::Kind::Row
        || m_entries.back().kind != Entry::Kind::Tail || m_rowKeys.size() != std::size_t(n)
        || m_pinnedShown != m_lastPinnedShown)
        return false;
    // Rows at the same given place must be the same rooms: their keys stay.
    std::vector<bool> changed(std::size_t(n), false);
    // Three ways to learn what changed, the cheaper ones first: the places named by the store,
    // nothing at all when both builds share one list, or a comparison of every row by id and
    // content.
    const auto& changedPlaces = m_shown.changedPlaces();
    if (changedPlaces) {
        // The store named the changed places, and its places kept their rooms.
        for (const qsizetype r : *changedPlaces)
            changed[std::size_t(r)] = !(rows[r] == lastRows[r]);
    } else if (!rows.isSharedWith(lastRows)) {
        for (qsizetype r = 0; r < n; ++r) {
            const auto& now = rows[r];
            const auto& was = lastRows[r];
            if (now->id != was->id)
                return false;
            changed[std::size_t(r)] = !(now == was);
        }
    }
    // Both orders give, for each shown position, the row's place in the given rows. Head counts
    // the equal positions from the top and tail those from the bottom; what lies between them is
    // the stretch that moved.
    const auto& now = m_shown.order();
    const auto& before = m_lastShown.order;
    ListChangeSet changes;
    qsizetype head = 0;
    while (head < shown && now[std::size_t(head)] == before[std::size_t(head)])
        ++head;
    qsizetype movedFrom = -1;
    if (head < shown) {
        qsizetype tail = 0;
        // The bound keeps the two runs from overlapping, so the stretch between them never gets a
        // negative length.
        while (tail < shown - head && now[std::size_t(shown - 1 - tail)] == before[std::size_t(shown - 1 - tail)])
            ++tail;
        const qsizetype end = shown - tail;
        // With 0 1 2 3 4 before and 0 3 1 2 4 now, head is 1 and end is 4. The 3 now at position 1
        // stood last in the stretch, and 1 2 follow it unchanged, so one row moved from position 3
        // to 1. Any other reordering goes to the full build.
        const bool oneMovedUp = end - head >= 2 && now[std::size_t(head)] == before[std::size_t(end - 1)]
            && std::equal(before.begin() + head, before.begin() + end - 1, now.begin() + head + 1);
        if (!oneMovedUp)
            return false;
        movedFrom = end - 1;
        // Recorded before the updates below, whose positions are those of the new order.
        changes.move(int(movedFrom), 1, int(head));
    }
    const auto& selected = m_spec.selectedRowId;
    // The selected row's place is looked for once per selection while the places keep their rooms.
    if (!changedPlaces || selected != m_lastSelectedId) {
        // This is a place in the given rows and not a position on screen. It stays -1 when nothing
        // is selected or the selected id is not among the rows, and then it matches no row in the
        // loop below.
        m_lastSelectedPlace = -1;
        for (qsizetype r = 0; selected && r < n && m_lastSelectedPlace < 0; ++r) {
            if (rows[r]->id == *selected)
                m_lastSelectedPlace = r;
        }
        m_lastSelectedId = selected;
    }
    for (qsizetype i = 0; i < shown; ++i) {
        // i is the position on screen, while r is the place in the given rows, by which the change
        // marks are indexed.
        const int r = now[std::size_t(i)];
        // The selected row repaints, as a full build repaints it.
        if (changed[std::size_t(r)] || r == m_lastSelectedPlace)
            changes.update(int(i), 1);
    }
    // The tail's height follows the viewport: the list measures it again with the changed rows.
    changes.update(int(shown), 1);
    if (movedFrom >= 0) {
        // Brings the moved entry to the head and shifts those between down by one: A B C D E with
        // a move from 3 to 1 becomes A D B C E. The indexes in the stretch are then rewritten,
        // because an entry's index must be its position among the shown rows.
        std::rotate(m_entries.begin() + head, m_entries.begin() + movedFrom, m_entries.begin() + movedFrom + 1);
        for (qsizetype i = head; i <= movedFrom; ++i)
            m_entries[std::size_t(i)].index = int(i);
    }
    m_list->applyMovesAndUpdates(changes);
    // The base for the next comparison. m_rowKeys needs no change: its keys go by the place in the
    // given rows, and those places kept their rooms.
    m_lastShown = { m_shown.rows(), m_shown.order() };
    m_lastPinnedShown = m_pinnedShown;
    m_list->viewport()->update();
    syncPinZonePart();
    return true;
}

// When the short way does not apply, new entries are made and swapped in, and the list gets their
// keys with a function that tells which of the kept ones must repaint. The remembered rows, order
// and keys are replaced after that, because the comparison still reads the previous ones.
void DesktopImSidebar::rebuildEntries()
{
    if (moveRowsInPlace())
        return;
    std::vector<Entry> entries;
    // A row keeps its key while the row at its place in the given rows keeps its id: a change
    // makes keys for new rows alone.
    const auto& shownRows = m_shown.rows();
    const auto& lastRows = std::as_const(m_lastShown.rows);
    // Indexed by the place in the given rows. Rows that are filtered out get no key and leave a
    // null string, which the test below takes as nothing to reuse.
    std::vector<QString> rowKeys(std::size_t(shownRows.size()));
    const auto keyOfRow = [&](int r) {
        QString& key = rowKeys[std::size_t(r)];
        const QString& id = shownRows[r]->id;
        if (std::size_t(r) < m_rowKeys.size() && r < lastRows.size() && !m_rowKeys[std::size_t(r)].isNull()
            && lastRows[r]->id == id)
            key = m_rowKeys[std::size_t(r)];
        else
            key = desktopImRowKey(id);
        return key;
    };
    // The argument ends up in each row's flag. It is true for the plain list alone, so pinned rows
    // among search results get neither the grey block nor the gap.
    const auto addRows = [&](bool pinZone) {
        entries.reserve(entries.size() + std::size_t(m_shown.size()) + 1);
        for (int i = 0; i < m_shown.size(); ++i)
            entries.push_back({ Entry::Kind::Row, keyOfRow(m_shown.order()[std::size_t(i)]), QString(), i, pinZone });
    };
    if (m_content == Content::PeopleResults) {
        // This content is chosen only when a controller is present, so the pointer is not null
        // here.
        const auto* people = m_spec.toolbar.peopleSearch;
        entries.push_back({ Entry::Kind::Heading, u"desktop-im-heading-people"_s, u"联系人"_s });
        // One status line at most stands above the people, and results still held are listed below
        // it. The flag of a status entry marks a failure: it changes the colour and adds the retry
        // label.
        if (people->isSearching())
            entries.push_back({ Entry::Kind::Status, u"desktop-im-people-status"_s, u"正在搜索联系人…"_s });
        else if (people->error())
            entries.push_back({ Entry::Kind::Status, u"desktop-im-people-status"_s, *people->error(), -1, true });
        else if (people->results().isEmpty())
            entries.push_back({ Entry::Kind::Status, u"desktop-im-people-status"_s, u"没有找到联系人"_s });
        for (int i = 0; i < people->results().size(); ++i)
            entries.push_back({ Entry::Kind::Person, u"desktop-im-person-"_s + people->results()[i].principal,
                people->results()[i].displayName(), i });
        entries.push_back({ Entry::Kind::Heading, u"desktop-im-heading-rooms"_s, u"会话"_s });
        const auto& given = std::as_const(m_spec.rows);
        const bool anyRoom = std::any_of(given.begin(), given.end(),
            [](const ConversationRow& row) { return row->kind == ConversationKind::ImRoom; });
        if (m_spec.errorText)
            entries.push_back({ Entry::Kind::Status, u"desktop-im-rooms-status"_s, *m_spec.errorText, -1, true });
        else if (m_spec.loading && !anyRoom)
            entries.push_back({ Entry::Kind::Status, u"desktop-im-rooms-status"_s, u"正在加载消息…"_s });
        else if (!m_shown.isEmpty())
            addRows(false);
        else
            entries.push_back({ Entry::Kind::Status, u"desktop-im-rooms-status"_s, u"没有匹配的会话"_s });
    } else if (m_content == Content::List) {
        // A failed background refresh keeps the rows held, with the failure and "重试" above them.
        if (m_spec.errorText)
            entries.push_back({ Entry::Kind::Status, u"desktop-im-rooms-status"_s, *m_spec.errorText, -1, true });
        addRows(true);
        entries.push_back({ Entry::Kind::Tail, kImTailKey, QString() });
    }
    // Swapped before the list is called, because the comparison below needs the new entries and
    // the old ones side by side.
    const std::vector<Entry> lastEntries = std::exchange(m_entries, std::move(entries));

    QStringList keys;
    keys.reserve(qsizetype(m_entries.size()));
    for (const auto& e : m_entries)
        keys.append(e.key);
    const auto selected = m_spec.selectedRowId;
    // The same element of a shared list is the same row.
    const bool sharedRows = m_lastShown.rows.constData() == m_shown.rows().constData();
    // For a key present in both builds, the function gets its position now and before, and answers
    // whether the entry has to be painted again.
    const auto changes = m_list->setKeysAt(keys, [&](qsizetype now, qsizetype before) {
        // Selection and people results repaint; a conversation row only when its content moved.
        const Entry& e = m_entries[std::size_t(now)];
        const Entry& was = lastEntries[std::size_t(before)];
        if (e.kind != Entry::Kind::Row || was.kind != Entry::Kind::Row)
            return true;
        const auto& row = m_shown[e.index];
        // With nothing selected the optional is empty and equals no id.
        if (selected == row->id)
            return true;
        // The order turns a shown index into a place in the given rows. Equal places in a shared
        // list settle the question without comparing the contents of the rows.
        if (sharedRows && m_lastShown.order[std::size_t(was.index)] == m_shown.order()[std::size_t(e.index)])
            return false;
        const auto& old = m_lastShown[was.index];
        return !(old == row);
    });
    // The same keys in another order or look keep every row: faces and the jump target stay.
    const bool sameRows = !changes.isReset() && !keys.isEmpty()
        && std::none_of(changes.steps().begin(), changes.steps().end(), [](const ListChangeSet::Step& step) {
               return step.kind == ListChangeSet::Kind::Insert || step.kind == ListChangeSet::Kind::Remove;
           });
    // The ids are collected only when entries came or went. If the last jump target is no longer
    // shown it is forgotten, and the next jump starts again from the first candidate.
    if (!sameRows) {
        QSet<QString> shownIds;
        for (const auto& e : m_entries) {
            if (e.kind == Entry::Kind::Row)
                shownIds.insert(m_shown[e.index]->id);
        }
        if (m_lastJumpTarget && !shownIds.contains(*m_lastJumpTarget))
            m_lastJumpTarget.reset();
    }
    m_rowKeys = std::move(rowKeys);
    // Shares the rows: no copy.
    m_lastShown = { m_shown.rows(), m_shown.order() };
    // Makes the next short update look the selected row up again, because the places may hold
    // other rooms after a full build. With nothing selected, none and -1 are already the right
    // values.
    m_lastSelectedId.reset();
    m_lastSelectedPlace = -1;
    m_lastPinnedShown = m_pinnedShown;
    m_list->viewport()->update();
    syncPinZonePart();
}

void DesktopImSidebar::syncPinZonePart()
{
    // The grey block of the pinned rows is painted: a part over it makes it findable.
    // Pinned rows lead the list, so the block runs from the first row to the last pinned one.
    QRect zone;
    // A failure line above the rows takes position 0 and moves the first row to 1.
    const int first = !m_entries.empty() && m_entries.front().kind == Entry::Kind::Status ? 1 : 0;
    if (m_content == Content::List && m_pinnedShown > 0 && qsizetype(m_entries.size()) >= first + m_pinnedShown)
        zone = m_list->visualRect(m_list->model()->index(first, 0))
            | m_list->visualRect(m_list->model()->index(first + int(m_pinnedShown) - 1, 0));
    // Cut to the visible area. The rectangle is empty when nothing is pinned or the pinned rows
    // are scrolled out of view.
    placeAccessiblePart(m_list->viewport(), u"desktop-im-pin-zone"_s, zone.intersected(m_list->viewport()->rect()), u"置顶会话"_s);
}

// Built at the first call after a rebuild and then kept. The reference is good until the next
// rebuild, which drops the list, so a caller that needs it longer has to copy it.
const QList<ConversationRow>& DesktopImSidebar::shownRows() const
{
    if (!m_shownList)
        m_shownList = m_shown.materialized();
    return *m_shownList;
}

// The height must agree with what paintEntry draws in the box. An index outside the entries gets
// 0.
int DesktopImSidebar::entryHeight(int row, int) const
{
    if (row < 0 || row >= int(m_entries.size()))
        return 0;
    const auto& e = m_entries[size_t(row)];
    switch (e.kind) {
    case Entry::Kind::Heading:
        return kImHeadingHeight;
    case Entry::Kind::Status:
        return kImStatusHeight;
    case Entry::Kind::Person:
        return kImPersonHeight;
    // Before the first jump the tail is a margin of 10 px. After it, a viewport 600 high gives 600
    // px of blank space below the last row.
    case Entry::Kind::Tail:
        // After the first jump any row, the last too, can be scrolled to the top.
        return m_jumped ? std::max(10, m_list->viewport()->height()) : 10;
    case Entry::Kind::Row:
        break;
    }
    const int base = int(theme().desktop.rowHeight);
    // With three pinned rows, the one at index 2 is taller by the gap. The flag keeps this to the
    // plain list.
    const bool lastPinned = e.flag && e.index == m_pinnedShown - 1;
    return base + (lastPinned ? kImPinGap : 0);
}

// The parts of a row are painted from back to front: pinned block, selection or hover, focus
// frame, avatar, texts and badge. Moving a step changes what covers what.
void DesktopImSidebar::paintEntry(QPainter& p, const PaintContext& ctx, const QRectF& box, int index) const
{
    if (index < 0 || index >= int(m_entries.size()))
        return;
    const auto& d = theme().desktop;
    const auto& e = m_entries[size_t(index)];
    p.setRenderHint(QPainter::Antialiasing);
    switch (e.kind) {
    case Entry::Kind::Tail:
        return;
    case Entry::Kind::Heading:
        drawImElided(p, box.adjusted(16, 8, -16, 0), e.text, ctx.font(12, 600), d.secondaryInk);
        return;
    case Entry::Kind::Status: {
        // A failure leaves 64 px free on the right for the retry label. onEntryClicked takes a
        // click in the same strip as a retry, so the two numbers belong together.
        const QRectF textBox = box.adjusted(16, 0, e.flag ? -64 : -16, 0);
        drawImElided(p, textBox, e.text, ctx.font(12), e.flag ? d.badge : d.secondaryInk);
        if (e.flag) {
            p.setFont(ctx.font(12, 600));
            p.setPen(d.strongAccent);
            p.drawText(QRectF(box.right() - 60, box.top(), 44, box.height()), Qt::AlignCenter, u"重试"_s);
        }
        return;
    }
    case Entry::Kind::Person: {
        const auto* people = m_spec.toolbar.peopleSearch;
        // The results belong to the search controller and can have changed since the entries were
        // built, so the index is checked against them again.
        if (!people || e.index >= people->results().size())
            return;
        const auto& person = people->results()[e.index];
        // While someone is being opened, hovering has no effect and the other names turn grey;
        // onEntryClicked ignores clicks on people during that time.
        const bool opening = people->openingPrincipal() == person.principal;
        if (ctx.hovered && !people->openingPrincipal()) {
            p.setPen(Qt::NoPen);
            p.setBrush(d.rowHover);
            p.drawRoundedRect(box.adjusted(6, 1, -6, -1), 10, 10);
        }
        paintRoomFace(p, ctx, QRectF(box.left() + 16, box.center().y() - 17, 34, 34),
            RoomFace { person.displayName(), false, person.avatarUrl, {} }, m_photos);
        const bool hasSubtitle = !person.subtitle.isEmpty();
        // With a subtitle, two lines of 20 px start 8 px down and end at 48 of the 52. Without
        // one, the name takes the whole height and is centred in it.
        const QRectF text(box.left() + 60, box.top() + (hasSubtitle ? 8 : 0), box.width() - 100, hasSubtitle ? 20 : box.height());
        drawImElided(p, text, person.displayName(), ctx.font(13, 600), people->openingPrincipal() && !opening ? d.secondaryInk : d.ink);
        if (hasSubtitle)
            drawImElided(p, text.translated(0, 20), person.subtitle, ctx.font(11), d.secondaryInk);
        const QRectF mark(box.right() - 36, box.center().y() - 8, 16, 16);
        if (opening) {
            p.setPen(QPen(d.strongAccent, 1.6, Qt::SolidLine, Qt::RoundCap));
            // Qt counts these angles in sixteenths of a degree, anticlockwise from three o'clock:
            // the arc starts at the top and covers three quarters of the circle.
            p.drawArc(mark.adjusted(1, 1, -1, -1), 90 * 16, 270 * 16);
        } else {
            paintDesktopNavigationGlyph(p, mark, DesktopNavigationGlyph::Messages, false, d.midGrey);
        }
        return;
    }
    case Entry::Kind::Row:
        break;
    }
    const auto& row = m_shown[e.index];
    const auto l = desktopImRowLayout(row, box, ctx);
    const bool pinZone = e.flag && row->pinned;
    if (pinZone) {
        const bool first = e.index == 0;
        const bool last = e.index + 1 >= m_shown.size() || !m_shown[e.index + 1]->pinned;
        // Takes the theme's height and not that of the box, so the gap under the last pinned row
        // stays uncoloured.
        QRectF zone(box.left() + 4, box.top(), box.width() - 8, d.rowHeight);
        QPainterPath path;
        // The squared halves overlap the rounded card: their union, not where they differ.
        path.setFillRule(Qt::WindingFill);
        // Each pinned row paints its own slice of the block. All corners are rounded first, then
        // the upper half is squared unless the row is the first, and the lower half unless it is
        // the last. A single pinned row keeps four round corners, and a middle one has none.
        path.addRoundedRect(zone, 12, 12);
        if (!first)
            path.addRect(zone.adjusted(0, 0, 0, -zone.height() / 2));
        if (!last)
            path.addRect(zone.adjusted(0, zone.height() / 2, 0, 0));
        p.fillPath(path.simplified(), d.pinZone);
    }
    const bool selected = m_spec.selectedRowId == row->id;
    if (selected || ctx.hovered) {
        p.setPen(Qt::NoPen);
        // A row both selected and hovered shows the colour of the selection.
        p.setBrush(selected ? d.rowSelected : d.rowHover);
        p.drawRoundedRect(l.card, 10, 10);
    }
    if (ctx.focused) {
        p.setPen(QPen(d.strongAccent, d.focusBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(l.card.adjusted(1, 1, -1, -1), 9, 9);
    }
    if (row->isSystem) {
        p.setPen(Qt::NoPen);
        p.setBrush(d.strongAccent);
        p.drawEllipse(l.avatar);
        p.setPen(Qt::white);
        p.setFont(ctx.font(16, 700));
        p.drawText(l.avatar, Qt::AlignCenter, u"!"_s);
    } else {
        paintRoomFace(p, ctx, l.avatar,
            RoomFace { row->title, row->isGroup, row->directPeerAvatarUrl, row.avatarTilesForRender() }, m_photos);
    }
    drawImElided(p, l.title, row->title, ctx.font(14, 600), d.ink);
    if (!l.tag.isEmpty()) {
        const auto tone = ImIdentityBadge::toneFor(row->isExternalGroup, ctx.theme->brightness, *ctx.theme);
        p.setPen(Qt::NoPen);
        p.setBrush(tone.fill);
        p.drawRoundedRect(l.tag, 4, 4);
        p.setFont(ctx.font(10, 600));
        p.setPen(tone.text);
        p.drawText(l.tag, Qt::AlignCenter, ImIdentityBadge::labelFor(row->isExternalGroup));
    }
    if (!l.mute.isEmpty()) {
        // A bell with a slash: do not disturb.
        p.setPen(QPen(d.secondaryInk, 1.2));
        p.setBrush(Qt::NoBrush);
        const QRectF m = l.mute.adjusted(2, 1, -2, -3);
        p.drawRoundedRect(m, 4, 4);
        p.drawLine(l.mute.topLeft() + QPointF(1, 1), l.mute.bottomRight() - QPointF(1, 1));
    }
    if (!l.prefix.isEmpty()) {
        QColor prefixColor = d.strongAccent;
        // Follows the priority of imPrefixOf: a draft or a mention keeps the accent colour, and
        // the tone counts only when the prefix is the notice status. A row with a draft and a
        // notice shows the draft in the accent colour.
        if (!row->hasDraft && !row->mentionMe && !row->mentionAll)
            prefixColor = noticeStatusPalette(row->noticeTone).accent;
        drawImElided(p, l.prefix, l.prefixText, ctx.font(12), prefixColor);
    }
    drawImElided(p, l.preview, row->preview, ctx.font(12), d.secondaryInk);
    p.setFont(ctx.font(11));
    p.setPen(d.secondaryInk);
    p.drawText(l.time, Qt::AlignRight | Qt::AlignVCenter, relativeTime(row->updatedAtSeconds));
    if (!l.badge.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(d.strongAccent);
        // A radius of half the height makes the 8 px dot a circle and the wider number badge a
        // pill.
        p.drawRoundedRect(l.badge, l.badge.height() / 2, l.badge.height() / 2);
        if (!l.badgeIsDot) {
            p.setFont(ctx.font(11, 700));
            p.setPen(Qt::white);
            p.drawText(l.badge, Qt::AlignCenter, l.badgeText);
        }
    }
}

// Names what lies under a point of the viewport: a conversation row by its parts, other entries as
// a whole. The box comes from the list itself and goes through the layout used for painting, so
// the answer fits what is on screen.
QString DesktopImSidebar::keyAt(QPoint viewportPos) const
{
    const QModelIndex index = m_list->indexAt(viewportPos);
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return {};
    const auto& e = m_entries[size_t(index.row())];
    if (e.kind != Entry::Kind::Row)
        return e.key;
    const auto& row = m_shown[e.index];
    const QRectF box(m_list->visualRect(index));
    return desktopImRowLayout(row, box, PaintContext::forWidget(m_list->viewport())).keyAt(QPointF(viewportPos), row->id);
}

// Clicks go by the kind of the entry. What follows from one is left to the spec's callbacks;
// nothing is selected or opened here.
void DesktopImSidebar::onEntryClicked(int index, QPointF inRow)
{
    if (index < 0 || index >= int(m_entries.size()))
        return;
    const auto& e = m_entries[size_t(index)];
    switch (e.kind) {
    case Entry::Kind::Row: {
        // A copy: selecting may rebuild the list under the callback.
        const ConversationRow row = m_shown[e.index];
        if (m_spec.onSelect)
            m_spec.onSelect(row);
        return;
    }
    case Entry::Kind::Person: {
        const auto* people = m_spec.toolbar.peopleSearch;
        // Ignored while another person is still being opened, so that two openings cannot be
        // started from here at once.
        if (people && !people->openingPrincipal() && e.index < people->results().size() && m_spec.toolbar.onOpenPerson)
            m_spec.toolbar.onOpenPerson(people->results()[e.index].principal);
        return;
    }
    case Entry::Kind::Status:
        // In a viewport 300 wide the retry strip starts at 236. Two status lines can carry a
        // retry, and the entry's key tells which of the two callbacks is meant.
        if (e.flag && inRow.x() >= m_list->viewport()->width() - 64) {
            if (e.key == u"desktop-im-people-status"_s && m_spec.toolbar.onRetryPeopleSearch)
                m_spec.toolbar.onRetryPeopleSearch();
            else if (e.key == u"desktop-im-rooms-status"_s && m_spec.onRetry)
                m_spec.onRetry();
        }
        return;
    // Headings and the tail do not react.
    default:
        return;
    }
}

// Keeps at most one menu: the previous one is deleted before the new one opens. A menu deletes
// itself when it closes, and the tests of m_menu elsewhere rely on the pointer turning null then.
// popup returns at once, so the chosen action runs later through its connection.
void DesktopImSidebar::showMenu(QMenu* menu, QPoint globalPos)
{
    delete m_menu;
    m_menu = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

// Owned by the menu that it filters, and deleted with it.
DesktopKeepMenuOpenOnTick::DesktopKeepMenuOpenOnTick(QMenu* menu)
    : QObject(menu)
    , m_menu(menu)
{
}

// Returning true keeps the event from QMenu, which would otherwise trigger the action and close.
// Actions without a tick box and disabled ones fall through, so the entry for a new group still
// closes the menu.
bool DesktopKeepMenuOpenOnTick::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_menu)
        return false;
    QAction* action = nullptr;
    // Only the release is taken, since that is what makes QMenu trigger and close. For the keys,
    // the highlighted action stands in for the one under the pointer.
    if (event->type() == QEvent::MouseButtonRelease)
        action = m_menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
            action = m_menu->activeAction();
    }
    if (!action || !action->isCheckable() || !action->isEnabled())
        return false;
    // Tick boxes toggle in place; the menu stays open for the next one.
    action->trigger();
    return true;
}

// Opens nothing and returns null when the id is not among the shown rows or the spec offers no
// action for a row. The actions hold the row and the callbacks as they were at opening, so a spec
// set meanwhile does not alter them: pinning asks for the opposite of the state that the menu
// showed.
QMenu* DesktopImSidebar::openRowMenu(const QString& rowId, QPoint globalPos)
{
    qsizetype at = 0;
    while (at < m_shown.size() && m_shown[at]->id != rowId)
        ++at;
    if (at == m_shown.size())
        return nullptr;
    const ConversationRow row = m_shown[at];
    const auto& s = m_spec;
    if (!s.onPinChanged && !s.onMuteChanged && !s.onHide && !s.onAssignGroup && !s.onCreateGroupWithRow)
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(u"desktop-im-row-menu"_s);
    const auto add = [&](QMenu* into, const QString& text, const QString& key, std::function<void()> run) {
        auto* action = into->addAction(text);
        action->setObjectName(key);
        // With the sidebar as context the connection ends with it, so no callback runs after it is
        // gone.
        connect(action, &QAction::triggered, this, std::move(run));
        return action;
    };
    if (s.onPinChanged)
        add(menu, row->pinned ? u"取消置顶"_s : u"置顶会话"_s, u"desktop-im-menu-pin"_s,
            [f = s.onPinChanged, row] { f(row, !row->pinned); });
    if (s.onMuteChanged)
        add(menu, row->muted ? u"取消免打扰"_s : u"消息免打扰"_s, u"desktop-im-menu-mute"_s,
            [f = s.onMuteChanged, row] { f(row, !row->muted); });
    if (s.onAssignGroup || s.onCreateGroupWithRow) {
        auto* assign = menu->addMenu(u"添加到分组"_s);
        assign->setObjectName(u"desktop-im-assign"_s);
        if (s.onCreateGroupWithRow)
            add(assign, u"新增分组"_s, u"desktop-im-assign-create"_s, [f = s.onCreateGroupWithRow, row] { f(row); });
        if (s.onCreateGroupWithRow && !s.toolbar.groups.empty())
            assign->addSeparator();
        if (s.onAssignGroup) {
            // A row without an entry here gets an empty value, so all its groups start unticked.
            const auto ids = s.toolbar.groupAssignments.value(row->id);
            for (const auto& group : s.toolbar.groups) {
                auto* action = assign->addAction(group.name);
                action->setObjectName(u"desktop-im-assign-"_s + group.id);
                action->setCheckable(true);
                action->setChecked(ids.contains(group.id));
                // The tick has already flipped when this runs: it is the wanted membership.
                connect(action, &QAction::triggered, this,
                    [f = s.onAssignGroup, row, id = group.id](bool checked) { f(row, id, checked); });
            }
            // Installed on the submenu alone, where the tick boxes are, so that several groups can
            // be ticked in one opening.
            assign->installEventFilter(new DesktopKeepMenuOpenOnTick(assign));
        }
    }
    if (s.onHide)
        add(menu, u"不显示"_s, u"desktop-im-menu-hide"_s, [f = s.onHide, row] { f(row); });
    showMenu(menu, globalPos);
    return menu;
}

// Closes the menu when it is still open, so the button works as a toggle; a different open menu is
// replaced by showMenu instead.
void DesktopImSidebar::openGroupMenu()
{
    if (m_menu && m_menu->objectName() == u"desktop-im-group-menu"_s) {
        m_menu->close();
        return;
    }
    // A copy, from which the actions take their callbacks and states; the spec may be replaced
    // while the menu is open.
    const auto bar = m_spec.toolbar;
    auto* menu = new QMenu(this);
    menu->setObjectName(u"desktop-im-group-menu"_s);
    auto* header = menu->addAction(u"分组"_s);
    header->setEnabled(false);
    if (bar.onCreateGroup) {
        auto* create = menu->addAction(u"+ 新增分组"_s);
        create->setObjectName(u"desktop-im-group-create"_s);
        create->setToolTip(u"新增分组"_s);
        // With 29 groups the entry can still be used; with 30 it stays visible but disabled.
        create->setEnabled(bar.groups.size() < 30);
        connect(create, &QAction::triggered, this, [f = bar.onCreateGroup] { f(); });
    }
    for (const auto& [type, text, key] : { std::tuple { ConversationFilter::Group, u"群聊"_s, u"desktop-im-group-option-group"_s },
             std::tuple { ConversationFilter::Direct, u"个人"_s, u"desktop-im-group-option-direct"_s } }) {
        auto* option = menu->addAction(text);
        option->setObjectName(key);
        option->setCheckable(true);
        option->setChecked(bar.typeFilter == type);
        // Choosing the ticked type again takes the filter off: with Group ticked, Group sends All
        // and Direct sends Direct.
        connect(option, &QAction::triggered, this, [f = bar.onTypeFilter, type, current = bar.typeFilter] {
            if (f)
                f(current == type ? ConversationFilter::All : type);
        });
    }
    if (bar.onGroupFilter && !bar.groups.empty()) {
        menu->addSeparator();
        for (const auto& group : bar.groups) {
            auto* option = menu->addAction(group.name);
            option->setObjectName(u"desktop-im-group-option-"_s + group.id);
            option->setCheckable(true);
            // Taken at opening, because the option's own tick has already flipped when the action
            // runs. Choosing a ticked group sends none and so clears the filter.
            const bool ticked = bar.groupFilterId == group.id;
            option->setChecked(ticked);
            connect(option, &QAction::triggered, this, [f = bar.onGroupFilter, id = group.id, ticked] {
                f(ticked ? std::nullopt : std::optional(id));
            });
        }
    }
    // The report waits for the next turn of the event loop, so the receiver is not called from
    // within the closing of the menu. It is dropped if the sidebar goes first.
    connect(menu, &QMenu::aboutToHide, this, [this, f = bar.onGroupMenuChanged] {
        QTimer::singleShot(0, this, [f] {
            if (f)
                f(false);
        });
    });
    showMenu(menu, m_groupEntry->mapToGlobal(QPoint(0, m_groupEntry->height() + 4)));
    if (bar.onGroupMenuChanged)
        bar.onGroupMenuChanged(true);
}

// The first test repeats the condition that enables the button, so that no empty menu can open. A
// second call while the menu is open closes it.
void DesktopImSidebar::openComposeMenu()
{
    if (!m_spec.onComposeDirect && !m_spec.onComposeGroup)
        return;
    if (m_menu && m_menu->objectName() == u"desktop-im-compose-menu"_s) {
        m_menu->close();
        return;
    }
    auto* menu = new QMenu(this);
    menu->setObjectName(u"desktop-im-compose-menu"_s);
    if (m_spec.onComposeDirect) {
        auto* a = menu->addAction(u"发起单聊"_s);
        a->setObjectName(u"desktop-im-compose-direct"_s);
        connect(a, &QAction::triggered, this, [f = m_spec.onComposeDirect] { f(); });
    }
    if (m_spec.onComposeGroup) {
        auto* a = menu->addAction(u"发起群聊"_s);
        a->setObjectName(u"desktop-im-compose-group"_s);
        connect(a, &QAction::triggered, this, [f = m_spec.onComposeGroup] { f(); });
    }
    showMenu(menu, m_compose->mapToGlobal(QPoint(0, m_compose->height() + 4)));
}

// Each request takes a new generation, and the waiting call runs only if its own is still the
// latest: two requests within one turn of the event loop lead to one jump.
void DesktopImSidebar::startUnreadJump()
{
    const auto generation = ++m_jumpGeneration;
    // After the current frame, so the list shows the rows of this build.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != m_jumpGeneration)
            return;
        // The callback may set a new spec and even ask for another jump. That is why the
        // generation is passed on and checked once more.
        if (m_spec.onUnreadJump)
            m_spec.onUnreadJump();
        runUnreadJump(generation);
    });
}

// Goes through the candidates in shown order, one per request, and starts over after the last. It
// does nothing when the plain list is not on show or no row qualifies.
void DesktopImSidebar::runUnreadJump(quint64 generation)
{
    if (generation != m_jumpGeneration || m_content != Content::List)
        return;
    QList<int> candidates;
    for (int i = 0; i < m_shown.size(); ++i)
        if (isImJumpCandidate(m_shown[i]))
            candidates.append(i);
    if (candidates.isEmpty())
        return;
    // With candidates at 2, 5 and 9, a last target at 5 leads to 9, and one at 9 wraps round to 2.
    // If the last target no longer qualifies, for example because it was read, the jump goes to
    // the first candidate.
    int next = candidates.first();
    if (m_lastJumpTarget) {
        for (int k = 0; k < candidates.size(); ++k)
            if (m_shown[candidates[k]]->id == *m_lastJumpTarget) {
                next = candidates[(k + 1) % candidates.size()];
                break;
            }
    }
    // Remembered by id and not by position, because rows can change places between two jumps.
    m_lastJumpTarget = m_shown[next]->id;
    // The first jump turns the tail into a page of blank space. The flag is set before the keys
    // are given again, since entryHeight reads it, and only the tail is named as changed. This has
    // to precede the scrolling, which could not bring a row near the end to the top without that
    // space.
    if (!m_jumped) {
        m_jumped = true;
        m_list->setKeys(m_list->keys(), [](const QString& key) { return key == kImTailKey; });
    }
    m_list->scrollTo(m_list->model()->index(next, 0), QAbstractItemView::PositionAtTop);
}

} // namespace pelican
