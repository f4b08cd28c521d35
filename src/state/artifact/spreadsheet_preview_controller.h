#pragma once

#include "core/controller_base.h"
#include "media/spreadsheet/spreadsheet_preview_workbook.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelican {

/// Phases of a spreadsheet preview, in declaration order.
enum class SpreadsheetPreviewPhase { Loading, Ready, Failed };

/// What the spreadsheet preview pane shows: implemented by the room and the assistant
/// spreadsheet previews, which download, check, parse in the background and drop stale
/// results themselves. Notifies on every change of phase, workbook or failure text.
class SpreadsheetPreviewController : public ControllerBase {
    Q_OBJECT
public:
    using ControllerBase::ControllerBase;
    ~SpreadsheetPreviewController() override;

    virtual SpreadsheetPreviewPhase phase() const = 0;
    /// The workbook when ready (a new one is a new object; the pane compares identity).
    virtual std::shared_ptr<const SpreadsheetPreviewWorkbook> workbook() const = 0;
    /// The source file's name; none before any file was opened.
    virtual std::optional<QString> fileName() const = 0;
    /// The text to show when failed; a reader failure's own message.
    virtual std::optional<QString> errorMessage() const = 0;
    /// Opens the same source again; nothing without a source.
    virtual void retry() = 0;
};

} // namespace pelican
