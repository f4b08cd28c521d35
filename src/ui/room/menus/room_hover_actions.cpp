/*
 * Shows a small action bar beside the message bubble under the pointer and swaps it for a reaction
 * picker on demand. Events of the attached rows come in through eventFilter(), which calls show()
 * over the bubble and leave() off it; leave() starts a hide timer that entering the panel cancels
 * again. rebuildPanel() makes a new panel for either mode from m_target, a copy of the row's entry
 * in m_targets, so an open picker can outlive its row. Handlers that call close() copy m_target
 * first, because close() clears it.
 */
#include "ui/room/menus/room_hover_actions.h"

#include "ui/kit/controls/accessible_parts.h"
#include "ui/room/menus/room_message_menu.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_message_row_logic.h"
#include "ui/room/message/room_painted_button.h"
#include "ui/room/reactions/room_reaction_content.h"
#include "ui/room/reactions/room_reaction_picker.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

QRectF roomHoverBarRect(QRectF r, QSizeF overlay, bool mine, bool pickerOpen, bool sticker)
{
    // Written as !(x > 0) so that NaN fails too. The empty rect that bubbleRect() returns without
    // a row also ends here.
    if (!r.isValid() || !std::isfinite(r.left()) || !std::isfinite(r.bottom()) || !(overlay.width() > 0)
        || !(overlay.height() > 0) || !std::isfinite(overlay.width()) || !std::isfinite(overlay.height()))
        return {};
    // The bar's width follows from its contents: three buttons of 32, two dividers of 1 and the
    // panel's two margins of 1 make 100; a fourth button and divider add 33. The height is 30 plus
    // the margins. A size changed in rebuildPanel() has to be changed here too.
    const qreal w = pickerOpen ? std::min<qreal>(320, overlay.width() - 16) : (sticker ? 133 : 100);
    const qreal h = pickerOpen ? std::min<qreal>(280, overlay.height() - 16) : 32;
    // The upper bound is at least 8 because std::clamp needs it not below the lower one. For
    // another's bubble ending at x 300 and y 500 in an 800 by 600 overlay, the 100 by 32 bar gets
    // left 308 (limit 692) and top 468 (limit 560).
    const qreal left = std::clamp(mine ? r.left() - w - 8 : r.right() + 8, 8.0, std::max<qreal>(8, overlay.width() - w - 8));
    const qreal top = std::clamp(r.bottom() - h, 8.0, std::max<qreal>(8, overlay.height() - h - 8));
    return QRectF(left, top, w, h);
}

namespace {

/// The white panel of the bar or picker; its hover keeps the bar shown.
class RoomHoverPanel : public QWidget {
public:
    RoomHoverPanel(bool picker, QWidget* parent)
        : QWidget(parent)
        , m_picker(picker)
    {
        setObjectName(picker ? u"room-hover-picker-panel"_s : u"room-hover-bar"_s);
        markMarqueeStartBlocker(this);
        setAttribute(Qt::WA_Hover);
    }
    std::function<void()> onEnter;
    std::function<void()> onLeave;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal radius = m_picker ? 16 : 7;
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(QColor(0xD8, 0xDA, 0xDE), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, radius, radius);
    }
    void enterEvent(QEnterEvent*) override
    {
        if (onEnter)
            onEnter();
    }
    void leaveEvent(QEvent*) override
    {
        if (onLeave)
            onLeave();
    }

private:
    bool m_picker;
};

/// Catches a press anywhere outside the open picker.
class RoomHoverOutside : public QWidget {
public:
    explicit RoomHoverOutside(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(u"room-hover-outside"_s);
    }
    std::function<void()> onPress;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Accepting keeps the press from going on to the overlay, so it closes the picker and does
        // nothing else there.
        event->accept();
        if (onPress)
            onPress();
    }
};

// Draws into a 16 by 16 square centred in `box`. A key that matches none of the tests, such as
// "reply", gets the chat bubble.
void paintHoverIcon(QPainter& p, const QRectF& box, const QString& which)
{
    const QColor c(0x9A, 0x9A, 0x9A);
    const QRectF g(box.center() - QPointF(8, 8), QSizeF(16, 16));
    if (which == u"more"_s) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        for (int i = -1; i <= 1; ++i)
            p.drawEllipse(g.center() + QPointF(i * 5, 0), 1.5, 1.5);
        return;
    }
    if (which == u"sticker"_s) {
        p.setPen(QPen(c, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        QPainterPath heart;
        heart.moveTo(8, 14);
        heart.cubicTo(1, 9, 1, 3.5, 4.5, 2.8);
        heart.cubicTo(6.5, 2.4, 7.7, 3.6, 8, 4.6);
        heart.cubicTo(8.3, 3.6, 9.5, 2.4, 11.5, 2.8);
        heart.cubicTo(15, 3.5, 15, 9, 8, 14);
        p.drawPath(heart.translated(g.topLeft()));
        return;
    }
    paintRoomMenuIcon(p, g, which == u"emoji"_s ? u"add_reaction_outlined"_s : u"chat_bubble_outline_rounded"_s, c);
}

} // namespace

RoomHoverActions::RoomHoverActions(QWidget* overlay, QString phrasesPath)
    : QObject(overlay)
    , m_overlay(overlay)
    , m_phrasesPath(std::move(phrasesPath))
{
}

// The timer and the panel hold callbacks on this object, so they go at once and not through
// deleteLater(). The pointers are null if the overlay has already deleted its children.
RoomHoverActions::~RoomHoverActions()
{
    m_hideTimer.cancel();
    delete m_panel.data();
    delete m_outside.data();
}

void RoomHoverActions::attach(RoomMessageRow* row, RoomHoverTarget target)
{
    if (!m_targets.contains(row)) {
        row->installEventFilter(this);
        // The row serves only as a map key here. A null m_row with m_target still set means that
        // the shown row is the one that went; an open picker stays, as selectStyled() works on the
        // copy.
        connect(row, &QObject::destroyed, this, [this, row] {
            m_targets.erase(row);
            if (m_row == nullptr && m_target && !m_pickerOpen)
                close();
        });
    }
    // The row with its chips and hover bar is the message's reactions area.
    fillingAccessiblePart(row, u"message-reactions:"_s + QString::number(target.msgId));
    m_targets[row] = std::move(target);
    if (m_row == row && m_target) {
        // Fresh reactions and busy flag of the shown message.
        m_target = m_targets[row];
    }
}

bool RoomHoverActions::shown() const
{
    return m_panel && m_panel->isVisible();
}

QWidget* RoomHoverActions::panel() const
{
    return m_panel;
}

RoomReactionPicker* RoomHoverActions::picker() const
{
    return m_panel && m_pickerOpen ? m_panel->findChild<RoomReactionPicker*>() : nullptr;
}

std::optional<qint64> RoomHoverActions::shownMessage() const
{
    return shown() && m_target ? std::optional<qint64>(m_target->msgId) : std::nullopt;
}

// The surface is in row coordinates and is mapped to the overlay, which has to be an ancestor of
// the row for mapTo().
QRectF RoomHoverActions::bubbleRect() const
{
    if (!m_row || !m_overlay)
        return {};
    const QRectF surface = m_row->partRect(roomMessageSurfaceKey(m_row->inputs().row));
    if (surface.isEmpty())
        return {};
    return QRectF(m_row->mapTo(m_overlay, surface.topLeft().toPoint()), surface.size());
}

bool RoomHoverActions::eventFilter(QObject* watched, QEvent* event)
{
    auto* row = qobject_cast<RoomMessageRow*>(watched);
    if (!row)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter: {
        const QPointF at = event->type() == QEvent::Enter ? static_cast<QEnterEvent*>(event)->position()
                                                          : static_cast<QMouseEvent*>(event)->position();
        const bool onBubble = row->partRect(roomMessageSurfaceKey(row->inputs().row)).contains(at);
        if (onBubble)
            show(row);
        else if (m_row == row)
            leave();
        break;
    }
    case QEvent::Leave:
        if (m_row == row)
            leave();
        break;
    default: break;
    }
    return false;
}

void RoomHoverActions::show(RoomMessageRow* row)
{
    m_hideTimer.cancel();
    // Mouse moves over the bubble arrive here one after another; without this test each would
    // build a new panel.
    if (m_row == row && shown())
        return;
    if (m_pickerOpen)
        return; // the open picker stays with its message
    auto it = m_targets.find(row);
    if (it == m_targets.end())
        return;
    m_row = row;
    m_target = it->second;
    rebuildPanel();
}

void RoomHoverActions::leave()
{
    m_hideTimer.cancel();
    if (m_pickerOpen)
        return;
    // The delay lets the pointer cross the 8 px between bubble and bar: the row's leave starts the
    // timer and the panel's enter cancels it. Another call before it fires starts the wait afresh.
    m_hideTimer.start(kHideDelayMs, [this] { close(); });
}

// Also runs with nothing shown, and from inside handlers of the widgets it removes. They are
// therefore hidden at once but deleted later from the event loop; a direct delete would destroy a
// button during its own click.
void RoomHoverActions::close()
{
    m_hideTimer.cancel();
    m_pickerOpen = false;
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
    }
    if (m_outside) {
        m_outside->hide();
        m_outside->deleteLater();
    }
    m_panel = nullptr;
    m_outside = nullptr;
    m_row = nullptr;
    m_target.reset();
}

void RoomHoverActions::openPicker()
{
    m_hideTimer.cancel();
    // Set before the rebuild, which reads it to choose the picker. Until close(), show() and
    // leave() now keep the panel as it is.
    m_pickerOpen = true;
    rebuildPanel();
}

void RoomHoverActions::selectStyled(QString kind, QString content, std::optional<QString> color)
{
    // For a busy message the picker still closes, but onReact is not called.
    const auto target = m_target;
    close();
    if (target && !target->busy && target->onReact)
        target->onReact(std::move(kind), std::move(content), std::move(color));
}

void RoomHoverActions::rebuildPanel()
{
    if (!m_overlay || !m_target)
        return;
    // Deleted later, as openPicker() comes here from a click on a button of this very panel.
    if (m_panel)
        m_panel->deleteLater();
    if (m_outside)
        m_outside->deleteLater();
    // m_panel is set anew below in both modes, m_outside only with the picker.
    m_outside = nullptr;
    auto* panel = new RoomHoverPanel(m_pickerOpen, m_overlay);
    panel->onEnter = [this] { m_hideTimer.cancel(); };
    panel->onLeave = [this] { leave(); };
    m_panel = panel;
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(1, 1, 1, 1);
    if (m_pickerOpen) {
        auto* outside = new RoomHoverOutside(m_overlay);
        outside->onPress = [this] { close(); };
        outside->setGeometry(m_overlay->rect());
        outside->show();
        m_outside = outside;
        RoomReactionPicker::Params params;
        params.layout = RoomReactionPicker::Layout::Desktop;
        params.phrasesPath = m_phrasesPath;
        params.onSelect = [this](QString kind, QString content) { selectStyled(kind, content, std::nullopt); };
        params.onSelectStyled = [this](QString kind, QString content, std::optional<QString> color) {
            selectStyled(kind, content, color);
        };
        auto* picker = new RoomReactionPicker(std::move(params), panel);
        picker->setObjectName(u"room-quick-emoji-panel"_s);
        connect(picker, &RoomReactionPicker::escapePressed, this, [this] { close(); });
        col->addWidget(picker);
    } else {
        auto* bar = new QWidget(panel);
        bar->setObjectName(u"room-hover-toolbar"_s);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addStretch();
        struct Def {
            QString key;
            QString tip;
            QString icon;
            std::function<void()> act;
        };
        std::vector<Def> defs;
        defs.push_back({ u"room-hover-emoji"_s, u"快捷回应"_s, u"emoji"_s, [this] { openPicker(); } });
        defs.push_back({ u"room-hover-reply"_s, u"引用回复"_s, u"reply"_s, [this] {
                            auto t = m_target;
                            close();
                            if (t && t->onReply)
                                t->onReply();
                        } });
        // place() passes the same test to roomHoverBarRect(), so the fourth button and the width
        // of 133 go together.
        if (m_target->onAddSticker)
            defs.push_back({ u"room-hover-sticker"_s, u"收藏表情"_s, u"sticker"_s, [this] {
                                auto t = m_target;
                                close();
                                if (t && t->onAddSticker)
                                    t->onAddSticker();
                            } });
        defs.push_back({ u"room-hover-more"_s, u"更多"_s, u"more"_s, [this] {
                            auto t = m_target;
                            // The position is read before close() clears m_panel. This local
                            // pointer is still set afterwards, because the panel's deletion is
                            // only queued.
                            QPointer<QWidget> panel = m_panel;
                            const QPoint at = panel ? panel->mapToGlobal(QPoint(0, 0)) : QPoint();
                            close();
                            if (panel && t && t->onMore)
                                t->onMore(at);
                        } });
        for (std::size_t i = 0; i < defs.size(); ++i) {
            const QString icon = defs[i].icon;
            auto* b = new RoomPaintedButton(defs[i].key, QSize(32, 30),
                [icon](QPainter& p, const QRectF& box, const RoomPaintedButton::State& s) {
                    if (s.hovered) {
                        p.setPen(Qt::NoPen);
                        p.setBrush(QColor(0xF1, 0xF2, 0xF4));
                        p.drawRoundedRect(box.adjusted(2, 2, -2, -2), 5, 5);
                    }
                    paintHoverIcon(p, box, icon);
                });
            b->setToolTip(defs[i].tip);
            connect(b, &QAbstractButton::clicked, this, defs[i].act);
            row->addWidget(b);
            if (i + 1 < defs.size()) {
                auto* divider = new QWidget(bar);
                divider->setFixedSize(1, 14);
                divider->setAutoFillBackground(true);
                QPalette pal = divider->palette();
                pal.setColor(QPalette::Window, QColor(0xE5, 0xE6, 0xE8));
                divider->setPalette(pal);
                row->addWidget(divider);
            }
        }
        row->addStretch();
        col->addWidget(bar);
    }
    place();
    panel->show();
    // The outside catcher was created after the panel and lies above it until now; without the
    // raise it would take the presses meant for the picker.
    panel->raise();
    if (m_pickerOpen)
        if (auto* p = picker())
            p->setFocus();
}

// Runs once per rebuild, so the panel does not follow a bubble that moves later; onScrolled()
// closes it instead.
void RoomHoverActions::place()
{
    if (!m_panel || !m_overlay || !m_target)
        return;
    const QRectF r = roomHoverBarRect(
        bubbleRect(), QSizeF(m_overlay->size()), m_target->mine, m_pickerOpen, bool(m_target->onAddSticker));
    if (r.isEmpty()) {
        m_panel->hide();
        return;
    }
    m_panel->setGeometry(r.toRect());
}

} // namespace pelican
