#pragma once

#include "core/task.h"
#include "media/spreadsheet/spreadsheet_preview_workbook.h"

#include <QByteArray>

namespace pelican {

/// Limits of a spreadsheet preview.
struct SpreadsheetPreviewLimits {
    static constexpr int kMaxSheets = 20;
    static constexpr int kMaxRows = 500;
    static constexpr int kMaxColumns = 50;
    static constexpr qsizetype kMaxCellUnits = 4000;
};

/// Reads the first sheets of an .xlsx file as plain text grids: stored values, no formatting,
/// no recalculation. Throws `SpreadsheetPreviewException` with one of its three messages; every
/// other failure inside counts as damaged. Pure and stateless; any thread.
SpreadsheetPreviewWorkbook parseXlsxPreview(const QByteArray& bytes);

/// Runs `parseXlsxPreview` on the thread pool. A `SpreadsheetPreviewException` arrives as that
/// type with its message.
Task<SpreadsheetPreviewWorkbook> parseXlsxPreviewInBackground(QByteArray bytes);

} // namespace pelican
