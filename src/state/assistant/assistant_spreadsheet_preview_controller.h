#pragma once

#include "activity/activity_registry.h"
#include "core/task.h"
#include "protocol/assistant/assistant_doc_file_v1.h"
#include "state/artifact/spreadsheet_preview_controller.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class AssistantDocDownloadController;

/// The largest reply spreadsheet that is previewed: 10 MiB, declared and downloaded.
inline constexpr qint64 kAssistantSpreadsheetPreviewMaxBytes = 10LL * 1024 * 1024;

/// An .xlsx reply document (by name, any case) that is not an image.
bool canPreviewAssistantSpreadsheet(const AssistantDocFileV1& doc);

/// "pelican_sheet_preview_<µs>_<n>", with a counter shared by the whole process.
QString nextAssistantSheetPreviewRootName();

/// The preview of one reply spreadsheet for the spreadsheet pane: every opening downloads the
/// document with a download controller of its own (its own temporary folder, removed when the
/// opening ends), checks 10 MiB before and after, and parses on a worker. A generation raised by
/// every close drops the results of superseded openings. UI thread only.
class AssistantSpreadsheetPreviewController final : public SpreadsheetPreviewController {
    Q_OBJECT
public:
    using MakeDownloads
        = std::function<std::unique_ptr<AssistantDocDownloadController>(const QString& temporaryRootName)>;
    using Parse = std::function<Task<SpreadsheetPreviewWorkbook>(QByteArray bytes)>;

    /// Defaults: a real download controller with the registry and principal, and
    /// `parseXlsxPreviewInBackground`.
    AssistantSpreadsheetPreviewController(ActivityRegistry* activityRegistry, QString principal,
        MakeDownloads makeDownloads = {}, Parse parse = {}, QObject* parent = nullptr);
    ~AssistantSpreadsheetPreviewController() override;

    SpreadsheetPreviewPhase phase() const override { return m_phase; }
    std::shared_ptr<const SpreadsheetPreviewWorkbook> workbook() const override { return m_workbook; }
    std::optional<QString> fileName() const override;
    std::optional<QString> errorMessage() const override { return m_errorMessage; }
    void retry() override;

    const std::optional<AssistantDocFileV1>& document() const { return m_document; }
    const std::optional<QString>& conversationId() const { return m_conversationId; }
    /// The download controller of the running opening, if any.
    AssistantDocDownloadController* downloads() const { return m_downloads.get(); }

    /// Completes when the opening ended (ready, failed or superseded); nothing after dispose.
    Task<> open(AssistantDocFileV1 doc, QString conversationId);
    /// Drops the opening without a notification; the phase stays.
    void close();
    void dispose() override;

private:
    bool isCurrent(quint64 generation) const { return !m_disposed && generation == m_generation; }
    void endOpening(quint64 generation);

    QPointer<ActivityRegistry> m_activityRegistry;
    QString m_principal;
    MakeDownloads m_makeDownloads;
    Parse m_parse;
    std::unique_ptr<AssistantDocDownloadController> m_downloads;
    std::optional<AssistantDocFileV1> m_document;
    std::shared_ptr<const SpreadsheetPreviewWorkbook> m_workbook;
    SpreadsheetPreviewPhase m_phase = SpreadsheetPreviewPhase::Loading;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_conversationId;
    quint64 m_generation = 0;
    bool m_disposed = false;
};

} // namespace pelican
