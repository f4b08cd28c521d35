/*
 * Presents a file in the room as a focusable card that reacts to clicks and keys. A
 * RoomFileCardState child holds the inputs and progress; its change signal refreshes the action
 * buttons, the size hint and the painting. The card body is painted, while the spreadsheet variant
 * adds two real child buttons, preview and local open, placed over the areas that the shared
 * geometry function reports.
 */
#include "ui/room/media/room_file_card.h"

#include "ui/kit/paint/focus_ring.h"
#include "ui/room/message/room_card_text.h"
#include "ui/room/message/room_view_contract.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QColor kCardMuted = QColor::fromRgba(0xFF9A9A9A);
const QColor kCardLink = QColor::fromRgba(0xFF576B95);

// A small text action of the spreadsheet strip. While inactive it is grey and still takes the
// tap, so that the tap does not fall through to the card.
class FileAction : public QAbstractButton {
public:
    FileAction(QString key, QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(std::move(key));
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        // Presses that the button ignores, such as a right click, stop here instead of reaching
        // the card below.
        setAttribute(Qt::WA_NoMousePropagation);
    }
    void setLabel(const QString& label, bool active)
    {
        m_active = active;
        setText(label);
        setAccessibleName(label);
        setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
        updateGeometry();
        update();
    }
    bool active() const { return m_active; }
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(roomCardFont(11.5));
        // Four extra pixels keep the centred label off the edges.
        return QSize(int(std::ceil(fm.horizontalAdvance(text()))) + 4, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(roomCardFont(11.5));
        p.setPen(m_active ? kCardLink : kCardMuted);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    void nextCheckState() override { }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // The base class would emit clicked on release; an inactive action only drops its pressed
        // state and keeps the event.
        if (m_active)
            QAbstractButton::mouseReleaseEvent(e);
        else {
            setDown(false);
            e->accept();
        }
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        // Accepted without effect, because an ignored key would travel on to the card, whose own
        // key handler calls tap().
        if (!m_active && (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
            e->accept();
            return;
        }
        // Return and Enter click at once; Space goes to the base class, which presses on key down
        // and clicks on release.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }

private:
    bool m_active = true;
};

} // namespace

RoomFileCard::RoomFileCard(RoomFileCardInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_state(new RoomFileCardState(std::move(inputs), this))
{
    // Read back from the state, since inputs has been moved into it.
    setObjectName(roomFileCardKey(m_state->inputs().meta.resourceId()));
    setFocusPolicy(Qt::TabFocus);
    // Makes Qt repaint the card when the pointer enters or leaves.
    setAttribute(Qt::WA_Hover);
    connect(m_state, &RoomFileCardState::changed, this, [this] {
        syncActions();
        updateGeometry();
        update();
    });
    connect(m_state, &RoomFileCardState::openFailed, this, &RoomFileCard::openFailed);
    syncActions();
}

RoomFileCard::~RoomFileCard() = default;

void RoomFileCard::setInputs(RoomFileCardInputs inputs)
{
    // Must precede the move in the next statement, after which inputs no longer holds its data.
    setObjectName(roomFileCardKey(inputs.meta.resourceId()));
    m_state->setInputs(std::move(inputs));
}

// Brings the buttons in line with the state: they exist only in the spreadsheet variant and are
// reused across updates, so their connections are made once.
void RoomFileCard::syncActions()
{
    const bool variant = spreadsheetVariant();
    setCursor(variant ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (!variant) {
        // The two buttons are created and deleted as a pair, which lets the other checks test
        // m_previewAction alone.
        delete m_previewAction;
        delete m_openAction;
        m_previewAction = nullptr;
        m_openAction = nullptr;
        return;
    }
    const QString id = inputs().meta.resourceId();
    if (!m_previewAction) {
        m_previewAction = new FileAction(u"room-file-preview-"_s + id, this);
        connect(m_previewAction, &QAbstractButton::clicked, this, [this] { tap(); });
        m_openAction = new FileAction(u"room-file-open-"_s + id, this);
        connect(m_openAction, &QAbstractButton::clicked, this, [this] { openLocally(); });
        m_previewAction->show();
        m_openAction->show();
    }
    static_cast<FileAction*>(m_previewAction)->setLabel(u"预览"_s, true);
    // While downloading, the status text replaces the label; while opening, the action is greyed
    // and its clicks are swallowed.
    static_cast<FileAction*>(m_openAction)->setLabel(downloading() ? m_state->statusText() : u"本地打开"_s, !opening());
    placeActions();
}

QSize RoomFileCard::sizeHint() const
{
    const QSizeF s = roomFileCardSize(*m_state);
    return QSize(int(s.width()), int(s.height()));
}

void RoomFileCard::resizeEvent(QResizeEvent*) { placeActions(); }

// Called on resize and after each label update, because the geometry depends on both the state and
// the card's size.
void RoomFileCard::placeActions()
{
    if (!m_previewAction)
        return;
    const RoomFileCardGeometry g = roomFileCardGeometry(*m_state, QSizeF(size()));
    m_previewAction->setGeometry(g.previewAction.toRect());
    m_openAction->setGeometry(g.openAction.toRect());
}

void RoomFileCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintRoomFileCard(p, QRectF(rect()), *m_state, focusRingShown(this));
}

void RoomFileCard::mousePressEvent(QMouseEvent* event)
{
    // Accepting the left press makes Qt send the matching release here; other buttons are left to
    // the parent.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void RoomFileCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Dragging off the card before releasing cancels the tap.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    event->accept();
    tap();
}

void RoomFileCard::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        tap();
        return;
    }
    // The base class ignores keys it does not handle, so they go on to the parent widget.
    QWidget::keyPressEvent(event);
}

} // namespace pelican
