#pragma once

#include "state/assistant/desktop_assistant_session.h"
#include "ui/desktop/desktop_assistant_shell.h"

#include <QHash>
#include <QString>
#include <QPointer>

#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;

namespace pelican {

class AssistantConversationView;
class DesktopArtifactPreviewPane;
class DesktopAssistantComposer;
class DesktopAssistantSidebar;
class DesktopSpreadsheetPreviewPane;
class ReportCanvasPane;
class ReportsWorkspacePane;
struct ReportRefV1;

/// What the home page builds the assistant area with.
struct DesktopAssistantPanelInputs {
    /// Absent: the panes stay empty, the composer disabled and no conversation starts.
    AssistantController* controller = nullptr;
    /// The quick-start chips and the analysis catalogue.
    QList<AssistantPrompt> prompts;
    /// "AI 助手" in the CRM runtime, else "你的服装经营智能助手".
    QString subtitle = QStringLiteral("你的服装经营智能助手");
    /// Both false in the CRM runtime.
    bool quickStartEnabled = true;
    bool analysisEnabled = true;
    /// Pickers, clipboard, file actions, the report gateway and the forward targets; the panel
    /// fills the notices, focus and the share dialog when they are left empty.
    DesktopAssistantSessionInputs ports;
    /// Opens a workbench link tapped in an answer (the home page's workbench opener); without
    /// it such links stay text.
    std::function<void(QWidget* context, const QString& link)> openWorkbenchLink {};
};

/// The assistant side of the desktop shell: the history sidebar, the assistant pane (header,
/// conversation or centred empty view, composer), the analysis pane, the reports workspace
/// and the right-hand column's document, artifact, spreadsheet and report panes, over one
/// `DesktopAssistantSession`. Owned by the home page; the shell it is handed to fills its
/// slots through `attachShell`.
class DesktopAssistantPanel final : public DesktopAssistantArea {
    Q_OBJECT
public:
    explicit DesktopAssistantPanel(DesktopAssistantPanelInputs inputs, QObject* parent = nullptr);
    ~DesktopAssistantPanel() override;

    DesktopAssistantSession& session() { return *m_session; }
    const DesktopAssistantPanelInputs& inputs() const { return m_in; }
    /// New prompts, subtitle or flags of a later build (the controller stays).
    void setInputs(DesktopAssistantPanelInputs inputs);

    // DesktopAssistantFrameSource / DesktopAssistantArea
    QString currentConversationId() const override;
    int archivedCount() const override;
    bool acceptsAttachments() const override;
    void startNewConversation() override;
    bool reportsWorkspaceAvailable() const override;
    std::optional<ReportSharedStatus> sharedReportStatus(const QString& shareId) const override;
    quint64 reportCardRevision() const override;
    void openSharedReport(const ReportRoomRefV1& reference) override;
    void attachShell(DesktopAssistantShell* shell) override;
    void onPaneClosed(DesktopPreviewPane left) override;
    void showArchivedFromRail() override;
    void closeFilePreview() override;

    DesktopAssistantShell* shell() const { return m_shell; }
    DesktopAssistantSidebar* sidebar() const;
    DesktopAssistantComposer* composer() const;
    AssistantConversationView* conversationView() const;
    /// The centred view of an empty conversation, or null while the conversation shows.
    QWidget* centeredView() const;
    QWidget* quickPrompts() const { return m_chips; }
    QWidget* heroImage() const { return m_heroImage; }
    ReportsWorkspacePane* reportsPane() const;
    /// The reports header's sidebar toggle; null while the sidebar shows.
    QWidget* reportsSidebarToggle() const { return m_reportsToggle; }
    /// The remembered scroll offset of a conversation.
    std::optional<int> rememberedOffset(const QString& conversationId) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void refresh();
    void refreshHeaders();
    void refreshAssistantPane();
    void refreshChips();
    void refreshPreview();
    void layoutCentered();
    void rememberScroll();
    void restoreOffset(QPointer<AssistantConversationView> view, QString id, int offset, int frames);
    void reapplyOffset(QPointer<AssistantConversationView> view, std::function<void()> apply, int frames);
    void onSessionChanged();
    QWidget* docCard(QWidget* parent, const AssistantDocFileV1& doc);
    QWidget* makeArtifactCard(QWidget* parent, const ArtifactDescriptorV1& descriptor);
    QWidget* makeReportCard(QWidget* parent, const ReportRefV1& reference);
    void selectConversation(const QString& id);
    QWidget* paneHeader(QWidget* parent, QLabel* title, QWidget** toggleOut);
    /// A pane of the assistant side that takes dropped files, with its column layout.
    QWidget* dropPane(QWidget* slot, const QString& key);

    DesktopAssistantPanelInputs m_in;
    std::unique_ptr<DesktopAssistantSession> m_session;
    QPointer<DesktopAssistantShell> m_shell;
    QMetaObject::Connection m_frameConnection;
    QMetaObject::Connection m_restoreConnection;
    QMetaObject::Connection m_restoreStop;
    QString m_seenConversation;
    /// What the shell last read of this area; it is told when that moves.
    struct ShellFacts {
        QString conversationId;
        int archivedCount = 0;
        bool attachments = false;
        bool reports = false;
        quint64 reportCards = 0;
        bool operator==(const ShellFacts&) const = default;
    };
    ShellFacts shellFacts() const;
    ShellFacts m_shellFacts;
    QHash<QString, int> m_offsets;
    bool m_startupDone = false;

    QPointer<DesktopAssistantSidebar> m_sidebar;
    QPointer<QWidget> m_pane;
    QPointer<QWidget> m_paneToggle;
    QPointer<QLabel> m_title;
    QPointer<QStackedWidget> m_body;
    QPointer<QWidget> m_centered;
    QPointer<QWidget> m_heroImage;
    QPointer<QWidget> m_heroTitle;
    QPointer<QWidget> m_heroSubtitle;
    QPointer<QWidget> m_chips;
    QString m_chipsKey;
    QPointer<QWidget> m_conversationBox;
    QPointer<AssistantConversationView> m_conversation;
    QPointer<DesktopAssistantComposer> m_composer;
    QHBoxLayout* m_composerRow = nullptr;
    QPointer<QWidget> m_overlay;
    QPointer<QWidget> m_analysis;
    QPointer<QWidget> m_analysisToggle;
    QPointer<QWidget> m_catalog;
    QPointer<QWidget> m_reportsBox;
    QPointer<ReportsWorkspacePane> m_reports;
    /// The reports header's sidebar toggle, while the sidebar is collapsed.
    QPointer<QWidget> m_reportsToggle;
    QPointer<QStackedWidget> m_preview;
    QPointer<DesktopArtifactPreviewPane> m_artifactPane;
    QString m_artifactPaneId;
    QPointer<DesktopSpreadsheetPreviewPane> m_sheetPane;
    QPointer<ReportCanvasPane> m_canvasPane;
};

} // namespace pelican
