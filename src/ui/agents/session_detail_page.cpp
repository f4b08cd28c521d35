/*
 * Lays out one session's page and keeps it in step with its controller. The constructor builds
 * empty slots, connects the signals, starts the controller and then has the controls installed.
 * From then on a controller change runs sync, which picks the normal or the revoked view, moves
 * the composer between its two slots and sets what is visible. sync ends in placeOverlay, which
 * positions the floating composer and the back-to-bottom button by hand, as no layout manages
 * them. Linked files open through a coroutine that closes the file in the controller once its page
 * ends.
 */
#include "ui/agents/session_detail_page.h"

#include "core/spawn.h"
#include "state/agents/agent_session_file_controller.h"
#include "state/agents/transcript_controller.h"
#include "ui/agents/agent_session_file_page.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/notice_pill.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/ambient_background.h"
#include "ui/kit/paint/focus_ring.h"
#include "ui/kit/style/target_platform.h"

#include <QEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// The round white button with a downward arrow.
class SessionBackToBottomButton final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& t = theme().session;
        // The 2 px focus pen reaches 1 px past the outline, so an inset of 1 keeps the ring inside
        // the widget.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(
            QPen(focusRingShown(this) ? t.accent : t.cardBorder, focusRingShown(this) ? 2 : 1));
        p.setBrush(t.card);
        p.drawEllipse(box);
        const QPointF c = box.center();
        p.setPen(QPen(t.text, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(c.x(), c.y() - 7), QPointF(c.x(), c.y() + 6));
        p.drawPolyline(QPolygonF({ QPointF(c.x() - 5, c.y() + 1), QPointF(c.x(), c.y() + 6),
            QPointF(c.x() + 5, c.y() + 1) }));
    }
};

// A slot starts hidden and without margins, so it takes no room in the column until sync shows it.
QWidget* sessionSlot(const QString& name, QWidget* parent)
{
    auto* slot = new QWidget(parent);
    slot->setObjectName(name);
    auto* box = new QVBoxLayout(slot);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    slot->hide();
    return slot;
}

void fillSessionSlot(QWidget* slot, QWidget* content)
{
    auto* box = static_cast<QVBoxLayout*>(slot->layout());
    // takeAt hands over the layout item but leaves its widget a child of the slot, so both have to
    // be disposed of. The widget goes by deleteLater, as it may still be handling an event.
    while (auto* item = box->takeAt(0)) {
        if (auto* w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (content)
        box->addWidget(content);
}

bool sessionSlotFilled(const QWidget* slot)
{
    // Counts layout items, which fillSessionSlot removes at once, so a widget still waiting for
    // its deferred deletion does not count.
    return slot->layout()->count() > 0;
}

} // namespace

SessionDetailPage::SessionDetailPage(SessionDetailInputs inputs, QWidget* parent)
    : SessionDetailPage(std::move(inputs), SessionControlsEnvironment {}, parent)
{
}

SessionDetailPage::SessionDetailPage(SessionDetailInputs inputs, SessionControlsEnvironment environment, QWidget* parent)
    : QWidget(parent)
    , m_controller(std::make_unique<SessionDetailController>(std::move(inputs)))
{
    setObjectName(u"session-detail-page"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_views = new QStackedWidget;
    auto* background = new AmbientBackground(AmbientPage::Detail, m_views);
    outer->addWidget(background);

    m_normal = new QWidget;
    auto* column = new QVBoxLayout(m_normal);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_headerSlot = sessionSlot(u"session-header-slot"_s, m_normal);
    m_transcriptArea = new QWidget(m_normal);
    m_transcriptArea->setObjectName(u"session-transcript-area"_s);
    // The header's banner changes the area's height without resizing the page.
    m_transcriptArea->installEventFilter(this);
    auto* areaBox = new QVBoxLayout(m_transcriptArea);
    areaBox->setContentsMargins(0, 0, 0, 0);
    m_list = new SessionTranscriptList(m_controller.get(), &m_storage, m_transcriptArea);
    areaBox->addWidget(m_list);
    m_fab = new SessionBackToBottomButton(m_transcriptArea);
    m_fab->setObjectName(u"session-back-to-bottom"_s);
    m_fab->setToolTip(u"回到底部"_s);
    m_fab->setAccessibleName(u"回到底部"_s);
    m_fab->setFixedSize(int(theme().session.fabSize), int(theme().session.fabSize));
    m_fab->hide();
    m_floatingSlot = sessionSlot(u"session-floating-composer-slot"_s, m_transcriptArea);
    m_dockSlot = sessionSlot(u"session-docked-composer-slot"_s, m_normal);
    m_readOnlySlot = sessionSlot(u"session-read-only-slot"_s, m_normal);
    column->addWidget(m_headerSlot);
    column->addWidget(m_transcriptArea, 1);
    column->addWidget(m_dockSlot);
    column->addWidget(m_readOnlySlot);
    // Needs no parent here: the stacked widget adopts it in addWidget below.
    m_revokedSlot = sessionSlot(u"session-revoked-slot"_s, nullptr);
    m_views->addWidget(m_normal);
    m_views->addWidget(m_revokedSlot);

    connect(m_fab, &QToolButton::clicked, this, &SessionDetailPage::backToBottom);
    connect(m_list, &SessionTranscriptList::offsetChanged, this, [this](int offset) {
        // sync runs when the offset crosses the threshold, not at each scroll step.
        const bool show = offset > SessionDetailController::kBackToBottomOffset;
        if (show != m_showBackToBottom) {
            m_showBackToBottom = show;
            sync();
        }
    });
    m_list->setOpenFileHandler([this](const QString& link) { openSessionFile(link); });
    connect(m_controller.get(), &SessionDetailController::changed, this, &SessionDetailPage::sync);
    connect(m_controller.get(), &SessionDetailController::notice, this,
        [this](const QString& text, bool error, int ms) {
            // An error without a snack bar host still reaches the user, as a plain toast.
            if (error && SnackBarHost::of(this))
                (void)SnackBarHost::show(this, SnackBarSpec { text, ms, {}, false, false, SnackBarTone::Error });
            else
                ToastHost::show(this, text, ms);
        });
    m_controller->setCompactTranscript(isMobilePlatform(targetPlatformOf(this)));
    m_controller->start();
    // The setters called in here each run sync, which touches the slots, the list and the button,
    // so all of them must exist by now.
    installSessionControls(this, std::move(environment));
    sync();
}

// QWidget deletes its children only after this class's members are destroyed. That is too late for
// widgets that use m_controller and m_storage, hence the explicit delete.
SessionDetailPage::~SessionDetailPage()
{
    // The list and the controls hold the controller: they go first.
    delete m_views->parentWidget();
    if (m_controller)
        m_controller->dispose();
}

void SessionDetailPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The constructor asked before the page was shown; asking again picks up a different answer
    // for the place where it now appears.
    m_controller->setCompactTranscript(isMobilePlatform(targetPlatformOf(this)));
    sync();
}

void SessionDetailPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlay();
}

bool SessionDetailPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_transcriptArea && event->type() == QEvent::Resize)
        placeOverlay();
    return QWidget::eventFilter(watched, event);
}

void SessionDetailPage::setHeader(QWidget* header)
{
    fillSessionSlot(m_headerSlot, header);
    sync();
}

void SessionDetailPage::setComposer(QWidget* composer)
{
    // Only stored here: sync gives it a parent, because the slot depends on whether the controller
    // wants the composer floating.
    m_composer = composer;
    sync();
}

void SessionDetailPage::setReadOnlyBar(QWidget* bar)
{
    fillSessionSlot(m_readOnlySlot, bar);
    sync();
}

void SessionDetailPage::setRevokedView(QWidget* view)
{
    fillSessionSlot(m_revokedSlot, view);
    sync();
}

void SessionDetailPage::sync()
{
    SessionDetailController* c = m_controller.get();
    if (!c || c->isDisposed())
        return;
    const bool normal = c->showsNormalView();
    m_views->setCurrentWidget(normal ? m_normal : m_revokedSlot);
    m_revokedSlot->setVisible(!normal);
    const bool controllable = c->canControlComposer();
    const bool floats = c->composerFloats();
    if (m_composer) {
        QWidget* target = floats ? m_floatingSlot : m_dockSlot;
        // Changing the parent hides a widget, so this is done only when the slot differs;
        // setVisible below brings the composer back.
        if (m_composer->parentWidget() != target) {
            m_composer->setParent(target);
            target->layout()->addWidget(m_composer);
        }
        m_composer->setVisible(controllable);
    }
    m_floatingSlot->setVisible(m_composer && controllable && floats);
    m_dockSlot->setVisible(m_composer && controllable && !floats);
    // The read-only bar stands in when the composer may not be used, and an empty slot stays
    // hidden.
    m_readOnlySlot->setVisible(!controllable && sessionSlotFilled(m_readOnlySlot));
    m_headerSlot->setVisible(sessionSlotFilled(m_headerSlot));
    m_fab->setVisible(m_showBackToBottom);
    // Has to come last, since it reads the visibility of the floating slot set above.
    placeOverlay();
}

void SessionDetailPage::placeOverlay()
{
    const auto& t = theme().session;
    const QRect area = m_transcriptArea->rect();
    int composerHeight = 0;
    // isVisible needs the whole parent chain to be shown, so the slot counts as absent until the
    // page appears; the sync in showEvent then places it.
    if (m_floatingSlot->isVisible()) {
        composerHeight = m_floatingSlot->sizeHint().height();
        m_floatingSlot->setGeometry(0, area.height() - composerHeight, area.width(), composerHeight);
        m_floatingSlot->raise();
    }
    // With a floating composer 120 px high the button ends 216 px above the area's bottom: in an
    // area 600 px high, a 40 px button gets y = 600 - 216 - 40 = 344. The list gets the same 216
    // as its inset, or -1 when nothing floats.
    const int bottom = m_floatingSlot->isVisible() ? composerHeight + 96 : int(t.fabBottom);
    m_list->setBottomInset(m_floatingSlot->isVisible() ? composerHeight + 96 : -1);
    m_fab->move(area.width() - int(t.fabRight) - m_fab->width(), area.height() - bottom - m_fab->height());
    // Raised after the composer slot, so the button ends up on top of both the list and the slot.
    m_fab->raise();
}

void SessionDetailPage::backToBottom()
{
    QScrollBar* bar = m_list->verticalScrollBar();
    const int duration = motionDuration(this, 250);
    if (duration <= 0) {
        bar->setValue(bar->maximum());
        return;
    }
    // No start value is set, so the animation begins at the bar's current position.
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(duration);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(bar->maximum());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SessionDetailPage::openSessionFile(const QString& link)
{
    AgentSessionFileController* file = m_controller->openSessionFile(link);
    // A null controller means there is no file to show, and no page is opened.
    if (!file)
        return;
    auto* page = new AgentSessionFilePage(file);
    m_filePage = page;
    spawn(runFilePage(page));
}

Task<> SessionDetailPage::runFilePage(AgentSessionFilePage* page)
{
    // This page may be destroyed while the file page is open, so after a co_await the code goes
    // through self and not through this.
    QPointer<SessionDetailPage> self(this);
    QPointer<AgentSessionFilePage> shown(page);
    try {
        if (auto* nav = Navigator::of(this)) {
            connect(page, &AgentSessionFilePage::backRequested, nav, [nav, page] { nav->popPage(page); });
            RouteOptions options { u"agent-session-file"_s };
            co_await nav->push(page, options);
        } else {
            // Without a navigator the file opens as a modal route; in both branches the coroutine
            // resumes when the file page's route ends.
            ModalRoute* route = ModalRoute::open(this, page);
            connect(page, &AgentSessionFilePage::backRequested, route, [route] { route->dismiss(); });
            co_await route->result();
        }
    } catch (...) {
        // A failed route must not leave the file open in the controller, so it is closed here as
        // well before the exception travels on.
        if (self)
            self->m_controller->closeSessionFile();
        throw;
    }
    if (self)
        self->m_controller->closeSessionFile();
}

} // namespace pelican
