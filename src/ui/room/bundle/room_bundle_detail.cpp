/*
 * Shows a forwarded chat record as a page that can stand in a modal dialog or on the navigator
 * stack. The page starts as a header over a stacked body holding a spinner, and its first show
 * event starts the load. When the load ends, the body switches to the lock notice, an empty text
 * or the selectable list, and the header gains the message count. The close button only emits a
 * signal; the free function that opened the page turns it into a dismiss or a pop, and its own
 * task ends once that route is over.
 */
#include "ui/room/bundle/room_bundle_detail.h"

#include "core/spawn.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/theme.h"
#include "ui/kit/text/selection_area.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

QLabel* bundleText(const QString& text, qreal px, QColor color, int weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps QLabel from detecting markup, so a string with tags in it would show as
    // typed.
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme().font(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

/// The round close button of the header.
class BundleCloseButton final : public QAbstractButton {
public:
    explicit BundleCloseButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(u"room-bundle-detail-close"_s);
        setToolTip(u"关闭"_s);
        setAccessibleName(u"关闭"_s);
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        if (focusRingShown(this) || underMouse()) {
            // Hover alone fills the disc without an outline; the accent outline is for keyboard
            // focus. The 6 px inset leaves a 32 px disc inside the 44 px click area.
            p.setPen(focusRingShown(this) ? QPen(t.accent, 2) : Qt::NoPen);
            p.setBrush(t.neutralFill);
            p.drawEllipse(QRectF(rect()).adjusted(6, 6, -6, -6));
        }
        const QPointF c = QRectF(rect()).center();
        p.setPen(QPen(theme().colors.ink, 1.7, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
        p.drawLine(c + QPointF(6, -6), c + QPointF(-6, 6));
    }
};

/// The lock over "不可查看" and "该消息当前不可查看".
class BundleUnavailable final : public QWidget {
public:
    explicit BundleUnavailable(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(u"room-bundle-detail-error"_s);
        setAccessibleName(u"不可查看，该消息当前不可查看"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        // The lock and its two lines reach from 20 px above this point to 72 px below it, so
        // lifting it by 30 px brings the whole group near the middle of the widget.
        const QPointF c(width() / 2.0, height() / 2.0 - 30);
        p.setPen(QPen(t.hint, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // QPainter counts angles in sixteenths of a degree, so this is the upper half circle from
        // three o'clock round to nine: the shackle, which the two short lines then join to the
        // body.
        p.drawArc(QRectF(c.x() - 9, c.y() - 20, 18, 20), 0, 180 * 16);
        p.drawLine(c + QPointF(-9, -10), c + QPointF(-9, -6));
        p.drawLine(c + QPointF(9, -10), c + QPointF(9, -6));
        p.drawRoundedRect(QRectF(c.x() - 13, c.y() - 6, 26, 20), 4, 4);
        p.setFont(theme().font(16, 600));
        p.setPen(theme().colors.ink);
        p.drawText(QRectF(0, c.y() + 24, width(), 24), Qt::AlignCenter, u"不可查看"_s);
        p.setFont(theme().font(13));
        p.setPen(t.secondary);
        p.drawText(QRectF(0, c.y() + 50, width(), 22), Qt::AlignCenter, u"该消息当前不可查看"_s);
    }
};

/// The white rounded frame of the dialog form.
class BundleDialogFrame final : public QWidget {
public:
    explicit BundleDialogFrame(RoomBundleDetailPage* page)
        : m_page(page)
    {
        setObjectName(u"room-bundle-detail-dialog"_s);
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        // Adding the page to the layout makes the frame its parent, so the page lives and dies
        // with the frame.
        box->addWidget(page);
    }
    QSize sizeHint() const override
    {
        QSize room(680, 720);
        // A widget without a parent is its own window, so until the frame sits inside another
        // window the full 680 by 720 is used. Afterwards a margin of 32 px a side is kept within
        // the clamps: a 600 by 800 window gives 536 by 720, while one 500 px wide still gives 480.
        if (const QWidget* w = window(); w && w != this)
            room = w->size() - QSize(64, 64);
        return QSize(std::clamp(room.width(), 480, 680), std::clamp(room.height(), 420, 720));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 18, 18);
        p.fillPath(path, Qt::white);
    }

private:
    RoomBundleDetailPage* m_page;
};

} // namespace

RoomBundleDetailPage::RoomBundleDetailPage(
    RoomBundleLoader load, RoomBundleFileCardBuilder fileCards, bool asDialog, QWidget* parent)
    : QWidget(parent)
    , m_load(std::move(load))
    , m_fileCards(std::move(fileCards))
    , m_asDialog(asDialog)
{
    setObjectName(u"room-bundle-detail-page"_s);
    // In the dialog form the frame paints the white rounded background, so the page must not fill
    // its own rectangle there, or it would cover the round corners.
    if (!asDialog) {
        setAutoFillBackground(true);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, theme().session.neutralFill.lighter(104));
        setPalette(palette);
    }
    const auto& t = theme().session;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    header->setFixedHeight(60);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 0, 8, 0);
    // As wide as the close button at the other end, so that the title is centred in the header and
    // not only in the space left over.
    headerRow->addSpacing(44);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addStretch(1);
    auto* title = bundleText(u"聊天记录"_s, 16, theme().colors.ink, 700, header);
    title->setAlignment(Qt::AlignCenter);
    m_count = bundleText({}, 12, t.hint, 400, header);
    m_count->setObjectName(u"room-bundle-detail-count"_s);
    m_count->setAlignment(Qt::AlignCenter);
    // Hidden until a load succeeds; it stays hidden beside the unavailable notice, when there is
    // no count to tell.
    m_count->hide();
    titles->addWidget(title);
    titles->addWidget(m_count);
    titles->addStretch(1);
    headerRow->addLayout(titles, 1);
    auto* close = new BundleCloseButton(header);
    connect(close, &QAbstractButton::clicked, this, &RoomBundleDetailPage::closeRequested);
    headerRow->addWidget(close);
    column->addWidget(header);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    // The HexArgb form keeps the border colour's alpha, which the plain name of a colour would
    // drop.
    divider->setStyleSheet(u"background:%1;"_s.arg(t.cardBorder.name(QColor::HexArgb)));
    column->addWidget(divider);
    m_body = new QStackedWidget(this);
    // Created without a parent because the stacked widget adopts it below. As the first page added
    // it also becomes the current one, so the spinner shows without further calls.
    auto* spinnerHost = new QWidget;
    auto* spinnerBox = new QVBoxLayout(spinnerHost);
    auto* spinner = new BusySpinner(t.accent, 20, spinnerHost);
    spinner->setObjectName(u"room-bundle-detail-loading"_s);
    spinnerBox->addWidget(spinner, 0, Qt::AlignCenter);
    m_body->addWidget(spinnerHost);
    column->addWidget(m_body, 1);
}

RoomBundleDetailPage::~RoomBundleDetailPage() = default;

QSize RoomBundleDetailPage::sizeHint() const
{
    return { 560, 640 };
}

void RoomBundleDetailPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the page is hidden and shown, so the flag, set before the
    // load is spawned, keeps it to a single load.
    if (m_started)
        return;
    m_started = true;
    spawn(runLoad());
}

Task<> RoomBundleDetailPage::runLoad()
{
    // The token is taken before the first suspension. The page may be closed and destroyed while
    // the loader is waiting, and the check after it must come before any member is touched.
    const LifeToken alive = m_life.token();
    std::optional<ImBundleDetail> loaded;
    try {
        loaded = co_await m_load();
    } catch (...) {
        loaded.reset(); // any failure shows the unavailable notice; nothing is logged
    }
    if (!alive)
        co_return;
    m_loading = false;
    m_failed = !loaded;
    m_detail = std::move(loaded);
    showBody();
}

void RoomBundleDetailPage::showBody()
{
    if (!m_detail) {
        auto* unavailable = new BundleUnavailable(m_body);
        m_body->addWidget(unavailable);
        m_body->setCurrentWidget(unavailable);
        return;
    }
    // The record's own count wins when it is at least 1, even if it differs from the items held; a
    // count of 0 with three items shows 3.
    const qint64 count = m_detail->count >= 1 ? m_detail->count : qint64(m_detail->items.size());
    m_count->setText(QString::number(count) + u" 条消息"_s);
    m_count->show();
    if (m_detail->items.empty()) {
        auto* empty = bundleText(u"暂无可查看的消息"_s, 13, theme().session.hint, 400, m_body);
        empty->setObjectName(u"room-bundle-detail-empty"_s);
        empty->setAlignment(Qt::AlignCenter);
        m_body->addWidget(empty);
        m_body->setCurrentWidget(empty);
        return;
    }
    // The list's texts select with the mouse, Ctrl+A and Ctrl+C through the area around it.
    auto* area = new SelectionArea(m_body);
    area->setObjectName(u"room-bundle-detail-selection"_s);
    auto* fill = new QVBoxLayout(area);
    fill->setContentsMargins(0, 0, 0, 0);
    // The list receives its own copy of the card builder, and it is set up with its rows before
    // the area becomes the visible page.
    m_list = new RoomBundleList(m_fileCards, area);
    m_list->setRows(roomBundleRows(*m_detail));
    fill->addWidget(m_list);
    m_body->addWidget(area);
    m_body->setCurrentWidget(area);
}

Task<> showRoomBundleDetail(QWidget* context, bool asDialog, RoomBundleFileCardBuilder fileCardBuilder,
    RoomBundleLoader load)
{
    // The page has no parent yet. The dialog frame or the navigator takes it over below, and the
    // load waits for the first show, so a page that is never shown loads nothing.
    auto* page = new RoomBundleDetailPage(std::move(load), std::move(fileCardBuilder), asDialog);
    if (asDialog) {
        auto* frame = new BundleDialogFrame(page);
        ModalRoute* route = ModalRoute::open(context, frame);
        // With the route as context object the connection ends when the route is destroyed, so the
        // captured pointer is not used after that.
        QObject::connect(page, &RoomBundleDetailPage::closeRequested, route, [route] { route->dismiss(); });
        // The record's files are its room's: it goes with the room page (an ended IM session
        // takes the page and the file access its cards open through).
        if (context)
            QObject::connect(context, &QObject::destroyed, route, [route] { route->dismiss(); });
        co_await route->result();
        co_return;
    }
    if (auto* nav = Navigator::of(context)) {
        QObject::connect(page, &RoomBundleDetailPage::closeRequested, nav, [nav, page] { nav->popPage(page); });
        RouteOptions options { u"room-bundle-detail"_s };
        co_await nav->push(page, options);
        co_return;
    }
    // With no navigator around the context nothing has adopted the page, so it is deleted here and
    // the task completes at once with nothing shown.
    delete page;
}

} // namespace pelican
