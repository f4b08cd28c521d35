/*
 * Translates shell modes into the smaller set of remembered tabs and their stored names, and
 * tracks which right-hand pane is current. A mode is saved by passing it through desktopTabOfMode
 * and then desktopTabName; reading goes back through desktopTabFromName, which yields a tab, not
 * the original mode. The coordinator shares no state with these functions.
 */
#include "state/shell/desktop_shell_modes.h"

namespace pelican {

bool isAssistantSideMode(DesktopWorkspaceMode mode)
{
    switch (mode) {
    case DesktopWorkspaceMode::Assistant:
    case DesktopWorkspaceMode::Analysis:
    case DesktopWorkspaceMode::Reports:
    case DesktopWorkspaceMode::ScheduledTasks:
        return true;
    default:
        return false;
    }
}

DesktopTab desktopTabOfMode(DesktopWorkspaceMode mode)
{
    switch (mode) {
    case DesktopWorkspaceMode::Messages:
        return DesktopTab::Messages;
    case DesktopWorkspaceMode::Organization:
        return DesktopTab::Organization;
    case DesktopWorkspaceMode::Workbench:
        return DesktopTab::Workbench;
    // A mode added later without its own case would be remembered as the assistant.
    default:
        return DesktopTab::Assistant;
    }
}

QString desktopTabName(DesktopTab tab)
{
    switch (tab) {
    case DesktopTab::Messages:
        return QStringLiteral("messages");
    case DesktopTab::Assistant:
        return QStringLiteral("assistant");
    case DesktopTab::Organization:
        return QStringLiteral("organization");
    case DesktopTab::Workbench:
        return QStringLiteral("workbench");
    }
    return {};
}

std::optional<DesktopTab> desktopTabFromName(const QString& name)
{
    // Compares against desktopTabName, so both directions share one spelling; a new tab must also
    // join this list, or its saved name reads as none.
    for (auto tab : { DesktopTab::Messages, DesktopTab::Assistant, DesktopTab::Organization, DesktopTab::Workbench })
        if (desktopTabName(tab) == name)
            return tab;
    return std::nullopt;
}

bool isFilePreviewPane(DesktopPreviewPane pane)
{
    return pane == DesktopPreviewPane::AssistantArtifact || pane == DesktopPreviewPane::AssistantSpreadsheet
        || pane == DesktopPreviewPane::RoomSpreadsheet;
}

DesktopPreviewCoordinator::DesktopPreviewCoordinator(std::function<void(DesktopPreviewPane)> onPaneClosed)
    : m_onPaneClosed(std::move(onPaneClosed))
{
}

void DesktopPreviewCoordinator::select(DesktopPreviewPane pane)
{
    if (pane == m_pane)
        return;
    const auto left = m_pane;
    // Set before the callback runs, so a callback that asks for pane() sees the new one. Moving
    // from None reports nothing; ApiDebug to ReportCanvas reports ApiDebug.
    m_pane = pane;
    if (left != DesktopPreviewPane::None && m_onPaneClosed)
        m_onPaneClosed(left);
}

void DesktopPreviewCoordinator::setOnPaneClosed(std::function<void(DesktopPreviewPane)> onPaneClosed)
{
    m_onPaneClosed = std::move(onPaneClosed);
}

} // namespace pelican
