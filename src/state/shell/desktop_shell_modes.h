#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace pelican {

/// The areas of the desktop shell, in this order (the first five index the pane stack).
enum class DesktopWorkspaceMode { Assistant, Analysis, Reports, ScheduledTasks, Messages, Organization, Workbench };
/// The remembered subset of the modes.
enum class DesktopTab { Messages, Assistant, Organization, Workbench };
/// What the right-hand column shows.
enum class DesktopPreviewPane {
    None,
    ApiDebug,
    AssistantArtifact,
    AssistantSpreadsheet,
    RoomSpreadsheet,
    ReportCanvas,
};

/// The four modes kept under the assistant sidebar.
bool isAssistantSideMode(DesktopWorkspaceMode mode);
/// Analysis, reports and scheduled tasks are remembered as the assistant.
DesktopTab desktopTabOfMode(DesktopWorkspaceMode mode);
/// "messages", "assistant", "organization", "workbench".
QString desktopTabName(DesktopTab tab);
std::optional<DesktopTab> desktopTabFromName(const QString& name);
bool isFilePreviewPane(DesktopPreviewPane pane);

/// The one right-hand pane that is current; `onPaneClosed` hears the pane left on each change.
class DesktopPreviewCoordinator {
public:
    explicit DesktopPreviewCoordinator(std::function<void(DesktopPreviewPane left)> onPaneClosed = {});

    DesktopPreviewPane pane() const { return m_pane; }
    bool isFile() const { return isFilePreviewPane(m_pane); }
    /// Selecting the current pane again does nothing.
    void select(DesktopPreviewPane pane);
    void close() { select(DesktopPreviewPane::None); }
    void setOnPaneClosed(std::function<void(DesktopPreviewPane left)> onPaneClosed);

private:
    DesktopPreviewPane m_pane = DesktopPreviewPane::None;
    std::function<void(DesktopPreviewPane)> m_onPaneClosed;
};

} // namespace pelican
