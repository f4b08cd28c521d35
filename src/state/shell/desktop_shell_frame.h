#pragma once

#include "core/change_notifier.h"
#include "core/clock.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "state/shell/desktop_shell_modes.h"
#include "state/shell/desktop_shell_widths.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace pelican {

class DesktopSidebarWidthStore;
class DesktopTabStore;
class DesktopWorkspaceSelectionController;

/// What the frame reads of the assistant: another part fills it from the assistant controller.
class DesktopAssistantFrameSource : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;
    virtual QString currentConversationId() const = 0;
    virtual int archivedCount() const = 0;
    /// Whether dropped files may become attachments now.
    virtual bool acceptsAttachments() const { return false; }
};

/// The inputs of one build of the shell that the frame decides with. Pointers are the home
/// page's; the frame compares them to tell a replaced input.
struct DesktopShellFrameInputs {
    /// The assistant controller the shell is keyed on: a new one resets the frame; null: none yet.
    const void* assistantKey = nullptr;
    bool analysisEnabled = false;
    bool reportsAvailable = false;
    bool organizationOffered = false;
    bool workbenchOffered = false;
    /// A stored session exists but the signed-in person is not known yet.
    bool identityPending = false;
    bool imWorkspacePresent = false;
    /// The platform asks for no animations: collapsing jumps to its end state.
    bool reduceMotion = false;
    /// None: the chosen tab is neither restored nor kept.
    DesktopTabStore* tabStore = nullptr;
    /// None: the sidebar width is neither restored nor kept.
    DesktopSidebarWidthStore* widthStore = nullptr;
    /// None: no mode requests from outside the frame.
    DesktopWorkspaceSelectionController* workspaceSelection = nullptr;
};

/// What the frame asks of its host.
struct DesktopShellFrameHooks {
    /// The messages area shown or hidden (the IM workspace's `setActive`); none: not told.
    std::function<void(bool active)> setImActive;
    /// A remembered choice of messages while no IM workspace exists; none: no retry.
    std::function<void()> retryIm;
    /// Called with the pane left whenever the right-hand column changes; none: not told.
    std::function<void(DesktopPreviewPane left)> onPaneClosed;
};

/// Both columns as resolved for one layout.
struct DesktopShellColumns {
    DesktopSidebarWidthResolution preview;
    DesktopSidebarWidthResolution sidebar;
};

/// The headless frame of the desktop shell: the current mode and its refusals, the remembered
/// tab, external requests to show messages, the right-hand pane, the sidebar's collapse and
/// its width with drags, keyboard steps and the saved preference. Every change notifies; the
/// shell view redraws from it. UI thread.
class DesktopShellFrame : public ChangeNotifier {
    Q_OBJECT
public:
    static constexpr int kWidthSaveDelayMs = 320;

    explicit DesktopShellFrame(DesktopShellFrameHooks hooks = {}, QObject* parent = nullptr);
    ~DesktopShellFrame() override;

    /// Once, with the first inputs: listens to the request channel, loads the width and, unless
    /// a request already chose a mode, the remembered tab.
    void start(const DesktopShellFrameInputs& inputs);
    /// New inputs of a later build, handled in a fixed order (see the source).
    void update(const DesktopShellFrameInputs& inputs);
    /// Saves a waiting keyboard width, deactivates the messages area and stops listening.
    void dispose() override;
    const DesktopShellFrameInputs& inputs() const { return m_in; }

    DesktopWorkspaceMode mode() const { return m_mode; }
    DesktopWorkspaceMode lastAssistantMode() const { return m_lastAssistantMode; }
    int modeSelectionCount() const { return m_modeSelectionCount; }
    const std::optional<DesktopTab>& restoredTab() const { return m_restoredTab; }
    bool organizationVisited() const { return m_organizationVisited; }
    bool workbenchVisited() const { return m_workbenchVisited; }
    int unreadJumpRequest() const { return m_unreadJumpRequest; }
    DesktopPreviewCoordinator& preview() { return m_preview; }
    const DesktopPreviewCoordinator& preview() const { return m_preview; }
    void selectPreview(DesktopPreviewPane pane);

    /// False when the mode is not offered; the current mode again only remembers it.
    bool selectMode(DesktopWorkspaceMode mode, bool persist = true);
    /// A rail item: "AI 助手" returns to the last assistant-side mode.
    void selectFromRail(DesktopWorkspaceMode mode);
    /// Double click on the rail's messages item (only while an IM workspace exists).
    void jumpToNextUnread();
    /// The tab loaded from the file, applied once the identity is known.
    void applyRestoredTab();
    static DesktopWorkspaceMode modeForTab(DesktopTab tab, bool organizationOffered, bool workbenchOffered);

    // The sidebar column.
    bool sidebarCollapsed() const;
    bool sidebarMounted() const { return m_sidebarMounted; }
    bool sidebarSettled() const { return m_sidebarSettled; }
    void toggleSidebar();
    /// The collapse or expand animation ended.
    void finishSidebarTransition();

    /// Resolves both columns for `available` px right of the rail; keeps the sidebar's result.
    DesktopShellColumns layout(double available, bool columnShown);
    const DesktopSidebarWidthResolution& sidebarResolution() const { return m_sidebar; }
    bool sidebarResizable() const { return m_sidebar.min < m_sidebar.max; }
    bool sidebarResizeOffered() const { return !sidebarCollapsed() && m_sidebarSettled && sidebarResizable(); }
    std::optional<double> preferredSidebarWidth() const { return m_preferredSidebar; }
    std::optional<double> preferredPreviewWidth() const { return m_preferredPreview; }
    void setPreferredPreviewWidth(std::optional<double> width);
    /// Raised when a resize gesture or burst begins; the room page cancels a drag selection.
    int resizeRevision() const { return m_resizeRevision; }
    void raiseResizeRevision();
    bool sidebarWidthLoaded() const { return m_widthLoaded; }

    bool sidebarDragging() const { return m_dragging; }
    void beginSidebarDrag();
    void updateSidebarDrag(double dx);
    void commitSidebarDrag();
    void cancelSidebarDrag(bool notify = true);
    void adjustSidebarWidth(double step);
    void setSidebarWidthToBoundary(bool toMaximum);
    /// Back to the default width; the stored preference is deleted.
    void resetSidebarWidth();

private:
    void onExternalModeRequest();
    Task<> loadTabPreference();
    Task<> loadSidebarWidthPreference();
    void rememberTab();
    void setSidebarTransitionFor(bool wasCollapsed);
    quint64 invalidateSidebarAsyncWork();
    void applySidebarKeyboardWidth(double width);
    void flushPendingSidebarKeyboardWidth();
    void persistSidebarWidth(double width);
    void listenTo(DesktopWorkspaceSelectionController* selection);
    void resetWidthState();

    DesktopShellFrameHooks m_hooks;
    DesktopShellFrameInputs m_in;
    LifeGuard m_life;
    bool m_started = false;
    QPointer<DesktopWorkspaceSelectionController> m_selection;
    QMetaObject::Connection m_selectionConnection;

    DesktopWorkspaceMode m_mode = DesktopWorkspaceMode::Messages;
    DesktopWorkspaceMode m_lastAssistantMode = DesktopWorkspaceMode::Assistant;
    int m_modeSelectionCount = 0;
    quint64 m_tabLoadGeneration = 0;
    std::optional<DesktopTab> m_restoredTab;
    int m_externalRequestsSeen = 0;
    bool m_organizationVisited = false;
    bool m_workbenchVisited = false;
    int m_unreadJumpRequest = 0;
    DesktopPreviewCoordinator m_preview;

    bool m_collapsedByUser = false;
    bool m_sidebarMounted = true;
    bool m_sidebarSettled = true;
    std::optional<double> m_preferredSidebar;
    std::optional<double> m_preferredPreview;
    DesktopSidebarWidthResolution m_sidebar { 224, 224, 224 };
    int m_resizeRevision = 0;
    bool m_dragging = false;
    bool m_dragMoved = false;
    double m_dragStartWidth = 224;
    double m_dragDelta = 0;
    std::optional<double> m_dragRollback;
    bool m_widthTouched = false;
    bool m_widthLoaded = false;
    quint64 m_widthGeneration = 0;
    Timer m_widthPersistTimer;
    bool m_widthPersistPending = false;
    std::optional<quint64> m_widthPersistGeneration;
};

} // namespace pelican
