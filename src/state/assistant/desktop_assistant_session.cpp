/*
 * Holds the desktop assistant's draft text and ties the conversation controller to attachments,
 * file previews and the report canvas. User actions arrive as method calls, work goes out through
 * the injected ports and child controllers, and results come back as notices, pane changes on the
 * frame and notifyChanged(). Coroutines that use the session after a wait take a token from m_life
 * first and test it on resuming, since dispose() may have run meanwhile. Draft text and its lease
 * must move together, so code that changes m_text calls syncDraftLease() afterwards. Report
 * features depend on a capability answer that is refreshed on a timer and whenever the gateway is
 * replaced.
 */
#include "state/assistant/desktop_assistant_session.h"

#include "core/spawn.h"
#include "log/log.h"
#include "media/file_cache/im_file_actions.h"
#include "media/files/clipboard_access.h"
#include "media/files/im_file_pickers.h"
#include "media/files/im_file_types.h"
#include "media/files/im_upload_preflight.h"
#include "media/files/im_upload_route.h"
#include "state/artifact/artifact_preview_controller.h"
#include "state/assistant/assistant_controller.h"
#include "state/assistant/assistant_doc_download_controller.h"
#include "state/assistant/assistant_spreadsheet_preview_controller.h"
#include "state/report/report_canvas_controller.h"
#include "state/report/report_gateway_exception.h"
#include "state/shell/desktop_shell_frame.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Only temporaries the app made itself are deleted; a file the user picked in place has no
// ownedTemporary mark and stays on disk.
void discardOwnedCopy(const LocalFile& file)
{
    if (file.ownedTemporary && !file.path.isEmpty() && QFileInfo::exists(file.path))
        QFile::remove(file.path);
}

// Adds up the answers for single files so that a whole batch ends in one notice.
void addNotice(AssistantImageStageNotice& total, const AssistantImageStageNotice& one)
{
    total.accepted += one.accepted;
    total.oversize += one.oversize;
    total.unsupported += one.unsupported;
    total.overLimit += one.overLimit;
}

} // namespace

// An id that is not in the table falls back to the prompt's own question.
QString desktopQuickStartQuestion(const AssistantPrompt& prompt)
{
    static const QHash<QString, QString> questions {
        { u"weekly_assortment_adjustment"_s, u"结合最近一周的销售、库存和门店表现，分析当前货盘结构并给出具体调整建议"_s },
        { u"priority_customers"_s, u"帮我筛选近90天消费下降、但历史价值较高的客户，并给出回访优先级"_s },
        { u"employee_service_issues"_s, u"结合近期微信服务记录，分析员工沟通中的主要问题和可改进的具体方向"_s },
        { u"monthly_sales_trend"_s, u"分析本月销售额、同比和环比变化，并说明影响销售走势的主要因素"_s },
        { u"declining_stores"_s, u"找出近期销售下滑最明显的门店，对比商品、客流和人员表现并分析原因"_s },
        { u"product_sell_through"_s, u"识别当前畅销与滞销款式，结合剩余库存和销售速度给出补货或促销建议"_s },
        { u"inventory_risk"_s, u"检查当前缺货和库存积压风险，按影响程度排序并给出可执行的处理方案"_s },
    };
    return questions.value(prompt.id, prompt.question);
}

// Names each kind of refusal once, whatever its count: overLimit 2 with oversize 1 gives the limit
// phrase and the size phrase joined by "；". With nothing refused the result is empty, which
// notice() ignores.
QString desktopImageStageNoticeText(const AssistantImageStageNotice& notice)
{
    QStringList parts;
    if (notice.overLimit > 0)
        parts << u"一条消息最多 4 张图片"_s;
    if (notice.oversize > 0)
        parts << u"图片超过 100MB"_s;
    if (notice.unsupported > 0)
        parts << u"暂不支持该图片格式"_s;
    return parts.join(u"；"_s);
}

// A given reason replaces only the general phrase for unsupported formats; the limit and size
// phrases stay fixed.
QString desktopFileStageNoticeText(const AssistantImageStageNotice& notice, const std::optional<QString>& reason)
{
    QStringList parts;
    if (notice.unsupported > 0)
        parts << reason.value_or(u"文档服务暂不支持该文件格式，请压缩为 ZIP 后上传"_s);
    if (notice.overLimit > 0)
        parts << u"一条消息最多 3 个文件"_s;
    if (notice.oversize > 0)
        parts << u"文件超过 100MB"_s;
    return parts.join(u"；"_s);
}

QString desktopSendFailureNoticeText(const AssistantImageSendNotice& notice)
{
    return u"第 %1 个附件发送失败：%2"_s.arg(notice.position).arg(notice.message);
}

// The server's share capability picks the wording: if it is granted, the cause is put on the
// client side, otherwise on the server.
std::optional<QString> desktopReportShareDisabledReason(bool shareEnabled, const ReportCapabilities& capabilities)
{
    if (shareEnabled)
        return std::nullopt;
    return capabilities.share ? u"消息功能未装配，暂时无法分享到群"_s : u"服务端分享能力暂不可用"_s;
}

// Without a controller the session stays inert: no child controllers, no canvas and no timer,
// which is why other methods test those pointers for null.
DesktopAssistantSession::DesktopAssistantSession(
    AssistantController* controller, DesktopAssistantSessionInputs ports, QObject* leaseContext, QObject* parent)
    : ChangeNotifier(parent)
    , m_controller(controller)
    , m_ports(std::move(ports))
    , m_leaseContext(leaseContext)
    , m_lease(ActivitySite::DesktopAssistantDraft)
{
    if (!m_controller)
        return;
    // Taken before the signal is connected, so the first change from the controller is not
    // mistaken for a conversation switch.
    m_conversationId = m_controller->currentConversationId();
    connect(m_controller, &ChangeNotifier::changed, this, &DesktopAssistantSession::onControllerChanged);
    const QString principal = m_controller->principalNamespace();
    m_docDownloads = std::make_unique<AssistantDocDownloadController>(m_ports.activityRegistry, principal, m_ports.docDownloads);
    m_sheet = std::make_unique<AssistantSpreadsheetPreviewController>(m_ports.activityRegistry, principal);
    // The controller outlives the session (the home page owns both): a non-owning handle.
    m_artifacts = ArtifactPreviewController::forAssistant(
        std::shared_ptr<AssistantArtifactSource>(std::shared_ptr<void> {}, m_controller.data()));
    // A change in any of these children is passed on as a change of the session, so views need to
    // observe only one object.
    for (ChangeNotifier* n : std::initializer_list<ChangeNotifier*> { m_docDownloads.get(), m_sheet.get(), m_artifacts.get() })
        connect(n, &ChangeNotifier::changed, this, &DesktopAssistantSession::notifyChanged);

    m_canvas = std::make_unique<ReportCanvasController>(m_controller.data(), m_ports.reportGateway);
    connect(m_canvas.get(), &ChangeNotifier::changed, this, &DesktopAssistantSession::onCanvasChanged);
    // Baseline for onCanvasChanged: only opens counted after this point bring up the canvas pane.
    m_seenOpenCount = m_canvas->openCount();
    // Asks once at once, because the repeating timer alone would leave the capabilities empty for
    // the first interval.
    spawn(refreshReportCapabilities());
    m_capabilityTimer.startRepeating(kCapabilityRefreshMs, [this] { spawn(refreshReportCapabilities()); });
}

DesktopAssistantSession::~DesktopAssistantSession() { dispose(); }

AssistantController* DesktopAssistantSession::controller() const { return m_controller; }

DesktopShellFrame* DesktopAssistantSession::frame() const { return m_frame; }

// The flag is set and the tokens are killed before anything is torn down, so resumed coroutines
// and late canvas signals find the session closed. The controller outlives the session and has to
// be disconnected explicitly. The children are disposed before the base class.
void DesktopAssistantSession::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_life.kill();
    m_capabilityTimer.cancel();
    m_lease.dispose();
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    if (m_canvas)
        m_canvas->dispose();
    if (m_artifacts)
        m_artifacts->dispose();
    if (m_sheet)
        m_sheet->dispose();
    if (m_docDownloads)
        m_docDownloads->dispose();
    ChangeNotifier::dispose();
}

// The canvas foreground state depends on mode(), which is read from the frame, so a new frame
// means working it out again.
void DesktopAssistantSession::attachFrame(DesktopShellFrame* frame)
{
    m_frame = frame;
    syncReportForeground();
}

void DesktopAssistantSession::setReportGateway(std::shared_ptr<ReportWorkspaceGateway> gateway)
{
    // Setting the same gateway again must not wipe the capabilities already learned from it.
    if (gateway == m_ports.reportGateway)
        return;
    m_ports.reportGateway = std::move(gateway);
    // Permissions granted by the old gateway must not carry over, so report features stay off
    // until the new one has answered.
    m_capabilities = {};
    if (m_canvas) {
        m_canvas->setAssistantForeground(false);
        m_canvas->replaceGateway(m_ports.reportGateway);
    }
    notifyChanged();
    spawn(refreshReportCapabilities());
}

void DesktopAssistantSession::setForwardTargets(std::function<QList<RoomForwardTarget>()> targets)
{
    m_ports.forwardTargets = std::move(targets);
    // Whether sharing is enabled depends on this function being set, so views have to ask again.
    notifyChanged();
}

// The lease may be held for the old context, so it is bound again at once and not at the next
// edit.
void DesktopAssistantSession::setLeaseContext(QObject* context)
{
    m_leaseContext = context;
    syncDraftLease();
}

// Empty text is ignored, which lets callers pass the result of the notice builders without
// checking it.
void DesktopAssistantSession::notice(const QString& text) const
{
    if (m_ports.notice && !text.isEmpty())
        m_ports.notice(text);
}

void DesktopAssistantSession::focusComposer() const
{
    if (m_ports.focusComposer)
        m_ports.focusComposer();
}

// Without a frame the session counts as being in assistant mode, so code that depends on the mode
// works before attachFrame().
DesktopWorkspaceMode DesktopAssistantSession::mode() const
{
    return m_frame ? m_frame->mode() : DesktopWorkspaceMode::Assistant;
}

bool DesktopAssistantSession::selectMode(DesktopWorkspaceMode mode)
{
    return m_frame && m_frame->selectMode(mode, true);
}

// Runs on every change of the controller; the reset below happens only when the conversation id
// differs from the one last seen.
void DesktopAssistantSession::onControllerChanged()
{
    if (!m_controller)
        return;
    const QString id = m_controller->currentConversationId();
    if (id != m_conversationId) {
        m_conversationId = id;
        // The composer text is the shell's, not the conversation's: a switch clears it.
        m_text.clear();
        syncDraftLease();
        // These two panes show files of the conversation being left. A report canvas pane is not
        // touched.
        if (m_frame && (m_frame->preview().pane() == DesktopPreviewPane::AssistantArtifact
                           || m_frame->preview().pane() == DesktopPreviewPane::AssistantSpreadsheet))
            m_frame->selectPreview(DesktopPreviewPane::None);
        // The children need no null test here, since the constructor connects this slot only on
        // the path that also creates them.
        m_artifacts->bindingChanged();
        spawn(m_docDownloads->bindingChanged());
        m_sheet->close();
    }
    notifyChanged();
}

// The composer ---------------------------------------------------------------------------

void DesktopAssistantSession::setComposerText(const QString& text)
{
    // Setting equal text is silent, so a view that writes back what it was just notified of does
    // not start a loop.
    if (text == m_text)
        return;
    m_text = text;
    syncDraftLease();
    notifyChanged();
}

// Keeps the activity lease in step with the draft. Text of blanks alone is no draft, so "  "
// releases the lease just as an empty composer does. With no context set, the session itself is
// what the lease is bound to.
void DesktopAssistantSession::syncDraftLease()
{
    if (m_disposed)
        return;
    m_lease.bind(m_leaseContext ? m_leaseContext.data() : this);
    m_lease.sync(!m_text.trimmed().isEmpty());
}

// Attachments alone are enough to send; text is not required. The controller's sendingDisabled()
// overrides both.
bool DesktopAssistantSession::canSend() const
{
    if (!m_controller || m_controller->sendingDisabled())
        return false;
    return !m_text.trimmed().isEmpty() || !m_controller->currentImageDrafts().isEmpty()
        || !m_controller->currentFileDrafts().isEmpty();
}

bool DesktopAssistantSession::attachmentsEnabled() const
{
    return m_controller && m_controller->repository() && m_controller->repository()->reportsEnabled();
}

// Does not clear the composer itself but leaves that to the callback handed to send(). If the
// callback never runs, the user's text is still there to try again.
Task<> DesktopAssistantSession::sendDraft()
{
    if (!canSend())
        co_return;
    const auto alive = m_life.token();
    QPointer<AssistantController> controller = m_controller;
    const QString text = m_text.trimmed();
    const QString conversation = controller->currentConversationId();
    auto clearIfStillCurrent = [this, alive, controller, conversation](const QString&) {
        // The token is tested first because the callback captures this. The conversation is
        // compared because after a switch the composer may hold text typed for another one, which
        // must not be wiped.
        if (!alive || !controller || controller->currentConversationId() != conversation)
            return;
        m_text.clear();
        syncDraftLease();
        notifyChanged();
    };
    auto sending = controller->send(text, std::function<void(const QString&)>(clearIfStillCurrent));
    const bool sent = co_await std::move(sending);
    if (!alive || sent)
        co_return;
    if (controller) {
        if (const auto failure = controller->imageSendNotice()) {
            const auto copy = *failure;
            // Cleared before it is shown, so the same failure is not reported again after the next
            // attempt.
            controller->clearImageSendNotice();
            notice(desktopSendFailureNoticeText(copy));
        }
    }
    focusComposer();
    notifyChanged();
}

// With selectWorkspace false the user stays in the current mode, and the composer takes the focus
// only if that mode is already the assistant.
void DesktopAssistantSession::startNewConversation(bool selectWorkspace)
{
    if (!m_controller)
        return;
    m_text.clear();
    syncDraftLease();
    m_controller->newConversation();
    if (selectWorkspace)
        selectMode(DesktopWorkspaceMode::Assistant);
    if (mode() == DesktopWorkspaceMode::Assistant)
        focusComposer();
    notifyChanged();
}

Task<> DesktopAssistantSession::openNewConversationAfterInitialization()
{
    if (!m_controller)
        co_return;
    const auto alive = m_life.token();
    QPointer<AssistantController> controller = m_controller;
    // Remembers how often a mode had been selected before the wait. If the count was 2 and is 3
    // afterwards, the user has chosen a workspace in the meantime, and the new conversation is
    // dropped so as not to disturb that choice.
    const int selections = m_frame ? m_frame->modeSelectionCount() : 0;
    co_await controller->initialization();
    if (!alive || !controller || controller != m_controller || (m_frame ? m_frame->modeSelectionCount() : 0) != selections)
        co_return;
    startNewConversation(false);
}

// Bypasses the composer, so text already typed there stays. The prompt id goes along with the
// question.
void DesktopAssistantSession::sendQuickStart(const AssistantPrompt& prompt)
{
    if (!m_controller || m_controller->sendingDisabled())
        return;
    spawn(m_controller->send(desktopQuickStartQuestion(prompt), {}, prompt.id));
}

Task<> DesktopAssistantSession::startAuthorizedAnalysisPrompt(AssistantPrompt prompt)
{
    if (!m_controller)
        co_return;
    const auto alive = m_life.token();
    QPointer<AssistantController> controller = m_controller;
    // Permission is asked before anything is touched: a refusal leaves the draft, the conversation
    // and the mode as they were.
    const bool allowed = co_await controller->authorizeTransmission();
    if (!allowed || !alive || !controller || controller != m_controller)
        co_return;
    m_text.clear();
    syncDraftLease();
    controller->newConversation();
    selectMode(DesktopWorkspaceMode::Assistant);
    notifyChanged();
    // Sends the prompt's own question, not the wording from desktopQuickStartQuestion().
    auto sending = controller->send(prompt.question, {}, prompt.id);
    co_await std::move(sending);
}

// Attachments ----------------------------------------------------------------------------

Task<> DesktopAssistantSession::pickAttachments()
{
    const auto alive = m_life.token();
    ImFilePickResult picked;
    try {
        // A missing picker is thrown into the handler below, so it gives the same notice and focus
        // as a picker that fails to open.
        if (!m_ports.pickers)
            throw std::runtime_error("no picker");
        auto picking = m_ports.pickers->pickFiles();
        picked = co_await std::move(picking);
    } catch (...) {
        if (alive) {
            notice(u"无法打开系统文件选择器，请重试"_s);
            focusComposer();
        }
        co_return;
    }
    if (!alive)
        co_return;
    // The dialog can stay open for long, so the conditions for attaching are checked again; if
    // they no longer hold, the selection is dropped without a notice.
    if (!attachmentsEnabled() || !m_controller || m_controller->isSending())
        co_return;
    auto staging = stageFilesInOrder(picked.accepted);
    co_await std::move(staging);
    if (!alive)
        co_return;
    // Files the picker itself found too large never reach staging, so its counts do not cover
    // them.
    if (!picked.oversized.isEmpty())
        notice(u"附件超过 100MB"_s);
    focusComposer();
}

// Turns dropped items into local files and hands them to stageFilesInOrder(). Entries that are no
// file or have no path are skipped. A size given with the drop is used as it is, and the disk is
// asked only when none is given.
Task<> DesktopAssistantSession::handleDrop(QList<DesktopDroppedItem> items)
{
    setDropHover(false);
    QList<LocalFile> files;
    for (const auto& item : items) {
        if (!item.isFile || item.path.isEmpty())
            continue;
        LocalFile file;
        file.path = item.path;
        // Qt hands "/" paths on every platform: the name is the last segment of either kind.
        file.name = fileNameOfPath(item.path);
        // A blank type is replaced by one derived from the name, because staging sorts images from
        // other files by this field.
        file.mime = !item.mime.trimmed().isEmpty() ? item.mime : mimeOfName(file.name);
        if (item.size) {
            file.size = *item.size;
        } else {
            const QFileInfo info(item.path);
            if (!info.exists() || !info.isFile())
                continue;
            file.size = info.size();
        }
        files.append(std::move(file));
    }
    auto staging = stageFilesInOrder(std::move(files));
    co_await std::move(staging);
}

// Handles one file at a time and waits for each, so drafts are added in the order of the list.
// Refusals are summed up and reported at the end, once for images and once for other files.
Task<> DesktopAssistantSession::stageFilesInOrder(QList<LocalFile> files)
{
    const auto alive = m_life.token();
    AssistantImageStageNotice images;
    AssistantImageStageNotice others;
    bool partialFailure = false;
    std::optional<QString> reason;
    for (const auto& file : files) {
        if (!alive || !m_controller)
            co_return;
        if (file.mime.trimmed().toLower().startsWith(u"image/"_s)) {
            std::optional<LocalFile> normalized;
            try {
                auto normalizing = m_ports.normalize(file);
                normalized = (co_await std::move(normalizing)).file;
            } catch (...) {
                // One image that cannot be normalized does not stop the batch; the rest goes on
                // and a general notice follows at the end.
                partialFailure = true;
            }
            if (!normalized)
                continue;
            if (!alive || !m_controller || !attachmentsEnabled()) {
                // The state may have changed during normalization. No draft will take over this
                // copy, so it is removed here if it is a temporary.
                discardOwnedCopy(*normalized);
                co_return;
            }
            addNotice(images, m_controller->addImageDrafts({ *normalized }));
        } else {
            const auto answer = m_controller->addFileDrafts({ file });
            addNotice(others, answer);
            // Only the first unsupported file supplies the reason, so the notice stays one phrase
            // however many files are refused. An unsupported video uses the message of its upload
            // route, other files that of the document check.
            if (answer.unsupported > 0 && !reason) {
                const auto route = routeImUpload(file.name, file.mime);
                reason = route.route == ImUploadRoute::UnsupportedVideo ? route.message
                                                                        : docServiceUploadPreflightError(file.name);
            }
        }
    }
    if (!alive)
        co_return;
    notice(desktopImageStageNoticeText(images));
    notice(desktopFileStageNoticeText(others, reason));
    if (partialFailure)
        notice(u"部分附件无法添加，请重试"_s);
    notifyChanged();
}

// Tries image data on the clipboard first, then the copied file paths. The result is true once an
// image has been handed to the controller, even if it is refused there, and false when no image is
// found or a step throws.
Task<bool> DesktopAssistantSession::handlePasteIntent()
{
    // The flag keeps a second paste from starting while the first still waits, which could stage
    // the same image twice.
    if (!attachmentsEnabled() || m_pasting)
        co_return false;
    m_pasting = true;
    const auto alive = m_life.token();
    // Clears m_pasting on every way out, including exceptions. The token keeps the destructor from
    // writing to a session that has gone.
    struct Reset {
        DesktopAssistantSession* self;
        LifeToken alive;
        ~Reset()
        {
            if (alive)
                self->m_pasting = false;
        }
    } reset { this, alive };
    try {
        QByteArray bytes;
        try {
            if (m_ports.clipboard) {
                auto reading = m_ports.clipboard->readImageBytes();
                bytes = co_await std::move(reading);
            }
        } catch (...) {
            // A failed read is treated like a clipboard without image data, so the file paths
            // still get their turn.
            bytes.clear();
        }
        if (!alive)
            co_return false;
        std::optional<LocalFile> image;
        if (!bytes.isEmpty()) {
            try {
                auto writing = m_ports.writeClipboardImage(bytes);
                image = co_await std::move(writing);
            } catch (...) {
                image.reset();
            }
            if (!alive)
                co_return false;
            // Image data was there but could not be written to a file; this ends the attempt and
            // does not go on to the paths.
            if (!image)
                co_return false;
        }
        if (!image) {
            QStringList paths;
            try {
                if (m_ports.clipboard)
                    paths = m_ports.clipboard->filePaths();
            } catch (...) {
                paths.clear();
            }
            for (const auto& path : paths) {
                auto copying = m_ports.copyImageToDraft(path);
                const auto copy = co_await std::move(copying);
                if (!alive)
                    co_return true;
                if (copy.status == ImDraftImageCopyStatus::Copied && copy.file) {
                    // The first path that copies as an image wins and the rest are ignored, so one
                    // paste stages at most one image.
                    image = copy.file;
                    break;
                }
            }
        }
        if (!image)
            co_return false;
        if (!alive || !attachmentsEnabled() || !m_controller) {
            // The image is not going to be staged, so a temporary made for it must not be left
            // behind.
            discardOwnedCopy(*image);
            co_return true;
        }
        auto normalizing = m_ports.normalize(*image);
        const auto normalized = co_await std::move(normalizing);
        if (!alive || !attachmentsEnabled() || !m_controller) {
            discardOwnedCopy(normalized.file);
            co_return true;
        }
        Log::i(u"assistant_img"_s,
            u"paste staged path=%1 size=%2 mime=%3 normalized=%4"_s.arg(normalized.file.path)
                .arg(normalized.file.size)
                .arg(normalized.file.mime, normalized.normalized ? u"true"_s : u"false"_s));
        notice(desktopImageStageNoticeText(m_controller->addImageDrafts({ normalized.file })));
        notifyChanged();
        co_return true;
    } catch (...) {
        co_return false;
    }
}

void DesktopAssistantSession::setDropHover(bool hover)
{
    // Repeated drag events with the same state cause no further notification.
    if (hover == m_dropHover)
        return;
    m_dropHover = hover;
    notifyChanged();
}

// Documents and artifacts ----------------------------------------------------------------

Task<> DesktopAssistantSession::onDocFileTap(AssistantDocFileV1 doc)
{
    if (!m_docDownloads)
        co_return;
    // One tap has three meanings, chosen by the download phase: it cancels a running download,
    // opens a file that is ready, and otherwise downloads the file and asks where to save it.
    const auto alive = m_life.token();
    // Copied because m_conversationId may change during the waits below; cancel, discard and adopt
    // must name the conversation the download was started for.
    const QString conversation = m_conversationId;
    const auto snapshot = m_docDownloads->snapshotOf(doc, conversation);
    if (snapshot.phase == AssistantDocDownloadPhase::downloading) {
        m_docDownloads->cancel(doc, conversation);
        co_return;
    }
    const ImFileActions* actions = m_ports.fileActions;
    if (snapshot.phase == AssistantDocDownloadPhase::ready && snapshot.localPath) {
        bool opened = false;
        if (actions) {
            auto opening = actions->openImFile(*snapshot.localPath, doc.mime());
            opened = co_await std::move(opening);
        }
        if (alive && !opened)
            notice(u"无法打开文件"_s);
        co_return;
    }
    auto downloading = m_docDownloads->download(doc, conversation);
    const auto outcome = co_await std::move(downloading);
    // Ending without a local path gives no notice here.
    if (!alive || !outcome.localPath)
        co_return;
    std::optional<QString> saved;
    if (actions) {
        auto saving = actions->saveImFileToPath(*outcome.localPath, doc.mime(), doc.name());
        saved = co_await std::move(saving);
    }
    if (!alive)
        co_return;
    // Reached when saving returned no path and also when no file actions are available.
    if (!saved) {
        notice(u"未保存文件"_s);
        m_docDownloads->discard(doc, conversation);
        co_return;
    }
    m_docDownloads->adoptSavedCopy(doc, conversation, *saved);
    if (m_ports.savedNotice)
        m_ports.savedNotice(*saved);
}

// The sheet and any artifact preview are closed first. The pane is selected before loading begins,
// so it is already visible while open() runs.
void DesktopAssistantSession::openSpreadsheet(const AssistantDocFileV1& doc)
{
    if (!m_sheet || !m_frame)
        return;
    m_sheet->close();
    if (m_artifacts)
        m_artifacts->closePreview();
    m_frame->selectPreview(DesktopPreviewPane::AssistantSpreadsheet);
    notifyChanged();
    spawn(m_sheet->open(doc, m_conversationId));
}

void DesktopAssistantSession::openArtifact(const ArtifactDescriptorV1& descriptor)
{
    if (!m_controller || !m_controller->canPresentManagedArtifacts() || !m_frame)
        return;
    m_frame->selectPreview(DesktopPreviewPane::AssistantArtifact);
    notifyChanged();
    // The lambda takes its data as parameters, which are kept in the coroutine frame. Captures
    // would live in the temporary lambda, which is gone after this statement while the coroutine
    // may still be waiting; the descriptor is passed by value for the same reason.
    spawn([](ArtifactPreviewController* preview, ArtifactDescriptorV1 d) -> Task<> {
        auto opening = preview->openPreview(std::move(d));
        co_await std::move(opening);
    }(m_artifacts.get(), descriptor));
}

Task<> DesktopAssistantSession::downloadArtifact(ArtifactDescriptorV1 descriptor)
{
    if (!m_artifacts)
        co_return;
    const auto alive = m_life.token();
    auto downloading = m_artifacts->downloadOriginal(descriptor);
    const auto outcome = co_await std::move(downloading);
    if (!alive)
        co_return;
    // A failed download and a file that was not saved are told apart: this notice speaks of
    // permission or network, the last one only of saving.
    if (!outcome.localPath) {
        notice(u"下载失败，请检查权限或网络后重试"_s);
        co_return;
    }
    bool saved = false;
    if (m_ports.fileActions) {
        auto saving = m_ports.fileActions->saveImFile(*outcome.localPath, descriptor.mime(), descriptor.name());
        saved = co_await std::move(saving);
    }
    if (alive)
        notice(saved ? u"文件已保存"_s : u"未保存文件"_s);
}

void DesktopAssistantSession::closeAssistantFilePanes()
{
    if (m_frame && m_frame->preview().isFile())
        m_frame->selectPreview(DesktopPreviewPane::None);
}

// Takes the pane that was just left and closes the controller behind it. The null tests matter for
// a session built without a controller.
void DesktopAssistantSession::onPaneClosed(DesktopPreviewPane left)
{
    if (left == DesktopPreviewPane::AssistantArtifact && m_artifacts)
        m_artifacts->closePreview();
    else if (left == DesktopPreviewPane::AssistantSpreadsheet && m_sheet)
        m_sheet->close();
    else if (left == DesktopPreviewPane::ReportCanvas && m_canvas)
        m_canvas->close();
    notifyChanged();
}

// Reports --------------------------------------------------------------------------------

bool DesktopAssistantSession::reportsWorkspaceAvailable() const
{
    // Permission and reachability are separate: the server must have granted reading, and the
    // gateway must be set and available right now.
    return m_capabilities.workspaceRead && m_ports.reportGateway && m_ports.reportGateway->isAvailable();
}

bool DesktopAssistantSession::reportShareEnabled() const
{
    // Tests that a function for listing targets is set, not that it returns any rooms.
    return reportsWorkspaceAvailable() && m_capabilities.share && bool(m_ports.forwardTargets);
}

std::optional<QString> DesktopAssistantSession::reportShareDisabledReason() const
{
    return desktopReportShareDisabledReason(reportShareEnabled(), m_capabilities);
}

// Runs at construction, on the timer and after a gateway change. A request that throws counts as
// no capability at all, so a failing server turns report features off until a later refresh
// succeeds.
Task<> DesktopAssistantSession::refreshReportCapabilities()
{
    // The local copy keeps the gateway alive during the request and allows the comparison
    // afterwards.
    auto gateway = m_ports.reportGateway;
    if (!gateway)
        co_return;
    const auto alive = m_life.token();
    ReportCapabilities answer;
    try {
        auto asking = gateway->capabilities();
        answer = co_await std::move(asking);
    } catch (...) {
        answer = {};
    }
    // An answer from a gateway replaced in the meantime is thrown away, or it would overwrite the
    // state of the new one.
    if (!alive || gateway != m_ports.reportGateway)
        co_return;
    if (!answer.workspaceRead && m_canvas)
        m_canvas->invalidate();
    m_capabilities = answer;
    // The reports workspace cannot stay selected once reading is no longer allowed, so the user is
    // taken back to the assistant.
    if (!answer.workspaceRead && mode() == DesktopWorkspaceMode::Reports)
        selectMode(DesktopWorkspaceMode::Assistant);
    notifyChanged();
    // Comes last because it depends on both the mode and the capabilities set above.
    syncReportForeground();
}

void DesktopAssistantSession::syncReportForeground()
{
    if (m_canvas && !m_disposed)
        m_canvas->setAssistantForeground(mode() == DesktopWorkspaceMode::Assistant && reportsWorkspaceAvailable());
}

void DesktopAssistantSession::onCanvasChanged()
{
    if (!m_canvas || m_disposed)
        return;
    // The open count tells a new open from any other change. With 3 seen and 4 reported, the
    // canvas pane comes up; a later change still at 4 leaves the pane alone unless the canvas has
    // closed.
    if (m_canvas->openCount() != m_seenOpenCount) {
        // Stored before the pane is switched, so a further change signal raised by the switch does
        // not count the same open twice.
        m_seenOpenCount = m_canvas->openCount();
        if (m_frame) {
            if (m_frame->preview().isFile())
                m_frame->selectPreview(DesktopPreviewPane::None);
            m_frame->selectPreview(DesktopPreviewPane::ReportCanvas);
        }
    } else if (!m_canvas->isOpen() && m_frame && m_frame->preview().pane() == DesktopPreviewPane::ReportCanvas) {
        m_frame->selectPreview(DesktopPreviewPane::None);
    }
    notifyChanged();
}

// Only takes the pane away; the canvas controller itself is closed in onPaneClosed().
void DesktopAssistantSession::closeReportCanvas()
{
    if (m_frame && m_frame->preview().pane() == DesktopPreviewPane::ReportCanvas)
        m_frame->selectPreview(DesktopPreviewPane::None);
    notifyChanged();
}

// Lets the user choose a room and shares the report there through the gateway held from the start,
// even if it is replaced while the chooser is open. Choosing no room returns false without a
// notice.
Task<bool> DesktopAssistantSession::shareReport(QString dataAsOf, QString reportId, QString title, qint64 versionNo)
{
    auto gateway = m_ports.reportGateway;
    if (!gateway || !gateway->isAvailable() || !m_ports.forwardTargets || !m_ports.chooseShareRoom)
        co_return false;
    const auto alive = m_life.token();
    DesktopReportShareRequest request { dataAsOf, title, versionNo, m_ports.forwardTargets() };
    auto choosing = m_ports.chooseShareRoom(std::move(request));
    const auto roomId = co_await std::move(choosing);
    if (!roomId || !alive)
        co_return false;
    try {
        auto sharing = gateway->share(reportId, *roomId);
        const auto info = co_await std::move(sharing);
        const bool delivered = info.isDelivered();
        // Gone meanwhile: no notice, but the real outcome.
        if (!alive)
            co_return delivered;
        const QString label = info.roomName && !info.roomName->isEmpty() ? *info.roomName : info.roomId;
        // A share call that returns normally may still not have been delivered, so the two
        // outcomes get different notices and the result follows the delivery.
        if (delivered)
            notice(u"已分享到「%1」，群成员看到的始终是最新版本"_s.arg(label));
        else
            notice(u"报表还没送进「%1」，群成员现在打不开"_s.arg(label));
        co_return delivered;
    } catch (const ReportGatewayException& error) {
        if (alive) {
            const QString message = error.message();
            // The gateway's own message is preferred; its label is used only when the message is
            // empty.
            notice(!message.isEmpty() ? message : u"分享失败："_s + error.uiLabel());
        }
    } catch (...) {
        if (alive)
            notice(u"分享失败，请稍后重试"_s);
    }
    co_return false;
}

Task<> DesktopAssistantSession::shareCurrentCanvasReport()
{
    if (!m_canvas)
        co_return;
    const auto& state = m_canvas->state();
    // Nothing is shared without a source, and a report that is itself shared is not passed on from
    // here.
    if (!state.source || state.isShared())
        co_return;
    QString title = state.bundle ? state.bundle->title : QString();
    if (title.isEmpty())
        title = state.source->title.value_or(QString());
    // The envelope's version wins over the bundle's, and 0 is used when neither is loaded. The
    // values are copied into the call, so the state reference is not needed after the wait.
    const qint64 version = state.envelope ? state.envelope->versionNo : state.bundle ? state.bundle->versionNo : 0;
    const QString dataAsOf = state.bundle ? state.bundle->dataAsOf : QString();
    auto sharing = shareReport(dataAsOf, state.source->reportId, title, version);
    co_await std::move(sharing);
}

} // namespace pelican
