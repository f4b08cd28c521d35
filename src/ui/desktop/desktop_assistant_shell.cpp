/*
 * Builds the desktop shell: a navigation rail beside a stack that shows either the hand-positioned
 * sidebar, pane and preview columns or a full-width organization or workbench page. Mode, preview
 * choice and sidebar state are read from m_frame; its change signal leads to refresh(), which
 * pushes whole specs into the child widgets and ends in relayout(). User actions travel the other
 * way: callbacks inside those specs change the frame or the shell's own search and filter members,
 * and another refresh() shows the result. Host data arrives as one inputs struct through the
 * constructor or setInputs(), and takeSessionInputs() has to run on it before the session-derived
 * flags and room inputs are read. Asynchronous work holds guarded pointers or a life token,
 * because the shell or a controller may go away while it is suspended.
 */
#include "ui/desktop/desktop_assistant_shell.h"

#include "core/scope_lookup.h"
#include "core/spawn.h"
#include "media/file_cache/im_file_access.h"
#include "state/im/conversation_group_controller.h"
#include "state/im/desktop_im_workspace_controller.h"
#include "state/im/im_store.h"
#include "state/im/viewing_fence.h"
#include "state/room/room_chat_controller.h"
#include "state/room/room_spreadsheet_preview_controller.h"
#include "ui/artifact/desktop_spreadsheet_preview_pane.h"
#include "ui/desktop/desktop_account_menu.h"
#include "ui/desktop/desktop_assistant_sidebar.h"
#include "ui/desktop/desktop_messages_pane.h"
#include "ui/desktop/desktop_navigation_rail.h"
#include "ui/desktop/desktop_resize_handles.h"
#include "ui/im/conversation_group_dialog.h"
#include "ui/kit/controls/desktop_sidebar_toggle_button.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/paint/icons.h"
#include "ui/kit/style/desktop_font_text_scaler.h"
#include "ui/kit/style/target_platform.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/kit/style/theme.h"
#include "ui/room/links/im_link_open.h"
#include "ui/room/message/room_report_card.h"
#include "ui/room/message/room_view_contract.h"
#include "ui/room/page/room_timeline_openers.h"

#include <QApplication>
#include <cmath>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Full length of the sidebar slide in milliseconds; animateSidebarTo() passes it through
// motionDuration() instead of using it directly.
constexpr int kShellTransitionMs = 220;
constexpr int kShellSnackMs = 4000;
// The header's toggle starts where the assistant header's does.
constexpr int kScheduledToggleLeft = 110;

// Makes an empty container that is filled later through its layout. The key becomes the object
// name, and the zero margins let the added widget cover the whole slot.
QWidget* shellSlot(const QString& key, QWidget* parent)
{
    auto* slot = new QWidget(parent);
    slot->setObjectName(key);
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    return slot;
}

/// The scheduled-tasks placeholder: a header (with the sidebar toggle while the sidebar is
/// collapsed) and a centred notice.
QWidget* makeScheduledTasksPane(QWidget* parent, std::function<void()> toggleSidebar, QWidget** toggleOut)
{
    const auto& d = theme().desktop;
    auto* pane = new QWidget(parent);
    pane->setObjectName(u"desktop-scheduled-tasks-pane"_s);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(pane);
    header->setObjectName(u"desktop-scheduled-tasks-header"_s);
    header->setFixedHeight(48);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(kScheduledToggleLeft, 0, 16, 0);
    row->setSpacing(8);
    auto* toggle = new DesktopSidebarToggleButton(std::move(toggleSidebar), header);
    // Starts hidden; refresh() shows it through the pointer handed out in toggleOut whenever the
    // sidebar is collapsed.
    toggle->hide();
    row->addWidget(toggle);
    *toggleOut = toggle;
    auto* title = new QLabel(u"定时任务"_s, header);
    title->setStyleSheet(u"font-size: 15px; font-weight: 600; color: %1;"_s.arg(d.ink.name()));
    row->addWidget(title, 1);
    column->addWidget(header);
    auto* divider = new QWidget(pane);
    divider->setFixedHeight(1);
    divider->setStyleSheet(u"background: %1;"_s.arg(d.hairline.name(QColor::HexArgb)));
    column->addWidget(divider);
    auto* notice = new QWidget(pane);
    notice->setObjectName(u"desktop-scheduled-tasks-placeholder"_s);
    auto* noticeColumn = new QVBoxLayout(notice);
    noticeColumn->setSpacing(10);
    noticeColumn->addStretch(1);
    auto* icon = new QLabel(notice);
    // Rendered at the pane's pixel ratio so that the 36 by 36 icon stays sharp on high-density
    // screens.
    icon->setPixmap(
        lineIcon(paintClockIcon, d.secondaryInk).pixmap(QSize(36, 36), pane->devicePixelRatioF()));
    noticeColumn->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new QLabel(u"定时任务功能即将开放"_s, notice);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(u"color: %1; font-size: 14px;"_s.arg(d.secondaryInk.name()));
    noticeColumn->addWidget(text, 0, Qt::AlignHCenter);
    noticeColumn->addStretch(1);
    column->addWidget(notice, 1);
    return pane;
}

SnackBarSpec shellNotice(const QString& text)
{
    SnackBarSpec spec;
    spec.text = text;
    spec.durationMs = kShellSnackMs;
    return spec;
}

// What a session gone meanwhile answers.
Task<> noDirectChat() { co_return; }
Task<QList<ImPersonOption>> noPeopleFound() { co_return QList<ImPersonOption> {}; }

/// The cached file, else a fresh download, while the preview still belongs on screen.
Task<std::optional<QString>> shellSheetPath(ImFileCacheAccess* cache, ImFileMeta meta, std::function<bool()> stillValid)
{
    // The owner's validity is asked before the cache lookup and again before the download, so a
    // preview that was closed or replaced starts no transfer. An empty result means either that
    // the preview is no longer wanted or that the download gave no path; the caller can't tell the
    // two apart.
    if (!stillValid())
        co_return std::nullopt;
    if (auto path = cache->localPathOf(meta))
        co_return path;
    if (!stillValid())
        co_return std::nullopt;
    // meta is a by-value parameter and therefore lives in the coroutine frame through the
    // download. cache is a plain pointer and must outlive the wait.
    co_return co_await cache->download(meta);
}

} // namespace

// Members are initialized in their declaration order, so a parent such as m_outer, m_area or
// m_panes must be declared before the widgets built inside it. m_frame is created later, in the
// body; the scheduled pane's lambda captures this and reads m_frame when the toggle is used, not
// here.
DesktopAssistantShell::DesktopAssistantShell(DesktopAssistantShellInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
    , m_people(std::make_unique<ImPeopleSearchController>())
    , m_roomSheet(std::make_unique<RoomSpreadsheetPreviewController>())
    , m_rail(new DesktopNavigationRail(this))
    , m_outer(new QStackedWidget(this))
    , m_area(new QWidget(m_outer))
    , m_sidebarBox(new QWidget(m_area))
    , m_sidebarStack(new QStackedWidget(m_sidebarBox))
    , m_assistantSidebar(shellSlot(u"desktop-assistant-sidebar"_s, m_sidebarStack))
    , m_imSidebar(new DesktopImSidebar(m_sidebarStack))
    , m_imSidebarHint(new DesktopMessagesUnavailableHint(u"消息暂未连接"_s, {}, {}, m_sidebarStack))
    , m_imSidebarRestoring(new DesktopMessagesRestoringHint(m_sidebarStack))
    , m_panes(new QStackedWidget(m_area))
    , m_assistantPane(shellSlot(u"desktop-assistant-pane"_s, m_panes))
    , m_analysisPane(shellSlot(u"desktop-analysis-pane"_s, m_panes))
    , m_reportsPane(shellSlot(u"desktop-reports-pane"_s, m_panes))
    , m_scheduledPane(makeScheduledTasksPane(m_panes, [this] { m_frame->toggleSidebar(); }, &m_scheduledToggle))
    , m_messages(new DesktopMessagesPane(m_panes))
    , m_previewColumn(new QWidget(m_area))
    , m_previewStack(new QStackedWidget(m_previewColumn))
    , m_assistantPreview(shellSlot(u"desktop-assistant-preview"_s, m_previewStack))
    , m_sidebarDivider(new QWidget(m_area))
    , m_orgHost(shellSlot(u"desktop-organization-host"_s, m_outer))
    , m_workbenchHost(shellSlot(u"desktop-workbench-host"_s, m_outer))
{
    const auto& d = theme().desktop;
    setObjectName(u"desktop-assistant-shell"_s);
    // A QWidget subclass paints its style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"#desktop-assistant-shell { background: %1; }"_s.arg(d.paneGround.name()));
    // The hooks read m_workspace and m_in at the moment they run, so a workspace or retry callback
    // replaced by setInputs() is picked up without rebuilding the frame.
    m_frame = std::make_unique<DesktopShellFrame>(DesktopShellFrameHooks {
        [this](bool active) {
            if (m_workspace)
                spawn(m_workspace->setActive(active));
        },
        [this] {
            if (m_in.onRetryIm)
                m_in.onRetryIm();
        },
        [this](DesktopPreviewPane left) { onPaneClosed(left); },
    });
    // Built after m_frame because the handle takes the frame's pointer in its constructor.
    m_sidebarHandle = new DesktopSidebarResizeHandle(m_frame.get(), m_area);
    m_account = new DesktopAccountMenuButton(m_rail->accountSlot());
    m_rail->accountSlot()->layout()->addWidget(m_account);
    m_previewHandle = new DesktopPreviewResizeHandle(m_area);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_rail);
    row->addWidget(m_outer, 1);
    // refresh() switches these three pages by widget, so their order in the stack carries no
    // meaning, unlike that of m_panes.
    m_outer->addWidget(m_area);
    m_outer->addWidget(m_orgHost);
    m_outer->addWidget(m_workbenchHost);

    m_sidebarBox->setObjectName(u"desktop-assistant-sidebar-transition"_s);
    // The sidebar gets its own text scale, starting from the inherited one; syncSidebarTextScale()
    // replaces it whenever the surrounding scale changes.
    m_sidebarScale = new TextScaleScope(inheritedTextScaler(this), m_sidebarBox);
    m_sidebarBox->setAttribute(Qt::WA_StyledBackground);
    m_sidebarBox->setStyleSheet(u"#desktop-assistant-sidebar-transition { background: %1; }"_s.arg(d.sidebarGround.name()));
    m_imSidebarRestoring->setObjectName(u"desktop-messages-restoring-sidebar"_s);
    // The casts give the braced list a single element type, which iterating over it requires.
    for (QWidget* w : { m_assistantSidebar, static_cast<QWidget*>(m_imSidebar), static_cast<QWidget*>(m_imSidebarHint), static_cast<QWidget*>(m_imSidebarRestoring) })
        m_sidebarStack->addWidget(w);
    // Pane order follows the modes: assistant, analysis, reports, scheduled tasks, messages.
    for (QWidget* w : { m_assistantPane, m_analysisPane, m_reportsPane, m_scheduledPane, static_cast<QWidget*>(m_messages) })
        m_panes->addWidget(w);
    m_previewColumn->setObjectName(u"desktop-preview-column"_s);
    auto* previewLayout = new QVBoxLayout(m_previewColumn);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->addWidget(m_previewStack);
    m_previewStack->addWidget(m_assistantPreview);
    m_sidebarDivider->setObjectName(u"desktop-assistant-sidebar-divider"_s);
    // The divider is raised above its neighbours in relayout(), so it has to let clicks pass to
    // what lies beneath.
    m_sidebarDivider->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_sidebarDivider->setAttribute(Qt::WA_StyledBackground);

    connect(m_frame.get(), &ChangeNotifier::changed, this, &DesktopAssistantShell::onFrameChanged);
    connect(m_people.get(), &ChangeNotifier::changed, this, &DesktopAssistantShell::refresh);
    connect(m_roomSheet.get(), &ChangeNotifier::changed, this, &DesktopAssistantShell::onRoomSpreadsheetChanged);

    // With this context a shortcut fires while the focus is on the shell or one of its
    // descendants, so keys typed in other windows don't trigger it. The shell accepts focus
    // itself, set below, so the shortcuts also work when no child has it.
    const auto shortcut = [this](QKeySequence keys, auto run) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, run);
        return s;
    };
    // Qt's Ctrl is the command key on macOS; the Windows key (Meta elsewhere) stays unbound.
    m_newConversation[0] = shortcut(QKeySequence(Qt::CTRL | Qt::Key_N), [this] {
        if (m_in.assistant)
            m_in.assistant->startNewConversation();
    });
    for (auto key : { Qt::Key_B, Qt::Key_Backslash })
        m_toggleSidebar.append(shortcut(QKeySequence(Qt::CTRL | key), [this] { m_frame->toggleSidebar(); }));
    m_find.append(shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { openImSearch(); }));
    // On macOS Qt::META is the Control key, so this block lets Control work beside Command for the
    // same three actions.
    if (targetPlatformOf(this) == TargetPlatform::MacOS) {
        m_newConversation[1] = shortcut(QKeySequence(Qt::META | Qt::Key_N), [this] {
            if (m_in.assistant)
                m_in.assistant->startNewConversation();
        });
        for (auto key : { Qt::Key_B, Qt::Key_Backslash })
            m_toggleSidebar.append(shortcut(QKeySequence(Qt::META | key), [this] { m_frame->toggleSidebar(); }));
        m_find.append(shortcut(QKeySequence(Qt::META | Qt::Key_F), [this] { openImSearch(); }));
    }
    // One press undoes one layer, the preview before the message search. With a preview open over
    // a search for "li", the first Escape closes the preview and the next one empties the query.
    // refreshShortcuts() disables this shortcut when no layer is left, so a new layer must be
    // added in both places.
    m_escape = shortcut(QKeySequence(Qt::Key_Escape), [this] {
        if (m_frame->preview().isFile())
            closeFilePreview();
        else if (m_frame->preview().pane() != DesktopPreviewPane::None)
            m_frame->selectPreview(DesktopPreviewPane::None);
        else if (m_frame->mode() == DesktopWorkspaceMode::Messages)
            handleImEscape();
    });
    // An application-wide filter is needed to see key presses that go straight to a focused
    // descendant; eventFilter() sorts out the ones outside the shell. The destructor has to remove
    // it again.
    qApp->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);

    // The order matters from here on: the session flags come first because refresh() reads them,
    // and the workspace is attached before selectedRoomId() because that reads m_workspace.
    takeSessionInputs();
    listenToWorkspace(m_in.imWorkspace);
    listenToGroups(m_in.conversationGroups);
    listenToFence(m_in.viewingFence);
    m_messagesRoomId = selectedRoomId();
    m_frame->start(frameInputs());
    // Read after start(), which gives the frame its inputs. m_t is the share of the sidebar that
    // is shown, 1 when open and 0 when collapsed, and is set here directly rather than through a
    // slide.
    m_lastCollapsed = m_frame->sidebarCollapsed();
    m_t = m_lastCollapsed ? 0 : 1;
    // Attached late because this hands the shell to the area through attachShell(); by then the
    // frame has started and can answer.
    listenToAssistant(m_in.assistant);
    refresh();
}

DesktopAssistantShell::~DesktopAssistantShell()
{
    qApp->removeEventFilter(this);
    // Besides dropping the connection this calls attachShell(nullptr), so the area no longer
    // refers to a shell that is going away.
    listenToAssistant(nullptr);
    // The slide's callbacks use m_frame and the column widgets, so it has to stop before either is
    // torn down.
    m_transition.cancel();
    // Deaf first: the frame's dispose deactivates the workspace, whose change must not
    // rebuild the panes of a shell being destroyed.
    QObject::disconnect(m_workspaceConnection);
    QObject::disconnect(m_groupsConnection);
    QObject::disconnect(m_fenceConnection);
    // The frame goes first because its hooks can still reach m_roomSheet through onPaneClosed().
    m_frame->dispose();
    m_roomSheet->dispose();
    m_people->dispose();
    // The pages belong to the home page: hand them back before the hosts go.
    for (QWidget* host : { m_orgHost, m_workbenchHost })
        for (QWidget* page : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            page->setParent(nullptr);
}

void DesktopAssistantShell::listenToAssistant(DesktopAssistantArea* area)
{
    // Passing the current area again renews the connection and attaches once more but doesn't
    // detach it first. A different area, or null, makes the former one let go of the shell.
    QObject::disconnect(m_assistantConnection);
    if (m_assistant && m_assistant != area)
        m_assistant->attachShell(nullptr);
    m_assistant = area;
    if (!area)
        return;
    // What the area learns later (report capabilities, archived conversations) reaches the
    // frame's refusals and the rail.
    m_assistantConnection = connect(area, &ChangeNotifier::changed, this, [this] {
        // The frame gets its new facts before the rail is drawn from it. The full refresh() is
        // kept for a changed card revision; refresh() stores that revision, so the same one
        // doesn't cause a second rebuild.
        m_frame->update(frameInputs());
        refreshRail();
        // Report cards built before the workspace answered are drawn again.
        if (m_in.assistant && m_in.assistant->reportCardRevision() != m_reportCardRevision)
            refresh();
    });
    // Comes last, so a change the area signals while attaching already finds m_assistant set and
    // the connection in place.
    area->attachShell(this);
}

// Translates m_in into what the frame decides on. It is computed afresh at each call, so a caller
// must assign m_in first and then pass the result to start() or update().
DesktopShellFrameInputs DesktopAssistantShell::frameInputs() const
{
    DesktopShellFrameInputs in;
    in.assistantKey = m_in.assistant;
    in.analysisEnabled = m_in.analysisEnabled;
    // Either source is enough: the host's own flag, or the area reporting that its reports
    // workspace is available.
    in.reportsAvailable = m_in.reportsAvailable || (m_in.assistant && m_in.assistant->reportsWorkspaceAvailable());
    in.organizationOffered = m_in.organizationPage != nullptr;
    in.workbenchOffered = m_in.workbenchPage != nullptr;
    in.identityPending = m_in.identityPending;
    in.imWorkspacePresent = m_in.imWorkspace != nullptr;
    in.reduceMotion = prefersReducedMotion(this);
    in.tabStore = m_in.desktopTabStore;
    in.widthStore = m_in.sidebarWidthPersistence;
    in.workspaceSelection = m_in.workspaceSelection;
    return in;
}

// Replaces the inputs as a whole and then reacts to the differences from the old ones, so passing
// unchanged values keeps the search, filters and connections as they are. The frame is updated and
// the widgets refreshed in every case.
void DesktopAssistantShell::setInputs(DesktopAssistantShellInputs inputs)
{
    // m_in is moved from until it is assigned below, so nothing may read it in between. The two
    // flags are saved as well because takeSessionInputs() overwrites them.
    const auto old = std::move(m_in);
    const bool couldStart = m_canStartConversations;
    const bool couldSearch = m_canSearchPeople;
    m_in = std::move(inputs);
    takeSessionInputs();
    if (m_in.conversationGroups != old.conversationGroups) {
        // A chosen group id belongs to the former controller's groups and would mean nothing to
        // the new one, so the filter is dropped along with it.
        listenToGroups(m_in.conversationGroups);
        m_imGroupFilterId.reset();
    }
    // The people search depends on who the user is and on what the session permits. A change in
    // either discards the query and searches anew, so that no results of the former identity
    // remain.
    const bool searchChanged = m_in.staffId != old.staffId || m_canSearchPeople != couldSearch
        || m_canStartConversations != couldStart;
    if (searchChanged) {
        m_imQuery.clear();
        runPeopleSearch();
    }
    if (m_in.viewingFence != old.viewingFence)
        listenToFence(m_in.viewingFence);
    // An open spreadsheet was loaded through the old cache for a room of the old workspace, so it
    // closes when either is exchanged.
    if ((m_in.fileCache != old.fileCache || m_in.imWorkspace != old.imWorkspace)
        && m_frame->preview().pane() == DesktopPreviewPane::RoomSpreadsheet)
        m_frame->selectPreview(DesktopPreviewPane::None);
    // A new assistant area resets the message side too: search, filters and the open sheet return
    // to their starting state. The query is emptied before runPeopleSearch(), which reads it.
    if (m_in.assistant != old.assistant) {
        listenToAssistant(m_in.assistant);
        m_imSearchOpen = false;
        m_imQuery.clear();
        runPeopleSearch();
        m_imType = ConversationFilter::All;
        m_imRead = ConversationReadFilter::All;
        m_imGroupFilterId.reset();
        m_roomSheet->close();
        m_messagesRoomId = selectedRoomId();
    }
    if (m_in.imWorkspace != old.imWorkspace) {
        // Saved before listenToWorkspace() overwrites m_workspace. It comes from a guarded
        // pointer, so a controller that is already destroyed yields null and isn't deactivated.
        auto* previous = m_workspace.data();
        listenToWorkspace(m_in.imWorkspace);
        m_messagesRoomId = selectedRoomId();
        // The hand-over of the active state happens here because the mode itself doesn't change.
        // In other modes neither workspace is touched.
        if (m_frame->mode() == DesktopWorkspaceMode::Messages) {
            if (previous)
                spawn(previous->setActive(false));
            if (m_workspace)
                spawn(m_workspace->setActive(true));
        }
    }
    m_frame->update(frameInputs());
    refresh();
}

// Disconnecting first means that at most one workspace drives onMessagesChanged(); null leaves the
// shell connected to none. listenToGroups() and listenToFence() keep the same rule for their
// controllers.
void DesktopAssistantShell::listenToWorkspace(DesktopImWorkspaceController* workspace)
{
    QObject::disconnect(m_workspaceConnection);
    m_workspace = workspace;
    if (workspace)
        m_workspaceConnection = connect(workspace, &ChangeNotifier::changed, this, &DesktopAssistantShell::onMessagesChanged);
}

void DesktopAssistantShell::listenToGroups(ConversationGroupController* groups)
{
    QObject::disconnect(m_groupsConnection);
    m_groups = groups;
    if (groups)
        m_groupsConnection = connect(groups, &ChangeNotifier::changed, this, [this] {
            // A filtered group that went away, or groups not loaded, clear the filter.
            if (m_imGroupFilterId) {
                bool kept = false;
                if (m_groups && m_groups->loaded())
                    for (const auto& g : m_groups->snapshot().groups)
                        kept = kept || g.id == *m_imGroupFilterId;
                if (!kept)
                    m_imGroupFilterId.reset();
            }
            refresh();
        });
}

void DesktopAssistantShell::listenToFence(ViewingFence* fence)
{
    QObject::disconnect(m_fenceConnection);
    m_fence = fence;
    if (fence)
        m_fenceConnection = connect(fence, &ChangeNotifier::changed, this, &DesktopAssistantShell::onViewingFenceChanged);
}

// Cancels a running sidebar drag as soon as the app is paused or the window is hidden or loses
// focus, because the mouse release may then not reach the handle. Outside a drag the fence has no
// effect here.
void DesktopAssistantShell::onViewingFenceChanged()
{
    if (!m_fence || !m_frame->sidebarDragging())
        return;
    const auto& s = m_fence->state();
    if (!s.appResumed || !s.windowVisible || !s.windowFocused)
        m_frame->cancelSidebarDrag();
}

std::optional<QString> DesktopAssistantShell::selectedRoomId() const
{
    if (!m_workspace || !m_workspace->selectedRoom())
        return std::nullopt;
    return m_workspace->selectedRoom()->roomId;
}

// Gives the selected room's row id only when that row is in the current list, so a room without a
// row highlights nothing.
std::optional<QString> DesktopAssistantShell::selectedMessageRowId() const
{
    const auto roomId = selectedRoomId();
    if (!roomId)
        return std::nullopt;
    const QString id = conversationRowIdOf(*roomId);
    for (const auto& row : m_in.conversationRows)
        if (row->id == id)
            return id;
    return std::nullopt;
}

void DesktopAssistantShell::onMessagesChanged()
{
    m_roomSheet->validate();
    const auto roomId = selectedRoomId();
    // The last seen room id separates a real switch from the many other workspace changes, which
    // leave an open preview alone.
    if (roomId != m_messagesRoomId) {
        // In other modes the preview isn't tied to the room, so a room change in the background
        // must not close it.
        if (m_frame->mode() == DesktopWorkspaceMode::Messages)
            m_frame->selectPreview(DesktopPreviewPane::None);
        m_messagesRoomId = roomId;
    }
    refresh();
}

void DesktopAssistantShell::onPaneClosed(DesktopPreviewPane left)
{
    if (left == DesktopPreviewPane::RoomSpreadsheet)
        m_roomSheet->close();
    if (m_assistant)
        m_assistant->onPaneClosed(left);
}

// Keeps pane and sheet in step from the other side: onPaneClosed() closes the sheet when its pane
// is left, and here a sheet that has lost its source closes its pane.
void DesktopAssistantShell::onRoomSpreadsheetChanged()
{
    if (m_frame->preview().pane() == DesktopPreviewPane::RoomSpreadsheet && !m_roomSheet->source())
        m_frame->selectPreview(DesktopPreviewPane::None);
    refresh();
}

void DesktopAssistantShell::closeFilePreview()
{
    m_roomSheet->close();
    m_frame->selectPreview(DesktopPreviewPane::None);
}

void DesktopAssistantShell::onFrameChanged()
{
    const bool collapsed = m_frame->sidebarCollapsed();
    if (collapsed != m_lastCollapsed) {
        // Stored before the slide begins, so a frame change signalled from within it isn't taken
        // for another toggle.
        m_lastCollapsed = collapsed;
        animateSidebarTo(!collapsed);
    }
    refresh();
}

void DesktopAssistantShell::animateSidebarTo(bool expanded)
{
    m_transition.cancel();
    // Starts from the share shown now rather than from 0 or 1, so reversing halfway doesn't jump.
    // Reopening at 0.4 goes from 0.4 to 1 and stands at 0.4 + 0.6 * 0.5 = 0.7 when the eased
    // progress is one half.
    const qreal from = m_t;
    const qreal target = expanded ? 1 : 0;
    // On the ambient clock, so the frames follow virtual time in tests; reduced motion jumps.
    m_transition.start(
        motionDuration(this, kShellTransitionMs), QEasingCurve(QEasingCurve::OutCubic),
        [this, from, target](qreal progress) {
            m_t = from + (target - from) * progress;
            relayout();
        },
        [this] { m_frame->finishSidebarTransition(); });
}

// Describes the message toolbar from the shell's search and filter members. The callbacks write
// back to those members and then refresh, which builds the toolbar again, so the members stay the
// single source of its state.
DesktopImToolbar DesktopAssistantShell::imToolbar()
{
    DesktopImToolbar bar;
    if (peopleSearchOffered())
        bar.peopleSearch = m_people.get();
    bar.onOpenPerson = [this](const QString& principal) {
        // A second tap while a person is still being opened is ignored, as is one after the
        // session or the right to start chats has gone.
        if (!m_canStartConversations || !m_in.imSession || m_people->openingPrincipal())
            return;
        m_imSidebar->searchField()->clearFocus();
        cancelImSearch();
        // The session is captured as a guarded pointer and checked again when the opener runs; if
        // it has gone by then, the task ends without opening a chat.
        spawn(m_people->open(principal, [session = m_in.imSession](QString principal) -> Task<> {
            if (!session)
                return noDirectChat();
            return session->openDirectChat(std::move(principal));
        }));
    };
    bar.onRetryPeopleSearch = [this] { runPeopleSearch(); };
    bar.searchOpen = m_imSearchOpen;
    bar.query = m_imQuery;
    bar.typeFilter = m_imType;
    bar.readFilter = m_imRead;
    bar.groupFilterId = m_imGroupFilterId;
    const bool groupsLoaded = m_groups && m_groups->loaded();
    if (m_groups) {
        bar.groups = m_groups->snapshot().groups;
        bar.groupAssignments = m_groups->snapshot().assignments;
    }
    // Groups are shown as soon as the controller exists, but filtering by one or creating one is
    // offered once they have loaded, because an unloaded list can't confirm a filter id.
    if (groupsLoaded) {
        // Group and type filters exclude each other: picking a group sets the type back to All,
        // and picking a type drops the group. The read filter combines with either.
        bar.onGroupFilter = [this](std::optional<QString> id) {
            m_imGroupFilterId = id;
            if (id)
                m_imType = ConversationFilter::All;
            refresh();
        };
        bar.onCreateGroup = [this] { spawn(showCreateConversationGroup(this, m_groups)); };
    }
    bar.onGroupMenuChanged = [this](bool open) {
        m_groupMenuOpen = open;
        // The open menu is one of the things Escape can close, so the shortcut is re-evaluated at
        // once, without waiting for a refresh(). Opening also reloads the groups unless a load is
        // already running.
        refreshShortcuts();
        if (open && m_groups && !m_groups->loading())
            spawn(m_groups->load());
    };
    bar.onSearchChanged = [this](const QString& text) {
        // Stored first because runPeopleSearch() and refresh() both read the query from the
        // member.
        m_imQuery = text;
        runPeopleSearch();
        refresh();
    };
    bar.onOpenSearch = [this] { openImSearch(); };
    bar.onClearSearchText = [this] { clearImSearchText(); };
    bar.onCancelSearch = [this] { cancelImSearch(); };
    bar.onTypeFilter = [this](ConversationFilter type) {
        m_imType = type;
        m_imGroupFilterId.reset();
        refresh();
    };
    bar.onReadFilter = [this](ConversationReadFilter read) {
        m_imRead = read;
        refresh();
    };
    // Resets the query and the three filters but leaves the search field open or closed as it was.
    bar.onClearFilters = [this] {
        m_imQuery.clear();
        runPeopleSearch();
        m_imType = ConversationFilter::All;
        m_imRead = ConversationReadFilter::All;
        m_imGroupFilterId.reset();
        refresh();
    };
    return bar;
}

void DesktopAssistantShell::runPeopleSearch()
{
    // Without the right to start conversations the controller gets an empty search function,
    // whatever the query holds; sessionPeopleSearch() may also return an empty one.
    ImPeopleSearchController::SearchPeople search = m_canStartConversations ? sessionPeopleSearch() : nullptr;
    std::optional<QString> self;
    // The user's own id is passed in the prefixed form, so staff id 42 becomes staff:42. Without a
    // staff id it stays unset.
    if (m_in.staffId)
        self = u"staff:"_s + *m_in.staffId;
    m_people->search(m_imQuery, std::move(search), self);
}

// Works in the messages mode alone. The refresh() comes before the focus so that the sidebar knows
// the search is open when its field is asked to take it; if it was open already, the call just
// moves the focus there.
void DesktopAssistantShell::openImSearch()
{
    if (m_frame->mode() != DesktopWorkspaceMode::Messages)
        return;
    if (!m_imSearchOpen) {
        m_imSearchOpen = true;
        refresh();
    }
    m_imSidebar->searchField()->setFocus(Qt::ShortcutFocusReason);
}

void DesktopAssistantShell::cancelImSearch()
{
    m_imSearchOpen = false;
    // Searching again is needed only when there was text to remove. The refresh() below runs in
    // either case, because the open flag has changed.
    if (!m_imQuery.isEmpty()) {
        m_imQuery.clear();
        runPeopleSearch();
    }
    refresh();
}

// Empties the text but, unlike cancelImSearch(), keeps the search open and puts the cursor back
// into the field.
void DesktopAssistantShell::clearImSearchText()
{
    m_imQuery.clear();
    runPeopleSearch();
    refresh();
    m_imSidebar->searchField()->setFocus(Qt::OtherFocusReason);
}

// Takes one step per key press: text first, then an open group menu, then the search itself. With
// "li" typed, the first press empties the field and the second closes the search.
void DesktopAssistantShell::handleImEscape()
{
    if (!m_imQuery.isEmpty())
        clearImSearchText();
    else if (m_groupMenuOpen && m_imSidebar->openMenu())
        m_imSidebar->openMenu()->close();
    else if (m_imSearchOpen)
        cancelImSearch();
}

// The row is taken by value because cancelImSearch() refreshes the sidebar and replaces the spec
// the caller's row came from.
void DesktopAssistantShell::selectMessage(ConversationRow row)
{
    if (!m_workspace || !m_workspace->store())
        return;
    auto* store = m_workspace->store();
    const auto room = resolveImRow(*store, row->id);
    if (!room)
        return;
    // Noted before cancelImSearch() empties the query. A query of blanks doesn't count as a search
    // here, although it is still cleared below.
    const bool fromSearch = !m_imQuery.trimmed().isEmpty();
    if (m_imSearchOpen || !m_imQuery.isEmpty())
        cancelImSearch();
    if (row->hidden) {
        // What the coroutine needs is passed as parameters, which are kept in its frame; captures
        // would be lost with the temporary lambda at its first suspension. Restoring runs beside
        // the selection below, which doesn't wait for it, and a failure shows a notice if the
        // shell still exists.
        spawn([](QPointer<DesktopAssistantShell> self, QPointer<ImStore> store, QString roomId) -> Task<> {
            try {
                if (store)
                    co_await store->restoreRoomVisibility(roomId);
            } catch (...) {
                if (self)
                    SnackBarHost::show(self.data(), shellNotice(u"操作失败，请重试"_s));
            }
        }(this, store, room->roomId));
    }
    if (fromSearch)
        store->promoteRoomInRecent(room->roomId);
    spawn(m_workspace->selectRoom(*room));
}

// Shows a message's spreadsheet in the preview column, or does nothing when a precondition fails.
// row is a reference the caller owns, so what is needed after the first suspension is copied
// beforehand: the file's metadata, its fingerprint and the row inside sameRow.
Task<> DesktopAssistantShell::openRoomSpreadsheet(const RoomChatRow& row)
{
    if (m_frame->mode() != DesktopWorkspaceMode::Messages || !m_workspace || !m_in.fileCache)
        co_return;
    auto* controller = dynamic_cast<RoomChatController*>(m_workspace->roomController());
    const auto meta = roomFileMenuMeta(row);
    if (!controller || !meta || !canPreviewRoomSpreadsheet(*meta))
        co_return;
    const QPointer<DesktopImWorkspaceController> workspace = m_workspace.data();
    const QPointer<RoomChatController> room = controller;
    ImFileCacheAccess* cache = m_in.fileCache;
    // Lets a later check notice that the same message now carries a different file.
    const QString fingerprint = roomFileMetaFingerprint(*meta);
    const auto alive = m_life.token();
    // Finds the message again in a list that may have been rebuilt, by the first key it has: the
    // pending id, then the message id, then the sequence number. A row with a pending id is
    // compared by that alone.
    const auto sameRow = [row](const RoomChatRow& other) {
        if (row.pendingId)
            return other.pendingId == row.pendingId;
        if (row.msgId)
            return other.msgId == row.msgId;
        return other.seq == row.seq;
    };
    // Holds while the shell, workspace, room and cache are the ones the preview began with, the
    // messages mode is showing, and the message is still there, sent, with the same file. The life
    // token is tested first because the remaining conditions read through this.
    auto stillValid = [this, alive, workspace, room, cache, fingerprint, sameRow]() {
        if (!alive || !workspace || !room || m_frame->mode() != DesktopWorkspaceMode::Messages
            || m_workspace != workspace || m_workspace->roomController() != room.data() || m_in.fileCache != cache
            || room->fatalKind())
            return false;
        for (const auto& other : *room->rows())
            if (other && sameRow(*other))
                return other->state == RoomRowState::Sent && other->fileMeta
                    && roomFileMetaFingerprint(*other->fileMeta) == fingerprint;
        return false;
    };
    // The former file is closed before the new pane is selected; the other way round, closing
    // would take the new pane down again.
    closeFilePreview();
    m_frame->selectPreview(DesktopPreviewPane::RoomSpreadsheet);
    auto loader = [cache, meta = *meta, stillValid] { return shellSheetPath(cache, meta, stillValid); };
    co_await m_roomSheet->open(*meta, stillValid, loader, controller);
}

// Derives the room inputs and the two permission flags from the session. Without one they become
// defaults and false, so nothing of a former session is carried over.
void DesktopAssistantShell::takeSessionInputs()
{
    DesktopImSession* session = m_in.imSession.data();
    m_roomInputs = session ? session->roomPageInputs() : RoomPageInputs {};
    // A share opens in this shell's report canvas when the assistant area has the workspace.
    if (session) {
        // The builder is handed on to the room page, so it holds a guarded pointer instead of this
        // and falls back to the degraded card once the shell is gone.
        m_roomInputs.reportCardBuilder = [self = QPointer<const DesktopAssistantShell>(this)](
                                             QWidget* context, const ReportRoomRefV1& reference) {
            return self ? self->roomReportCard(context, reference) : roomReportDegradedCardBuilder(context, reference);
        };
    }
    m_canStartConversations = session && session->canStartConversations();
    m_canSearchPeople = session && session->canSearchPeople();
}

// Both rights are needed because picking a person found by the search opens a direct chat.
bool DesktopAssistantShell::peopleSearchOffered() const { return m_canSearchPeople && m_canStartConversations; }

ImPeopleSearchController::SearchPeople DesktopAssistantShell::sessionPeopleSearch() const
{
    if (!m_canSearchPeople || !m_in.imSession)
        return nullptr;
    // The returned function may run after the session is gone; the guarded pointer then yields an
    // empty result.
    return [session = m_in.imSession](QString query) -> Task<QList<ImPersonOption>> {
        if (!session)
            return noPeopleFound();
        return session->searchPeople(std::move(query));
    };
}

std::shared_ptr<const RoomTimelineOpenerInputs> DesktopAssistantShell::roomTimelineServices()
{
    // Made once per host services: the room page takes new openers only for a new object.
    if (!m_roomServices || m_roomServicesSource != m_roomInputs.timelineServices) {
        // Remembers which host object the copy was made from, so that a different one triggers a
        // new copy. The host's other openers are kept; the spreadsheet and link openers are
        // replaced by this shell's.
        m_roomServicesSource = m_roomInputs.timelineServices;
        auto services = m_roomServicesSource ? *m_roomServicesSource : RoomTimelineOpenerInputs {};
        services.openSpreadsheet = [this, alive = m_life.token()](const RoomChatRow& row) {
            if (alive)
                spawn(openRoomSpreadsheet(row));
        };
        // Without the shell the link still opens, but with no staff id to go with it.
        services.openLink = [self = QPointer<DesktopAssistantShell>(this)](QWidget* context, ImLinkPresentation link) {
            return self ? self->openMessageLink(context, std::move(link))
                        : openImLink(context, std::move(link), std::nullopt);
        };
        m_roomServices = std::make_shared<const RoomTimelineOpenerInputs>(std::move(services));
    }
    return m_roomServices;
}

// The status is read once, when the card is built; a later change shows when a new card revision
// makes the page build its cards again. With no status known, the degraded card is used.
QWidget* DesktopAssistantShell::roomReportCard(QWidget* context, const ReportRoomRefV1& reference) const
{
    const QPointer<DesktopAssistantArea> area(m_in.assistant);
    const std::optional<ReportSharedStatus> status = area ? area->sharedReportStatus(reference.shareId) : std::nullopt;
    if (!status)
        return roomReportDegradedCardBuilder(context, reference);
    return new RoomReportCard(
        reference, *status,
        [area, reference] {
            // The area may have been replaced or destroyed since the card was drawn; a tap then
            // does nothing.
            if (area)
                area->openSharedReport(reference);
        },
        context);
}

// The organization and workbench hosts lie outside m_panes, whose current page still belongs to an
// earlier mode while they show, so they are tested first.
QWidget* DesktopAssistantShell::currentPane() const
{
    const auto mode = m_frame->mode();
    if (mode == DesktopWorkspaceMode::Organization)
        return m_orgHost;
    if (mode == DesktopWorkspaceMode::Workbench)
        return m_workbenchHost;
    return m_panes->currentWidget();
}

bool DesktopAssistantShell::previewColumnShown() const { return m_frame->preview().pane() != DesktopPreviewPane::None; }

void DesktopAssistantShell::refreshRail()
{
    DesktopNavigationRailSpec spec;
    spec.mode = m_frame->mode();
    spec.onSelect = [this](DesktopWorkspaceMode mode) { m_frame->selectFromRail(mode); };
    spec.displayName = m_in.displayName;
    spec.avatarUrl = m_in.avatarUrl;
    spec.onOpenProfile = m_in.onOpenProfile;
    spec.organizationOffered = m_in.organizationPage != nullptr;
    spec.workbenchOffered = m_in.workbenchPage != nullptr;
    // The counter and the dot are worked out together from the rows, the presence of a workspace
    // and the platform.
    const auto unread = desktopRailUnread(m_in.conversationRows, m_in.imWorkspace != nullptr, targetPlatformOf(this));
    spec.unreadCount = unread.count;
    spec.unreadDot = unread.dot;
    spec.workbenchPendingCount = m_in.workbenchPendingCount;
    // Without a workspace the double click stays unset, as there is no unread conversation to jump
    // to.
    if (m_in.imWorkspace)
        spec.onMessagesDoubleClick = [this] { m_frame->jumpToNextUnread(); };
    spec.updateController = m_in.updateController;
    m_rail->setSpec(std::move(spec));

    DesktopAccountMenuSpec menu;
    menu.displayName = m_in.displayName;
    menu.accountLabel = m_in.accountLabel;
    menu.archivedCount = m_assistant ? m_assistant->archivedCount() : 0;
    menu.onShowArchived = [this] {
        if (m_assistant)
            m_assistant->showArchivedFromRail();
    };
    menu.onLogout = m_in.onLogout;
    menu.avatarUrl = m_in.avatarUrl;
    menu.onOpenProfile = m_in.onOpenProfile;
    menu.onOpenAiDataConsent = m_in.onOpenAiDataConsent;
    menu.updateController = m_in.updateController;
    menu.onOpenDownloadFolder = m_in.onOpenDownloadFolder;
    menu.onOpenPetShowcase = m_in.onOpenPetShowcase;
    m_account->setSpec(std::move(menu));
}

void DesktopAssistantShell::refreshSidebar()
{
    const auto mode = m_frame->mode();
    if (mode != DesktopWorkspaceMode::Messages) {
        m_sidebarStack->setCurrentWidget(m_assistantSidebar);
        return;
    }
    // Without a workspace one of two hints takes the list's place: the restoring one while the
    // identity is pending or messaging is starting, otherwise the unavailable one. The failure and
    // retry action are handed over beforehand, so the restoring hint is current when it appears.
    if (!m_in.imWorkspace) {
        m_imSidebarRestoring->setFailure(m_in.identityRefreshFailure, m_in.onRetryIm);
        m_sidebarStack->setCurrentWidget(m_in.identityPending || m_in.imStarting ? static_cast<QWidget*>(m_imSidebarRestoring) : m_imSidebarHint);
        return;
    }
    DesktopImSidebarSpec spec;
    spec.unreadJumpRequest = m_frame->unreadJumpRequest();
    spec.rows = m_in.conversationRows;
    spec.rowStamp = m_in.conversationRowStamp;
    spec.selectedRowId = selectedMessageRowId();
    spec.loading = m_in.imLoading;
    spec.errorText = m_in.imLoadError;
    spec.onRetry = m_in.onRetryIm;
    spec.onSelect = [this](const ConversationRow& row) { selectMessage(row); };
    // The callbacks below stay with the sidebar until the next spec, so they copy the guarded
    // pointer and test it at each use. Without a session the row actions are left unset.
    if (const QPointer<DesktopImSession> session = m_in.imSession) {
        if (m_canStartConversations) {
            spec.onComposeDirect = [session] {
                if (session)
                    session->composeDirectChat();
            };
            spec.onComposeGroup = [session] {
                if (session)
                    session->composeGroupChat();
            };
        }
        spec.onPinChanged = [session](const ConversationRow& row, bool pinned) {
            if (session)
                session->setConversationPinned(row, pinned);
        };
        spec.onMuteChanged = [session](const ConversationRow& row, bool muted) {
            if (session)
                session->setConversationMuted(row, muted);
        };
        spec.onHide = [session](const ConversationRow& row) {
            if (session)
                session->hideConversation(row);
        };
    }
    if (m_groups && m_groups->loaded()) {
        spec.onAssignGroup = [this](const ConversationRow& row, const QString& groupId, bool present) {
            // Passed as parameters for the same reason as in selectMessage(): the lambda is gone
            // once the task suspends.
            spawn([](QPointer<DesktopAssistantShell> self, QPointer<ConversationGroupController> groups, QString rowId,
                      QString groupId, bool present) -> Task<> {
                // A groups controller that no longer exists counts as a failure without awaiting
                // anything. The notice is shown only if the shell is still there.
                const bool ok = groups && co_await groups->setMembership(rowId, groupId, present);
                if (!ok && self)
                    SnackBarHost::show(self.data(), shellNotice(u"分组修改失败，请重试"_s));
            }(this, m_groups, row->id, groupId, present));
        };
        spec.onCreateGroupWithRow = [this](const ConversationRow& row) {
            spawn(showAddConversationToNewGroup(this, m_groups, row->id));
        };
    }
    spec.toolbar = imToolbar();
    m_imSidebar->setSpec(std::move(spec));
    m_sidebarStack->setCurrentWidget(m_imSidebar);
}

// Has to run after a change of mode, preview, query, search or group menu state. refresh() takes
// care of this, and the group menu callback calls it directly.
void DesktopAssistantShell::refreshShortcuts()
{
    const bool messages = m_frame->mode() == DesktopWorkspaceMode::Messages;
    for (auto* s : m_find)
        s->setEnabled(messages);
    const bool claimed = m_frame->preview().pane() != DesktopPreviewPane::None;
    const bool imEscape = messages && (m_imSearchOpen || !m_imQuery.isEmpty() || m_groupMenuOpen);
    // Unbound otherwise, so Escape reaches the focused control.
    m_escape->setEnabled(claimed || imEscape);
}

// Brings the child widgets in line with m_in and the frame. It may be called at any time after
// construction has set up the frame, and repeated calls add no page or pane twice.
void DesktopAssistantShell::refresh()
{
    const auto mode = m_frame->mode();
    refreshRail();
    refreshSidebar();
    refreshShortcuts();

    DesktopMessagesPaneSpec messages;
    messages.workspace = m_in.imWorkspace;
    messages.identityPending = m_in.identityPending;
    messages.restoringFailure = m_in.identityRefreshFailure;
    messages.imStarting = m_in.imStarting;
    messages.unavailableMessage = m_in.imUnavailableMessage;
    messages.onRetryIm = m_in.onRetryIm;
    // Signing in again replaces logging out only when the host supplies both; otherwise the logout
    // callback is passed on, even if it is empty.
    messages.onLogout = m_in.onSignInAgain && m_in.onLogout ? m_in.onSignInAgain : m_in.onLogout;
    // A session gone since the inputs came leaves nothing of it to the next room page.
    if (!m_in.imSession)
        m_roomInputs = RoomPageInputs {};
    messages.session = m_in.imSession;
    messages.roomInputs = m_roomInputs;
    messages.roomInputs.fileCache = m_in.fileCache;
    messages.roomInputs.timelineServices = roomTimelineServices();
    // Kept so that the listener in listenToAssistant() can tell whether the cards drawn now are
    // out of date.
    m_reportCardRevision = m_in.assistant ? m_in.assistant->reportCardRevision() : 0;
    messages.roomInputs.reportCardRevision = m_reportCardRevision;
    messages.resizeRevision = m_frame->resizeRevision();
    m_messages->setSpec(std::move(messages));

    // The mode's number is used as the page index, so the modes up to Messages must match the
    // order in which the panes were added. A higher value leaves m_panes as it was.
    const int index = int(mode);
    if (index <= int(DesktopWorkspaceMode::Messages))
        m_panes->setCurrentIndex(index);
    // The full-width pages are built on first entry and then kept.
    if (m_frame->organizationVisited() && m_in.organizationPage && m_in.organizationPage->parentWidget() != m_orgHost) {
        // Adding the page to the layout also makes the host its parent, and the parent test above
        // then keeps later refreshes from adding it again.
        m_orgHost->layout()->addWidget(m_in.organizationPage);
        m_in.organizationPage->show();
    }
    if (m_frame->workbenchVisited() && m_in.workbenchPage && m_in.workbenchPage->parentWidget() != m_workbenchHost) {
        m_workbenchHost->layout()->addWidget(m_in.workbenchPage);
        m_in.workbenchPage->show();
    }
    m_outer->setCurrentWidget(mode == DesktopWorkspaceMode::Organization ? m_orgHost
            : mode == DesktopWorkspaceMode::Workbench                   ? m_workbenchHost
                                                                        : m_area);

    m_scheduledToggle->setVisible(m_frame->sidebarCollapsed());
    const auto pane = m_frame->preview().pane();
    if (pane == DesktopPreviewPane::RoomSpreadsheet) {
        // Built when a spreadsheet is first shown and then kept in the stack. Its callbacks read
        // the sheet's source when used, so they act on the file shown at that moment.
        if (!m_roomSheetPane) {
            m_roomSheetPane = new DesktopSpreadsheetPreviewPane(
                m_roomSheet.get(), [this] { closeFilePreview(); },
                [this] {
                    const auto meta = m_roomSheet->source();
                    if (meta && m_in.fileCache)
                        spawn([](ImFileCacheAccess* cache, ImFileMeta meta) -> Task<> {
                            if (auto path = co_await cache->download(meta))
                                co_await cache->reveal(*path);
                        }(m_in.fileCache, *meta));
                },
                [this] {
                    const auto meta = m_roomSheet->source();
                    if (!meta || !m_in.fileCache)
                        return;
                    spawn([](QPointer<DesktopAssistantShell> self, ImFileCacheAccess* cache, ImFileMeta meta) -> Task<> {
                        // Opening prefers the cached copy and downloads only without one, while
                        // the callback before this asks for the download each time and then
                        // reveals the file.
                        auto path = cache->localPathOf(meta);
                        if (!path)
                            path = co_await cache->download(meta);
                        // The shell may be destroyed during the download, so it is tested before
                        // the first notice, and again below because opening the file suspends too.
                        if (!self)
                            co_return;
                        if (!path) {
                            SnackBarHost::show(self.data(), shellNotice(u"无法加载文件，请检查网络后重试"_s));
                            co_return;
                        }
                        if (!co_await cache->open(*path, meta.mime) && self)
                            SnackBarHost::show(self.data(), shellNotice(u"无法打开文件"_s));
                    }(this, m_in.fileCache, *meta));
                },
                m_previewStack);
            m_previewStack->addWidget(m_roomSheetPane);
        }
        m_previewStack->setCurrentWidget(m_roomSheetPane);
    } else if (pane != DesktopPreviewPane::None) {
        m_previewStack->setCurrentWidget(m_assistantPreview);
    }
    // Comes last because the columns depend on the preview and sidebar state read above.
    relayout();
}

void DesktopAssistantShell::relayout()
{
    const int w = m_area->width();
    const int h = m_area->height();
    // Before the first real layout the area has no size, and the column widths would be computed
    // from nothing.
    if (w <= 0 || h <= 0)
        return;
    const auto& d = theme().desktop;
    const bool mac = targetPlatformOf(this) == TargetPlatform::MacOS;
    const int top = mac ? int(d.macosTopInset) : 0;
    const bool columnShown = previewColumnShown();
    const auto columns = m_frame->layout(w, columnShown);
    const int sidebarWidth = int(std::round(columns.sidebar.width));
    const int previewWidth = columnShown ? int(std::round(columns.preview.width)) : 0;
    const bool mounted = m_frame->sidebarMounted();
    // The extra pixel is the divider. With a 260 pixel sidebar and m_t at 0.5 this gives round(261
    // * 0.5) = 131; the stack then starts at 131 - 261 = -130, so its right 130 pixels show,
    // followed by the divider.
    const int visibleSidebar = mounted ? int(std::round((sidebarWidth + 1) * m_t)) : 0;

    // The sidebar box shows its right part while the transition runs.
    m_sidebarBox->setVisible(mounted && visibleSidebar > 0);
    m_sidebarBox->setGeometry(0, top, visibleSidebar, h - top);
    m_sidebarStack->setGeometry(visibleSidebar - (sidebarWidth + 1), 0, sidebarWidth, h - top);
    // A sidebar that is sliding shut takes no more clicks, although part of it can still be seen.
    m_sidebarBox->setAttribute(Qt::WA_TransparentForMouseEvents, m_frame->sidebarCollapsed());
    const int paneLeft = visibleSidebar;
    // The preview also costs one pixel for its separator. In an area 1200 wide with 261 for the
    // sidebar and a 400 pixel preview, 1200 - 261 - 401 = 538 remain; a negative result becomes 0.
    const int paneWidth = std::max(0, w - paneLeft - (columnShown ? previewWidth + 1 : 0));
    m_panes->setGeometry(paneLeft, top, paneWidth, h - top);
    m_previewColumn->setVisible(columnShown);
    if (columnShown)
        m_previewColumn->setGeometry(w - previewWidth, top, previewWidth, h - top);

    const bool handleOffered = m_frame->sidebarResizeOffered() && mounted;
    m_sidebarHandle->setVisible(handleOffered);
    const int handleTop = top > 0 ? 48 : 0;
    if (handleOffered) {
        // Centres the 16 pixel strip on the divider: for a 260 pixel sidebar fully open, round(261
        // - 8.5) = 253, so it covers 253 to 268 around the divider at 260. Raised because it
        // overlaps the columns on both sides.
        m_sidebarHandle->setGeometry(int(std::round((sidebarWidth + 1) * m_t - 8.5)), handleTop, 16, h - handleTop);
        m_sidebarHandle->raise();
    }
    // The plain line stands in when the handle isn't offered, so the two don't show together.
    m_sidebarDivider->setVisible(mounted && !handleOffered && visibleSidebar > 0);
    if (m_sidebarDivider->isVisible()) {
        m_sidebarDivider->setGeometry(std::max(0, visibleSidebar - 1), top, 1, h - top);
        m_sidebarDivider->setStyleSheet(u"background: %1;"_s.arg(d.hairline.name(QColor::HexArgb)));
        m_sidebarDivider->raise();
    }
    // With equal limits there is nothing to drag, so the handle is left out.
    const bool previewHandle = columnShown && columns.preview.max > columns.preview.min;
    m_previewHandle->setVisible(previewHandle);
    if (previewHandle) {
        DesktopPreviewResizeInputs params;
        params.resolution = columns.preview;
        params.preferred = m_frame->preferredPreviewWidth();
        params.label = m_frame->preview().pane() == DesktopPreviewPane::ReportCanvas ? u"报表栏"_s : u"预览栏"_s;
        params.onWidth = [this](std::optional<double> width) { m_frame->setPreferredPreviewWidth(width); };
        // refresh() passes this revision on to the messages pane, which learns of the resizing
        // that way.
        params.onInteraction = [this] { m_frame->raiseResizeRevision(); };
        m_previewHandle->setParams(std::move(params));
        // For an area 1200 wide and a 400 pixel preview, round(1200 - 401 - 7.5) = 792, so the
        // strip covers 792 to 807 around the separator pixel at 799.
        m_previewHandle->setGeometry(int(std::round(w - (previewWidth + 1) - 7.5)), handleTop, 16, h - handleTop);
        m_previewHandle->raise();
    }
}

Task<bool> DesktopAssistantShell::openMessageLink(QWidget* context, ImLinkPresentation link)
{
    return openImLink(context, std::move(link), m_in.staffId);
}

// A desktop font scaler is exchanged for its withMaximumUserFactor() variant before the sidebar
// gets it; other scalers pass through unchanged.
void DesktopAssistantShell::syncSidebarTextScale()
{
    TextScalerPtr scaler = inheritedTextScaler(m_sidebarBox);
    if (auto desktop = std::dynamic_pointer_cast<const DesktopFontTextScaler>(scaler))
        scaler = DesktopFontTextScaler::withMaximumUserFactor(desktop);
    m_sidebarScale->setScaler(std::move(scaler));
    m_sidebarBox->update();
}

bool DesktopAssistantShell::event(QEvent* event)
{
    // The enclosing text scale is found through the parents, so it can differ after the shell is
    // moved or first shown. The connection is renewed only for a different scope, but the
    // sidebar's scale is recomputed either way.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        auto* outer = findScope<TextScaleScope>(this);
        if (outer != m_outerScale) {
            QObject::disconnect(m_outerScaleConnection);
            m_outerScale = outer;
            if (outer)
                m_outerScaleConnection = connect(outer, &TextScaleScope::scalerChanged, this, &DesktopAssistantShell::syncSidebarTextScale);
        }
        syncSidebarTextScale();
    }
    return QWidget::event(event);
}

void DesktopAssistantShell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool DesktopAssistantShell::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the application, the filter also sees events for objects that aren't widgets,
    // so the type is tested before the cast.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == this || isAncestorOf(widget)) {
            // Keyboard in use: the resize handle shows its focus highlight.
            m_sidebarHandle->setFocusHighlightVisible(true);
        }
    }
    // The layouts size m_area separately from the shell, so the columns must follow its own resize
    // as well as resizeEvent().
    if (event->type() == QEvent::Resize && watched == m_area)
        relayout();
    return QWidget::eventFilter(watched, event);
}

} // namespace pelican
