/*
 * Builds the desktop assistant's sidebar, its history tiles and the rename and archived dialogs,
 * plus a small hint for messages being restored. The owner passes a DesktopSidebarSpec to setSpec,
 * which sets the header and navigation and then lets rebuildHistory show either a state message or
 * grouped tiles. Clicks go back out through the callbacks held in that spec, while rename and
 * archive run as coroutines that wait for a dialog before they call the controller. Those
 * coroutines may outlive the widgets, so they check a shared alive flag or a QPointer after each
 * wait before going on.
 */
#include "ui/desktop/desktop_assistant_sidebar.h"

#include "core/spawn.h"
#include "state/assistant/assistant_controller.h"
#include "state/shell/desktop_assistant_rules.h"
#include "state/shell/transient_notice.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/desktop_sidebar_toggle_button.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/theme.h"

#include <QContextMenuEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

/// The rounded ground of a navigation button or history tile: selected, hovered, focused.
void paintRowGround(QPainter& p, const QRectF& rect, bool selected, bool hovered, bool focused)
{
    // Selection wins over hover when both hold, and the focus ring goes on top of either. The
    // ring's path lies 1 px inside rect, 0.5 from each of two insets, so a pen up to 2 px wide is
    // not cut off at the widget's edge.
    const auto& d = theme().desktop;
    const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    if (selected || hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(selected ? d.rowSelected : d.rowHover);
        p.drawRoundedRect(box, 8, 8);
    }
    if (focused) {
        p.setPen(QPen(d.strongAccent, d.focusBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
}

// The pictures paintNavGlyph can draw. Its switch has no default, so a new value draws nothing
// until it gets a case there.
enum class NavGlyph { Plus, Chart, Document, Clock };

// Draws one glyph as strokes around the centre of box, with offsets given as fractions of r so
// that it scales with the box. An 18 px box gives r = 18 / 2 - 2 = 7, and the chart line then
// starts 7 left of and 4.2 below the centre. The 2 px taken off leave room for the pen's width and
// round caps.
void paintNavGlyph(QPainter& p, NavGlyph glyph, const QRectF& box, const QColor& color)
{
    // Saved and restored so that the caller's pen and brush come back unchanged after the glyph.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    const qreal r = box.width() / 2 - 2;
    switch (glyph) {
    case NavGlyph::Plus:
        p.drawLine(c + QPointF(-r, 0), c + QPointF(r, 0));
        p.drawLine(c + QPointF(0, -r), c + QPointF(0, r));
        break;
    case NavGlyph::Chart: {
        QPainterPath path;
        path.moveTo(c + QPointF(-r, r * 0.6));
        path.lineTo(c + QPointF(-r * 0.3, -r * 0.1));
        path.lineTo(c + QPointF(r * 0.2, r * 0.3));
        path.lineTo(c + QPointF(r, -r * 0.6));
        p.drawPath(path);
        break;
    }
    case NavGlyph::Document:
        p.drawRoundedRect(QRectF(c.x() - r * 0.75, c.y() - r, r * 1.5, r * 2), 2, 2);
        p.drawLine(c + QPointF(-r * 0.4, -r * 0.3), c + QPointF(r * 0.4, -r * 0.3));
        p.drawLine(c + QPointF(-r * 0.4, r * 0.2), c + QPointF(r * 0.4, r * 0.2));
        break;
    case NavGlyph::Clock:
        p.drawEllipse(c, r, r);
        p.drawLine(c, c + QPointF(0, -r * 0.6));
        p.drawLine(c, c + QPointF(r * 0.45, r * 0.2));
        break;
    }
    p.restore();
}

/// A 32 px primary navigation button: icon and label, selected, hovered and focused looks.
class NavButton final : public QAbstractButton {
public:
    // The key becomes the object name, by which the button can be found. The label is stored as
    // the button's text, and paintEvent draws it from there.
    NavButton(NavGlyph glyph, const QString& label, const QString& key, QWidget* parent)
        : QAbstractButton(parent)
        , m_glyph(glyph)
    {
        setText(label);
        setObjectName(key);
        setAccessibleName(label);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(32);
        // Not checkable, because the selected look comes from setSelected alone: a click reports
        // the wish to change, and the next setSpec decides what is selected.
        setCheckable(false);
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }
    bool selected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& d = theme().desktop;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Hover shows only on an enabled button, though m_hovered goes on following the pointer
        // while it is disabled.
        paintRowGround(
            p, QRectF(rect()), m_selected, m_hovered && isEnabled(), focusRingShown(this));
        const QColor ink = isEnabled() ? d.ink : d.secondaryInk;
        // The 18 px glyph box starts at 7, which centres it in the fixed height of 32 (7 + 18 +
        // 7). The text begins at 38, 10 px after the glyph's right edge at 28; a change to one of
        // these numbers needs the others checked.
        paintNavGlyph(p, m_glyph, QRectF(10, 7, 18, 18), ink);
        QFont f = font();
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(rect().adjusted(38, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    void enterEvent(QEnterEvent*) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        m_hovered = false;
        update();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // A key that clickOnEnter does not take goes on to the base class, which keeps its own
        // handling, such as Space.
        if (!clickOnEnter(*this, *event))
            QAbstractButton::keyPressEvent(event);
    }

private:
    NavGlyph m_glyph;
    bool m_selected = false;
    bool m_hovered = false;
};

// The colour is written into the style sheet as text when the label is made, so a label keeps it
// until the list is built again.
QLabel* groupLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(u"desktop-assistant-history-group"_s);
    label->setContentsMargins(8, 14, 0, 5);
    label->setStyleSheet(u"color: %1; font-size: 13px;"_s.arg(theme().desktop.secondaryInk.name()));
    return label;
}

// Joins what the list is built from into one string, so that rebuildHistory can tell by a
// comparison whether the tiles must change. With current conversation a, and one conversation a
// titled T, updated at 5, in the group numbered 0, the ready list gives "Ra#0|a/T/5". QMap
// iterates in key order, so equal groups give equal strings. Anything new that a tile shows must
// be added here, or a change to it would not reach the screen.
QString historyKey(const QMap<AssistantHistoryGroup, QList<AssistantConversation>>& groups, const QString& current, bool loading)
{
    QString key = loading ? u"L"_s : u"R"_s;
    key += current;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        key += u"#"_s + QString::number(int(it.key()));
        for (const auto& c : it.value())
            key += u"|"_s + c.id + u"/"_s + c.title + u"/"_s + QString::number(c.updatedAt);
    }
    return key;
}

} // namespace

// The restoring hint ---------------------------------------------------------------------

DesktopMessagesRestoringHint::DesktopMessagesRestoringHint(QWidget* parent)
    : QWidget(parent)
    , m_reason(new QLabel(this))
    , m_retry(new QPushButton(u"重试"_s, this))
{
    // The stretches above and below keep the group centred vertically. The reason and the retry
    // button start hidden, so only the spinner and its text show until setFailure gives a reason.
    const auto& d = theme().desktop;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    column->addStretch(1);
    auto* spinner = new BusySpinner(d.secondaryInk, 20, this);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    auto* text = new QLabel(u"正在恢复消息…"_s, this);
    text->setStyleSheet(u"color: %1; font-size: 13px;"_s.arg(d.secondaryInk.name()));
    column->addWidget(text, 0, Qt::AlignHCenter);
    m_reason->setObjectName(u"desktop-messages-restoring-sidebar-reason"_s);
    m_reason->setAlignment(Qt::AlignCenter);
    m_reason->setWordWrap(true);
    m_reason->setStyleSheet(u"color: %1; font-size: 12px;"_s.arg(d.secondaryInk.name()));
    column->addSpacing(8);
    column->addWidget(m_reason);
    column->addSpacing(8);
    m_retry->setObjectName(u"desktop-messages-restoring-sidebar-retry"_s);
    m_retry->setStyleSheet(
        u"QPushButton { background: %1; color: white; border: none; border-radius: 8px; min-height: 32px; padding: 0 16px; }"_s
            .arg(d.filledGround.name()));
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_reason->hide();
    m_retry->hide();
    // The callback is read at the time of the click, so setFailure can replace it without a new
    // connection.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_onRetry)
            m_onRetry();
    });
}

// Switches between waiting and failed. Without a reason both extra widgets are hidden again; with
// one, the retry button still shows only if there is a callback to run. The spinner and its text
// stay in either case.
void DesktopMessagesRestoringHint::setFailure(std::optional<QString> reason, std::function<void()> onRetry)
{
    m_onRetry = std::move(onRetry);
    m_reason->setText(reason.value_or(QString()));
    m_reason->setVisible(reason.has_value());
    m_retry->setVisible(reason.has_value() && bool(m_onRetry));
}

// The history tile -----------------------------------------------------------------------

DesktopHistoryTile::DesktopHistoryTile(AssistantConversation conversation, bool selected, QWidget* parent)
    : QAbstractButton(parent)
    , m_conversation(std::move(conversation))
    , m_selected(selected)
{
    // The object name is made from the conversation's id, and DesktopAssistantSidebar::tile finds
    // the tile by it. The title and selection are fixed here; the sidebar makes new tiles when
    // they change.
    setObjectName(desktopAssistantHistoryTileKey(m_conversation.id));
    setToolTip(m_conversation.title);
    setAccessibleName(u"历史对话："_s + m_conversation.title);
    setCheckable(true);
    setChecked(selected);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(32);
    // Without tracking, move events would come only while a mouse button is held, and the
    // highlight of the "more" button could not follow the pointer.
    setMouseTracking(true);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A checkable button has already flipped its state when clicked is emitted. It is put back
        // to m_selected first, because the selection is the sidebar's to change, and onTap may
        // lead to a rebuild that replaces this tile.
        setChecked(m_selected);
        if (onTap)
            onTap();
    });
}

// A 24 px square, 8 px from the right edge and centred in the height of 32 (4 + 24 + 4). In a tile
// 240 px wide its left edge is at 240 - 8 - 24 = 208. Painting and mouse handling both use it, so
// what is seen and what is hit stay the same.
QRect DesktopHistoryTile::moreRect() const { return { width() - 8 - 24, 4, 24, 24 }; }

// The right end of the tile holds either the three dots or the date, and the title gets what is
// left of it.
void DesktopHistoryTile::paintEvent(QPaintEvent*)
{
    const auto& d = theme().desktop;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintRowGround(p, QRectF(rect()), m_selected, m_hovered, focusRingShown(this));
    QFont f = font();
    // At a width of 240 the title ends at 208 - 8 = 200 beside the dots, and at 240 - 48 = 192
    // beside the date, for which 40 px are kept. Starting at 10, it is thus 190 or 182 px wide,
    // and a longer title is elided.
    const int right = moreShown() ? moreRect().left() - 8 : width() - 8 - 40;
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(d.ink);
    // A very narrow tile would make the width negative, so it stops at 0.
    const QRect titleRect(10, 0, std::max(0, right - 10), height());
    p.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetrics(f).elidedText(m_conversation.title, Qt::ElideRight, titleRect.width()));
    if (moreShown()) {
        const QRectF more = moreRect();
        // An open menu keeps the button lit even after the pointer has moved off it into the menu.
        if (m_moreHovered || m_menuOpen) {
            p.setPen(Qt::NoPen);
            p.setBrush(d.railItemHover);
            p.drawRoundedRect(more, 6, 6);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(d.ink);
        // The dots sit 5 px to the left of, on and 5 px to the right of the centre.
        for (int i = -1; i <= 1; ++i)
            p.drawEllipse(more.center() + QPointF(i * 5, 0), 1.5, 1.5);
    } else {
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(d.secondaryInk);
        p.drawText(rect().adjusted(0, 0, -8, 0), Qt::AlignVCenter | Qt::AlignRight,
            desktopHistoryDateLabel(m_conversation.updatedAt));
    }
}

void DesktopHistoryTile::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    // Checked on entry as well, since the pointer may arrive directly over the button with no
    // further move to report it.
    m_moreHovered = moreRect().contains(event->position().toPoint());
    update();
}

void DesktopHistoryTile::leaveEvent(QEvent*)
{
    m_hovered = false;
    m_moreHovered = false;
    update();
}

void DesktopHistoryTile::mouseMoveEvent(QMouseEvent* event)
{
    const bool over = moreShown() && moreRect().contains(event->position().toPoint());
    // Repaints only when the pointer crosses the button's edge, not on every move.
    if (over != m_moreHovered) {
        m_moreHovered = over;
        update();
    }
    QAbstractButton::mouseMoveEvent(event);
}

void DesktopHistoryTile::mousePressEvent(QMouseEvent* event)
{
    // A left press on the "more" button is kept from the base class, so the tile does not go down
    // and no clicked signal, and with it no onTap, follows. The flag tells mouseReleaseEvent that
    // this press is its own to finish.
    m_pressOnMore = event->button() == Qt::LeftButton && moreShown() && moreRect().contains(event->position().toPoint());
    if (m_pressOnMore) {
        m_morePress = event->globalPosition().toPoint();
        event->accept();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void DesktopHistoryTile::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressOnMore) {
        m_pressOnMore = false;
        // As with an ordinary button, letting go outside cancels. Otherwise the menu opens 16 px
        // below the point of the press, not of the release.
        if (moreRect().contains(event->position().toPoint())) {
            const QPoint at = m_morePress.value_or(mapToGlobal(moreRect().center()));
            m_morePress.reset();
            showMenu(at + QPoint(0, 16));
        }
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

// Opens the same menu as the dots, here exactly at the event's position, and accepts the event so
// that it does not go on to the parent.
void DesktopHistoryTile::contextMenuEvent(QContextMenuEvent* event)
{
    showMenu(event->globalPos());
    event->accept();
}

// Opens the menu with rename and archive, one at a time. It returns at once: the choice is noted
// in a shared string and acted on after the menu has closed. The actions are told apart by their
// data, not their labels, so the labels can change freely.
void DesktopHistoryTile::showMenu(const QPoint& global)
{
    if (m_menu)
        return;
    m_menu = new QMenu(this);
    m_menu->setObjectName(u"desktop-assistant-history-menu"_s);
    // The menu deletes itself on closing, so each opening builds a new one.
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    m_menu->setFixedWidth(152);
    auto* rename = m_menu->addAction(u"重命名"_s);
    rename->setData(u"rename"_s);
    rename->setObjectName(desktopAssistantHistoryRenameKey(m_conversation.id));
    auto* archive = m_menu->addAction(u"归档"_s);
    archive->setData(u"archive"_s);
    archive->setObjectName(desktopAssistantHistoryArchiveKey(m_conversation.id));
    m_menuOpen = true;
    update();
    // Shared by the lambdas below, which run after this method has returned. It is read only in
    // the queued call, so it does not matter whether triggered or aboutToHide comes first. If the
    // menu is dismissed, it keeps its default value, which matches neither action.
    auto chosen = std::make_shared<QString>();
    connect(m_menu, &QMenu::triggered, this, [chosen](QAction* action) { *chosen = action->data().toString(); });
    connect(m_menu, &QMenu::aboutToHide, this, [this, chosen] {
        m_menuOpen = false;
        update();
        // After the menu has gone, so that a dialog opened by the action takes the focus.
        QMetaObject::invokeMethod(this, [this, chosen] {
            if (*chosen == u"rename"_s && onRename)
                onRename();
            else if (*chosen == u"archive"_s && onArchive)
                onArchive();
        }, Qt::QueuedConnection);
    });
    m_menu->popup(global);
}

// The rename dialog ----------------------------------------------------------------------

DesktopRenameConversationDialog::DesktopRenameConversationDialog(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_field(new QLineEdit(this))
    , m_save(new StyledButton(desktopNeutralDialogFilledButtonStyle(), u"保存"_s, this))
{
    // The dialog holds no reference to a conversation: it takes a title, and submit gives the new
    // one back through the route.
    setObjectName(u"desktop-assistant-rename-dialog"_s);
    // A plain QWidget subclass paints the background from its style sheet only with this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#desktop-assistant-rename-dialog { background: white; border-radius: 16px; }"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(16);
    auto* heading = new QLabel(u"重命名会话"_s, this);
    heading->setStyleSheet(u"font-size: 18px; font-weight: 600;"_s);
    column->addWidget(heading);
    m_field->setObjectName(u"desktop-assistant-rename-field"_s);
    m_field->setMinimumWidth(400);
    // The field takes at most 24 characters, and the starting title is cut to match: one of 30
    // shows its first 24. All of it is selected, so typing replaces it.
    m_field->setMaxLength(24);
    m_field->setText(title.left(24));
    m_field->selectAll();
    m_field->setMinimumHeight(40);
    column->addWidget(m_field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new StyledButton(desktopNeutralDialogTextButtonStyle(), u"取消"_s, this);
    cancel->setObjectName(u"desktop-assistant-rename-cancel"_s);
    buttons->addWidget(cancel);
    m_save->setObjectName(u"desktop-assistant-rename-save"_s);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    // Save is disabled while the field is blank or holds only spaces. It is run once by hand
    // because textChanged reports only later edits.
    const auto sync = [this] { m_save->setEnabled(!m_field->text().trimmed().isEmpty()); };
    sync();
    connect(m_field, &QLineEdit::textChanged, this, sync);
    connect(m_field, &QLineEdit::returnPressed, this, &DesktopRenameConversationDialog::submit);
    connect(m_save, &QAbstractButton::clicked, this, &DesktopRenameConversationDialog::submit);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (auto* route = ModalRoute::of(this))
            route->dismiss();
    });
    // Focus waits for the next frame, because the dialog is not on screen yet while its
    // constructor runs.
    addPostFrameCallback(m_field, [field = m_field] { field->setFocus(Qt::OtherFocusReason); });
}

// Reached from both Save and the Return key. Return does not pass through the disabled button, so
// the blank check is needed here again. The trimmed text closes the route and becomes the answer
// that ask waits for: "  Plan " gives "Plan".
void DesktopRenameConversationDialog::submit()
{
    const QString text = m_field->text().trimmed();
    if (text.isEmpty())
        return;
    if (auto* route = ModalRoute::of(this))
        route->close(QVariant(text));
}

// Shows the dialog over context and resumes once its route has closed. An answer that is missing
// or not a string counts as cancelled and gives nullopt, so callers need one check only.
Task<std::optional<QString>> DesktopRenameConversationDialog::ask(QWidget* context, const QString& title)
{
    auto showing = showModal(context, new DesktopRenameConversationDialog(title));
    const auto answer = co_await std::move(showing);
    if (!answer || !answer->canConvert<QString>())
        co_return std::nullopt;
    co_return answer->toString();
}

// The archived dialog --------------------------------------------------------------------

DesktopArchivedDialog::DesktopArchivedDialog(AssistantController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_frame(new QWidget(this))
    , m_scroll(new QScrollArea(m_frame))
    , m_rows(nullptr)
{
    setObjectName(u"desktop-assistant-archived-dialog"_s);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#desktop-assistant-archived-dialog { background: white; border-radius: 16px; }"_s);
    setFixedWidth(720);
    // A copy taken once when the dialog opens. The dialog does not follow later changes in the
    // controller; restore takes rows out of this copy itself. Without a controller it stays empty
    // and the dialog shows its empty text.
    if (controller)
        m_items = controller->archivedConversations();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 28);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    auto* heading = new QLabel(u"已归档"_s, this);
    heading->setStyleSheet(u"font-size: 22px; font-weight: 600;"_s);
    titles->addWidget(heading);
    titles->addSpacing(6);
    auto* sub = new QLabel(u"可在这里恢复已归档的会话。"_s, this);
    sub->setStyleSheet(u"font-size: 13px; color: %1;"_s.arg(theme().desktop.secondaryInk.name()));
    titles->addWidget(sub);
    header->addLayout(titles, 1);
    auto* close = new StyledButton(desktopNeutralDialogIconButtonStyle(), u"✕"_s, this);
    close->setObjectName(u"desktop-assistant-archived-close"_s);
    close->setAccessibleName(u"关闭"_s);
    close->setFixedSize(40, 40);
    header->addWidget(close, 0, Qt::AlignTop);
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (auto* route = ModalRoute::of(this))
            route->dismiss();
    });
    column->addLayout(header);
    column->addSpacing(22);
    m_frame->setObjectName(u"desktop-assistant-archived-list-frame"_s);
    m_frame->setAttribute(Qt::WA_StyledBackground);
    // The selector names the frame by its object name, so the border does not spread to the
    // widgets inside it.
    m_frame->setStyleSheet(u"#desktop-assistant-archived-list-frame { border: 1px solid %1; border-radius: 12px; }"_s.arg(
        theme().desktop.hairline.name(QColor::HexArgb)));
    auto* frameLayout = new QVBoxLayout(m_frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frameLayout->addWidget(m_scroll);
    column->addWidget(m_frame);
    rebuild();
}

// Builds all rows anew from m_items and then fits the frame and the dialog to their number. Called
// by the constructor and after each successful restore.
void DesktopArchivedDialog::rebuild()
{
    const auto& d = theme().desktop;
    auto* content = new QWidget;
    content->setObjectName(u"desktop-assistant-archived-rows"_s);
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    if (m_items.isEmpty()) {
        auto* empty = new QLabel(u"暂无已归档会话"_s, content);
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(u"color: %1; font-size: 14px;"_s.arg(d.secondaryInk.name()));
        m_rows->addWidget(empty);
    }
    for (int i = 0; i < m_items.size(); ++i) {
        const auto& c = m_items[i];
        if (i > 0) {
            auto* divider = new QWidget(content);
            divider->setFixedHeight(1);
            divider->setStyleSheet(u"background: %1;"_s.arg(d.hairline.name(QColor::HexArgb)));
            m_rows->addWidget(divider);
        }
        auto* row = new QWidget(content);
        row->setFixedHeight(75);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 10, 8, 10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* title = new QLabel(row);
        title->setStyleSheet(u"font-size: 14px; font-weight: 500;"_s);
        // The row has about 720 - 56 - 24 = 640 px inside the margins, so 520 for the title leaves
        // some 120 for the restore button and spacing. The tooltip keeps the full title.
        title->setText(QFontMetrics(title->font()).elidedText(c.title, Qt::ElideRight, 520));
        title->setToolTip(c.title);
        texts->addWidget(title);
        // A conversation without an archive time shows the time of its last update instead.
        auto* time = new QLabel(desktopArchivedTimeLabel(c.archivedAt.value_or(c.updatedAt)), row);
        time->setStyleSheet(u"font-size: 12px; color: %1;"_s.arg(d.secondaryInk.name()));
        texts->addWidget(time);
        line->addLayout(texts, 1);
        auto* restore = new StyledButton(desktopNeutralArchivedRestoreButtonStyle(), u"恢复"_s, row);
        restore->setObjectName(desktopAssistantArchivedRestoreKey(c.id));
        // The id is copied, because c refers into m_items, from which restore removes entries.
        // "this->" is needed since the local button has the same name as the method.
        connect(restore, &QAbstractButton::clicked, this, [this, id = c.id] { this->restore(id); });
        line->addWidget(restore);
        m_rows->addWidget(row);
    }
    // The scroll area takes ownership of the new content and deletes the old one with its rows, so
    // no pointer to a row may be kept across a rebuild.
    m_scroll->setWidget(content);
    const int n = int(m_items.size());
    const int height = desktopArchivedListHeight(n);
    m_frame->setFixedHeight(height);
    // The rows' real height is 75 each plus a 1 px divider between them. Five rows need 375 + 4 =
    // 379 and get no scroll bar; six need 450 + 5 = 455, more than 420, and get one. The 75 must
    // match the fixed row height above.
    m_scroll->setVerticalScrollBarPolicy(n * 75 + (n - 1) > 420 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    adjustSize();
}

// Asks the controller to unarchive and drops the row only once that has succeeded; on failure the
// list stays as it is.
void DesktopArchivedDialog::restore(const QString& id)
{
    if (!m_controller)
        return;
    // The lambda captures nothing and takes everything as parameters, because a coroutine copies
    // its parameters into its own frame, while captures would go with the temporary lambda. The id
    // is a copy for the same reason. The dialog may be closed during the wait, so self is checked
    // before it is used.
    spawn([](QPointer<DesktopArchivedDialog> self, QPointer<AssistantController> controller, QString id) -> Task<> {
        if (!controller)
            co_return;
        auto restoring = controller->unarchiveConversation(id);
        const bool ok = co_await std::move(restoring);
        if (!ok || !self)
            co_return;
        self->m_items.removeIf([&](const AssistantConversation& c) { return c.id == id; });
        self->rebuild();
    }(this, m_controller, id));
}

// The sidebar ----------------------------------------------------------------------------

DesktopAssistantSidebar::DesktopAssistantSidebar(QWidget* parent)
    : QWidget(parent)
    , m_header(new QWidget(this))
    , m_nav(new QWidget(this))
    , m_stateBox(new QWidget(this))
    , m_state(new QLabel(m_stateBox))
    , m_retryHistory(new StyledButton(desktopNeutralDialogTextButtonStyle(), u"重试"_s, m_stateBox))
    , m_scroll(new QScrollArea(this))
    , m_list(new QWidget)
    , m_listColumn(new QVBoxLayout(m_list))
    , m_toast(std::make_unique<TransientNotice>())
{
    // Creates the widgets once; setSpec then fills them and can be called as often as needed. The
    // handlers below read m_spec when they are clicked, so a new spec needs no new connections.
    setObjectName(u"desktop-assistant-sidebar-view"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header->setObjectName(u"desktop-assistant-sidebar-header"_s);
    auto* headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(8, 2, 6, 0);
    m_brand = new DesktopBrandMark(m_header);
    m_toggle = new DesktopSidebarToggleButton([this] {
        if (m_spec.onToggleSidebar)
            m_spec.onToggleSidebar();
    },
        m_header);
    headerRow->addWidget(m_brand);
    headerRow->addStretch(1);
    headerRow->addWidget(m_toggle);
    column->addWidget(m_header);

    auto* nav = new QVBoxLayout(m_nav);
    nav->setContentsMargins(12, 4, 12, 4);
    nav->setSpacing(2);
    // This button also stands for the Assistant mode, which has no entry in the table below:
    // setSpec marks it as selected in that mode.
    auto* fresh = new NavButton(NavGlyph::Plus, u"新对话"_s, u"desktop-assistant-new-conversation"_s, m_nav);
    m_newConversation = fresh;
    connect(fresh, &QAbstractButton::clicked, this, [this] {
        if (m_spec.onNewConversation)
            m_spec.onNewConversation();
    });
    nav->addWidget(fresh);
    const struct {
        DesktopWorkspaceMode mode;
        NavGlyph glyph;
        const char16_t* label;
        const char16_t* key;
    } entries[] = {
        { DesktopWorkspaceMode::Analysis, NavGlyph::Chart, u"AI分析", u"desktop-workspace-mode-assistant" },
        { DesktopWorkspaceMode::Reports, NavGlyph::Document, u"AI报表", u"desktop-workspace-mode-reports" },
        { DesktopWorkspaceMode::ScheduledTasks, NavGlyph::Clock, u"定时任务", u"desktop-workspace-mode-scheduled-tasks" },
    };
    for (const auto& e : entries) {
        auto* b = new NavButton(e.glyph, QString::fromUtf16(e.label), QString::fromUtf16(e.key), m_nav);
        connect(b, &QAbstractButton::clicked, this, [this, mode = e.mode] {
            if (m_spec.onSelectMode)
                m_spec.onSelectMode(mode);
        });
        nav->addWidget(b);
        // Kept with its mode so that setSpec can set the visibility and selection of each button.
        m_navButtons.append({ e.mode, b });
    }
    column->addWidget(m_nav);

    m_state->setAlignment(Qt::AlignCenter);
    m_state->setObjectName(u"desktop-assistant-history-state"_s);
    m_state->setStyleSheet(u"color: %1; font-size: 13px;"_s.arg(theme().desktop.secondaryInk.name()));
    auto* stateColumn = new QVBoxLayout(m_stateBox);
    stateColumn->setContentsMargins(0, 0, 0, 0);
    stateColumn->setSpacing(8);
    stateColumn->addStretch(1);
    stateColumn->addWidget(m_state);
    stateColumn->addWidget(m_retryHistory, 0, Qt::AlignHCenter);
    stateColumn->addStretch(1);
    // The state box and the scroll area both have stretch 1, but rebuildHistory shows only one of
    // them, which then gets all the remaining height.
    column->addWidget(m_stateBox, 1);
    m_retryHistory->setObjectName(u"desktop-assistant-history-retry"_s);
    m_retryHistory->setToolTip(u"重新加载历史对话"_s);
    m_retryHistory->hide();
    connect(m_retryHistory, &QAbstractButton::clicked, this, [this] {
        if (AssistantController* c = m_spec.controller)
            spawn(c->retryHistory());
    });
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(u"QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"_s);
    m_listColumn->setContentsMargins(12, 0, 12, 12);
    m_listColumn->setSpacing(2);
    m_scroll->setWidget(m_list);
    column->addWidget(m_scroll, 1);

    connect(m_toast.get(), &ChangeNotifier::changed, this, &DesktopAssistantSidebar::syncToast);
}

// The alive flag goes false first, so that a rename or archive still waiting for its answer sees
// it on resuming and leaves this object alone. The toast is a child of the window, not of the
// sidebar, and so has to be deleted here.
DesktopAssistantSidebar::~DesktopAssistantSidebar()
{
    *m_alive = false;
    m_toast->dispose();
    delete m_toastView;
}

// Looks only below m_list. Tiles replaced by a rebuild have been taken out of it and are not
// found, even before they are deleted.
DesktopHistoryTile* DesktopAssistantSidebar::tile(const QString& id) const
{
    return m_list->findChild<DesktopHistoryTile*>(desktopAssistantHistoryTileKey(id));
}

QList<DesktopHistoryTile*> DesktopAssistantSidebar::tiles() const { return m_list->findChildren<DesktopHistoryTile*>(); }

// Takes over a new spec and brings the whole sidebar in line with it. The spec comes by value,
// which lets resizeEvent pass m_spec itself.
void DesktopAssistantSidebar::setSpec(DesktopSidebarSpec spec)
{
    m_spec = std::move(spec);
    // Below 160 px only the header with the brand mark remains. A width of 0 counts as wide.
    const bool narrow = width() > 0 && width() < 160;
    m_brand->setVisible(narrow);
    // A top inset of 28 gives a header of 36 px; without an inset it is 48.
    m_header->setFixedHeight(m_spec.topInset > 0 ? m_spec.topInset + 8 : 48);
    m_nav->setVisible(!narrow);
    // The casts here and below hold because the constructor puts only NavButtons into these
    // members.
    static_cast<NavButton*>(m_newConversation)->setSelected(m_spec.mode == DesktopWorkspaceMode::Assistant);
    for (const auto& [mode, b] : m_navButtons) {
        // Analysis and reports depend on their flags in the spec; scheduled tasks are shown in any
        // case.
        b->setVisible(mode == DesktopWorkspaceMode::Analysis ? m_spec.analysisAvailable
                : mode == DesktopWorkspaceMode::Reports      ? m_spec.reportsAvailable
                                                             : true);
        static_cast<NavButton*>(b)->setSelected(m_spec.mode == mode);
    }
    rebuildHistory();
    // Must come after rebuildHistory, which shows one of these two whatever the width.
    if (narrow) {
        m_stateBox->hide();
        m_scroll->hide();
    }
}

void DesktopAssistantSidebar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool narrow = width() < 160;
    // The navigation is visible just when the sidebar is wide, so equal values mean that the
    // layout no longer fits the width. Going from 200 to 150 px, narrow is true while the
    // navigation still shows, and setSpec runs; from 200 to 180 nothing is done.
    if (narrow == m_nav->isVisible())
        setSpec(m_spec);
}

// Chooses between a message for loading, failed or empty and the list of tiles, and rebuilds the
// tiles only if their content has changed.
void DesktopAssistantSidebar::rebuildHistory()
{
    AssistantController* c = m_spec.controller;
    // No controller counts as loading. That also guards the calls on c further down, which are
    // reached only when loading is false. A retry counts too, so the button gives way to the
    // loading text while it runs.
    const bool loading = !c || c->historyLoading() || c->historyRetrying();
    const auto groups = c ? c->groupedHistory() : QMap<AssistantHistoryGroup, QList<AssistantConversation>> {};
    bool empty = true;
    // A group may be present with no conversations in it, so every list is looked at, not just the
    // map.
    for (const auto& list : groups)
        empty = empty && list.isEmpty();
    if (loading || empty) {
        // A list that did not come is no empty history.
        const bool failed = !loading && c->historyListFailed();
        m_state->setText(loading ? u"正在加载历史…"_s
                : failed         ? u"历史暂不可用，仍可继续提问"_s
                                 : u"还没有历史对话"_s);
        m_stateBox->show();
        m_retryHistory->setVisible(failed);
        m_scroll->hide();
        // Forgetting the key makes the next list be built anew, even if it equals the one shown
        // before.
        m_historyKey.clear();
        return;
    }
    m_stateBox->hide();
    m_scroll->show();
    const QString key = historyKey(groups, m_spec.currentConversationId, loading);
    // Unchanged content keeps the tiles, and with them their hover, focus and any open menu. The
    // scroll area has been shown above already, so widening the sidebar brings the list back
    // without a rebuild.
    if (key == m_historyKey)
        return;
    m_historyKey = key;
    // A tile's own tap rebuilds the list when it picks another conversation: the tiles go once
    // that tap has returned, not under it.
    while (auto* item = m_listColumn->takeAt(0)) {
        // The stretch at the end has no widget, so only its item is deleted. Deleting an item does
        // not delete its widget, which is why the widget is dealt with separately.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        delete item;
    }
    // Fixes the order and headings on screen; a group that is not listed here would not be shown.
    const std::pair<AssistantHistoryGroup, QString> order[] = {
        { AssistantHistoryGroup::today, u"今天"_s },
        { AssistantHistoryGroup::recent, u"近 7 天"_s },
        { AssistantHistoryGroup::earlier, u"更早"_s },
    };
    for (const auto& [group, label] : order) {
        const auto list = groups.value(group);
        if (list.isEmpty())
            continue;
        m_listColumn->addWidget(groupLabel(label, m_list));
        for (const auto& conversation : list) {
            auto* t = new DesktopHistoryTile(conversation, conversation.id == m_spec.currentConversationId, m_list);
            const QString id = conversation.id;
            // The id is captured by copy, as the tile outlives this loop, and the callback is
            // looked up at the tap, so the newest spec is used.
            t->onTap = [this, id] {
                if (m_spec.onSelectConversation)
                    m_spec.onSelectConversation(id);
            };
            t->onRename = [this, id] { spawn(rename(id)); };
            t->onArchive = [this, id] { spawn(confirmArchive(id)); };
            m_listColumn->addWidget(t);
        }
    }
    // Takes up the free height so that a short list stays at the top.
    m_listColumn->addStretch(1);
}

// Asks for a new title and passes it to the controller that was current when the dialog opened,
// even if the spec has changed since. If the id is not among the conversations, the field starts
// blank.
Task<> DesktopAssistantSidebar::rename(QString id)
{
    QPointer<AssistantController> controller = m_spec.controller;
    if (!controller)
        co_return;
    QString title;
    for (const auto& c : controller->conversations())
        if (c.id == id)
            title = c.title;
    // A copy kept in the coroutine, since m_alive itself cannot be read once the sidebar has been
    // destroyed.
    const auto alive = m_alive;
    auto asking = DesktopRenameConversationDialog::ask(this, title);
    const auto text = co_await std::move(asking);
    // Each of the three can happen while the dialog is open: the user cancels, the sidebar goes,
    // or the controller goes.
    if (!text || !*alive || !controller)
        co_return;
    auto renaming = controller->renameConversation(id, *text);
    co_await std::move(renaming);
}

// Archives only on an explicit confirmation; any other answer ends it without a change.
Task<> DesktopAssistantSidebar::confirmArchive(QString id)
{
    QPointer<AssistantController> controller = m_spec.controller;
    if (!controller)
        co_return;
    ConfirmDialogSpec spec;
    spec.title = u"归档这个会话？"_s;
    spec.message = u"该会话将移入“已归档”，之后仍可在侧栏的已归档列表中恢复。"_s;
    spec.confirmLabel = u"归档"_s;
    spec.dialogKey = u"desktop-assistant-archive-dialog"_s;
    spec.confirmKey = u"desktop-assistant-archive-confirm"_s;
    const auto alive = m_alive;
    auto asking = ConfirmDialog::ask(this, spec);
    const auto answer = co_await std::move(asking);
    if (answer != DialogAnswer::Confirmed || !*alive || !controller)
        co_return;
    auto archiving = controller->archiveConversation(id);
    const bool archived = co_await std::move(archiving);
    // The flag is checked a second time because archiving is another wait, during which the
    // sidebar may have gone. The notice appears only if the controller reports success.
    if (archived && *alive)
        m_toast->show(u"任务已归档"_s);
}

// Nothing of the sidebar is used after the wait, so no alive check is needed here. Code added
// after it would need one.
Task<> DesktopAssistantSidebar::showArchived()
{
    if (!m_spec.controller)
        co_return;
    auto* dialog = new DesktopArchivedDialog(m_spec.controller);
    auto showing = showModal(this, dialog);
    co_await std::move(showing);
}

// Runs on each change of the notice: the old box is removed and, if there is a message, a new one
// is built.
void DesktopAssistantSidebar::syncToast()
{
    delete m_toastView;
    const auto& message = m_toast->message();
    if (!message || !window())
        return;
    const auto& d = theme().desktop;
    // The window is the parent, so the toast lies over the whole window and is not clipped to the
    // sidebar.
    auto* box = new QWidget(window());
    box->setObjectName(u"desktop-assistant-archive-toast"_s);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(u"#desktop-assistant-archive-toast { background: white; border: 1px solid %1; border-radius: 12px; }"_s.arg(
        d.hairline.name(QColor::HexArgb)));
    auto* shadow = new QGraphicsDropShadowEffect(box);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 40));
    box->setGraphicsEffect(shadow);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(16, 10, 10, 10);
    row->setSpacing(10);
    auto* check = new QLabel(u"✓"_s, box);
    check->setStyleSheet(u"color: #12B76A; font-size: 16px; font-weight: 700; border: none;"_s);
    row->addWidget(check);
    auto* text = new QLabel(*message, box);
    text->setStyleSheet(u"font-size: 14px; border: none;"_s);
    row->addWidget(text, 1);
    row->addSpacing(2);
    auto* close = new StyledButton(desktopNeutralDialogIconButtonStyle(), u"✕"_s, box);
    close->setObjectName(u"desktop-assistant-archive-toast-close"_s);
    close->setAccessibleName(u"关闭"_s);
    close->setFixedSize(34, 34);
    connect(close, &QAbstractButton::clicked, this, [this] { m_toast->clear(); });
    row->addWidget(close);
    box->setMinimumHeight(54);
    box->setMaximumWidth(360);
    m_toastView = box;
    // Placed before it is shown, so it does not appear elsewhere first; raise then puts it above
    // the window's other children.
    placeToast();
    box->show();
    box->raise();
}

// Centres the toast across its parent, 72 px from the top, at most 360 px wide and between 54 and
// 200 high. A hint of 300 by 50 in a window 1200 wide becomes 300 by 54 at x = (1200 - 300) / 2 =
// 450.
void DesktopAssistantSidebar::placeToast()
{
    if (!m_toastView)
        return;
    QWidget* host = m_toastView->parentWidget();
    const QSize hint = m_toastView->sizeHint().boundedTo(QSize(360, 200)).expandedTo(QSize(0, 54));
    m_toastView->setGeometry((host->width() - hint.width()) / 2, 72, hint.width(), hint.height());
}

} // namespace pelican
