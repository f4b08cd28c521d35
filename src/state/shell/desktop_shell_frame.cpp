/*
 * Keeps the state of the desktop shell: workspace mode, preview pane, sidebar collapse and sidebar
 * width. `start()` takes the first inputs and begins loading the saved width and tab; `update()`
 * fits the state to later inputs. User, external and restored mode changes run through
 * `selectMode()`, while some fallbacks in `update()` set the mode directly. Loads can finish late,
 * so counters and generations decide whether their result still applies. `layout()` supplies the
 * width and bounds that drags and keyboard steps work from.
 */
#include "state/shell/desktop_shell_frame.h"

#include "core/spawn.h"
#include "state/shell/desktop_shell_stores.h"
#include "state/shell/desktop_workspace_selection_controller.h"

#include <cmath>

namespace pelican {

namespace {

/// Drag and keyboard changes below this are no change at all.
constexpr double kShellWidthEpsilon = 0.01;

// If the minimum exceeds the maximum, the maximum wins; `std::clamp` would be undefined for such
// bounds.
double clampShellWidth(double value, const DesktopSidebarWidthResolution& r)
{
    return std::min(std::max(value, r.min), r.max);
}

} // namespace

DesktopShellFrame::DesktopShellFrame(DesktopShellFrameHooks hooks, QObject* parent)
    : ChangeNotifier(parent)
    , m_hooks(std::move(hooks))
{
    m_preview.setOnPaneClosed([this](DesktopPreviewPane left) {
        if (m_hooks.onPaneClosed)
            m_hooks.onPaneClosed(left);
    });
}

DesktopShellFrame::~DesktopShellFrame() = default;

void DesktopShellFrame::start(const DesktopShellFrameInputs& inputs)
{
    if (m_started || isDisposed())
        return;
    m_started = true;
    m_in = inputs;
    m_mode = DesktopWorkspaceMode::Messages;
    m_organizationVisited = m_workbenchVisited = false;
    spawn(loadSidebarWidthPreference());
    listenTo(m_in.workspaceSelection);
    onExternalModeRequest();
    if (m_hooks.setImActive && m_in.imWorkspacePresent)
        m_hooks.setImActive(m_mode == DesktopWorkspaceMode::Messages);
    // A mode selected by now outranks the saved tab, so the tab is not read at all.
    if (m_modeSelectionCount == 0)
        spawn(loadTabPreference());
}

void DesktopShellFrame::update(const DesktopShellFrameInputs& inputs)
{
    if (!m_started || isDisposed())
        return;
    // The copy serves the comparisons below; `m_in` is replaced first because `selectMode()` and
    // the loads read it.
    const auto old = m_in;
    m_in = inputs;
    bool changed = false;

    // While the identity is pending the offers are not acted on, so an open organization or
    // workbench stays.
    if (!m_in.identityPending) {
        if ((m_mode == DesktopWorkspaceMode::Organization && !m_in.organizationOffered)
            || (m_mode == DesktopWorkspaceMode::Workbench && !m_in.workbenchOffered))
            selectMode(DesktopWorkspaceMode::Messages);
        if (!m_in.organizationOffered && m_organizationVisited)
            m_organizationVisited = false, changed = true;
        if (!m_in.workbenchOffered && m_workbenchVisited)
            m_workbenchVisited = false, changed = true;
    }
    if (m_in.widthStore != old.widthStore) {
        // This also cancels a keyboard save still waiting, which would otherwise go to the new
        // store.
        resetWidthState();
        spawn(loadSidebarWidthPreference());
        changed = true;
    }
    if (!m_in.reportsAvailable && m_mode == DesktopWorkspaceMode::Reports) {
        m_mode = m_lastAssistantMode = DesktopWorkspaceMode::Assistant;
        changed = true;
    }
    const bool newAssistant = m_in.assistantKey != old.assistantKey;
    // A new assistant resets the mode, preview and collapse, but not the width, which belongs to
    // `widthStore`. The mode is set directly so that this reset is neither counted as a selection
    // nor saved as the tab.
    if (newAssistant) {
        m_preview.close();
        m_collapsedByUser = false;
        m_sidebarMounted = m_sidebarSettled = true;
        m_mode = DesktopWorkspaceMode::Messages;
        m_lastAssistantMode = DesktopWorkspaceMode::Assistant;
        m_organizationVisited = m_workbenchVisited = false;
        m_unreadJumpRequest = 0;
        m_restoredTab.reset();
        spawn(loadTabPreference());
        if (m_hooks.setImActive && m_in.imWorkspacePresent)
            m_hooks.setImActive(true);
        changed = true;
    }
    if (old.analysisEnabled && !m_in.analysisEnabled) {
        // Reset even when Analysis is not showing, since `selectFromRail()` would otherwise ask
        // for a mode that `selectMode()` refuses.
        m_lastAssistantMode = DesktopWorkspaceMode::Assistant;
        if (m_mode == DesktopWorkspaceMode::Analysis)
            m_mode = DesktopWorkspaceMode::Assistant;
        changed = true;
    }
    if (m_in.workspaceSelection != old.workspaceSelection) {
        listenTo(m_in.workspaceSelection);
        // Starting from 0 lets the call below answer requests that the new object counted before
        // it was connected.
        m_externalRequestsSeen = 0;
    }
    // A new assistant has already started its own tab load above.
    if (!newAssistant && m_in.tabStore != old.tabStore)
        spawn(loadTabPreference());
    // A tab held back by a pending identity is applied here. The external request comes after it
    // and so has the last word.
    applyRestoredTab();
    onExternalModeRequest();
    if (changed)
        notifyChanged();
}

void DesktopShellFrame::dispose()
{
    if (isDisposed())
        return;
    // A waiting keyboard width is written now, because the timer callback does nothing once the
    // frame is disposed.
    if (m_widthPersistPending && m_widthPersistGeneration == m_widthGeneration && !m_dragging) {
        m_widthPersistTimer.cancel();
        m_widthPersistPending = false;
        if (m_preferredSidebar)
            persistSidebarWidth(*m_preferredSidebar);
    }
    m_widthPersistTimer.cancel();
    listenTo(nullptr);
    if (m_started && m_hooks.setImActive && m_in.imWorkspacePresent)
        m_hooks.setImActive(false);
    m_life.kill();
    ChangeNotifier::dispose();
}

// The old connection is cut first, so only one selection object is heard; null just stops
// listening.
void DesktopShellFrame::listenTo(DesktopWorkspaceSelectionController* selection)
{
    QObject::disconnect(m_selectionConnection);
    m_selection = selection;
    if (selection)
        m_selectionConnection = connect(selection, &ChangeNotifier::changed, this, &DesktopShellFrame::onExternalModeRequest);
}

void DesktopShellFrame::onExternalModeRequest()
{
    if (!m_selection || isDisposed())
        return;
    // Comparing counts ignores notifications without a new request and merges several: going from
    // 3 to 5 selects Messages once.
    const int count = m_selection->requestCount();
    if (count == m_externalRequestsSeen)
        return;
    m_externalRequestsSeen = count;
    selectMode(DesktopWorkspaceMode::Messages);
}

void DesktopShellFrame::selectPreview(DesktopPreviewPane pane)
{
    if (pane == m_preview.pane())
        return;
    m_preview.select(pane);
    notifyChanged();
}

// `persist` marks a deliberate choice: it is counted, cancels a waiting restore, is saved as the
// tab and may retry IM. A restore passes false and does none of this. The result is false when
// disposed or when the mode is not available; choosing the current mode gives true without a
// notification.
bool DesktopShellFrame::selectMode(DesktopWorkspaceMode mode, bool persist)
{
    if (isDisposed())
        return false;
    if (persist) {
        ++m_modeSelectionCount;
        m_restoredTab.reset();
    }
    const bool retryDue = mode == DesktopWorkspaceMode::Messages && !m_in.imWorkspacePresent;
    bool accepted = true;
    if (mode == m_mode) {
        if (persist)
            rememberTab();
    } else {
        if ((mode == DesktopWorkspaceMode::Analysis && !m_in.analysisEnabled)
            || (mode == DesktopWorkspaceMode::Reports && !m_in.reportsAvailable)
            || (mode == DesktopWorkspaceMode::Organization && !m_in.organizationOffered)
            || (mode == DesktopWorkspaceMode::Workbench && !m_in.workbenchOffered))
            return false;
        // A real change always empties the right-hand column.
        m_preview.close();
        // Collapse applies only to assistant-side modes, so changing the mode can show or hide the
        // sidebar. With `m_collapsedByUser` set, going from Assistant to Messages brings it back
        // and needs a transition.
        const bool wasCollapsed = sidebarCollapsed();
        m_mode = mode;
        if (wasCollapsed != sidebarCollapsed())
            setSidebarTransitionFor(wasCollapsed);
        if (mode == DesktopWorkspaceMode::Organization)
            m_organizationVisited = true;
        if (mode == DesktopWorkspaceMode::Workbench)
            m_workbenchVisited = true;
        if (isAssistantSideMode(mode))
            m_lastAssistantMode = mode;
        notifyChanged();
        if (persist)
            rememberTab();
        if (m_hooks.setImActive && m_in.imWorkspacePresent)
            m_hooks.setImActive(mode == DesktopWorkspaceMode::Messages);
    }
    // This also runs when Messages was already selected, so choosing it again repeats the retry.
    if (persist && retryDue && m_hooks.retryIm)
        m_hooks.retryIm();
    return accepted;
}

void DesktopShellFrame::selectFromRail(DesktopWorkspaceMode mode)
{
    selectMode(mode == DesktopWorkspaceMode::Assistant ? m_lastAssistantMode : mode);
}

void DesktopShellFrame::jumpToNextUnread()
{
    if (!m_in.imWorkspacePresent || isDisposed())
        return;
    selectMode(DesktopWorkspaceMode::Messages);
    // A counter lets a second jump be told from the first even though the mode stays the same;
    // `selectMode()` is silent then, hence the extra notification.
    ++m_unreadJumpRequest;
    notifyChanged();
}

void DesktopShellFrame::rememberTab()
{
    if (m_in.tabStore)
        m_in.tabStore->save(desktopTabOfMode(m_mode));
}

DesktopWorkspaceMode DesktopShellFrame::modeForTab(DesktopTab tab, bool organizationOffered, bool workbenchOffered)
{
    switch (tab) {
    case DesktopTab::Assistant:
        return DesktopWorkspaceMode::Assistant;
    case DesktopTab::Organization:
        return organizationOffered ? DesktopWorkspaceMode::Organization : DesktopWorkspaceMode::Messages;
    case DesktopTab::Workbench:
        return workbenchOffered ? DesktopWorkspaceMode::Workbench : DesktopWorkspaceMode::Messages;
    case DesktopTab::Messages:
        break;
    }
    return DesktopWorkspaceMode::Messages;
}

// Notes the generation, selection count, assistant and store before the wait and gives up if one
// of them has changed after it. A failed read leaves the mode as it is.
Task<> DesktopShellFrame::loadTabPreference()
{
    const auto generation = ++m_tabLoadGeneration;
    m_restoredTab.reset();
    const int selections = m_modeSelectionCount;
    const void* assistant = m_in.assistantKey;
    DesktopTabStore* store = m_in.tabStore;
    if (!store)
        co_return;
    const auto alive = m_life.token();
    std::optional<DesktopTab> tab;
    try {
        tab = co_await store->load();
    } catch (...) {
        co_return;
    }
    if (!alive || isDisposed() || generation != m_tabLoadGeneration || selections != m_modeSelectionCount
        || assistant != m_in.assistantKey || store != m_in.tabStore)
        co_return;
    // Kept rather than applied directly, because a pending identity leaves open which tabs are
    // offered.
    m_restoredTab = tab;
    applyRestoredTab();
}

void DesktopShellFrame::applyRestoredTab()
{
    if (!m_restoredTab || m_in.identityPending)
        return;
    const auto tab = *m_restoredTab;
    m_restoredTab.reset();
    // Not persisted: if a saved Organization tab falls back to Messages because it is not offered,
    // the stored choice survives.
    selectMode(modeForTab(tab, m_in.organizationOffered, m_in.workbenchOffered), false);
}

bool DesktopShellFrame::sidebarCollapsed() const
{
    return isAssistantSideMode(m_mode) && m_collapsedByUser;
}

// Called only when the collapse has flipped, so the new state is the opposite of `wasCollapsed`.
// With reduced motion the end state is set at once; otherwise the sidebar stays mounted and
// unsettled until `finishSidebarTransition()`.
void DesktopShellFrame::setSidebarTransitionFor(bool wasCollapsed)
{
    const bool collapsed = !wasCollapsed;
    m_sidebarMounted = m_in.reduceMotion ? !collapsed : true;
    m_sidebarSettled = m_in.reduceMotion ? !collapsed : false;
}

void DesktopShellFrame::toggleSidebar()
{
    if (!isAssistantSideMode(m_mode) || isDisposed())
        return;
    // A running drag is rolled back silently, as the notification at the end covers both changes.
    if (!sidebarCollapsed())
        cancelSidebarDrag(false);
    m_collapsedByUser = !m_collapsedByUser;
    const bool expanded = !m_collapsedByUser;
    m_sidebarSettled = expanded && m_in.reduceMotion;
    if (expanded)
        m_sidebarMounted = true;
    else if (m_in.reduceMotion)
        m_sidebarMounted = false;
    notifyChanged();
}

// Ends the transition for the current state: a collapsed sidebar is unmounted, an expanded one
// settles. A repeated call finds nothing to do and does not notify.
void DesktopShellFrame::finishSidebarTransition()
{
    if (isDisposed())
        return;
    if (sidebarCollapsed() && m_sidebarMounted) {
        m_sidebarMounted = false;
        notifyChanged();
    } else if (!sidebarCollapsed() && !m_sidebarSettled) {
        m_sidebarSettled = true;
        notifyChanged();
    }
}

DesktopShellColumns DesktopShellFrame::layout(double available, bool columnShown)
{
    DesktopShellColumns columns;
    columns.preview = resolveDesktopPreviewWidth(m_preferredPreview, sidebarCollapsed() ? 0 : 225, available);
    // The preview has to be resolved first because its width enters here: a shown column of 400
    // passes 401, a hidden one 0. The result is kept in `m_sidebar` for the resize methods.
    columns.sidebar = resolveDesktopSidebarWidth(m_preferredSidebar, columnShown ? columns.preview.width + 1 : 0, available);
    m_sidebar = columns.sidebar;
    return columns;
}

void DesktopShellFrame::setPreferredPreviewWidth(std::optional<double> width)
{
    if (width == m_preferredPreview)
        return;
    m_preferredPreview = width;
    notifyChanged();
}

void DesktopShellFrame::raiseResizeRevision()
{
    ++m_resizeRevision;
    notifyChanged();
}

// Raising the generation outdates both a running width load and a timer callback. A waiting save
// is dropped, not written, so callers that want it must flush first.
quint64 DesktopShellFrame::invalidateSidebarAsyncWork()
{
    m_widthPersistTimer.cancel();
    m_widthPersistPending = false;
    m_widthPersistGeneration.reset();
    return ++m_widthGeneration;
}

void DesktopShellFrame::persistSidebarWidth(double width)
{
    if (m_in.widthStore)
        m_in.widthStore->save(width);
}

void DesktopShellFrame::resetWidthState()
{
    invalidateSidebarAsyncWork();
    m_preferredSidebar.reset();
    m_widthTouched = m_widthLoaded = m_dragging = m_dragMoved = false;
}

void DesktopShellFrame::beginSidebarDrag()
{
    if (sidebarCollapsed() || !sidebarResizable() || m_dragging || isDisposed())
        return;
    // Must precede the invalidation, which would discard the waiting keyboard save.
    flushPendingSidebarKeyboardWidth();
    invalidateSidebarAsyncWork();
    m_widthTouched = true;
    // The preference may be none, while the drag starts from the width actually laid out; both are
    // kept.
    m_dragRollback = m_preferredSidebar;
    m_dragStartWidth = m_sidebar.width;
    m_dragDelta = 0;
    m_dragMoved = false;
    ++m_resizeRevision;
    m_dragging = true;
    notifyChanged();
}

void DesktopShellFrame::updateSidebarDrag(double dx)
{
    if (!m_dragging)
        return;
    // The sum stays unclamped so that the edge follows the pointer: from 300 with a maximum of
    // 400, +150 gives 400, and a following -30 still gives 400 because the sum stands at 420.
    m_dragDelta += dx;
    const double candidate = std::min(std::max(m_dragStartWidth + m_dragDelta, m_sidebar.min), m_sidebar.max);
    const double current = m_dragMoved && m_preferredSidebar ? *m_preferredSidebar : m_sidebar.width;
    if (std::abs(candidate - current) < kShellWidthEpsilon)
        return;
    // Measured from the start, so dragging back to it counts as not moved and the commit saves
    // nothing.
    m_dragMoved = std::abs(candidate - m_dragStartWidth) >= kShellWidthEpsilon;
    m_preferredSidebar = candidate;
    notifyChanged();
}

void DesktopShellFrame::commitSidebarDrag()
{
    if (!m_dragging)
        return;
    const bool moved = m_dragMoved;
    const auto rollback = m_dragRollback;
    invalidateSidebarAsyncWork();
    m_dragging = m_dragMoved = false;
    m_dragDelta = 0;
    // Without movement the old preference returns, so a mere press on the handle does not turn
    // "none" into a fixed width.
    if (!moved)
        m_preferredSidebar = rollback;
    m_dragRollback.reset();
    notifyChanged();
    if (moved && m_preferredSidebar)
        persistSidebarWidth(*m_preferredSidebar);
}

void DesktopShellFrame::cancelSidebarDrag(bool notify)
{
    if (!m_dragging)
        return;
    invalidateSidebarAsyncWork();
    m_preferredSidebar = m_dragRollback;
    m_dragRollback.reset();
    m_dragDelta = 0;
    m_dragMoved = m_dragging = false;
    if (notify)
        notifyChanged();
}

void DesktopShellFrame::adjustSidebarWidth(double step)
{
    if (sidebarCollapsed() || !sidebarResizable() || m_dragging)
        return;
    // While a save waits, steps build on the preferred width: two steps of 10 from 300 reach 320
    // even without a layout between them.
    const double base = m_widthPersistPending && m_preferredSidebar ? *m_preferredSidebar : m_sidebar.width;
    const double target = clampShellWidth(base + step, m_sidebar);
    if (std::abs(target - base) >= kShellWidthEpsilon)
        applySidebarKeyboardWidth(target);
}

void DesktopShellFrame::setSidebarWidthToBoundary(bool toMaximum)
{
    if (sidebarCollapsed() || !sidebarResizable() || m_dragging)
        return;
    const double target = toMaximum ? m_sidebar.max : m_sidebar.min;
    if (std::abs(target - m_sidebar.width) >= kShellWidthEpsilon)
        applySidebarKeyboardWidth(target);
}

void DesktopShellFrame::applySidebarKeyboardWidth(double width)
{
    // Read before the invalidation clears it. A burst of steps raises the resize revision only
    // once.
    const bool waiting = m_widthPersistPending;
    const auto generation = invalidateSidebarAsyncWork();
    m_widthTouched = true;
    if (!waiting)
        ++m_resizeRevision;
    m_widthPersistPending = true;
    m_widthPersistGeneration = generation;
    m_preferredSidebar = width;
    // Keyboard steps move the sidebar at once; the layout resolves it again on the next pass.
    m_sidebar.width = clampShellWidth(width, m_sidebar);
    notifyChanged();
    // Each step restarts the delay, so quick steps end in one save of the last width.
    m_widthPersistTimer.start(kWidthSaveDelayMs, [this, generation] {
        if (isDisposed() || m_widthGeneration != generation || m_widthPersistGeneration != generation
            || !m_widthPersistPending)
            return;
        m_widthPersistPending = false;
        m_widthPersistGeneration.reset();
        if (m_preferredSidebar)
            persistSidebarWidth(*m_preferredSidebar);
    });
}

void DesktopShellFrame::flushPendingSidebarKeyboardWidth()
{
    if (!m_widthPersistPending || m_widthPersistGeneration != m_widthGeneration)
        return;
    m_widthPersistTimer.cancel();
    m_widthPersistPending = false;
    m_widthPersistGeneration.reset();
    if (m_preferredSidebar)
        persistSidebarWidth(*m_preferredSidebar);
}

void DesktopShellFrame::resetSidebarWidth()
{
    // Without a preference there is nothing to reset once the load has finished. Before that the
    // reset goes ahead, as the store may hold a width, and `m_widthTouched` keeps the load from
    // bringing it back.
    if (sidebarCollapsed() || (!m_preferredSidebar && m_widthLoaded))
        return;
    invalidateSidebarAsyncWork();
    m_widthTouched = true;
    ++m_resizeRevision;
    m_preferredSidebar.reset();
    notifyChanged();
    if (m_in.widthStore)
        m_in.widthStore->clear();
}

Task<> DesktopShellFrame::loadSidebarWidthPreference()
{
    // The generation is only noted here, not raised, so starting a load does not cancel a waiting
    // save.
    const auto generation = m_widthGeneration;
    DesktopSidebarWidthStore* store = m_in.widthStore;
    if (!store)
        co_return;
    const auto alive = m_life.token();
    std::optional<double> width;
    try {
        width = co_await store->load();
    } catch (...) {
        co_return;
    }
    if (!alive || isDisposed() || store != m_in.widthStore)
        co_return;
    // Set even when the value is then dropped, because `resetSidebarWidth()` needs to know that
    // the read is over.
    m_widthLoaded = true;
    if (m_widthTouched || generation != m_widthGeneration)
        co_return;
    m_preferredSidebar = width;
    notifyChanged();
}

} // namespace pelican
