/*
 * Shows one spreadsheet from an assistant reply by downloading it, reading it within a size limit
 * and parsing it into a workbook. An opening moves the phase from loading to ready or failed, and
 * endOpening then drops its download controller and notifies once. Opening, closing and disposing
 * all raise the generation, and a suspended opening compares its own number with it after each
 * wait before it stores anything. Failures inside an opening are turned into a text for the user
 * instead of reaching the caller.
 */
#include "state/assistant/assistant_spreadsheet_preview_controller.h"

#include "core/clock.h"
#include "core/files.h"
#include "core/spawn.h"
#include "media/spreadsheet/spreadsheet_preview_reader.h"
#include "state/assistant/assistant_doc_download_controller.h"

#include <atomic>

namespace pelican {

namespace {

const QString kAssistantSheetUnsupported = QStringLiteral("暂不支持此文件预览，请下载原件查看");
const QString kAssistantSheetTooLarge = QStringLiteral("文件超过 10 MB，请下载原件查看");
const QString kAssistantSheetIntegrity = QStringLiteral("文件校验未通过，请重试或下载原件");
const QString kAssistantSheetUntrusted = QStringLiteral("文件来源不受信任，无法预览");
const QString kAssistantSheetOffline = QStringLiteral("无法连接文件服务，请检查网络后重试");
const QString kAssistantSheetNotLoaded = QStringLiteral("无法加载表格，请重试或下载原件");
const QString kAssistantSheetUnparsed = QStringLiteral("无法解析表格，请下载原件查看");

std::atomic<quint64> assistantSheetRootCounter { 0 };

QString downloadFailureText(const std::optional<AssistantDocDownloadFailure>& failure)
{
    // An outcome with neither a file nor a reason still needs a text, so it gets the general one.
    if (!failure)
        return kAssistantSheetNotLoaded;
    switch (*failure) {
    case AssistantDocDownloadFailure::integrity: return kAssistantSheetIntegrity;
    case AssistantDocDownloadFailure::untrusted: return kAssistantSheetUntrusted;
    case AssistantDocDownloadFailure::offline: return kAssistantSheetOffline;
    default: return kAssistantSheetNotLoaded;
    }
}

/// A failure with a user text, raised inside one opening.
struct SheetOpeningFailure {
    QString text;
};

} // namespace

bool canPreviewAssistantSpreadsheet(const AssistantDocFileV1& doc)
{
    return doc.name().toLower().endsWith(u".xlsx") && !doc.mime().startsWith(u"image/");
}

QString nextAssistantSheetPreviewRootName()
{
    // fetch_add returns the old value, so the first name ends in _1. The counter keeps two names
    // apart even when both are made in the same microsecond.
    const quint64 n = assistantSheetRootCounter.fetch_add(1) + 1;
    return QStringLiteral("pelican_sheet_preview_%1_%2").arg(clock().nowMicros()).arg(n);
}

AssistantSpreadsheetPreviewController::AssistantSpreadsheetPreviewController(ActivityRegistry* activityRegistry,
    QString principal, MakeDownloads makeDownloads, Parse parse, QObject* parent)
    : SpreadsheetPreviewController(parent)
    , m_activityRegistry(activityRegistry)
    , m_principal(std::move(principal))
    , m_makeDownloads(std::move(makeDownloads))
    , m_parse(parse ? std::move(parse) : Parse(parseXlsxPreviewInBackground))
{
    if (!m_makeDownloads) {
        // The registry is looked up when a download starts, not here, so one destroyed in the
        // meantime is passed as null.
        m_makeDownloads = [this](const QString& root) {
            AssistantDocDownloadInputs options;
            options.temporaryRootName = root;
            return std::make_unique<AssistantDocDownloadController>(
                m_activityRegistry.data(), m_principal, std::move(options));
        };
    }
}

AssistantSpreadsheetPreviewController::~AssistantSpreadsheetPreviewController()
{
    dispose();
}

std::optional<QString> AssistantSpreadsheetPreviewController::fileName() const
{
    if (!m_document)
        return std::nullopt;
    return m_document->name();
}

Task<> AssistantSpreadsheetPreviewController::open(AssistantDocFileV1 doc, QString conversationId)
{
    if (m_disposed)
        co_return;
    // Clears the previous workbook and error before loading is announced, and raises the
    // generation, so the number must be read after this call.
    close();
    const quint64 g = m_generation;
    const LifeToken life = token();
    m_document = doc;
    m_conversationId = conversationId;
    m_phase = SpreadsheetPreviewPhase::Loading;
    notifyChanged();

    AssistantDocDownloadController* downloads = nullptr;
    std::optional<QString> failure;
    try {
        if (!canPreviewAssistantSpreadsheet(doc))
            throw SheetOpeningFailure { kAssistantSheetUnsupported };
        // Checks the declared size before anything is downloaded; a document of exactly 10485760
        // bytes still passes.
        if (doc.size() > kAssistantSpreadsheetPreviewMaxBytes)
            throw SheetOpeningFailure { kAssistantSheetTooLarge };
        m_downloads = m_makeDownloads(nextAssistantSheetPreviewRootName());
        downloads = m_downloads.get();
        Task<AssistantDocDownloadOutcome> downloading = downloads->download(doc, conversationId);
        const AssistantDocDownloadOutcome outcome = co_await std::move(downloading);
        if (!life || !isCurrent(g)) {
            endOpening(g);
            co_return;
        }
        if (!outcome.localPath)
            throw SheetOpeningFailure { downloadFailureText(outcome.failure) };
        // Never more than one byte over the limit is read, whatever the file grew to.
        const BoundedFileRead read = readFileBounded(*outcome.localPath, kAssistantSpreadsheetPreviewMaxBytes);
        if (read.status == BoundedFileRead::Status::TooLarge)
            throw SheetOpeningFailure { kAssistantSheetTooLarge };
        if (!read.ok())
            throw SheetOpeningFailure { kAssistantSheetUnparsed };
        // The local copy lives in this coroutine's frame, so the callable outlasts the wait below
        // even if the controller is destroyed meanwhile.
        const Parse parse = m_parse;
        Task<SpreadsheetPreviewWorkbook> parsing = parse(read.bytes);
        SpreadsheetPreviewWorkbook parsed = co_await std::move(parsing);
        if (life && isCurrent(g)) {
            m_workbook = std::make_shared<const SpreadsheetPreviewWorkbook>(std::move(parsed));
            m_errorMessage.reset();
            m_phase = SpreadsheetPreviewPhase::Ready;
        }
    } catch (const SheetOpeningFailure& e) {
        failure = e.text;
    } catch (const SpreadsheetPreviewException& e) {
        // The reader's own message is shown as it stands; exceptions of other types get the
        // general parse text.
        failure = e.message();
    } catch (...) {
        failure = kAssistantSheetUnparsed;
    }
    // Tested before any member is touched, because the controller may have been destroyed during a
    // wait.
    if (!life)
        co_return;
    if (failure && isCurrent(g)) {
        m_workbook.reset();
        m_errorMessage = failure;
        m_phase = SpreadsheetPreviewPhase::Failed;
    }
    endOpening(g);
}

void AssistantSpreadsheetPreviewController::endOpening(quint64 generation)
{
    // Every close takes the controller away, so one left under this generation is this
    // opening's: its folder goes with it.
    if (isCurrent(generation) && m_downloads) {
        m_downloads->dispose();
        m_downloads.reset();
    }
    // A superseded opening stays silent, since the newer one does its own notifying; after dispose
    // no generation counts as current.
    if (isCurrent(generation))
        notifyChanged();
}

void AssistantSpreadsheetPreviewController::retry()
{
    if (m_disposed || !m_document || !m_conversationId)
        return;
    // Both arguments are copied into the call before open runs close, which resets these two
    // members. A failed opening leaves them set, which is what makes a retry possible.
    spawn(open(*m_document, *m_conversationId));
}

void AssistantSpreadsheetPreviewController::close()
{
    // Makes suspended openings stale. For example, the first opening runs under 1; a second open
    // raises this to 2, so when the first resumes, isCurrent(1) is false and its result is
    // dropped.
    ++m_generation;
    if (m_downloads) {
        // Disposed later: a download awaiting inside it resumes before it goes.
        AssistantDocDownloadController* old = m_downloads.release();
        old->dispose();
        old->deleteLater();
    }
    m_document.reset();
    m_workbook.reset();
    m_errorMessage.reset();
    m_conversationId.reset();
}

void AssistantSpreadsheetPreviewController::dispose()
{
    if (m_disposed)
        return;
    // Set before close so that no opening counts as current from here on; the destructor's later
    // call then returns at once.
    m_disposed = true;
    close();
    SpreadsheetPreviewController::dispose();
}

} // namespace pelican
