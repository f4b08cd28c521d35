#pragma once

#include "core/clock.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "protocol/im/im_person_option.h"
#include "protocol/im/im_room_summary.h"
#include "protocol/im/report_room_ref_v1.h"
#include "state/im/direct_group_creation.h"
#include "state/room/room_chat_row.h"
#include "ui/kit/navigation/clock_animation.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/platform/external_url_launcher.h"
#include "ui/room/page/room_message_actions.h"
#include "ui/room/page/room_unread_logic.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;
class QStackedWidget;

namespace pelican {

class EmbeddedRoomHeader;
class GroupAnnouncementEntry;
class GroupAnnouncementPage;
class ImFileCacheAccess;
class ImStore;
class ListChangeModel;
class RoomAgentAvatarScope;
class RoomChatController;
class RoomConnectionBanner;
class RoomFloatIndicator;
class RoomHeader;
class RoomPage;
class RoomTimelineOpeners;
class RoomTimelineView;
class RoomUnreadCapsule;
class RoomTimelineRowItem;
class RoomVoiceMessages;
class ViewingFence;
class VoiceMessageController;
class VoiceMessageRecorder;
struct RoomRosterMember;
struct RoomTimelineOpenerInputs;
struct VoiceMessageRecording;

/// One department lookup of the direct peer: pending until `done`.
struct RoomDepartmentLookup {
    QString principal;
    bool done = false;
    std::optional<QString> department;
};

/// The directory profile of a staff member: the people found for a principal.
using RoomStaffProfileLookup = std::function<Task<std::vector<ImPersonOption>>(QString principal)>;

/// What the room info panel is made with besides the host's own services.
struct RoomInfoPanelRequest {
    QString displayTitle;
    /// The page's room; none: the info view shows no members and offers no room actions.
    RoomChatController* controller = nullptr;
    /// The page's names; none: the roster's own.
    std::function<QString(const QString& principal)> nameOf {};
    /// The desktop side panel (true) or a pushed page (false).
    bool embedded = true;
    /// Closes the side panel; none (a pushed page): its route's back closes it.
    std::function<void()> onClose {};
    /// Opens the announcement panel; none: the info view's announcement entry does nothing.
    std::function<void()> onOpenAnnouncement {};
};
/// Makes the room info view; the page's parameters carry what else it needs.
using RoomInfoPanelFactory = std::function<QWidget*(const RoomPage& page, const RoomInfoPanelRequest& request, QWidget* parent)>;

/// What the direct peer's profile card is shown with.
struct RoomPeerProfileRequest {
    std::optional<QString> avatarUrl;
    bool viewerIsOther = false;
    QString displayName;
    bool dialog = true;
    QString principal;
    QString roleLabel;
    std::optional<QString> signature;
};

/// The constructor parameters of the room page; the host decides them.
struct RoomPageInputs {
    /// The room shown; none (the host's template before a room is chosen): the page shows an
    /// empty frame, loads and reads nothing.
    RoomChatController* controller = nullptr;
    QString title;
    /// The host's names of people; none: the names the room's roster carries.
    std::function<std::optional<QString>(const QString& principal)> nameOf {};
    bool isGroup = false;
    bool isGroupChatScene = false;
    /// The direct peer's directory entry; none: the desktop title shows no department.
    RoomStaffProfileLookup loadStaffProfile {};
    std::optional<ImRoomSummary> summary;
    /// Keeps composer drafts and feeds the info panel; none: drafts live only while the page does.
    ImStore* store = nullptr;
    /// The group made from this direct chat, if any; none: no outcome banner.
    DirectGroupOutcomePtr directGroupOutcome {};
    /// Forgets a settled outcome; none: its banner stays until the host drops it.
    std::function<void(const QString& groupRoomId)> clearDirectGroupOutcome {};
    /// Mirrors the mobile back-swipe progress 0..1 to the host; none: the host is not told.
    std::function<void(qreal progress)> backSwipeProgress {};
    /// Drops the room from the list once left; none: it stays until the next refresh.
    std::function<void()> hideRoom {};
    bool desktop = false;
    bool attachController = true;
    /// Downloads, opens and saves the room's files; none: files, images and voice do not load
    /// and their cards offer no actions.
    ImFileCacheAccess* fileCache = nullptr;
    /// The card of a shared report; none: report messages show their text only.
    std::function<QWidget*(QWidget* context, const ReportRoomRefV1& reference)>
        reportCardBuilder {};
    /// Moves when the builder would draw a card differently (the workspace came, a share's status
    /// changed): the built report rows are made again.
    quint64 reportCardRevision = 0;
    /// Refreshes the room list after a forward; none: the list waits for its own refresh.
    std::function<Task<>()> refreshStore {};
    bool readTrackingEnabled = true;
    /// Which room the person views; none: the page counts as viewed whenever it is shown.
    ViewingFence* viewingFence = nullptr;
    int layoutEpoch = 0;
    std::optional<qint64> staffId;

    /// Room info, made by the host: without it the info button is disabled.
    RoomInfoPanelFactory infoPanel {};
    /// Opens a workbench deep link from a message; without it such links do nothing.
    std::function<void(QWidget* context, const QString& link)> openWorkbenchLink {};
    /// Shows a member's profile card; without it the desktop title opens nothing.
    std::function<Task<>(QWidget* context, RoomPeerProfileRequest request)> showMemberProfile {};
    /// What taps inside the timeline open with (links, gallery, bundles, profiles, media);
    /// none: the real views without bundles, file saving or voice marks.
    std::shared_ptr<const RoomTimelineOpenerInputs> timelineServices {};
    /// Menus, reactions, forwarding and selection of messages.
    RoomMessageActionInputs messageActions;
    /// The screen's microphone: the page makes its voice message recorder over it when it is
    /// created. Without it the page records nothing.
    std::function<std::unique_ptr<VoiceMessageRecorder>()> voiceRecorder {};
    /// Opens the settings page of the voice notice; none: the system's.
    ExternalUrlLauncher voiceSettingsLauncher {};
};

/// The route the mobile host pushes the room page on.
struct RoomPageRoute {
    static constexpr int kOpenMs = 240;
    static constexpr int kCloseMs = 200;
    static constexpr bool kOpaque = false;
    RouteOptions options;
};
RoomPageRoute roomPageRoute();

/// "room-message-identity:" + "client:" pending id, else "msg:" message id, else "seq:" seq.
QString roomMessageIdentityKey(const RoomChatRow& row);
inline const QString& roomLoadOlderItemKey()
{
    static const QString key = QStringLiteral("room-load-older-list-item");
    return key;
}
/// Width of the desktop info panel: min(w, clamp(0.38 w, 320, 400)).
int roomInfoPanelWidth(int width);
/// Width of the desktop announcement panel: min(0.8 w, 640) from 480 up, else w.
int roomAnnouncementPanelWidth(int width);

/// The screen of one IM room over its `RoomChatController`: header, banners, the reversed
/// virtualised timeline with unread divider, capsule and float indicator, read marking after
/// each frame, and on the desktop the info and announcement panels. Both layouts.
class RoomPage : public QWidget {
    Q_OBJECT
public:
    explicit RoomPage(RoomPageInputs params, QWidget* parent = nullptr);
    ~RoomPage() override;

    const RoomPageInputs& params() const { return m_params; }
    RoomChatController* controller() const { return m_params.controller; }
    /// Hands the page new parameters from its host, keeping its state (a room switch included).
    void setParams(RoomPageInputs params);

    // What the page shows (also for tests and the host).
    RoomTimelineView* timeline() const { return m_timeline; }
    RoomTimelineOpeners* openers() const { return m_openers; }
    ListChangeModel* timelineModel() const { return m_model; }
    /// The item key of `item` (0 = bottom).
    QString itemKey(int item) const;
    int indexOfItemKey(const QString& key) const;
    QWidget* header() const;
    RoomConnectionBanner* connectionBanner() const { return m_connection; }
    RoomUnreadCapsule* unreadCapsule() const { return m_capsule; }
    RoomFloatIndicator* floatIndicator() const { return m_float; }
    QWidget* infoPanel() const { return m_infoPanel; }
    /// How far the info panel has slid in, 0..1 (it slides out after closing).
    qreal infoSlide() const { return m_infoSlide; }
    /// The host's composer goes here while the room has not ended. On mobile it floats over the
    /// bottom of the message area; otherwise it sits in the bottom slot.
    QWidget* composerSlot() const { return m_composerSlot; }
    /// Below the message area: the terminal bar, the multi-select bar and the docked composer.
    QWidget* bottomSlot() const { return m_bottomSlot; }
    /// Mobile, the room not ended and no multi-select: the composer floats over the timeline.
    bool composerFloats() const;
    /// The measured height of the floating composer; the list keeps that much room below.
    qreal mobileComposerHeight() const { return m_mobileComposerHeight; }
    void setMobileComposerHeight(qreal height);
    bool infoOpen() const { return m_infoOpen; }
    const std::optional<UnreadSnapshot>& unreadSnapshot() const { return m_unreadSnapshot; }
    bool unreadSnapshotSettled() const { return m_unreadSnapshotSettled; }
    std::optional<qint64> highlightSeq() const { return m_highlightSeq; }
    qint64 pendingNewCount() const { return m_pendingNewCount; }
    std::optional<qint64> dividerSeq() const { return m_dividerSeq; }
    bool routeCanPop() const { return m_routeCanPop; }
    /// The terminal event whose row was built on screen.
    const std::optional<QString>& renderedTerminalEventId() const { return m_renderedTerminalEventId; }
    bool appResumed() const { return m_appResumed; }
    /// Acting on messages: menus, reactions, hover bar, multi-select, forwarding, drag selection.
    RoomMessageActions* messageActions() const { return m_messageActions; }
    /// The page's voice message recorder, made with the page and disposed with it (a running
    /// recording is cancelled); none without `RoomPageInputs::voiceRecorder`.
    VoiceMessageController* voiceController() const { return m_voiceController; }
    /// Sends a finished recording of this page (the composer's stop and the auto-stop), or
    /// deletes its file when there is no voice work to hand it to.
    void queueVoiceRecording(const VoiceMessageRecording& recording);
    qreal backSwipeProgress() const { return m_backProgress; }

    // Names of principals.
    QString nameOf(const QString& principal, const QString& fallback = {}) const;
    QString memberDisplayOf(const QString& principal) const;
    std::optional<QString> directCounterpartName(const QString& principal) const;
    QString agentNameOf(const QString& principal) const;
    std::optional<QString> avatarOf(const QString& principal) const;
    std::optional<RoomRosterMember> rosterMemberOf(const QString& principal) const;
    QString profileRoleLabel(const std::optional<RoomRosterMember>& entry) const;
    QString displayTitle() const;
    std::optional<bool> hasExternalMembers() const;
    /// The current row with the identity of `row`, unless recalled, restricted or gone.
    RoomChatRowPtr freshRow(const RoomChatRow& row) const;

    // Actions.
    void openInfo();
    void closeInfo();
    void openAnnouncement();
    void closeAnnouncement();
    void requestRoutePop();
    Task<> jumpToSeq(qint64 seq, bool instant = false);
    void onCapsuleTap();
    void onFloatTap();
    Task<> openDirectPeerProfile();
    // The mobile back swipe, in pixels and pixels per second.
    void updateBackDrag(qreal dx);
    void endBackDrag(qreal velocity);
    /// The app's lifecycle (also fed from the application state).
    void setAppState(Qt::ApplicationState state);
    void scheduleVisibleReadScan();
    /// A desktop drag selection wants the read scan held until it ends.
    void deferReadScan();
    /// The drag ended: a held scan runs after the next frame.
    void endReadScanDeferral();
    bool readScanDeferred() const { return m_readScanDeferred; }
    bool viewingFenceAllowsRead() const;
    /// The host's voice work of the shown room; none without one.
    RoomVoiceMessages* voiceMessages() const;

Q_SIGNALS:
    /// A read scan ran (after a frame); for hosts and tests that pump frames.
    void readScanFinished();
    void jumpFinished(bool found);
    /// `setParams` ran (a room switch included); the composer in the slot follows it.
    void paramsChanged();
    /// The person asked to edit message `msgId` again; the composer in the slot takes its draft.
    void reEditRequested(qint64 msgId);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    /// Tab stays inside an open panel.
    bool focusNextPrevChild(bool next) override;

private:
    struct ItemLook;
    void buildChrome();
    void listenController(RoomChatController* controller);
    void onControllerChanged();
    void rebuildBody();
    void syncTimeline();
    void refreshBuiltItems();
    ItemLook lookOf(int item, const ItemLook* held = nullptr) const;
    QWidget* buildItem(int item);
    /// Gives a built message row its new reaction busy mark; false when there is none to mark.
    bool markReactionsBusy(int item, const QString& key, bool busy);
    int rowIndexOfItem(int item) const;
    int itemCountFor(std::size_t rows, bool older) const { return int(rows) + (older ? 1 : 0); }
    void updateOverlays();
    void placeOverlays();
    /// Floats or docks the composer slot and pads the list's bottom for it.
    void placeComposer();
    int listBottomPadding() const;
    void updateBanners();
    void updateHeader();
    void updatePanels();
    void maybeTakeUnreadSnapshot();
    void maybeUpdatePendingNew();
    bool isAtBottom() const;
    void onScrolled(qreal offset);
    void runReadScan();
    /// A one-pixel child on top of the page: repainting it asks for the next frame.
    QWidget* frameProbe();
    bool dragSelectionTracking() const;
    void flashHighlight(qint64 seq);
    void showSnack(const QString& text);
    void markTerminalRendered(const QString& eventId);
    void reconcileDirectGroupOutcome();
    bool directGroupAgentPresent(const DirectGroupCreationOutcome& outcome) const;
    bool isShownPage() const;
    bool isTopRoute() const;
    void flushReadMarks();
    void resetRoomState();
    void resetDirectPeerDepartmentLookup();
    std::shared_ptr<RoomDepartmentLookup> departmentOfDirectPeer(const QString& peer);
    Task<> resolveDirectPeerDepartment(std::shared_ptr<RoomDepartmentLookup> lookup);
    void setBackProgress(qreal value);
    void animateBackProgress(qreal target, int ms, std::function<void()> done);
    void placePanels();
    void slideInfo(qreal to, int ms, QEasingCurve curve);
    bool isCanonicalStaffPeer(const QString& peer) const;
    void makeMessageActions();
    void makeVoiceController();

    RoomPageInputs m_params;
    LifeGuard m_life;
    RoomChatController* m_listened = nullptr;
    QMetaObject::Connection m_controllerConnection;
    QMetaObject::Connection m_fenceConnection;

    // Chrome.
    QWidget* m_body = nullptr;
    QWidget* m_ambient = nullptr;
    QVBoxLayout* m_column = nullptr;
    RoomHeader* m_mobileHeader = nullptr;
    EmbeddedRoomHeader* m_desktopHeader = nullptr;
    RoomConnectionBanner* m_connection = nullptr;
    QWidget* m_announcementSlot = nullptr;
    GroupAnnouncementEntry* m_announcementEntry = nullptr;
    QWidget* m_bannerSlot = nullptr;
    QString m_bannerSignature;
    QWidget* m_messageArea = nullptr;
    QStackedWidget* m_areaStack = nullptr;
    QWidget* m_spinner = nullptr;
    QWidget* m_emptyHint = nullptr;
    RoomTimelineView* m_timeline = nullptr;
    ListChangeModel* m_model = nullptr;
    RoomUnreadCapsule* m_capsule = nullptr;
    RoomFloatIndicator* m_float = nullptr;
    QWidget* m_bottomSlot = nullptr;
    QWidget* m_terminalBar = nullptr;
    QString m_terminalKind;
    QWidget* m_composerSlot = nullptr;
    qreal m_mobileComposerHeight = 0;
    QWidget* m_outsideCatcher = nullptr;
    QWidget* m_infoPanel = nullptr;
    QWidget* m_announcementPanel = nullptr;
    /// The body's focus policies are put aside while a panel covers it.
    bool m_bodyFocusMasked = false;
    RoomAgentAvatarScope* m_avatarScope = nullptr;
    RoomTimelineOpeners* m_openers = nullptr;
    RoomMessageActions* m_messageActions = nullptr;
    VoiceMessageController* m_voiceController = nullptr;

    // Timeline as the list knows it.
    std::shared_ptr<const RoomChatRows> m_rows;
    bool m_olderItem = false;
    bool m_loadingOlderShown = false;
    QHash<QString, std::shared_ptr<const ItemLook>> m_looks;

    // Read marking.
    bool m_appResumed = true;
    bool m_readScanScheduled = false;
    bool m_readScanDeferred = false;
    QPointer<QWidget> m_frameProbe;

    // Unread snapshot, capsule, float indicator, jump.
    std::optional<UnreadSnapshot> m_unreadSnapshot;
    bool m_unreadSnapshotTaken = false;
    bool m_unreadSnapshotSettled = false;
    bool m_unreadCapsuleDismissed = false;
    qint64 m_pendingNewCount = 0;
    std::optional<qint64> m_confirmedMaxSeq;
    bool m_nearBottom = true;
    std::optional<qint64> m_highlightSeq;
    Timer m_highlightTimer;
    ClockAnimation m_jumpAnimation;
    std::optional<qint64> m_dividerSeq;
    bool m_capsuleVisible = false;
    quint64 m_roomGeneration = 0;

    // Leaving.
    bool m_routeCanPop = false;
    bool m_popRequested = false;
    std::optional<QString> m_renderedTerminalEventId;
    bool m_terminalAcked = false;
    std::optional<QString> m_reconciledDirectGroupRoomId;
    qreal m_backProgress = 0;
    ClockAnimation m_backAnimation;
    std::optional<QPointF> m_dragOrigin;
    qint64 m_dragLastMicros = 0;
    qreal m_dragLastX = 0;
    qreal m_dragVelocity = 0;

    // Header, info.
    bool m_infoOpen = false;
    /// The closed info panel while it slides out.
    QPointer<QWidget> m_infoLeaving;
    qreal m_infoSlide = 0;
    ClockAnimation m_infoAnimation;
    bool m_announcementOpen = false;
    std::shared_ptr<RoomDepartmentLookup> m_departmentLookup;
    bool m_directPeerProfileOpening = false;
};

} // namespace pelican
