#pragma once

#include "core/task.h"
#include "protocol/im/im_file_meta.h"
#include "state/artifact/spreadsheet_preview_controller.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// The largest room spreadsheet that is previewed: 10 MiB.
inline constexpr qint64 kRoomSpreadsheetPreviewMaxBytes = 10LL * 1024 * 1024;

/// An .xlsx document of at most 10 MiB that is neither an image, a voice note nor a cloud video.
bool canPreviewRoomSpreadsheet(const ImFileMeta& meta);

/// The desktop preview of a room's .xlsx file, shown by the spreadsheet preview pane. While a
/// preview is open it follows the room controller: on each of its notifications the preview is
/// checked against what is shown and closed when it no longer belongs there. The parse runs in
/// the background; a generation counter drops every result of an open that was superseded.
class RoomSpreadsheetPreviewController final : public SpreadsheetPreviewController {
    Q_OBJECT
public:
    using Parse = std::function<Task<SpreadsheetPreviewWorkbook>(QByteArray bytes)>;
    using LoadPath = std::function<Task<std::optional<QString>>()>;
    using StillValid = std::function<bool()>;

    /// `parse` defaults to `parseXlsxPreviewInBackground`.
    explicit RoomSpreadsheetPreviewController(Parse parse = {}, QObject* parent = nullptr);
    ~RoomSpreadsheetPreviewController() override;

    SpreadsheetPreviewPhase phase() const override { return m_phase; }
    std::shared_ptr<const SpreadsheetPreviewWorkbook> workbook() const override { return m_workbook; }
    std::optional<QString> fileName() const override;
    std::optional<QString> errorMessage() const override { return m_errorText; }
    void retry() override;

    const std::optional<ImFileMeta>& source() const { return m_source; }
    /// The room controller followed while a preview is open.
    ChangeNotifier* followed() const { return m_followed; }

    /// Opens `meta`; completes when ready, failed or superseded. Nothing happens after dispose
    /// or when `stillValid` already says no.
    Task<> open(ImFileMeta meta, StillValid stillValid, LoadPath loadPath, ChangeNotifier* roomController);
    /// Ends the preview without notifying.
    void close();
    /// Closes the preview and notifies when it no longer belongs to what is shown.
    void validate();

    void dispose() override;

private:
    bool isCurrent(quint64 generation);
    void fail(quint64 generation, const QString& text);

    Parse m_parse;
    SpreadsheetPreviewPhase m_phase = SpreadsheetPreviewPhase::Loading;
    std::optional<ImFileMeta> m_source;
    std::shared_ptr<const SpreadsheetPreviewWorkbook> m_workbook;
    std::optional<QString> m_errorText;
    quint64 m_generation = 0;
    bool m_disposed = false;
    StillValid m_stillValid;
    LoadPath m_loadPath;
    QPointer<ChangeNotifier> m_followed;
    QMetaObject::Connection m_following;
};

} // namespace pelican
