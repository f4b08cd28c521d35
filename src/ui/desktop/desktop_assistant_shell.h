#pragma once

#include "state/im/conversation_list.h"
#include "state/im/conversation_rows.h"
#include "state/im/im_people_search_controller.h"
#include "state/report/report_canvas_state.h"
#include "state/shell/desktop_shell_frame.h"
#include "ui/desktop/desktop_im_session.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/kit/navigation/clock_animation.h"
#include "ui/room/page/room_page.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QShortcut;
class QStackedWidget;

namespace pelican {

class ConversationGroupController;
class DesktopAccountMenuButton;
class DesktopImWorkspaceController;
class DesktopMessagesPane;
class DesktopMessagesRestoringHint;
class DesktopMessagesUnavailableHint;
class DesktopNavigationRail;
class DesktopPreviewResizeHandle;
class DesktopSidebarResizeHandle;
class DesktopSpreadsheetPreviewPane;
class TextScaleScope;
class RoomSpreadsheetPreviewController;
class UpdateController;
class ViewingFence;

/// The assistant side of the shell, filled by the assistant area: what the frame reads of it
/// and the slots its views go into.
class DesktopAssistantShell;

class DesktopAssistantArea : public DesktopAssistantFrameSource {
    Q_OBJECT
public:
    using DesktopAssistantFrameSource::DesktopAssistantFrameSource;
    /// Ctrl+N: a new assistant conversation.
    virtual void startNewConversation() { }
    /// The report service lets this user read the reports workspace.
    virtual bool reportsWorkspaceAvailable() const { return false; }
    /// What the report canvas knows of a share; none without a reports workspace.
    virtual std::optional<ReportSharedStatus> sharedReportStatus(const QString&) const { return std::nullopt; }
    /// Moves when a room's report card may read differently: the workspace came or went, or a
    /// share's status changed. The area notifies when it moves.
    virtual quint64 reportCardRevision() const { return 0; }
    /// Opens a report shared into a room in the report canvas.
    virtual void openSharedReport(const ReportRoomRefV1&) { }
    /// The shell that hosts the area (null when it goes): the area builds its views into the
    /// shell's slots.
    virtual void attachShell(DesktopAssistantShell*) { }
    /// The right-hand column left `left`.
    virtual void onPaneClosed(DesktopPreviewPane) { }
    /// The account menu's "已归档".
    virtual void showArchivedFromRail() { }
    /// Esc or a pane's close while a file pane shows.
    virtual void closeFilePreview() { }
};

/// The inputs of one build of the shell; the home page decides them. Pointers are the home
/// page's and stay its own.
struct DesktopAssistantShellInputs {
    /// The assistant side; none: its panes stay empty and "新对话" does nothing.
    DesktopAssistantArea* assistant = nullptr;
    bool analysisEnabled = false;
    bool reportsAvailable = false;
    QString displayName;
    QString accountLabel;
    std::optional<QString> avatarUrl;
    std::optional<QString> staffId;
    bool identityPending = false;
    /// Why the pending identity is not confirmed yet, once an attempt failed; none before.
    std::optional<QString> identityRefreshFailure;
    /// Absent: no sign-out entry in the menu or the messages' failure hint.
    std::function<void()> onLogout {};
    /// "退出并重新登录" of a refused IM session: a sign-out that keeps the unsent messages.
    /// `onLogout` when not given.
    std::function<void()> onSignInAgain {};
    /// Absent: the rail's avatar and the menu's account block are inert.
    std::function<void()> onOpenProfile {};
    /// Absent: the rail shows no update pill and "软件更新" only closes the menu.
    UpdateController* updateController = nullptr;
    // The account menu's other entries (absent: hidden or inert, see the menu).
    std::function<void()> onOpenAiDataConsent {};
    std::function<void()> onOpenDownloadFolder {};
    std::function<void()> onOpenPetShowcase {};
    // The pages stay the home page's, which may let them go before the shell.
    QPointer<QWidget> organizationPage;
    QPointer<QWidget> workbenchPage;
    int workbenchPendingCount = 0;
    /// Keeps the chosen tab over restarts; none: the shell starts on the default tab.
    DesktopTabStore* desktopTabStore = nullptr;
    /// Keeps the sidebar width; none: the width is the default at each start.
    DesktopSidebarWidthStore* sidebarWidthPersistence = nullptr;
    /// The mode remembered with the IM workspace; none: the frame's own choice only.
    DesktopWorkspaceSelectionController* workspaceSelection = nullptr;
    /// Which room counts as viewed; none: the shell follows no foreground changes.
    ViewingFence* viewingFence = nullptr;
    /// The messages workspace; none: the messages show as unavailable or loading.
    DesktopImWorkspaceController* imWorkspace = nullptr;
    /// The IM session is on its way: the messages show that they load, not that they failed.
    bool imStarting = false;
    QString imUnavailableMessage;
    QList<ConversationRow> conversationRows;
    /// Tells the list which rows changed since the rows it shows; none: it compares them all.
    ConversationRowStamp conversationRowStamp;
    bool imLoading = false;
    std::optional<QString> imLoadError;
    /// Reconnects the messages: the session's list refresh, else the identity's retry; none
    /// without a stored app session.
    std::function<void()> onRetryIm {};
    /// The list's groups; none: no group filter or assignment.
    ConversationGroupController* conversationGroups = nullptr;
    /// The IM files; none: room files do not load and the spreadsheet preview stays closed.
    ImFileCacheAccess* fileCache = nullptr;
    /// The signed-in principal's session: the list's menus, the people search and the room
    /// pages of the messages pane; none without an IM session.
    QPointer<DesktopImSession> imSession;
};

/// The one desktop screen after sign-in: the navigation rail, the sidebar column (assistant
/// sidebar, or the IM list in the messages mode), the kept-alive work panes, the right-hand
/// column, and the organisation and workbench pages over the whole area right of the rail.
/// The frame model decides modes, tabs, panes and widths; this view lays them out.
class DesktopAssistantShell : public QWidget {
    Q_OBJECT
public:
    explicit DesktopAssistantShell(DesktopAssistantShellInputs inputs, QWidget* parent = nullptr);
    ~DesktopAssistantShell() override;

    /// New inputs of the home page's rebuild.
    void setInputs(DesktopAssistantShellInputs inputs);
    const DesktopAssistantShellInputs& inputs() const { return m_in; }

    DesktopShellFrame& frame() { return *m_frame; }
    DesktopNavigationRail* rail() const { return m_rail; }
    DesktopAccountMenuButton* accountButton() const { return m_account; }
    DesktopImSidebar* imSidebar() const { return m_imSidebar; }
    DesktopMessagesPane* messagesPane() const { return m_messages; }
    DesktopSidebarResizeHandle* sidebarResizeHandle() const { return m_sidebarHandle; }
    /// The pane of the current mode.
    QWidget* currentPane() const;
    QWidget* sidebarBox() const { return m_sidebarBox; }
    QWidget* previewColumn() const { return m_previewColumn; }
    bool previewColumnShown() const;
    RoomSpreadsheetPreviewController* roomSpreadsheetPreview() const { return m_roomSheet.get(); }
    ImPeopleSearchController& peopleSearch() { return *m_people; }
    /// The sidebar transition's value: 0 collapsed, 1 expanded.
    qreal sidebarTransition() const { return m_t; }

    // Slots the assistant area fills (empty until then).
    QWidget* assistantSidebarSlot() const { return m_assistantSidebar; }
    QWidget* assistantPaneSlot() const { return m_assistantPane; }
    QWidget* analysisPaneSlot() const { return m_analysisPane; }
    QWidget* reportsPaneSlot() const { return m_reportsPane; }
    /// The right-hand column's content for the assistant's own panes.
    QWidget* assistantPreviewSlot() const { return m_assistantPreview; }

    // The IM search and filters.
    bool imSearchOpen() const { return m_imSearchOpen; }
    const QString& imQuery() const { return m_imQuery; }
    void openImSearch();
    void handleImEscape();
    /// A click on a sidebar row: un-hide, promote a search hit, then open the room.
    void selectMessage(ConversationRow row);
    std::optional<QString> selectedMessageRowId() const;
    /// Shows a room's spreadsheet in the right-hand column.
    Task<> openRoomSpreadsheet(const RoomChatRow& row);
    /// A room page's link: the system browser takes it with one click (a refused personal login
    /// link keeps its dialog); the desktop has no in-app web view, so no column shows it.
    Task<bool> openMessageLink(QWidget* context, ImLinkPresentation link);
    QWidget* scheduledTasksPane() const { return m_scheduledPane; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    DesktopShellFrameInputs frameInputs() const;
    void refresh();
    void relayout();
    void refreshRail();
    void refreshSidebar();
    void refreshShortcuts();
    /// The sidebar's text follows the window's, its user factor capped for the dense list.
    void syncSidebarTextScale();
    DesktopImToolbar imToolbar();
    void runPeopleSearch();
    void cancelImSearch();
    void clearImSearchText();
    void onMessagesChanged();
    void onViewingFenceChanged();
    void onFrameChanged();
    void onPaneClosed(DesktopPreviewPane left);
    void onRoomSpreadsheetChanged();
    void closeFilePreview();
    void animateSidebarTo(bool expanded);
    void listenToWorkspace(DesktopImWorkspaceController* workspace);
    void listenToGroups(ConversationGroupController* groups);
    void listenToFence(ViewingFence* fence);
    void listenToAssistant(DesktopAssistantArea* area);
    std::optional<QString> selectedRoomId() const;
    /// The session's room timeline services with this shell's spreadsheet opener.
    std::shared_ptr<const RoomTimelineOpenerInputs> roomTimelineServices();
    QWidget* roomReportCard(QWidget* context, const ReportRoomRefV1& reference) const;
    /// Whether the sidebar offers the people search and opening a found person.
    bool peopleSearchOffered() const;
    ImPeopleSearchController::SearchPeople sessionPeopleSearch() const;
    /// What the shell keeps of the session with each new set of inputs: the room page inputs
    /// and whether conversations may be started and people searched.
    void takeSessionInputs();

    DesktopAssistantShellInputs m_in;
    std::unique_ptr<DesktopShellFrame> m_frame;
    std::unique_ptr<ImPeopleSearchController> m_people;
    std::unique_ptr<RoomSpreadsheetPreviewController> m_roomSheet;
    LifeGuard m_life;

    QPointer<DesktopImWorkspaceController> m_workspace;
    QPointer<ConversationGroupController> m_groups;
    QPointer<ViewingFence> m_fence;
    QPointer<DesktopAssistantArea> m_assistant;
    QMetaObject::Connection m_assistantConnection;
    DesktopAccountMenuButton* m_account = nullptr;
    QMetaObject::Connection m_workspaceConnection;
    QMetaObject::Connection m_groupsConnection;
    QMetaObject::Connection m_fenceConnection;
    std::optional<QString> m_messagesRoomId;
    RoomPageInputs m_roomInputs;
    bool m_canStartConversations = false;
    /// The assistant area's report card revision the messages pane was last given.
    quint64 m_reportCardRevision = 0;
    bool m_canSearchPeople = false;
    std::shared_ptr<const RoomTimelineOpenerInputs> m_roomServicesSource;
    std::shared_ptr<const RoomTimelineOpenerInputs> m_roomServices;

    bool m_imSearchOpen = false;
    QString m_imQuery;
    ConversationFilter m_imType = ConversationFilter::All;
    ConversationReadFilter m_imRead = ConversationReadFilter::All;
    std::optional<QString> m_imGroupFilterId;
    bool m_groupMenuOpen = false;
    // Set while the scheduled-tasks pane is made, so before it.
    QWidget* m_scheduledToggle = nullptr;

    DesktopNavigationRail* m_rail;
    QStackedWidget* m_outer;
    QWidget* m_area;
    QWidget* m_sidebarBox;
    QStackedWidget* m_sidebarStack;
    QWidget* m_assistantSidebar;
    DesktopImSidebar* m_imSidebar;
    DesktopMessagesUnavailableHint* m_imSidebarHint;
    DesktopMessagesRestoringHint* m_imSidebarRestoring;
    QStackedWidget* m_panes;
    QWidget* m_assistantPane;
    QWidget* m_analysisPane;
    QWidget* m_reportsPane;
    QWidget* m_scheduledPane;
    DesktopMessagesPane* m_messages;
    QWidget* m_previewColumn;
    QStackedWidget* m_previewStack;
    QWidget* m_assistantPreview;
    QPointer<DesktopSpreadsheetPreviewPane> m_roomSheetPane;
    TextScaleScope* m_sidebarScale = nullptr;
    QPointer<TextScaleScope> m_outerScale;
    QMetaObject::Connection m_outerScaleConnection;
    QWidget* m_sidebarDivider;
    DesktopSidebarResizeHandle* m_sidebarHandle;
    DesktopPreviewResizeHandle* m_previewHandle;
    QWidget* m_orgHost;
    QWidget* m_workbenchHost;
    ClockAnimation m_transition;
    qreal m_t = 1;
    bool m_lastCollapsed = false;

    QShortcut* m_newConversation[2] {};
    QList<QShortcut*> m_toggleSidebar;
    QList<QShortcut*> m_find;
    QShortcut* m_escape = nullptr;
};

} // namespace pelican
