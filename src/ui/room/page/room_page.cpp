/*
 * Shows one chat room: a header, banners, a message timeline, the composer slot and, on the
 * desktop, side panels over them. A controller notification goes through onControllerChanged to
 * rebuildBody, which brings the parts up to date from the controller's current state. The timeline
 * is bottom-anchored, so item 0 is the newest row; syncTimeline mirrors the controller's row
 * changes into item changes, and refreshBuiltItems rebuilds built items whose ItemLook differs.
 * Work that waits for a painted frame or a task checks the life token afterwards, and room-bound
 * work also checks m_roomGeneration, which resetRoomState raises on a room switch. Frame-coalesced
 * read scans report the messages on screen as displayed.
 */
#include "ui/room/page/room_page.h"

#include "core/completer.h"
#include "core/list_change_model.h"
#include "core/spawn.h"
#include "media/upload/im_media_upload_client.h"
#include "media/voice/voice_message_recorder.h"
#include "protocol/im/im_kinds.h"
#include "protocol/im/staff_direct_group_source.h"
#include "state/identity/app_resume_refresh_gate.h"
#include "state/im/conversation_list.h"
#include "state/im/viewing_fence.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_reactions_controller.h"
#include "state/room/room_voice_messages.h"
#include "state/shell/snack_bar_controller.h"
#include "state/voice/voice_message_controller.h"
#include "ui/composer/composer_dock.h"
#include "ui/im/voice_recording_notice.h"
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/navigation/post_frame.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/ambient_background.h"
#include "ui/kit/paint/paint_context.h"
#include "ui/room/info/group_announcement_entry.h"
#include "ui/room/info/group_announcement_page.h"
#include "ui/room/message/management_event_row.h"
#include "ui/room/message/room_agent_avatar.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/message/room_message_with_invocations.h"
#include "ui/room/page/room_marquee.h"
#include "ui/room/page/room_page_header.h"
#include "ui/room/page/room_page_views.h"
#include "ui/room/page/room_reply_logic.h"
#include "ui/room/page/room_timeline_openers.h"
#include "ui/room/page/room_timeline_view.h"
#include "ui/room/reactions/room_reaction_content.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

// ---- free functions ----

RoomPageRoute roomPageRoute()
{
    return RoomPageRoute { RouteOptions { u"room-page"_s, RoomPageRoute::kOpenMs, RoomPageRoute::kCloseMs } };
}

// The pending id comes first, so a sent message that keeps its pending id also keeps its key, and
// with it its entry in m_looks, once the server's id arrives. A row with pending id "a1" and
// message id 7 gives "room-message-identity:client:a1". A row with neither id falls back to its
// seq, or to 0 without one.
QString roomMessageIdentityKey(const RoomChatRow& row)
{
    const QString prefix = u"room-message-identity:"_s;
    if (row.pendingId)
        return prefix + u"client:"_s + *row.pendingId;
    if (row.msgId)
        return prefix + u"msg:"_s + QString::number(*row.msgId);
    return prefix + u"seq:"_s + QString::number(row.seq.value_or(0));
}

// Takes 38 percent of the page, held between 320 and 400, and then no more than the page itself. A
// page of 900 gives 342, one of 700 gives 320 (266 raised), and one of 300 gives 300.
int roomInfoPanelWidth(int width)
{
    return std::min(width, std::clamp(int(0.38 * width), 320, 400));
}

// From 480 up the panel takes 80 percent of the page with a ceiling of 640; below that it covers
// the whole width. A page of 600 gives 480, 1000 gives 640, and 479 gives 479.
int roomAnnouncementPanelWidth(int width)
{
    return width >= 480 ? std::min(int(0.8 * width), 640) : width;
}

namespace {

/// Resumes after `widget` painted its next frame.
Task<> roomPageNextFrame(QPointer<QWidget> widget)
{
    // Without a widget there is no frame to wait for, so the task ends at once instead of hanging.
    if (!widget)
        co_return;
    Completer<> done;
    // The callback holds its own copy of the completer, and completing it resumes the wait below.
    addPostFrameCallback(widget, [done]() mutable { done.complete(); });
    co_await done.future();
}

// Carries a row's seq from buildItem to runReadScan, so the scan can read it off the item widget
// without going back to the row list.
const char* const kRoomItemSeqProperty = "roomSeq";

} // namespace

/// What one timeline item shows beyond its row: compared on each notification so that only
/// the items whose look changed are rebuilt.
struct RoomPage::ItemLook {
    RoomChatRowPtr row;
    bool loadOlder = false;
    bool loadingOlder = false;
    bool divider = false;
    bool timestamp = false;
    /// What `timestamp` was decided from (the row before's time): the local-time test runs again
    /// only when it moves.
    qint64 previousSeconds = 0;
    bool highlighted = false;
    QString senderName;
    std::optional<QString> avatar;
    QList<ImAgentInvocation> invocations;
    QList<ImAgentPresentationStatus> presentations;
    std::vector<ImReaction> reactions;
    bool reactionsBusy = false;
    /// Multi-select: shown, selected, invalid.
    int selectionMark = 0;
    /// The host's report card revision the row was built at; 0 for rows without a report.
    quint64 reportRevision = 0;

    // Rows are compared by pointer first and by value only when the pointers differ.
    // previousSeconds is left out on purpose: it is merely an input to `timestamp`, and an item
    // whose label decision stays the same needs no rebuild when the time before it moves.
    bool operator==(const ItemLook& o) const
    {
        const bool sameRow = row == o.row || (row && o.row && *row == *o.row);
        return sameRow && loadOlder == o.loadOlder && loadingOlder == o.loadingOlder && divider == o.divider
            && timestamp == o.timestamp && highlighted == o.highlighted && senderName == o.senderName
            && avatar == o.avatar && invocations == o.invocations && presentations == o.presentations
            && reactions == o.reactions && reactionsBusy == o.reactionsBusy && selectionMark == o.selectionMark
            && reportRevision == o.reportRevision;
    }
};

/// One row item of the timeline: the unread divider and the time label painted above the
/// row's body.
class RoomTimelineRowItem : public QWidget {
public:
    // Takes the body as a child and uses the row's identity key as its own object name. A body
    // that already has a name keeps it, as a management event does.
    RoomTimelineRowItem(QString key, bool divider, std::optional<QString> timestamp, bool desktop, QWidget* body)
        : m_divider(divider)
        , m_timestamp(std::move(timestamp))
        , m_desktop(desktop)
        , m_body(body)
    {
        setObjectName(key);
        body->setParent(this);
        body->setObjectName(body->objectName().isEmpty() ? u"room-message-body-slot"_s : body->objectName());
    }
    QWidget* body() const { return m_body; }
    bool hasDivider() const { return m_divider; }
    bool hasTimestamp() const { return bool(m_timestamp); }
    qreal topHeight() const
    {
        return (m_divider ? roomUnreadDividerHeight(m_desktop) : 0)
            + (m_timestamp ? roomChatTimestampHeight(m_desktop) : 0);
    }
    // Wrapped text makes the height depend on the width, so a body that supports height-for-width
    // is asked for it; other bodies give their size hint.
    int bodyHeight(int width) const
    {
        return m_body->hasHeightForWidth() ? m_body->heightForWidth(width) : m_body->sizeHint().height();
    }
    bool hasHeightForWidth() const override { return true; }
    // The painted part on top may have a fractional height and is rounded up, so a top of 50.4
    // reserves 51 pixels. resizeEvent must round the same way, or the body would get a different
    // height from the one measured here.
    int heightForWidth(int width) const override { return int(std::ceil(topHeight())) + bodyHeight(width); }
    QSize sizeHint() const override { return QSize(320, heightForWidth(320)); }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int top = int(std::ceil(topHeight()));
        m_body->setGeometry(0, top, width(), std::max(0, height() - top));
        // The divider and the time label are painted rather than being widgets, so accessible
        // parts are laid over the places where they appear. Without a divider its part has zero
        // height and an empty text, and the time label's part then starts at the top.
        const int divider = m_divider ? int(std::ceil(roomUnreadDividerHeight(m_desktop))) : 0;
        placeAccessiblePart(this, u"room-unread-divider-slot"_s, QRect(0, 0, width(), divider), m_divider ? roomUnreadDividerText() : QString());
        placeAccessiblePart(this, u"room-timestamp-slot"_s, m_timestamp ? QRect(0, divider, width(), top - divider) : QRect(), m_timestamp.value_or(QString()));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The running y puts the time label below the divider when both are present, and at the
        // top when there is no divider.
        qreal y = 0;
        if (m_divider) {
            const qreal h = roomUnreadDividerHeight(m_desktop);
            paintRoomUnreadDivider(p, QRectF(0, y, width(), h), m_desktop);
            y += h;
        }
        if (m_timestamp)
            paintRoomChatTimestamp(p, QRectF(0, y, width(), roomChatTimestampHeight(m_desktop)), *m_timestamp, m_desktop);
    }

private:
    bool m_divider;
    std::optional<QString> m_timestamp;
    bool m_desktop;
    QWidget* m_body;
};

// ---- construction ----

RoomPage::RoomPage(RoomPageInputs params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setObjectName(u"room-page"_s);
    setFocusPolicy(Qt::ClickFocus);
    makeVoiceController();
    // The model must exist before buildChrome, which hands it to the timeline and applies a reset
    // to it. Its callbacks read m_rows and m_olderItem live, so the item count is whatever those
    // two members say at the moment of asking.
    m_model = new ListChangeModel(
        [this] { return itemCountFor(m_rows ? m_rows->size() : 0, m_olderItem); },
        [this](int row, int role) -> QVariant {
            if (role == Qt::DisplayRole || role == Qt::UserRole + 1)
                return itemKey(row);
            return {};
        },
        this);
    buildChrome();
    // buildItem uses m_openers without a null check, so it has to be made before the first
    // rebuildBody. Missing timeline services become a default set of inputs.
    m_openers = new RoomTimelineOpeners(this, m_params.timelineServices ? *m_params.timelineServices : RoomTimelineOpenerInputs {});
    // The system back leaves through the same path as the back button (flush, receipt, pop).
    new RoutePopGuard([this] { return m_params.desktop || m_routeCanPop; }, [this] { requestRoutePop(); }, this);
    // While the fence is closed no read scan is scheduled, so messages already on screen would
    // stay unread after it opens unless a scan is started here.
    if (m_params.viewingFence)
        m_fenceConnection = connect(m_params.viewingFence, &ChangeNotifier::changed, this, [this] {
            if (viewingFenceAllowsRead()) {
                scheduleVisibleReadScan();
                if (m_timeline)
                    m_timeline->viewport()->update();
            }
        });
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) { setAppState(s); });
    if (m_params.backSwipeProgress)
        m_params.backSwipeProgress(0);
    // The page attaches the controller only when the host asks for it; the destructor and
    // setParams test the same flag before they detach.
    if (m_params.attachController && m_params.controller)
        spawn(m_params.controller->attach());
    listenController(m_params.controller);
    // Made before rebuildBody so that the first rows already get their menus and selection marks
    // through decorate and lookOf.
    makeMessageActions();
    rebuildBody();
}

// Without a recorder from the host there is no voice controller, and its users on this page test
// m_voiceController for null.
void RoomPage::makeVoiceController()
{
    std::unique_ptr<VoiceMessageRecorder> recorder = m_params.voiceRecorder ? m_params.voiceRecorder() : nullptr;
    if (!recorder)
        return;
    VoiceMessageController::Inputs options;
    // The auto-stop's recording and the recorder's notices go where the composer's do.
    const QPointer<RoomPage> self(this);
    // The callback holds a guarded pointer because it may run after the page has gone. A recording
    // that finds no page is handed to discardRecording, so it does not stay behind without an
    // owner.
    options.onRecorded = [self](VoiceMessageRecording recording) {
        if (self)
            self->queueVoiceRecording(recording);
        else
            RoomVoiceMessages::discardRecording(recording);
    };
    options.onNotice = [self](const QString& text) {
        if (RoomVoiceMessages* voice = self ? self->voiceMessages() : nullptr)
            voice->showNotice(text);
    };
    m_voiceController = new VoiceMessageController(std::move(recorder), std::move(options), this);
    // The recorder is announced to the voice service here, and the destructor withdraws it again.
    if (RoomVoiceMessages* voice = voiceMessages()) {
        voice->setRecorder(m_voiceController);
        // Why a recording failed shows centred over the room.
        new VoiceRecordingNoticeHost(voice->notice(), this, m_params.voiceSettingsLauncher);
    }
}

RoomVoiceMessages* RoomPage::voiceMessages() const
{
    return m_params.timelineServices ? m_params.timelineServices->voice : nullptr;
}

// Whoever calls this gives up the recording: it is either queued by the voice service or, without
// one, discarded.
void RoomPage::queueVoiceRecording(const VoiceMessageRecording& recording)
{
    if (RoomVoiceMessages* voice = voiceMessages())
        voice->queueRecording(recording);
    else
        RoomVoiceMessages::discardRecording(recording);
}

void RoomPage::makeMessageActions()
{
    // The old actions go first, which does nothing on the first call. After a change between
    // desktop and mobile this has to run after buildChrome, because buildChrome replaces the
    // timeline that the actions work on.
    delete m_messageActions;
    m_messageActions = new RoomMessageActions(this);
    // The selection mark is part of an item's look, so the built items are compared again.
    // Multi-select also decides whether the composer floats, so the composer is placed again.
    connect(m_messageActions, &RoomMessageActions::selectionChanged, this, [this] {
        refreshBuiltItems();
        placeComposer();
    });
}

RoomPage::~RoomPage()
{
    // Its hover bar and drag selection watch the timeline, which goes with the children.
    delete std::exchange(m_messageActions, nullptr);
    disconnect(m_fenceConnection);
    disconnect(m_controllerConnection);
    if (m_voiceController) {
        // The voice service may have been given another recorder since, and that one must stay, so
        // the recorder is withdrawn only if it is still this page's own.
        RoomVoiceMessages* voice = voiceMessages();
        if (voice && voice->recorder() == m_voiceController)
            voice->setRecorder(nullptr);
        m_voiceController->dispose();
    }
    // The timer and the animations below have callbacks that touch members of the page, so they
    // are cancelled before those members go.
    m_appResumed = false;
    m_highlightTimer.cancel();
    m_backAnimation.cancel();
    m_jumpAnimation.cancel();
    m_infoAnimation.cancel();
    // Read marks are flushed before the detach. m_listened turns null when the controller is
    // destroyed, so comparing it with the controller in the parameters also shows that the
    // controller still exists.
    if (m_listened) {
        m_listened->flushReadMarks();
        if (m_params.attachController && m_params.controller == m_listened)
            spawn(m_listened->detach());
    }
    m_unreadSnapshot.reset();
    m_unreadCapsuleDismissed = false;
}

// Keeps one change connection at a time, so the previous controller can no longer trigger a
// rebuild of this page.
void RoomPage::listenController(RoomChatController* controller)
{
    disconnect(m_controllerConnection);
    m_listened = controller;
    if (controller) {
        m_controllerConnection = connect(controller, &ChangeNotifier::changed, this, [this] { onControllerChanged(); });
        // This connection is not cut on a switch, so an earlier controller may be destroyed long
        // after another has taken its place. The comparison keeps that late signal from clearing
        // the pointer to the current one.
        connect(controller, &QObject::destroyed, this, [this, controller] {
            if (m_listened == controller)
                m_listened = nullptr;
        });
    }
}

// Builds the widgets of the page from nothing, once in the constructor and again when the page
// changes between desktop and mobile. It leaves the timeline empty; a rebuildBody has to follow to
// fill it.
void RoomPage::buildChrome()
{
    delete m_ambient;
    m_ambient = nullptr;
    if (!m_params.desktop) {
        m_ambient = new AmbientBackground(AmbientPage::Detail, nullptr, this);
        m_ambient->setGeometry(rect());
        m_ambient->lower();
        m_ambient->show();
    }
    // The host's composer outlives a rebuild of the chrome.
    QList<std::pair<QPointer<QWidget>, bool>> hosted;
    // Deleting m_body below would take the host's widgets with it, so they are unparented first.
    // Changing the parent hides a widget, which is why its visibility is noted here and restored
    // at the end.
    if (m_composerSlot)
        for (auto* w : m_composerSlot->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            hosted.append({ w, !w->isHidden() });
    for (auto& [w, shown] : hosted)
        w->setParent(nullptr);
    // This destroys the headers, banners, timeline, overlays and bottom bar in one go. The
    // pointers to them are dangling from here on, so each must be assigned again or set to null
    // further down.
    delete m_body;
    m_body = new QWidget(this);
    m_body->setObjectName(u"room-page-body"_s);
    m_column = new QVBoxLayout(m_body);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_mobileHeader = nullptr;
    m_desktopHeader = nullptr;
    if (m_params.desktop) {
        m_desktopHeader = new EmbeddedRoomHeader(m_body);
        m_column->addWidget(m_desktopHeader);
    } else {
        m_mobileHeader = new RoomHeader(m_body);
        m_column->addWidget(m_mobileHeader);
    }
    m_connection = new RoomConnectionBanner(m_body);
    m_column->addWidget(m_connection);
    m_announcementSlot = new QWidget(m_body);
    new QVBoxLayout(m_announcementSlot);
    m_announcementSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_announcementEntry = nullptr;
    m_column->addWidget(m_announcementSlot);
    m_bannerSlot = new QWidget(m_body);
    new QVBoxLayout(m_bannerSlot);
    m_bannerSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_bannerSlot->layout()->setSpacing(0);
    // With the old signature kept, updateBanners would believe its banners were still up and would
    // leave the new, empty slot as it is.
    m_bannerSignature.clear();
    m_column->addWidget(m_bannerSlot);

    m_messageArea = new QWidget(m_body);
    m_messageArea->setObjectName(u"room-message-area"_s);
    // The children of the message area are placed by hand in placeOverlays, so its resize has to
    // be noticed through eventFilter.
    m_messageArea->installEventFilter(this);
    m_areaStack = new QStackedWidget(m_messageArea);
    // On the desktop the text selection spans the whole message area.
    if (m_params.desktop)
        m_areaStack->setObjectName(u"room-selection-area"_s);
    auto* spinnerBox = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerBox);
    m_spinner = new BusySpinner(roomPageTokens().accent, 22, spinnerBox);
    spinnerLayout->addStretch(1);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    spinnerLayout->addStretch(1);
    // From here m_spinner means the box that centres the spinner, because that box is the page of
    // the stack that rebuildBody selects.
    m_spinner = spinnerBox;
    m_spinner->setObjectName(u"room-center-spinner"_s);
    auto* hint = new QLabel;
    hint->setObjectName(u"room-empty-hint"_s);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setContentsMargins(40, 0, 40, 0);
    {
        QPalette pal = hint->palette();
        pal.setColor(QPalette::WindowText, PaintContext {}.theme->colors.secondaryText);
        hint->setPalette(pal);
    }
    m_emptyHint = hint;
    m_timeline = new RoomTimelineView;
    m_timeline->setObjectName(u"room-message-list"_s);
    m_timeline->setPadding(12, 14, m_params.desktop ? 16 : 8);
    m_timeline->setModel(
        m_model, [this](int item) { return itemKey(item); }, [this](int item) { return buildItem(item); });
    connect(m_timeline, &RoomTimelineView::scrolled, this, [this](qreal offset) { onScrolled(offset); });
    m_areaStack->addWidget(m_spinner);
    m_areaStack->addWidget(m_emptyHint);
    m_areaStack->addWidget(m_timeline);
    // The capsule and the float indicator are children of the message area outside any layout;
    // updateOverlays decides whether they show and placeOverlays where.
    m_capsule = new RoomUnreadCapsule(0, [this] { onCapsuleTap(); }, m_messageArea);
    m_capsule->hide();
    m_float = new RoomFloatIndicator(0, [this] { onFloatTap(); }, m_messageArea);
    m_float->hide();
    m_column->addWidget(m_messageArea, 1);
    m_avatarScope = new RoomAgentAvatarScope(m_params.viewingFence,
        m_params.controller ? m_params.controller->roomId() : QString(), m_params.readTrackingEnabled, m_messageArea);

    m_bottomSlot = new QWidget(m_body);
    auto* bottom = new QVBoxLayout(m_bottomSlot);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    m_terminalBar = nullptr;
    m_terminalKind.clear();
    m_composerSlot = new QWidget(m_bottomSlot);
    m_composerSlot->setObjectName(u"room-composer-slot"_s);
    new QVBoxLayout(m_composerSlot);
    m_composerSlot->layout()->setContentsMargins(0, 0, 0, 0);
    // A floating slot is nobody's layout item: it is placed again when its content asks.
    m_composerSlot->installEventFilter(this);
    bottom->addWidget(m_composerSlot);
    // A hosted widget may have been destroyed while it had no parent, so the guarded pointer is
    // tested before it returns to the new slot.
    for (auto& [w, shown] : hosted) {
        if (!w)
            continue;
        m_composerSlot->layout()->addWidget(w);
        w->setVisible(shown);
    }
    m_column->addWidget(m_bottomSlot);
    m_body->show();
    // The new timeline has no built items, so the held looks describe nothing any more. A null
    // m_rows makes the next syncTimeline reset the model instead of applying single steps.
    m_looks.clear();
    m_rows.reset();
    m_olderItem = false;
    m_model->apply(ListChangeSet::makeReset());
    placeComposer();
}

// ---- names ----

QString RoomPage::nameOf(const QString& principal, const QString& fallback) const
{
    // The sources are tried in order: the host's name, the member's snapshot name, the room title
    // for the other side of a direct room, the caller's fallback, and last the tail of the
    // principal. Blank names from the host count as missing.
    if (m_params.nameOf) {
        const auto host = m_params.nameOf(principal);
        if (host && !host->trimmed().isEmpty())
            return host->trimmed();
    }
    const QString member = memberDisplayOf(principal);
    if (!member.isEmpty())
        return member;
    if (const auto direct = directCounterpartName(principal))
        return *direct;
    if (!fallback.isEmpty())
        return fallback;
    if (principal.isEmpty())
        return {};
    return principalTail(principal);
}

QString RoomPage::memberDisplayOf(const QString& principal) const
{
    if (principal.isEmpty() || !controller())
        return {};
    for (const auto& m : controller()->members()) {
        if (m.principal == principal)
            return m.displayNameSnapshot.trimmed();
    }
    return {};
}

// In a direct room the title serves as the name of the other side. The viewer's own principal must
// be known first, because otherwise the viewer's own messages could be labelled with the other
// person's name.
std::optional<QString> RoomPage::directCounterpartName(const QString& principal) const
{
    if (m_params.isGroup || principal.isEmpty() || !controller())
        return std::nullopt;
    const auto me = controller()->myPrincipal();
    if (!me || me->isEmpty() || *me == principal)
        return std::nullopt;
    const QString title = m_params.title.trimmed();
    if (title.isEmpty())
        return std::nullopt;
    return title;
}

// Stops after the host's name and the member name, unlike nameOf. An unknown agent gets an empty
// name here and does not borrow the room title or a piece of its principal.
QString RoomPage::agentNameOf(const QString& principal) const
{
    if (m_params.nameOf) {
        const auto host = m_params.nameOf(principal);
        if (host && !host->trimmed().isEmpty())
            return host->trimmed();
    }
    return memberDisplayOf(principal);
}

// The first member with this principal decides; if its address is blank the answer is empty and
// the search does not go on.
std::optional<QString> RoomPage::avatarOf(const QString& principal) const
{
    if (principal.isEmpty() || !controller())
        return std::nullopt;
    for (const auto& m : controller()->members()) {
        if (m.principal == principal) {
            const QString url = m.avatarUrl.value_or(QString()).trimmed();
            return url.isEmpty() ? std::nullopt : std::optional<QString>(url);
        }
    }
    return std::nullopt;
}

// Prefers the management roster and falls back to an entry put together from the plain member
// list. In both lists an entry with a leaveSeq belongs to someone who has left and is passed over,
// so a former member yields nothing.
std::optional<RoomRosterMember> RoomPage::rosterMemberOf(const QString& principal) const
{
    if (!controller())
        return std::nullopt;
    for (const auto& entry : controller()->managementRoster()) {
        if (entry.principal == principal && !entry.leaveSeq)
            return entry;
    }
    for (const auto& m : controller()->rosterMembers()) {
        if (m.principal != principal || m.leaveSeq)
            continue;
        RoomRosterMember entry;
        entry.principal = m.principal;
        entry.displayName = nameOf(m.principal, m.shortLabel());
        entry.avatarUrl = m.avatarUrl;
        entry.signature = m.signature;
        entry.agentAvatarCustomized = m.agentAvatarCustomized;
        entry.agentProfileVersion = m.agentProfileVersion;
        entry.membershipEpoch = m.membershipEpoch;
        entry.joinSeq = m.joinSeq;
        entry.leaveSeq = m.leaveSeq;
        entry.member = m;
        return entry;
    }
    return std::nullopt;
}

// The owner is tested before the admins. Without an entry, or for an ordinary one, a group gives
// the plain member label and a direct room gives an empty one.
QString RoomPage::profileRoleLabel(const std::optional<RoomRosterMember>& entry) const
{
    if (entry && entry->isOwner())
        return u"群主"_s;
    if (entry && entry->isAdmin())
        return u"群管理员"_s;
    return m_params.isGroup ? u"群成员"_s : QString();
}

QString RoomPage::displayTitle() const
{
    if (m_params.isGroup && controller()) {
        const QString t = controller()->title().trimmed();
        if (!t.isEmpty())
            return t;
    }
    return m_params.title;
}

// Has three answers: true, the summary's opinion, or unknown. The member list can only prove that
// a customer is present; finding none there does not give false but passes the question on to the
// summary. Direct rooms and rooms with a fatal error are unknown.
std::optional<bool> RoomPage::hasExternalMembers() const
{
    auto* c = controller();
    if (!m_params.isGroup || !c || c->fatalKind())
        return std::nullopt;
    if (c->governanceLoaded() && c->governance()) {
        for (const auto& m : c->governance()->members) {
            if (!m.leaveSeq && isCanonicalCustomerPrincipal(m.principal))
                return true;
        }
    }
    return m_params.summary ? m_params.summary->hasExternalMembers : std::nullopt;
}

// Finds the current state of a row that a caller has held for a while, matching by pending id,
// then message id, then seq, the same order as roomMessageIdentityKey. A row that has since been
// recalled or restricted counts as gone, so an action on it can be dropped.
RoomChatRowPtr RoomPage::freshRow(const RoomChatRow& row) const
{
    if (!controller())
        return nullptr;
    for (const auto& r : *controller()->rows()) {
        const bool same = row.pendingId ? r->pendingId == row.pendingId
            : row.msgId                 ? r->msgId == row.msgId
                                        : r->seq == row.seq;
        if (!same)
            continue;
        if (r->recall || r->restricted)
            return nullptr;
        return r;
    }
    return nullptr;
}

bool RoomPage::isShownPage() const { return isVisible(); }

bool RoomPage::isTopRoute() const
{
    auto* nav = Navigator::of(this);
    // A page without a navigator, or with one that shows nothing yet, counts as being on top. The
    // page may also sit inside a wrapper that the navigator holds, hence the ancestor test.
    if (!nav || !nav->currentPage())
        return true;
    auto* top = nav->currentPage();
    return top == this || top->isAncestorOf(this);
}

// No fence means no restriction. With a fence, reading counts only while it says that this very
// room is being viewed, so a page without a controller is refused.
bool RoomPage::viewingFenceAllowsRead() const
{
    if (!m_params.viewingFence)
        return true;
    return controller() && m_params.viewingFence->isViewingRoom(controller()->roomId());
}

bool RoomPage::isCanonicalStaffPeer(const QString& peer) const { return isCanonicalStaffPrincipal(peer); }

void RoomPage::flushReadMarks()
{
    if (m_listened)
        m_listened->flushReadMarks();
}

// ---- body ----

QWidget* RoomPage::header() const
{
    return m_desktopHeader ? static_cast<QWidget*>(m_desktopHeader) : static_cast<QWidget*>(m_mobileHeader);
}

void RoomPage::onControllerChanged()
{
    // The actions hear of the change before the rebuild, because rebuildBody asks them for the
    // selection mark of the built rows.
    if (m_messageActions)
        m_messageActions->onControllerChanged();
    rebuildBody();
}

// Can be run at any time to bring the page up to the controller's state; the constructor,
// notifications, showEvent, setParams and the unread snapshot all use it. Without a controller it
// leaves the page as it is.
void RoomPage::rebuildBody()
{
    auto* c = controller();
    if (!c)
        return;
    reconcileDirectGroupOutcome();
    updateHeader();
    m_connection->setState(c->connected(), c->fatalKind().has_value());

    // The announcement entry of a group.
    GroupAnnouncementController* announcement
        = m_params.isGroup && !c->fatalKind() ? c->groupAnnouncement() : nullptr;
    // The entry remembers the address of its announcement controller in a property. A different
    // address, or no announcement at all, removes the entry, and the next step makes a fresh one
    // if there is still something to show.
    if (m_announcementEntry && (!announcement || m_announcementEntry->property("controller").value<void*>() != announcement)) {
        delete m_announcementEntry;
        m_announcementEntry = nullptr;
    }
    if (announcement && !m_announcementEntry) {
        std::function<void()> open;
        // Only the desktop opens the announcement as a panel of this page, so on mobile the entry
        // gets an empty function.
        if (m_params.desktop)
            open = [this] { openAnnouncement(); };
        m_announcementEntry = new GroupAnnouncementEntry(announcement, true, std::move(open), m_announcementSlot);
        m_announcementEntry->setProperty("controller", QVariant::fromValue<void*>(announcement));
        m_announcementSlot->layout()->addWidget(m_announcementEntry);
    }
    updateBanners();

    // The message area.
    scheduleVisibleReadScan();
    const auto rows = c->rows();
    // The spinner is for a room with nothing to show yet: loading while rows exist keeps the
    // timeline in place. Among the hints for an empty list a fatal error wins, and a failed
    // history is mentioned only while the room has not ended.
    if (c->loading() && rows->empty()) {
        m_areaStack->setCurrentWidget(m_spinner);
    } else if (rows->empty()) {
        // A history that failed to load is no empty room.
        static_cast<QLabel*>(m_emptyHint)
            ->setText(c->fatalKind()                       ? u"这个房间已经打不开了"_s
                    : c->historyFailed() && !c->terminal() ? u"消息加载失败，可重试"_s
                                                           : u"还没有消息，说点什么吧"_s);
        m_areaStack->setCurrentWidget(m_emptyHint);
    } else {
        m_areaStack->setCurrentWidget(m_timeline);
    }
    if (!rows->empty()) {
        maybeTakeUnreadSnapshot();
        // Runs before syncTimeline, so whether the reader is at the bottom is judged by the scroll
        // position from before the new rows enter the list.
        maybeUpdatePendingNew();
    }
    // The order matters: refreshBuiltItems maps items to rows through m_rows, and updateOverlays
    // works out the unread distance from it, so both need the list that syncTimeline has just
    // taken over.
    syncTimeline();
    refreshBuiltItems();
    updateOverlays();

    // The bottom: the terminal bar or the host's composer.
    const auto& terminal = c->terminal();
    const QString kind = terminal ? terminal->kind : QString();
    // The bar is made again only when the kind of ending changes. It goes in at index 0, above the
    // composer slot, which stays in place but hidden while the room is ended.
    if (terminal && (!m_terminalBar || kind != m_terminalKind)) {
        delete m_terminalBar;
        m_terminalBar = new RoomTerminalBar(kind, 0, m_bottomSlot);
        static_cast<QVBoxLayout*>(m_bottomSlot->layout())->insertWidget(0, m_terminalBar);
        m_terminalKind = kind;
    } else if (!terminal && m_terminalBar) {
        delete m_terminalBar;
        m_terminalBar = nullptr;
        m_terminalKind.clear();
    }
    m_composerSlot->setVisible(!terminal);
    placeComposer();
    // openInfo refuses an ended room, so an info panel that was already open is closed when the
    // ending arrives.
    if (terminal && m_infoOpen)
        closeInfo();
    updatePanels();
}

void RoomPage::updateHeader()
{
    auto* c = controller();
    const QString peer = c->directPeerPrincipal().value_or(QString());
    const bool ended = c->terminal().has_value();
    const bool fatal = c->fatalKind().has_value();
    std::optional<QString> signature;
    // A signature is shown only in a live direct room whose other side is a staff member; a blank
    // one counts as none.
    if (!m_params.isGroup && !ended && !fatal && isCanonicalStaffPeer(peer) && c->directPeerSignature()) {
        const QString s = c->directPeerSignature()->trimmed();
        if (!s.isEmpty())
            signature = s;
    }
    RoomHeaderModel model;
    model.hasExternalMembers = hasExternalMembers();
    model.title = displayTitle();
    model.signature = signature;
    model.memberCount = int(c->rosterMembers().size());
    model.isGroup = m_params.isGroup;
    // The mobile header is finished here. The department lookup and the profile entry below are
    // for the desktop header alone.
    if (m_mobileHeader) {
        model.onBack = [this] { requestRoutePop(); };
        if (!ended && m_params.infoPanel)
            model.onOpenInfo = [this] { openInfo(); };
        m_mobileHeader->setModel(model);
        return;
    }
    const bool canOpenProfile = !m_params.isGroup && !ended && !fatal && isCanonicalStaffPeer(peer);
    // This may start a lookup, and its completion calls updateHeader again. The second call gets
    // the same finished lookup back, so the header settles and no further lookup starts.
    const auto lookup = departmentOfDirectPeer(peer);
    if (lookup) {
        model.department = lookup->done ? lookup->department : std::nullopt;
        model.departmentLoading = !lookup->done;
    }
    if (canOpenProfile && m_params.showMemberProfile)
        model.onOpenProfile = [this] { spawn(openDirectPeerProfile()); };
    if (m_params.infoPanel)
        model.onOpenInfo = [this] { openInfo(); };
    model.active = !ended;
    m_desktopHeader->setModel(model);
}

// Collects the banners that apply now and touches the widgets only if that list differs from the
// one on screen.
void RoomPage::updateBanners()
{
    auto* c = controller();
    struct Banner {
        RoomNoticeBanner::Tone tone;
        QString text;
        QString key;
        std::function<void()> retry;
    };
    std::vector<Banner> banners;
    const auto& outcome = m_params.directGroupOutcome;
    if (outcome && outcome->roomId == c->roomId()
        && (outcome->agentState == DirectGroupAgentAddState::Failed || outcome->agentState == DirectGroupAgentAddState::Unknown)
        && !directGroupAgentPresent(*outcome)) {
        banners.push_back({ RoomNoticeBanner::Tone::Warning, directGroupOutcomeText(*outcome, false, c->membersLoaded()),
            u"room-direct-group-outcome-banner"_s, {} });
    }
    if (!c->terminal() && c->fatalKind())
        banners.push_back({ RoomNoticeBanner::Tone::Fatal, roomErrorText(*c->fatalKind()), u"room-fatal-banner"_s, {} });
    // The retry buttons hold a guarded pointer, since a banner can still be on screen after the
    // controller it was made for has gone.
    QPointer<RoomChatController> guard = c;
    if (c->error())
        banners.push_back({ RoomNoticeBanner::Tone::Warning, *c->error(), u"room-error-banner"_s, [guard] {
                               if (guard)
                                   spawn(guard->reload());
                           } });
    if (c->invocationError())
        banners.push_back({ RoomNoticeBanner::Tone::Warning, *c->invocationError(), u"room-error-banner"_s, [guard] {
                               if (guard)
                                   spawn(guard->refreshAgentState());
                           } });
    // The separators keep neighbouring texts apart, so that "ab" followed by "c" does not look
    // like "a" followed by "bc". The two error banners share one key and are told apart by their
    // text and position.
    QString signature;
    for (const auto& b : banners)
        signature += b.key + u'\x1f' + b.text + u'\x1e';
    if (signature == m_bannerSignature)
        return;
    m_bannerSignature = signature;
    for (auto* child : m_bannerSlot->findChildren<RoomNoticeBanner*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    for (auto& b : banners) {
        auto* view = new RoomNoticeBanner(b.tone, b.text, b.retry ? u"重试"_s : QString(), b.retry, m_bannerSlot);
        view->setObjectName(b.key);
        if (b.key == u"room-direct-group-outcome-banner"_s)
            view->setAccessibleDescription(u"待处理"_s);
        m_bannerSlot->layout()->addWidget(view);
    }
}

// ---- timeline ----

int RoomPage::rowIndexOfItem(int item) const
{
    // Mirrors between the two orders, rows running from oldest to newest and items from newest to
    // oldest. With 5 rows, item 0 is row 4 and item 4 is row 0; item 5, the load-older item, has
    // no row and gives -1.
    const int n = m_rows ? int(m_rows->size()) : 0;
    if (item < 0 || item >= n)
        return -1;
    return n - 1 - item;
}

QString RoomPage::itemKey(int item) const
{
    const int row = rowIndexOfItem(item);
    // The index just past the rows belongs to the load-older item while there is one; other
    // indexes without a row give an empty key.
    if (row < 0)
        return m_olderItem && m_rows && item == int(m_rows->size()) ? roomLoadOlderItemKey() : QString();
    return roomMessageIdentityKey(*(*m_rows)[std::size_t(row)]);
}

// The inverse of itemKey. It goes through the rows one by one and gives -1 for a key that is no
// longer in the list.
int RoomPage::indexOfItemKey(const QString& key) const
{
    const int n = m_rows ? int(m_rows->size()) : 0;
    if (key == roomLoadOlderItemKey())
        return m_olderItem ? n : -1;
    for (int i = 0; i < n; ++i) {
        if (roomMessageIdentityKey(*(*m_rows)[std::size_t(i)]) == key)
            return n - 1 - i;
    }
    return -1;
}

// Takes over the controller's current row list and describes the difference to the timeline, in
// steps where possible and as a reset otherwise. The load-older item is added, removed or
// refreshed in the same change set.
void RoomPage::syncTimeline()
{
    auto* c = controller();
    const auto rows = c->rows();
    // An ended room's history is refused: nothing older can be loaded.
    const bool older = !c->reachedOldest() && !c->terminal();
    ListChangeSet items;
    bool reset = false;
    // The list is compared by pointer, so the recorded row changes are read only when the
    // controller has put a new list in place.
    if (rows != m_rows) {
        const ListChangeSet& changes = c->rowChanges();
        // n follows the length of the list as the steps are applied one after another, because
        // each step is expressed against the list its predecessors left. The value -1 means there
        // was no list to start from.
        int n = m_rows ? int(m_rows->size()) : -1;
        reset = n < 0 || changes.isReset();
        for (const auto& step : changes.steps()) {
            if (reset)
                break;
            switch (step.kind) {
            case ListChangeSet::Kind::Insert:
                // Rows inserted at `first` land in front of the items of the older rows. With 5
                // rows, 2 appended at row 5 go in at item 0, and 2 older ones put in at row 0 go
                // in at item 5.
                items.insert(n - step.first, step.count);
                n += step.count;
                break;
            case ListChangeSet::Kind::Remove:
                // The rows from `first` on for `count` places occupy the items starting at n -
                // first - count. Removing row 0 out of 5 therefore removes item 4, and removing
                // row 4 removes item 0.
                items.remove(n - step.first - step.count, step.count);
                n -= step.count;
                break;
            case ListChangeSet::Kind::Update:
                items.update(n - step.first - step.count, step.count);
                break;
            case ListChangeSet::Kind::Move:
                // A move is not translated; the list is reset instead.
                reset = true;
                break;
            }
        }
        // If the steps do not end at the real length, they do not lead from the list held here to
        // the new one, as when this page missed a change. Applying them would shift items against
        // rows, so the model is reset.
        if (n != int(rows->size()))
            reset = true;
        m_rows = rows;
    }
    if (!reset) {
        // The load-older item sits behind the rows, at index n of the new list. Its own look
        // matters only through the loading mark, so it is updated when that mark differs from the
        // one last shown.
        const int n = int(m_rows->size());
        if (older && !m_olderItem)
            items.insert(n, 1);
        else if (!older && m_olderItem)
            items.remove(n, 1);
        else if (older && c->loadingOlder() != m_loadingOlderShown)
            items.update(n, 1);
    }
    // The model's count callback reads m_olderItem and m_rows, so both must have their new values
    // before the change set is applied.
    m_olderItem = older;
    m_loadingOlderShown = c->loadingOlder();
    m_timeline->beginBatch();
    if (reset) {
        // After a reset the items are built afresh, and the looks they were compared with are
        // dropped with them.
        m_looks.clear();
        m_model->apply(ListChangeSet::makeReset());
    } else if (!items.isEmpty()) {
        m_model->apply(items);
    }
    m_timeline->endBatch();
}

// Works out how an item should look now. `held` is the look it was built with, if known, and
// serves to reuse the timestamp decision.
RoomPage::ItemLook RoomPage::lookOf(int item, const ItemLook* held) const
{
    ItemLook look;
    auto* c = controller();
    const int j = rowIndexOfItem(item);
    if (j < 0) {
        look.loadOlder = true;
        look.loadingOlder = c->loadingOlder();
        return look;
    }
    const auto& row = (*m_rows)[std::size_t(j)];
    look.row = row;
    // The test for a seq comes first because two empty optionals compare equal: a pending row
    // without a seq would otherwise match an unset divider. The highlight below needs the same
    // test.
    look.divider = row->seq && m_dividerSeq == row->seq;
    // The row before in time decides about the time label. The oldest row has none and is given 0.
    const qint64 previous = j > 0 ? (*m_rows)[std::size_t(j - 1)]->createdAtSeconds : 0;
    look.previousSeconds = previous;
    look.timestamp = held && held->row && held->previousSeconds == previous
            && held->row->createdAtSeconds == row->createdAtSeconds
        ? held->timestamp
        : shouldShowChatTimestamp(previous, row->createdAtSeconds);
    look.highlighted = row->seq && m_highlightSeq == row->seq;
    // Management events have no sender line, reactions or selection, so those fields keep their
    // defaults and cannot cause a rebuild of such an item.
    if (!row->isManagementEvent()) {
        const QString sender = row->senderPrincipal.value_or(QString());
        look.senderName = row->senderRole == RoleKind::Agent
            ? agentNameOf(sender)
            : nameOf(sender, row->recall ? row->recall->senderDisplay : QString());
        look.avatar = avatarOf(sender);
        look.invocations = c->invocationsFor(row->msgId);
        look.presentations = c->presentationsFor(row->seq);
        // Reactions hang on the server's message id, so they are read only for a sent row that has
        // one.
        if (row->msgId && row->state == RoomRowState::Sent) {
            look.reactions = c->reactions().reactionsOf(*row->msgId);
            look.reactionsBusy = c->reactions().isBusy(*row->msgId);
        }
        if (m_messageActions)
            look.selectionMark = m_messageActions->selectionMarkOf(*row);
        if (row->reportRef)
            look.reportRevision = m_params.reportCardRevision;
    }
    return look;
}

// Compares the built items with what they should look like now and updates the ones that differ.
// Items that are not built need nothing, since buildItem works out their look when their turn
// comes.
void RoomPage::refreshBuiltItems()
{
    if (!m_rows)
        return;
    ListChangeSet changed;
    for (int item : m_timeline->builtItems()) {
        const QString key = itemKey(item);
        const auto held = m_looks.value(key);
        // Without a held look there is nothing to compare with, so the item is rebuilt.
        if (!held) {
            changed.update(item, 1);
            continue;
        }
        ItemLook now = lookOf(item, held.get());
        if (*held == now)
            continue;
        // A change of the busy mark alone is applied to the existing widget. If something else
        // changed as well, the patched look still differs from the wanted one and the item goes on
        // to be rebuilt.
        if (now.reactionsBusy != held->reactionsBusy && markReactionsBusy(item, key, now.reactionsBusy)) {
            // Only the busy mark moved: the built row took it in place.
            auto marked = std::make_shared<ItemLook>(*held);
            marked->reactionsBusy = now.reactionsBusy;
            m_looks.insert(key, marked);
            if (*marked == now)
                continue;
        }
        changed.update(item, 1);
    }
    if (changed.isEmpty())
        return;
    m_timeline->beginBatch();
    m_model->apply(changed);
    m_timeline->endBatch();
}

// Looks the message row up by the key that buildItem gave it as object name, and sets the mark on
// its reaction chips. False means that no such row is built, and the caller then rebuilds the
// item. The row is attached again so that the actions see its new state.
bool RoomPage::markReactionsBusy(int item, const QString& key, bool busy)
{
    auto* widget = m_timeline->itemWidget(item);
    auto* message = widget ? widget->findChild<RoomMessageRow*>(key) : nullptr;
    if (!message)
        return false;
    for (auto* chips : message->findChildren<RoomReactionContent*>())
        chips->setBusy(busy);
    if (m_messageActions)
        m_messageActions->attach(message);
    return true;
}

QWidget* RoomPage::buildItem(int item)
{
    auto* c = controller();
    if (!c || !m_rows)
        return nullptr;
    auto look = std::make_shared<ItemLook>(lookOf(item));
    const QString key = itemKey(item);
    // The look is stored under the item's key at build time, because refreshBuiltItems compares
    // against exactly what the widget was made from.
    m_looks.insert(key, look);
    if (look->loadOlder) {
        QPointer<RoomChatController> guard = c;
        return new RoomLoadOlderRow(look->loadingOlder, [guard] {
            if (guard)
                spawn(guard->loadOlder());
        });
    }
    const RoomChatRow& row = *look->row;
    QWidget* body = nullptr;
    if (row.isManagementEvent()) {
        auto* event = new ManagementEventRow(*row.managementEvent, c->myPrincipal());
        event->setObjectName(u"management-event:"_s + row.managementEvent->eventId);
        body = event;
        const auto& terminal = c->terminal();
        // Building the event does not mean it was seen; markTerminalRendered waits for a frame
        // before it counts as shown.
        if (terminal && terminal->terminalEventId == row.managementEvent->eventId)
            markTerminalRendered(row.managementEvent->eventId);
    } else {
        RoomMessageRowInputs in;
        in.row = row;
        in.senderName = look->senderName;
        in.senderAvatarUrl = look->avatar.value_or(QString());
        in.isGroup = m_params.isGroup;
        in.desktop = m_params.desktop;
        in.hasReactions = !look->reactions.empty();
        QPointer<RoomChatController> guard = c;
        // Retry needs a failed row with a pending id. It is withheld when the upload ended in the
        // ambiguous phase and when the failure is permanent.
        if (row.state == RoomRowState::Failed && row.uploadPhase != ImFileSendPhase::Ambiguous && !row.permanentFailure
            && row.pendingId)
            in.onRetry = [guard, id = *row.pendingId] {
                if (guard)
                    guard->retry(id);
            };
        // A pending row can be cancelled only while it has an upload phase, that is, for file
        // sends and not for plain texts.
        if (row.state == RoomRowState::Pending && row.uploadPhase && row.pendingId)
            in.onCancelUpload = [guard, id = *row.pendingId] {
                if (guard)
                    guard->cancelFileSend(id);
            };
        if (row.reply && row.reply->roomSeq > 0)
            in.onOpenQuote = [this, seq = row.reply->roomSeq] { spawn(jumpToSeq(seq)); };
        // Links in an agent's row are active only when the row has agentText; rows of other
        // senders have them active.
        in.linksActive = row.senderRole != RoleKind::Agent || row.agentText;
        in.interactive = true;
        if (m_params.openWorkbenchLink)
            in.onWorkbenchLink = [this](const QString& link) { m_params.openWorkbenchLink(this, link); };
        // Re-editing is not offered during multi-select. The signal carries the message id instead
        // of the row, so the receiver works with the state of that moment.
        if (row.hasReEditDraft && row.msgId && !(m_messageActions && m_messageActions->multiSelect()))
            in.onReEdit = [this, id = *row.msgId] { Q_EMIT reEditRequested(id); };
        in.highlighted = look->highlighted;
        in.fileCache = m_params.fileCache;
        in.reportCardBuilder = m_params.reportCardBuilder;
        in.mediaRuntime = imMediaRuntimeAvailability();
        // The openers and then the actions add their parts to the inputs, and both must run before
        // the inputs are moved into the row on construction.
        m_openers->fillRowInputs(in);
        if (row.recall)
            in.recallActorName = nameOf(row.recall->actorPrincipal, row.recall->actorDisplay);
        if (m_messageActions)
            m_messageActions->decorate(in);
        auto* message = new RoomMessageRow(std::move(in));
        // At the list's width from the start: measured first at another width, its text would
        // be shaped twice. Before the list is shown its width is not known yet.
        if (m_timeline->isVisible())
            message->resize(m_timeline->itemWidth(), message->height());
        // markReactionsBusy finds the row by this name, so it has to equal the item's key.
        message->setObjectName(key);
        if (m_messageActions)
            m_messageActions->attach(message);
        std::vector<ImAgentInvocation> invocations(look->invocations.begin(), look->invocations.end());
        std::vector<ImAgentPresentationStatus> presentations(look->presentations.begin(), look->presentations.end());
        body = new RoomMessageWithInvocations(message, std::move(invocations), std::move(presentations),
            [guard](const ImAgentInvocation& i) { return guard && guard->canRetryInvocation(i); },
            [guard](ImAgentInvocation i) -> Task<> {
                if (!guard)
                    co_return;
                try {
                    co_await guard->retryInvocation(std::move(i));
                } catch (const std::exception&) {
                    // The invocation line shows the controller's state.
                }
            });
        body->setObjectName(u"room-message-body-slot"_s);
        // Comes last because the returned widget may be a wrapper around the finished body, and
        // that result is what the timeline item has to hold.
        if (m_messageActions)
            body = m_messageActions->wrapSelectable(body, row);
    }
    std::optional<QString> stamp;
    if (look->timestamp)
        stamp = chatTimestampLabel(row.createdAtSeconds);
    auto* wrapper = new RoomTimelineRowItem(key, look->divider, stamp, m_params.desktop, body);
    // A row without a seq, such as one still being sent, gets no property and is therefore passed
    // over by the read scan.
    if (row.seq)
        wrapper->setProperty(kRoomItemSeqProperty, *row.seq);
    return wrapper;
}

void RoomPage::updateOverlays()
{
    auto* c = controller();
    if (!c || !m_rows)
        return;
    // A list that is hidden or has no height yet offers no viewport to measure, and the capsule's
    // decision is then made without one.
    const bool hasPosition = m_timeline->isVisible() && m_timeline->viewportHeight() > 0;
    const auto distance = firstUnreadDistanceFromBottom(m_unreadSnapshot ? m_unreadSnapshot->anchor : 0, *m_rows,
        m_unreadSnapshot ? std::optional<qint64>(m_unreadSnapshot->unreadCount) : std::nullopt);
    const qint64 fit = unreadCapsuleFit(hasPosition ? std::optional<qreal>(m_timeline->viewportHeight()) : std::nullopt);
    m_capsuleVisible = !m_rows->empty()
        && unreadCapsuleVisibility(m_unreadSnapshot, m_unreadCapsuleDismissed, distance, fit) == CapsuleVisibility::Visible;
    if (m_capsuleVisible)
        m_capsule->setUnreadCount(m_unreadSnapshot->unreadCount);
    m_capsule->setVisible(m_capsuleVisible);
    // The state of the float indicator depends on whether the capsule shows, so the capsule is
    // settled first.
    const auto fl = floatState(isAtBottom(), m_capsuleVisible, m_pendingNewCount);
    m_float->setVisible(fl.visible && !m_rows->empty());
    if (fl.visible)
        m_float->setNewCount(fl.newCount);
    placeOverlays();
}

// Sets the geometry of everything in the message area by hand: the stack, the floating composer,
// the capsule and the float indicator. It must run after a change of size, of the composer's
// height or of what is visible.
void RoomPage::placeOverlays()
{
    if (!m_messageArea)
        return;
    const int w = m_messageArea->width();
    const int h = m_messageArea->height();
    m_areaStack->setGeometry(m_messageArea->rect());
    // While the slot is a child of the message area it belongs to no layout, so it is laid along
    // the bottom edge here; otherwise the bottom layout places it.
    const bool floating = m_composerSlot && m_composerSlot->parentWidget() == m_messageArea;
    if (floating) {
        const int ch = m_composerSlot->hasHeightForWidth() ? m_composerSlot->heightForWidth(w)
                                                           : m_composerSlot->sizeHint().height();
        m_composerSlot->setGeometry(0, h - ch, w, ch);
        m_composerSlot->raise();
    }
    // Hidden ones are placed when they show (their texts are shaped to measure them).
    if (!m_capsule->isHidden()) {
        const QSize cs = m_capsule->sizeHint();
        m_capsule->setGeometry(w - 12 - cs.width(), 8, cs.width(), cs.height());
        m_capsule->raise();
    }
    if (!m_float->isHidden()) {
        const QSize fs = m_float->sizeHint();
        // With a floating composer the indicator sits as high as the list's bottom padding, clear
        // of the dock; otherwise 12 pixels above the edge are enough.
        const int floatBottom = floating ? listBottomPadding() : 12;
        m_float->setGeometry(w - 12 - fs.width(), h - floatBottom - fs.height(), fs.width(), fs.height());
        m_float->raise();
    }
}

// The composer lies over the list only on mobile, in a live room and outside multi-select. In the
// other cases it has its own place below the list.
bool RoomPage::composerFloats() const
{
    const auto* c = controller();
    return !m_params.desktop && c && !c->terminal() && !(m_messageActions && m_messageActions->multiSelect());
}

int RoomPage::listBottomPadding() const
{
    if (!composerFloats())
        return 14;
    // The list ends above the dock, and above the system bar while the keyboard is down.
    return std::max(composerBottomInset(this) + 96, int(std::ceil(m_mobileComposerHeight + 8)));
}

// The composer's height feeds the list's bottom padding, so a change places everything again; the
// same height is ignored.
void RoomPage::setMobileComposerHeight(qreal height)
{
    if (height == m_mobileComposerHeight)
        return;
    m_mobileComposerHeight = height;
    placeComposer();
}

// Moves the composer slot between the message area and the bottom slot, whichever composerFloats
// asks for, and then renews the list's padding. The padding is set even if the slot stays, because
// the composer's height may have changed.
void RoomPage::placeComposer()
{
    if (!m_composerSlot || !m_messageArea || !m_bottomSlot)
        return;
    const bool floats = composerFloats();
    QWidget* target = floats ? m_messageArea : m_bottomSlot;
    if (m_composerSlot->parentWidget() != target) {
        // A change of parent hides the widget, so its visibility is read before the move and
        // restored after it. Restoring it also keeps the slot hidden where rebuildBody hid it for
        // an ended room.
        const bool shown = !m_composerSlot->isHidden();
        if (floats) {
            m_bottomSlot->layout()->removeWidget(m_composerSlot);
            m_composerSlot->setParent(m_messageArea);
        } else {
            m_bottomSlot->layout()->addWidget(m_composerSlot);
        }
        m_composerSlot->setVisible(shown);
    }
    m_timeline->setPadding(12, listBottomPadding(), m_params.desktop ? 16 : 8);
    placeOverlays();
}

// The offset counts from the newest message, so a small one means the bottom. A list that is not
// shown yet counts as being at the bottom, so rows arriving meanwhile are not reported as new ones
// below.
bool RoomPage::isAtBottom() const
{
    const bool hasPosition = m_timeline && m_timeline->isVisible() && m_timeline->viewportHeight() > 0;
    return !hasPosition || m_timeline->offset() <= roomPageTokens().nearBottom;
}

void RoomPage::maybeTakeUnreadSnapshot()
{
    if (m_unreadSnapshotTaken)
        return;
    // Set before the wait, so that further notifications in the meantime do not take a second
    // snapshot. resetRoomState clears it for the next room.
    m_unreadSnapshotTaken = true;
    auto* c = controller();
    // The read position has to be taken now: markRead in the callback below moves it, and
    // afterwards nothing would tell where the unread messages began.
    const auto [anchor, unread] = c->readSnapshot();
    const UnreadSnapshot snapshot = snapshotOnEnter(anchor, unread);
    const auto life = m_life.token();
    const quint64 generation = m_roomGeneration;
    // On the probe: the page's own area may lie all under opaque children and never repaint.
    addPostFrameCallback(frameProbe(), [this, life, generation, snapshot] {
        if (!life || generation != m_roomGeneration || !isShownPage() || !controller())
            return;
        m_unreadSnapshot = snapshot;
        // Fixed here: worked out again on later rows, the divider would walk onto every newer
        // message.
        m_dividerSeq = unreadDividerSeq(*controller()->rows(), m_unreadSnapshot);
        if (controller()->maxSeq() > 0)
            controller()->markRead(controller()->maxSeq());
        rebuildBody();
        // onScrolled dismisses the capsule only once this flag is set. Waiting one more frame
        // keeps scrolling during the first layout from counting as the reader having reached the
        // unread messages.
        addPostFrameCallback(frameProbe(), [this, life, generation] {
            if (life && generation == m_roomGeneration && isShownPage())
                m_unreadSnapshotSettled = true;
        });
    });
}

void RoomPage::maybeUpdatePendingNew()
{
    // The first call only sets the baseline, so the history present on entry is not counted as
    // new. Later, with 2 messages pending and 3 more confirmed while the reader is scrolled up,
    // the count becomes 5; being at the bottom sets it to 0.
    const bool hadBaseline = m_confirmedMaxSeq.has_value();
    const auto delta = confirmedMessageDelta(m_confirmedMaxSeq.value_or(0), *controller()->rows());
    m_confirmedMaxSeq = delta.maxSeq;
    const bool atBottom = isAtBottom();
    if (hadBaseline && delta.newCount > 0 && !atBottom)
        m_pendingNewCount += delta.newCount;
    if (atBottom)
        m_pendingNewCount = 0;
}

void RoomPage::onScrolled(qreal offset)
{
    auto* c = controller();
    if (!c)
        return;
    // The offset grows towards older messages, so coming near its maximum means the top of the
    // list, where more history is fetched.
    if (offset >= m_timeline->maxExtent() - roomPageTokens().nearBottom)
        spawn(c->loadOlder());
    const bool near = offset <= roomPageTokens().nearBottom;
    // The overlays are worked out again only when the reader crosses the near-bottom limit, not on
    // each scroll step.
    if (near != m_nearBottom) {
        m_nearBottom = near;
        if (near)
            m_pendingNewCount = 0;
        updateOverlays();
    }
    // Once the first unread row is among the built items, the capsule has nothing left to lead to
    // and is dismissed for this stay in the room.
    if (m_unreadSnapshotSettled && !m_unreadCapsuleDismissed && m_unreadSnapshot && m_rows) {
        const auto target = unreadTargetSeq(m_unreadSnapshot->anchor, *m_rows, m_unreadSnapshot->unreadCount);
        if (target) {
            for (int item : m_timeline->builtItems()) {
                const int j = rowIndexOfItem(item);
                if (j >= 0 && (*m_rows)[std::size_t(j)]->seq == target) {
                    m_unreadCapsuleDismissed = true;
                    updateOverlays();
                    break;
                }
            }
        }
    }
    scheduleVisibleReadScan();
}

// ---- read marking ----

void RoomPage::deferReadScan() { m_readScanDeferred = true; }

void RoomPage::endReadScanDeferral()
{
    // The deferral flag is cleared even when the page may not scan now, so a deferral from an
    // earlier drag does not linger. Without a deferred scan there is nothing to make up for.
    if (!std::exchange(m_readScanDeferred, false) || !isShownPage() || !viewingFenceAllowsRead())
        return;
    const auto life = m_life.token();
    addPostFrameCallback(frameProbe(), [this, life] {
        if (life)
            scheduleVisibleReadScan();
    });
}

bool RoomPage::dragSelectionTracking() const
{
    auto* marquee = m_messageActions ? m_messageActions->marquee() : nullptr;
    return marquee && marquee->tracking();
}

// Asks for one read scan after the next painted frame; further requests before it runs are merged
// into it. During a drag selection the request is only remembered, and endReadScanDeferral makes
// up for it.
void RoomPage::scheduleVisibleReadScan()
{
    if (dragSelectionTracking()) {
        m_readScanDeferred = true;
        return;
    }
    if (m_readScanScheduled || !m_appResumed || !m_params.readTrackingEnabled || !isShownPage()
        || !viewingFenceAllowsRead())
        return;
    m_readScanScheduled = true;
    const auto life = m_life.token();
    addPostFrameCallback(frameProbe(), [this, life] {
        if (life)
            runReadScan();
    });
}

// Returns a one-pixel child of the page that frame callbacks wait on. It takes neither mouse
// events nor focus.
QWidget* RoomPage::frameProbe()
{
    // Waiting on the list's own paint repainted the whole list, and with it the page, on every change.
    // A child of the page itself, so that a rebuild of the body does not drop the waiting scan.
    if (!m_frameProbe) {
        m_frameProbe = new QWidget(this);
        m_frameProbe->setObjectName(u"room-frame-probe"_s);
        m_frameProbe->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_frameProbe->setFocusPolicy(Qt::NoFocus);
        m_frameProbe->setGeometry(0, 0, 1, 1);
        m_frameProbe->show();
    }
    // Above whatever was built since: a sibling drawn over it would keep it from painting.
    if (children().constLast() != m_frameProbe.data())
        m_frameProbe->raise();
    return m_frameProbe;
}

void RoomPage::runReadScan()
{
    // Cleared first, so that a new scan can be requested from here on, even if this one ends
    // early.
    m_readScanScheduled = false;
    if (dragSelectionTracking()) {
        m_readScanDeferred = true;
        return;
    }
    auto* c = controller();
    // The conditions are tested again because a frame has passed since the scan was scheduled. On
    // mobile another route may lie over the page, so there it must also be the top one.
    const bool allowed = c && isShownPage() && m_appResumed && m_params.readTrackingEnabled && viewingFenceAllowsRead()
        && (m_params.desktop || isTopRoute()) && m_rows && m_timeline->isVisible();
    if (allowed) {
        QWidget* viewport = m_timeline->viewport();
        const QPointF vp = viewport->mapToGlobal(QPointF(0, 0));
        const qreal vl = vp.x(), vt = vp.y(), vr = vl + viewport->width(), vb = vt + viewport->height();
        std::vector<qint64> visible;
        for (int item : m_timeline->builtItems()) {
            QWidget* w = m_timeline->itemWidget(item);
            const QVariant seq = w ? w->property(kRoomItemSeqProperty) : QVariant();
            if (!seq.isValid() || !w->isVisible())
                continue;
            const QPointF tl = w->mapToGlobal(QPointF(0, 0));
            const qreal l = tl.x(), t = tl.y(), r = l + w->width(), b = t + w->height();
            // The item's rectangle and the viewport's must really overlap; sharing an edge is not
            // enough, while a single pixel is.
            if (r > vl && l < vr && b > vt && t < vb)
                visible.push_back(seq.toLongLong());
        }
        // Goes from the newest visible message downwards and stops at the first one the controller
        // accepts or has already covered. With 12, 11 and 10 visible, if 12 is declined and 11
        // accepted, 10 is not offered any more.
        std::sort(visible.begin(), visible.end(), std::greater<>());
        bool stopped = false;
        for (qint64 seq : visible) {
            if (c->markDisplayedOrdinarySeq(seq) || c->displayedReadSeq() >= seq) {
                stopped = true;
                break;
            }
        }
        if (stopped)
            c->markContiguousDisplayedRecallEvents();
    }
    // Emitted also when the scan was not allowed to mark anything, but not when a drag put it off.
    Q_EMIT readScanFinished();
}

// ---- unread navigation ----

void RoomPage::onCapsuleTap()
{
    if (!m_unreadSnapshot || !m_rows)
        return;
    // The capsule goes away on a tap whatever the outcome, including when the target is too far
    // back and only a notice appears.
    m_unreadCapsuleDismissed = true;
    updateOverlays();
    if (m_unreadSnapshot->deepUnread) {
        showSnack(u"消息太久远，已为你停在最新"_s);
        return;
    }
    const auto target = unreadTargetSeq(m_unreadSnapshot->anchor, *m_rows, m_unreadSnapshot->unreadCount);
    if (!target) {
        showSnack(u"消息太久远，已为你停在最新"_s);
        return;
    }
    spawn(jumpToSeq(*target, false));
}

// Jumps to offset 0, the newest message, and clears the count. The overlays are refreshed here
// because onScrolled does so only when the near-bottom limit is crossed.
void RoomPage::onFloatTap()
{
    if (m_timeline->isVisible())
        m_timeline->jumpTo(0);
    m_pendingNewCount = 0;
    updateOverlays();
}

// Loads history until the seq is there, then moves the list until that row is built, since an
// exact offset exists only for built items. It ends with jumpFinished, except for a seq of 0 or
// less, or when the page or room goes during a wait, where nothing is emitted.
Task<> RoomPage::jumpToSeq(qint64 seq, bool instant)
{
    if (seq <= 0)
        co_return;
    const auto life = m_life.token();
    const quint64 generation = m_roomGeneration;
    QPointer<RoomChatController> c = controller();
    // Tested after each wait below. The room generation is part of it because the page may show
    // another room by then, whose list must not be scrolled.
    const auto gone = [&] { return !life || generation != m_roomGeneration || !c || !isShownPage(); };
    const bool found = co_await loadUntilSeq(c, seq);
    if (gone())
        co_return;
    if (found) {
        constexpr int kAttempts = 30;
        // Each round looks for the row among the built items, or scrolls closer and waits for a
        // frame so that the list can build what is there now. The limit of 30 keeps it from
        // searching without end.
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            // Rows may have changed between waits: look the seq up again.
            syncTimeline();
            int builtItem = -1;
            std::optional<qint64> lowestBuilt;
            for (int item : m_timeline->builtItems()) {
                const int j = rowIndexOfItem(item);
                if (j < 0)
                    continue;
                const auto& s = (*m_rows)[std::size_t(j)]->seq;
                if (!s)
                    continue;
                if (*s == seq)
                    builtItem = item;
                lowestBuilt = lowestBuilt ? std::min(*lowestBuilt, *s) : *s;
            }
            if (builtItem >= 0) {
                const qreal target = m_timeline->offsetFor(builtItem, 0.35);
                const int ms = instant ? 0 : motionDuration(this, roomPageTokens().jumpScrollMs);
                if (ms > 0) {
                    const qreal from = m_timeline->offset();
                    m_jumpAnimation.start(ms, easeOutCurve(),
                        [this, from, target](qreal v) { m_timeline->jumpTo(from + (target - from) * v); });
                    // The wait is the clock's, not the page's: it ends even when the page goes.
                    co_await clock().delay(ms);
                    if (gone())
                        co_return;
                    // The delay and the animation run side by side and need not end on the same
                    // step. The animation is stopped and the list put on the exact target.
                    m_jumpAnimation.cancel();
                }
                m_timeline->jumpTo(target);
                flashHighlight(seq);
                Q_EMIT jumpFinished(true);
                co_return;
            }
            // The row may have left the list while waiting, or the list may have been hidden; both
            // end the search with the notice below.
            const int index = indexOfSeq(*m_rows, seq);
            if (!m_timeline->isVisible() || index < 0)
                break;
            qreal target;
            const qreal perRow = roomPageTokens().estimatedRow;
            // The first guess counts the newer rows below the target. With 100 rows and the target
            // at index 20, that is 79 rows of estimated height. Later rounds move by one viewport,
            // towards older messages if the target lies below the lowest built seq, otherwise
            // back.
            if (attempt == 0 || !lowestBuilt)
                target = (qreal(m_rows->size()) - index - 1) * perRow;
            else if (seq < *lowestBuilt)
                target = m_timeline->offset() + m_timeline->viewportHeight();
            else
                target = m_timeline->offset() - m_timeline->viewportHeight();
            m_timeline->jumpTo(std::clamp<qreal>(target, 0, m_timeline->maxExtent()));
            co_await roomPageNextFrame(m_timeline->viewport());
            if (gone())
                co_return;
        }
    }
    // Reached when the history did not contain the seq, the row disappeared, or the rounds ran
    // out.
    showSnack(u"原消息太早，未能定位"_s);
    Q_EMIT jumpFinished(false);
}

// A new highlight stops the timer of the one before, so it gets its full time. Both the start and
// the end go through refreshBuiltItems, because the highlight is part of an item's look.
void RoomPage::flashHighlight(qint64 seq)
{
    m_highlightTimer.cancel();
    m_highlightSeq = seq;
    refreshBuiltItems();
    const auto life = m_life.token();
    m_highlightTimer.start(roomPageTokens().highlightMs, [this, life] {
        if (!life || !isShownPage())
            return;
        m_highlightSeq.reset();
        refreshBuiltItems();
    });
}

void RoomPage::showSnack(const QString& text)
{
    if (!isShownPage())
        return;
    SnackBarSpec spec;
    spec.text = text;
    spec.durationMs = 4000;
    SnackBarHost::show(this, spec);
}

// ---- terminal, outcome ----

void RoomPage::markTerminalRendered(const QString& eventId)
{
    // Records the ending as seen only after a frame, and only if the same event is still the
    // room's ending by then. requestRoutePop acknowledges the ending on the strength of this
    // record.
    if (m_renderedTerminalEventId == eventId)
        return;
    const auto life = m_life.token();
    const quint64 generation = m_roomGeneration;
    addPostFrameCallback(this, [this, life, generation, eventId] {
        if (!life || generation != m_roomGeneration || !isShownPage() || !controller())
            return;
        const auto& terminal = controller()->terminal();
        if (terminal && terminal->terminalEventId == eventId)
            m_renderedTerminalEventId = eventId;
    });
}

bool RoomPage::directGroupAgentPresent(const DirectGroupCreationOutcome& outcome) const
{
    const QString agent = outcome.agentId.value_or(QString());
    if (agent.isEmpty() || !controller())
        return false;
    // Members are listed by principal, so an agent id of 42 is looked for as "agent:42".
    const QString principal = u"agent:"_s + agent;
    for (const auto& m : controller()->activeMembers()) {
        if (m.principal == principal)
            return true;
    }
    return false;
}

// Withdraws a failed or unknown result of adding the agent once the agent turns out to be a member
// after all.
void RoomPage::reconcileDirectGroupOutcome()
{
    const auto outcome = m_params.directGroupOutcome;
    if (!outcome || outcome->roomId != controller()->roomId())
        return;
    if (outcome->agentState != DirectGroupAgentAddState::Failed && outcome->agentState != DirectGroupAgentAddState::Unknown)
        return;
    if (!directGroupAgentPresent(*outcome) || m_reconciledDirectGroupRoomId == outcome->roomId)
        return;
    // Set before the wait, so that notifications arriving in the meantime do not queue the same
    // withdrawal again.
    m_reconciledDirectGroupRoomId = outcome->roomId;
    const auto life = m_life.token();
    // Waiting for a frame keeps the host from being called in the middle of rebuildBody. The
    // membership is tested again because it may have changed by then.
    addPostFrameCallback(this, [this, life, outcome] {
        if (life && isShownPage() && directGroupAgentPresent(*outcome) && m_params.clearDirectGroupOutcome)
            m_params.clearDirectGroupOutcome(outcome->roomId);
    });
}

// ---- leaving ----

void RoomPage::requestRoutePop()
{
    // One request is enough: a second tap or back gesture during the wait must not pop another
    // page. setParams clears the mark when the page is used for another room.
    if (!isShownPage() || m_popRequested)
        return;
    m_popRequested = true;
    flushReadMarks();
    auto* c = controller();
    if (c) {
        const auto& terminal = c->terminal();
        // An ending is acknowledged only if its event was really shown here, and once at most.
        // Leaving before it was painted keeps it unacknowledged.
        if (terminal && !terminal->acknowledged && !m_terminalAcked && terminal->terminalEventId
            && m_renderedTerminalEventId == terminal->terminalEventId) {
            m_terminalAcked = true;
            spawn(c->acknowledgeTerminal());
        }
    }
    // Lets the RoutePopGuard agree to the pop that follows one frame later; on mobile it would
    // otherwise send the request back here.
    m_routeCanPop = true;
    const auto life = m_life.token();
    addPostFrameCallback(this, [this, life] {
        if (!life || !isShownPage())
            return;
        if (auto* nav = Navigator::of(this))
            nav->popPage(this);
    });
}

void RoomPage::setBackProgress(qreal value)
{
    // Progress runs from 0, in place, to 1, moved out by the full width. A drag to the left is
    // held at 0, so the body cannot leave its place on that side.
    m_backProgress = std::clamp<qreal>(value, 0, 1);
    if (m_params.backSwipeProgress)
        m_params.backSwipeProgress(m_backProgress);
    if (m_body)
        m_body->move(int(width() * m_backProgress), 0);
}

// Runs from wherever the body is now, so it can take over at any point of a drag.
void RoomPage::animateBackProgress(qreal target, int ms, std::function<void()> done)
{
    const qreal from = m_backProgress;
    m_backAnimation.start(motionDuration(this, ms), QEasingCurve(QEasingCurve::OutCubic),
        [this, from, target](qreal v) { setBackProgress(from + (target - from) * v); }, std::move(done));
}

void RoomPage::updateBackDrag(qreal dx)
{
    if (m_params.desktop || width() <= 0)
        return;
    // A running animation is stopped first, or it would pull the body away from the finger. On a
    // page 400 wide, a step of 40 pixels adds 0.1.
    m_backAnimation.cancel();
    setBackProgress(m_backProgress + dx / width());
}

void RoomPage::endBackDrag(qreal velocity)
{
    if (m_params.desktop)
        return;
    // Either distance or speed completes the gesture. On a page 400 wide that means 112 pixels, or
    // a shorter drag released at 650 pixels per second or faster; anything else slides back.
    if (m_backProgress >= 0.28 || velocity >= 650) {
        const auto life = m_life.token();
        animateBackProgress(1, roomPageTokens().backCompleteMs, [this, life] {
            if (life && isShownPage())
                requestRoutePop();
        });
    } else {
        animateBackProgress(0, roomPageTokens().backSettleMs, {});
    }
}

void RoomPage::mousePressEvent(QMouseEvent* event)
{
    if (!m_params.desktop && event->button() == Qt::LeftButton) {
        m_dragOrigin = event->position();
        m_dragLastX = event->position().x();
        m_dragLastMicros = clock().nowMicros();
        m_dragVelocity = 0;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void RoomPage::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragOrigin) {
        const qreal x = event->position().x();
        const qint64 now = clock().nowMicros();
        // The speed comes from the last two events: 6 pixels in 8000 microseconds are 750 per
        // second. Without a step of the clock the previous speed is kept, which also avoids a
        // division by zero.
        if (now > m_dragLastMicros)
            m_dragVelocity = (x - m_dragLastX) * 1e6 / qreal(now - m_dragLastMicros);
        updateBackDrag(x - m_dragLastX);
        m_dragLastX = x;
        m_dragLastMicros = now;
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void RoomPage::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragOrigin) {
        m_dragOrigin.reset();
        // A plain tap, or a drag to the left, leaves the progress at 0 and has nothing to finish.
        if (m_backProgress > 0)
            endBackDrag(m_dragVelocity);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// ---- lifecycle ----

void RoomPage::setAppState(Qt::ApplicationState state)
{
    const AppLifecycleState lifecycle = appLifecycleStateOf(state);
    if (m_voiceController) {
        // The controller ends a recording on inactive and paused; hidden is the page's to end.
        if (lifecycle == AppLifecycleState::Hidden)
            m_voiceController->cancel();
        m_voiceController->onAppLifecycle(lifecycle);
    }
    auto* c = controller();
    if (state == Qt::ApplicationActive) {
        // Set before the scan is requested below, because scheduleVisibleReadScan refuses while
        // the app is not resumed.
        m_appResumed = true;
        if (c) {
            spawn(c->refreshMembers());
            spawn(c->refreshAgentState());
        }
        flushReadMarks();
        scheduleVisibleReadScan();
        return;
    }
    // From here no messages count as read until the app returns, and the marks collected so far
    // are flushed.
    m_appResumed = false;
    flushReadMarks();
}

void RoomPage::resetRoomState()
{
    // Raising the generation makes frame callbacks and jumps begun for the former room give up
    // when they resume. Without it, an old unread snapshot could be applied to the new room.
    ++m_roomGeneration;
    m_unreadSnapshot.reset();
    m_dividerSeq.reset();
    m_unreadSnapshotTaken = false;
    m_unreadCapsuleDismissed = false;
    m_unreadSnapshotSettled = false;
    m_pendingNewCount = 0;
    m_confirmedMaxSeq.reset();
    m_nearBottom = true;
    m_highlightTimer.cancel();
    m_highlightSeq.reset();
    m_looks.clear();
    m_rows.reset();
    m_olderItem = false;
}

void RoomPage::setParams(RoomPageInputs next)
{
    // The new parameters are in place before anything is compared, so helpers called below already
    // work with them, while `old` keeps what must be let go.
    RoomPageInputs old = std::exchange(m_params, std::move(next));
    const bool controllerChanged = old.controller != m_params.controller;
    if (controllerChanged || bool(old.loadStaffProfile) != bool(m_params.loadStaffProfile)
        || old.isGroup != m_params.isGroup || old.desktop != m_params.desktop)
        resetDirectPeerDepartmentLookup();
    if (old.viewingFence != m_params.viewingFence) {
        disconnect(m_fenceConnection);
        if (m_params.viewingFence)
            m_fenceConnection = connect(m_params.viewingFence, &ChangeNotifier::changed, this, [this] {
                if (viewingFenceAllowsRead()) {
                    scheduleVisibleReadScan();
                    m_timeline->viewport()->update();
                }
            });
    }
    // A changed room, title or layout counts as a new visit: the panels close, and the marks for
    // leaving and for the ending are cleared, so that the page can be left again.
    if (controllerChanged || old.title != m_params.title || old.desktop != m_params.desktop) {
        m_infoOpen = false;
        m_announcementOpen = false;
        updatePanels();
        m_renderedTerminalEventId.reset();
        m_terminalAcked = false;
        m_routeCanPop = false;
        m_popRequested = false;
        m_reconciledDirectGroupRoomId.reset();
    }
    const QString oldGroupRoom = old.directGroupOutcome ? old.directGroupOutcome->roomId : QString();
    const QString newGroupRoom = m_params.directGroupOutcome ? m_params.directGroupOutcome->roomId : QString();
    if (oldGroupRoom != newGroupRoom)
        m_reconciledDirectGroupRoomId.reset();
    // A change of layout replaces the timeline, so the actions are made anew. Otherwise they are
    // only reset, when the controller or the forwarding service changed.
    if (old.desktop != m_params.desktop) {
        buildChrome();
        placePanels();
        makeMessageActions();
    } else if (m_messageActions
        && (controllerChanged || old.messageActions.forwardApi != m_params.messageActions.forwardApi)) {
        m_messageActions->resetForRoom();
    }
    if (m_avatarScope && m_params.controller)
        m_avatarScope->update(m_params.viewingFence, m_params.controller->roomId(), m_params.readTrackingEnabled);
    // With the same controller the room's scroll position, unread snapshot and counts are kept,
    // and the page is merely refreshed.
    if (!controllerChanged) {
        if (!old.readTrackingEnabled && m_params.readTrackingEnabled)
            scheduleVisibleReadScan();
        if (old.attachController != m_params.attachController && m_params.controller)
            spawn(m_params.attachController ? m_params.controller->attach() : m_params.controller->detach());
        rebuildBody();
        Q_EMIT paramsChanged();
        return;
    }
    // A room switch in the same page: a recording of the old room ends, and its voice sets go.
    if (m_voiceController)
        m_voiceController->cancel();
    if (RoomVoiceMessages* voice = voiceMessages())
        voice->clearForRoomSwitch();
    // The old room's state goes before the new controller is listened to, so its first
    // notification does not meet rows or counts of the old room.
    resetRoomState();
    // Undoes the attach made under the old parameters; whether the new controller is attached
    // follows from the new ones.
    if (old.attachController && old.controller)
        spawn(old.controller->detach());
    listenController(m_params.controller);
    if (m_params.attachController && m_params.controller)
        spawn(m_params.controller->attach());
    m_timeline->beginBatch();
    // m_rows is null here and the load-older item is off, so the model reports no items. The list
    // is emptied and returned to the bottom before the new rows come in.
    m_model->apply(ListChangeSet::makeReset());
    m_timeline->endBatch();
    m_timeline->jumpTo(0);
    rebuildBody();
    Q_EMIT paramsChanged();
}

// ---- header: department, profile ----

void RoomPage::resetDirectPeerDepartmentLookup() { m_departmentLookup.reset(); }

// Gives the desktop header the department of the other side. The lookup is kept per person, so
// repeated header updates share one request; when the conditions no longer hold it is dropped, and
// a late answer is then ignored.
std::shared_ptr<RoomDepartmentLookup> RoomPage::departmentOfDirectPeer(const QString& peer)
{
    auto* c = controller();
    if (!m_params.desktop || m_params.isGroup || !c || c->terminal() || c->fatalKind() || !isCanonicalStaffPeer(peer)
        || !m_params.loadStaffProfile) {
        resetDirectPeerDepartmentLookup();
        return nullptr;
    }
    if (m_departmentLookup && m_departmentLookup->principal == peer)
        return m_departmentLookup;
    auto lookup = std::make_shared<RoomDepartmentLookup>();
    lookup->principal = peer;
    // Stored before the task starts, so that the task finds its own lookup in place however soon
    // it finishes.
    m_departmentLookup = lookup;
    spawn(resolveDirectPeerDepartment(lookup));
    return lookup;
}

Task<> RoomPage::resolveDirectPeerDepartment(std::shared_ptr<RoomDepartmentLookup> lookup)
{
    const auto life = m_life.token();
    std::optional<QString> department;
    try {
        auto people = co_await m_params.loadStaffProfile(lookup->principal);
        // The answer may contain several people, so only the one with exactly this principal
        // counts.
        for (const auto& person : people) {
            if (person.principal == lookup->principal) {
                const QString d = person.subtitle.trimmed();
                if (!d.isEmpty())
                    department = d;
                break;
            }
        }
    } catch (...) {
        // No department: the signature alone stays.
    }
    // The lookup is shared and outlives the page if need be, so it can be written without a check.
    // The page's members are touched only after the life token has been tested, which is why that
    // test stands first.
    lookup->done = true;
    lookup->department = department;
    if (life && m_departmentLookup == lookup && controller() && m_desktopHeader)
        updateHeader();
}

Task<> RoomPage::openDirectPeerProfile()
{
    auto* c = controller();
    // The opening mark keeps a second click from showing the profile twice while the first one is
    // still up.
    if (!c || m_directPeerProfileOpening || !m_params.desktop || m_params.isGroup || c->terminal() || c->fatalKind()
        || !m_params.showMemberProfile)
        co_return;
    const QString peer = c->directPeerPrincipal().value_or(QString()).trimmed();
    if (!isCanonicalStaffPeer(peer))
        co_return;
    const auto entry = rosterMemberOf(peer);
    RoomPeerProfileRequest request;
    const auto& summary = m_params.summary;
    // The summary's picture is used only if the summary speaks of the same person and the address
    // is not blank; otherwise the member list is asked.
    if (summary && summary->directPeerPrincipal == peer && summary->directPeerAvatarUrl
        && !summary->directPeerAvatarUrl->trimmed().isEmpty())
        request.avatarUrl = summary->directPeerAvatarUrl->trimmed();
    else
        request.avatarUrl = avatarOf(peer);
    const QString me = c->myPrincipal().value_or(QString()).trimmed();
    // Without a known principal of the viewer this stays false, as it does when viewers look at
    // themselves.
    request.viewerIsOther = !me.isEmpty() && me != peer;
    QString fallback;
    if (entry) {
        fallback = entry->displayName.trimmed();
        if (fallback.isEmpty())
            fallback = principalTail(peer);
    } else {
        fallback = displayTitle();
    }
    request.displayName = nameOf(peer, fallback);
    request.dialog = true;
    request.principal = peer;
    request.roleLabel = profileRoleLabel(entry);
    request.signature = c->directPeerSignature() ? c->directPeerSignature() : (entry ? entry->signature : std::nullopt);
    m_directPeerProfileOpening = true;
    const auto life = m_life.token();
    // The mark is cleared after success and after an error alike, or the profile could not be
    // opened again. The page may have gone during the wait, so the life token is tested before the
    // member is written.
    try {
        co_await m_params.showMemberProfile(this, std::move(request));
    } catch (...) {
        if (life)
            m_directPeerProfileOpening = false;
        throw;
    }
    if (life)
        m_directPeerProfileOpening = false;
}

// ---- panels ----

void RoomPage::openInfo()
{
    auto* c = controller();
    if (!c || c->terminal() || m_announcementOpen || !m_params.infoPanel)
        return;
    // On mobile the info is a page of its own on the navigator, so m_infoOpen stays false and no
    // panel is made.
    if (!m_params.desktop) {
        RoomInfoPanelRequest request { displayTitle(), c, [this](const QString& p) { return nameOf(p); }, false, {}, {} };
        if (auto* nav = Navigator::of(this)) {
            if (QWidget* page = m_params.infoPanel(*this, request, nullptr))
                spawn(nav->push(page, RouteOptions { u"room-info"_s }));
        }
        return;
    }
    if (auto* focused = QApplication::focusWidget())
        focused->clearFocus();
    m_infoOpen = true;
    updatePanels();
}

void RoomPage::closeInfo()
{
    if (!m_infoOpen)
        return;
    m_infoOpen = false;
    updatePanels();
}

void RoomPage::openAnnouncement()
{
    auto* c = controller();
    if (!c || !c->groupAnnouncement() || c->fatalKind())
        return;
    if (auto* focused = QApplication::focusWidget())
        focused->clearFocus();
    // Opening the announcement closes the info panel, so the two are not wanted at the same time.
    m_infoOpen = false;
    m_announcementOpen = true;
    updatePanels();
}

void RoomPage::closeAnnouncement()
{
    if (!m_announcementOpen)
        return;
    m_announcementOpen = false;
    updatePanels();
}

// Compares the panels that are wanted with those that exist, and makes or removes the difference.
// The open flags are set by the callers; this then settles the widgets, the focus and the outside
// catcher.
void RoomPage::updatePanels()
{
    auto* c = controller();
    const bool infoWanted = m_params.desktop && m_infoOpen && m_params.infoPanel && c;
    const bool announcementWanted
        = m_params.desktop && m_announcementOpen && c && !c->fatalKind() && c->groupAnnouncement();
    if (!infoWanted && m_infoPanel) {
        // The closed panel slides out; it takes no input meanwhile.
        delete m_infoLeaving.data();
        m_infoLeaving = m_infoPanel;
        m_infoPanel = nullptr;
        m_infoLeaving->setObjectName(u"room-info-closed"_s);
        m_infoLeaving->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (m_infoLeaving->isAncestorOf(QApplication::focusWidget()))
            QApplication::focusWidget()->clearFocus();
        m_infoLeaving->setEnabled(false);
        slideInfo(0, roomPageTokens().infoSlideOutMs, QEasingCurve(QEasingCurve::InCubic));
    }
    if (!announcementWanted && m_announcementPanel) {
        m_announcementPanel->hide();
        // Deleted later because the close may come from the announcement page inside this very
        // panel, which is still running its own code.
        m_announcementPanel->deleteLater();
        m_announcementPanel = nullptr;
    }
    if (infoWanted && !m_infoPanel) {
        // Reopening while the former panel slides out drops that one, so that the slide moves a
        // single panel.
        delete m_infoLeaving.data();
        auto* panel = new QWidget(this);
        panel->setObjectName(u"room-info-open"_s);
        fillingAccessiblePart(panel, u"desktop-room-info-slide"_s);
        panel->setAutoFillBackground(true);
        QPalette ground = panel->palette();
        ground.setColor(QPalette::Window, roomPageTokens().desktopGround);
        panel->setPalette(ground);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        RoomInfoPanelRequest request { displayTitle(), c, [this](const QString& p) { return nameOf(p); }, true,
            [this] { closeInfo(); }, [this] { openAnnouncement(); } };
        if (QWidget* inner = m_params.infoPanel(*this, request, panel))
            layout->addWidget(inner);
        // The shortcut works only while the focus is within the panel, so Escape elsewhere keeps
        // its usual way through keyPressEvent.
        auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), panel, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(esc, &QShortcut::activated, this, [this] { closeInfo(); });
        m_infoPanel = panel;
        // The new panel starts fully outside the right edge, and the slide then brings it in.
        m_infoSlide = 0;
        slideInfo(1, roomPageTokens().infoSlideInMs, QEasingCurve(QEasingCurve::OutCubic));
        panel->show();
        panel->setFocus();
        if (QWidget* next = panel->nextInFocusChain(); next && panel->isAncestorOf(next))
            next->setFocus();
    }
    if (announcementWanted && !m_announcementPanel) {
        auto* panel = new QWidget(this);
        panel->setObjectName(u"room-announcement-open"_s);
        panel->setAutoFillBackground(true);
        QPalette ground = panel->palette();
        ground.setColor(QPalette::Window, roomPageTokens().panelBorder);
        panel->setPalette(ground);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(1, 0, 0, 0);
        // Uses the host's staff id or reads it from the viewer's principal: "staff:42" gives 42,
        // while another prefix or a tail that is no number gives none.
        const std::optional<qint64> staffId = m_params.staffId ? m_params.staffId : [&]() -> std::optional<qint64> {
            const QString me = c->myPrincipal().value_or(QString());
            if (!me.startsWith(u"staff:"_s))
                return std::nullopt;
            bool ok = false;
            const qint64 id = me.mid(6).toLongLong(&ok);
            return ok ? std::optional<qint64>(id) : std::nullopt;
        }();
        auto* page = new GroupAnnouncementPage(c->groupAnnouncement(), c, true, staffId, [this] { closeAnnouncement(); },
            {}, panel);
        page->setAutoFillBackground(true);
        QPalette pageGround = page->palette();
        pageGround.setColor(QPalette::Window, roomPageTokens().desktopGround);
        page->setPalette(pageGround);
        layout->addWidget(page);
        auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), panel, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        // Escape goes through the page's own closeOrCancel, so that the page has a say before the
        // panel closes.
        connect(esc, &QShortcut::activated, page, [page] { spawn(page->closeOrCancel()); });
        m_announcementPanel = panel;
        panel->show();
        page->setFocus();
    }
    const bool anyOpen = m_infoPanel || m_announcementPanel;
    // The catcher covers the part of the page beside the panel and turns a press there into a
    // close.
    if (anyOpen && !m_outsideCatcher) {
        m_outsideCatcher = new QWidget(this);
        m_outsideCatcher->setObjectName(u"room-panel-outside"_s);
        m_outsideCatcher->installEventFilter(this);
        m_outsideCatcher->show();
    } else if (!anyOpen && m_outsideCatcher) {
        m_outsideCatcher->deleteLater();
        m_outsideCatcher = nullptr;
    }
    // The body is out of focus and accessibility while a panel covers it.
    // Only a panel's coming and going walks the body: rows built meanwhile are masked by the next walk.
    if (m_body && (anyOpen || m_bodyFocusMasked)) {
        m_bodyFocusMasked = anyOpen;
        m_body->setFocusPolicy(Qt::NoFocus);
        for (auto* w : m_body->findChildren<QWidget*>()) {
            // A widget's focus policy is kept in a property while it is masked. On a further pass
            // the masked widgets already have no focus policy and are skipped, so the stored value
            // is not overwritten.
            if (anyOpen && w->focusPolicy() != Qt::NoFocus) {
                w->setProperty("roomPageFocus", int(w->focusPolicy()));
                w->setFocusPolicy(Qt::NoFocus);
            } else if (!anyOpen && w->property("roomPageFocus").isValid()) {
                w->setFocusPolicy(Qt::FocusPolicy(w->property("roomPageFocus").toInt()));
                w->setProperty("roomPageFocus", QVariant());
            }
        }
    }
    placePanels();
}

void RoomPage::slideInfo(qreal to, int ms, QEasingCurve curve)
{
    // Starts from the present position, so closing a panel that has come in only to 0.4 slides out
    // from there instead of jumping.
    const qreal from = m_infoSlide;
    m_infoAnimation.start(
        motionDuration(this, ms), std::move(curve),
        [this, from, to](qreal v) {
            m_infoSlide = from + (to - from) * v;
            placePanels();
        },
        [this, to] {
            // A slide out that has reached its end removes the leaving panel; one that is
            // interrupted by a reopening has had its panel deleted already.
            if (to == 0 && m_infoLeaving)
                m_infoLeaving->deleteLater();
        });
}

// ---- events ----

void RoomPage::paintEvent(QPaintEvent*)
{
    // On mobile the AmbientBackground child provides the ground.
    if (!m_params.desktop)
        return;
    QPainter p(this);
    p.fillRect(rect(), roomPageTokens().desktopGround);
}

void RoomPage::resizeEvent(QResizeEvent*) { placePanels(); }

// Places the background, the body, the panels and the catcher for the current size, the back
// gesture and the slide. It runs on a resize, after a change of panels and on each step of the
// slide.
void RoomPage::placePanels()
{
    if (m_ambient)
        m_ambient->setGeometry(rect());
    // The offset follows the back gesture, so a resize in the middle of a drag does not put the
    // body back to the left edge.
    if (m_body)
        m_body->setGeometry(int(width() * m_backProgress), 0, width(), height());
    const int w = width();
    const int h = height();
    if (QWidget* info = m_infoPanel ? m_infoPanel : m_infoLeaving.data()) {
        const int pw = roomInfoPanelWidth(w);
        // The slide moves the panel in from the right. On a page 1000 wide the panel is 380, so at
        // 0.5 its left edge is at 810, and at 1 it is at 620.
        info->setGeometry(w - int(std::lround(pw * m_infoSlide)), 0, pw, h);
        info->raise();
    }
    if (m_announcementPanel) {
        const int pw = roomAnnouncementPanelWidth(w);
        m_announcementPanel->setGeometry(w - pw, 0, pw, h);
    }
    if (m_outsideCatcher) {
        const QWidget* panel = m_infoPanel ? m_infoPanel : m_announcementPanel;
        // Ends where the panel begins, so the covered part shrinks as the info panel slides in.
        m_outsideCatcher->setGeometry(0, 0, panel ? panel->x() : w, h);
        m_outsideCatcher->raise();
    }
    // The panels are raised after the catcher, which would otherwise lie over them where the two
    // meet.
    if (m_infoPanel)
        m_infoPanel->raise();
    if (m_announcementPanel)
        m_announcementPanel->raise();
}

bool RoomPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_messageArea && event->type() == QEvent::Resize) {
        // The timeline gets its new size first; updateOverlays then measures its viewport to
        // decide about the capsule.
        placeOverlays();
        updateOverlays();
    }
    if (watched == m_composerSlot && m_composerSlot->parentWidget() == m_messageArea
        && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
        placeOverlays();
    if (watched == m_outsideCatcher && event->type() == QEvent::MouseButtonPress) {
        // The info panel is closed directly, while the announcement page is asked, since it may
        // have something to settle first. The press is consumed and does not reach the messages
        // underneath.
        if (m_infoOpen) {
            closeInfo();
        } else if (m_announcementPanel) {
            if (auto* page = m_announcementPanel->findChild<GroupAnnouncementPage*>())
                spawn(page->dismissFromOutside());
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void RoomPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Work that waits for the page to be shown (read scan, unread snapshot) starts now.
    QMetaObject::invokeMethod(this, [this] { rebuildBody(); }, Qt::QueuedConnection);
}

// Keeps Tab within the open panel. Without a panel Qt's usual order applies.
bool RoomPage::focusNextPrevChild(bool next)
{
    QWidget* panel = m_announcementPanel ? m_announcementPanel : m_infoPanel;
    if (!panel)
        return QWidget::focusNextPrevChild(next);
    QList<QWidget*> chain;
    for (auto* w : panel->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(panel) && w->isEnabled())
            chain.append(w);
    }
    // Reporting success here keeps the focus from leaving the panel even if nothing in it can take
    // it.
    if (chain.isEmpty())
        return true;
    // Follow Qt's own order inside the panel, wrapping at its ends.
    QList<QWidget*> ordered;
    QWidget* w = chain.first();
    // The focus chain runs through the whole window, so widgets outside the panel are stepped
    // over. The walk ends when it is back at its start, with all found, or at the bound.
    for (int guard = 0; guard < 10000 && ordered.size() < chain.size(); ++guard) {
        if (chain.contains(w) && !ordered.contains(w))
            ordered.append(w);
        w = w->nextInFocusChain();
        if (w == chain.first())
            break;
    }
    for (auto* c : chain) {
        if (!ordered.contains(c))
            ordered.append(c);
    }
    const int at = int(ordered.indexOf(QApplication::focusWidget()));
    const int count = int(ordered.size());
    // Wraps at both ends. With 3 widgets, going back from 0 gives (0 + 2) % 3 = 2, and going on
    // from 2 gives 0. If the focus is not in the list, it enters at the first widget or,
    // backwards, at the last.
    const int to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    ordered[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void RoomPage::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the innermost thing first: the announcement, then the info panel, and on
    // mobile the page itself. On the desktop with nothing open, the key is passed on.
    if (event->key() == Qt::Key_Escape) {
        if (m_announcementOpen) {
            closeAnnouncement();
            return;
        }
        if (m_infoOpen) {
            closeInfo();
            return;
        }
        if (!m_params.desktop) {
            requestRoutePop();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace pelican
