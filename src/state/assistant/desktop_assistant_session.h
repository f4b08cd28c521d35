#pragma once

#include "activity/draft_lease_binding.h"
#include "core/change_notifier.h"
#include "core/clock.h"
#include "core/life_guard.h"
#include "core/required.h"
#include "core/task.h"
#include "media/files/clipboard_images.h"
#include "media/files/im_file_pick_result.h"
#include "media/files/image_normalization.h"
#include "protocol/assistant/assistant_records.h"
#include "state/assistant/assistant_doc_download_controller.h"
#include "state/assistant/assistant_image_draft.h"
#include "state/im/room_forward_picker.h"
#include "state/report/report_workspace_gateway.h"
#include "state/shell/desktop_shell_modes.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ActivityRegistry;
class ArtifactPreviewController;
class AssistantController;
class AssistantSpreadsheetPreviewController;
class DesktopShellFrame;
class ImClipboard;
class ImFileActions;
class ImFilePickers;
class ReportCanvasController;
struct ArtifactDescriptorV1;
struct AssistantDocFileV1;

/// One item of a drop on the assistant area.
struct DesktopDroppedItem {
    QString path;
    QString mime;
    /// None: read from the disk.
    std::optional<qint64> size;
    bool isFile = true;
};

/// What the report share dialog is opened with.
struct DesktopReportShareRequest {
    QString dataAsOf;
    QString title;
    qint64 versionNo = 0;
    QList<RoomForwardTarget> targets;
};

/// What the session needs of the window around it; the panel fills these, tests fake them.
struct DesktopAssistantSessionInputs {
    /// A transient message at the bottom of the window; none: not shown.
    std::function<void(const QString&)> notice {};
    /// "文件已保存" with the action that reveals `savedPath`; none: not shown.
    std::function<void(const QString& savedPath)> savedNotice {};
    /// Gives the composer focus after the next frame (while the panel lives); none: focus stays.
    std::function<void()> focusComposer {};
    /// None: attaching files fails as a failed pick.
    std::shared_ptr<const ImFilePickers> pickers {};
    /// None: pasting adds no images.
    ImClipboard* clipboard = nullptr;
    Required<std::function<Task<NormalizedAssistantImage>(LocalFile)>> normalize = normalizeAssistantImage;
    /// Writes pasted bytes to an owned file, off the UI thread.
    Required<std::function<Task<std::optional<LocalFile>>(QByteArray)>> writeClipboardImage
        = writeImClipboardImageBytesOnWorker;
    Required<std::function<Task<ImDraftImageCopyResult>(QString)>> copyImageToDraft = copyImImageToOwnedDraft;
    /// Open, save and reveal of downloaded files; none: documents only download.
    const ImFileActions* fileActions = nullptr;
    /// The share dialog: the chosen room id, none when dismissed. An empty hook: no sharing.
    std::function<Task<std::optional<QString>>(DesktopReportShareRequest)> chooseShareRoom {};
    /// The rooms a report can go to; none while IM is not running (no sharing).
    std::function<QList<RoomForwardTarget>()> forwardTargets {};
    /// None before a provider is bound: no reports workspace.
    std::shared_ptr<ReportWorkspaceGateway> reportGateway {};
    /// The registry of the document downloads and previews; none: they hold no activity lease.
    ActivityRegistry* activityRegistry = nullptr;
    /// How reply documents are fetched (tests: a scripted transport).
    AssistantDocDownloadInputs docDownloads {};
};

/// The fixed question of a built-in quick-start prompt, else the prompt's own.
QString desktopQuickStartQuestion(const AssistantPrompt& prompt);
/// "一条消息最多 4 张图片；图片超过 100MB；暂不支持该图片格式" as far as they apply; empty for none.
QString desktopImageStageNoticeText(const AssistantImageStageNotice& notice);
QString desktopFileStageNoticeText(const AssistantImageStageNotice& notice, const std::optional<QString>& reason);
/// "第 2 个附件发送失败：…".
QString desktopSendFailureNoticeText(const AssistantImageSendNotice& notice);
/// Why a report cannot be shared: none while it can.
std::optional<QString> desktopReportShareDisabledReason(bool shareEnabled, const ReportCapabilities& capabilities);

/// The assistant side of the desktop shell without its widgets: the composer text and its
/// lease, sending, new conversations and their start-up rule, quick starts and analysis
/// prompts, attachments picked, dropped and pasted, document and artifact downloads, the report
/// capabilities, canvas and sharing. Every continuation checks that the session still lives
/// (the panel owns it) and, where it matters, that the conversation or gateway is the same.
/// UI thread.
class DesktopAssistantSession : public ChangeNotifier {
    Q_OBJECT
public:
    static constexpr int kCapabilityRefreshMs = 60000;

    /// `leaseContext` is where the draft lease looks for the activity registry (the panel).
    DesktopAssistantSession(AssistantController* controller, DesktopAssistantSessionInputs ports,
        QObject* leaseContext = nullptr, QObject* parent = nullptr);
    ~DesktopAssistantSession() override;

    AssistantController* controller() const;
    const DesktopAssistantSessionInputs& ports() const { return m_ports; }
    /// The shell's frame; modes and the right-hand column go through it.
    void attachFrame(DesktopShellFrame* frame);
    DesktopShellFrame* frame() const;
    /// A new report gateway (or none): capabilities reset and are asked again.
    void setReportGateway(std::shared_ptr<ReportWorkspaceGateway> gateway);
    void setForwardTargets(std::function<QList<RoomForwardTarget>()> targets);
    /// Where the draft lease looks for the activity registry from now on.
    void setLeaseContext(QObject* context);

    // The composer.
    const QString& composerText() const { return m_text; }
    void setComposerText(const QString& text);
    bool canSend() const;
    bool attachmentsEnabled() const;
    Task<> sendDraft();
    void startNewConversation(bool selectWorkspace = true);
    /// Once, from the shell's start: a fresh conversation after the first history load unless
    /// the user chose a mode meanwhile.
    Task<> openNewConversationAfterInitialization();
    void sendQuickStart(const AssistantPrompt& prompt);
    Task<> startAuthorizedAnalysisPrompt(AssistantPrompt prompt);
    bool draftLeaseHeld() const { return m_lease.holdsLease(); }

    // Attachments.
    Task<> pickAttachments();
    Task<> handleDrop(QList<DesktopDroppedItem> items);
    Task<> stageFilesInOrder(QList<LocalFile> files);
    /// True when the paste was taken as an attachment; one paste at a time.
    Task<bool> handlePasteIntent();
    bool pasteInProgress() const { return m_pasting; }
    bool dropHover() const { return m_dropHover; }
    void setDropHover(bool hover);

    // Documents and artifacts.
    AssistantDocDownloadController* docDownloads() const { return m_docDownloads.get(); }
    AssistantSpreadsheetPreviewController* spreadsheetPreview() const { return m_sheet.get(); }
    ArtifactPreviewController* artifactPreview() const { return m_artifacts.get(); }
    Task<> onDocFileTap(AssistantDocFileV1 doc);
    void openSpreadsheet(const AssistantDocFileV1& doc);
    void openArtifact(const ArtifactDescriptorV1& descriptor);
    Task<> downloadArtifact(ArtifactDescriptorV1 descriptor);
    /// Closes the assistant's file panes (not a room spreadsheet's).
    void closeAssistantFilePanes();
    /// The frame's column left `left`: what it showed closes.
    void onPaneClosed(DesktopPreviewPane left);

    // Reports.
    ReportCanvasController* reportCanvas() const { return m_canvas.get(); }
    const ReportCapabilities& reportCapabilities() const { return m_capabilities; }
    bool reportsWorkspaceAvailable() const;
    bool reportShareEnabled() const;
    std::optional<QString> reportShareDisabledReason() const;
    Task<> refreshReportCapabilities();
    /// True only when the report reached the room.
    Task<bool> shareReport(QString dataAsOf, QString reportId, QString title, qint64 versionNo);
    Task<> shareCurrentCanvasReport();
    /// Canvas foreground follows the mode: on only in the assistant mode with reports.
    void syncReportForeground();
    void closeReportCanvas();

    /// Ends listening, cancels the capability timer and disposes the owned controllers.
    void dispose() override;

private:
    void onControllerChanged();
    void onCanvasChanged();
    void syncDraftLease();
    void notice(const QString& text) const;
    void focusComposer() const;
    bool selectMode(DesktopWorkspaceMode mode);
    DesktopWorkspaceMode mode() const;

    QPointer<AssistantController> m_controller;
    DesktopAssistantSessionInputs m_ports;
    QPointer<QObject> m_leaseContext;
    QPointer<DesktopShellFrame> m_frame;
    LifeGuard m_life;
    QString m_text;
    QString m_conversationId;
    DraftLeaseBinding m_lease;
    bool m_pasting = false;
    bool m_dropHover = false;
    bool m_disposed = false;

    std::unique_ptr<AssistantDocDownloadController> m_docDownloads;
    std::unique_ptr<AssistantSpreadsheetPreviewController> m_sheet;
    std::unique_ptr<ArtifactPreviewController> m_artifacts;
    std::unique_ptr<ReportCanvasController> m_canvas;
    ReportCapabilities m_capabilities;
    quint64 m_seenOpenCount = 0;
    Timer m_capabilityTimer;
};

} // namespace pelican
