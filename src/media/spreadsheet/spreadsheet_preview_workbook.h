#pragma once

#include "core/errors.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace pelican {

/// One sheet of a spreadsheet preview: stored cell values as text, never formatted.
struct SpreadsheetPreviewSheet {
    /// At most 4,000 UTF-16 code units followed by "…".
    QString name;
    /// Row i is sheet row i + 1 (omitted rows are rows of empty texts); at most 500 rows, all of
    /// the sheet's width (at most 50).
    QList<QStringList> rows;
    /// Something of the sheet was left out or cut (a cut sheet name does not count).
    bool truncated = false;

    qsizetype width() const { return rows.isEmpty() ? 0 : rows.front().size(); }
    friend bool operator==(const SpreadsheetPreviewSheet&, const SpreadsheetPreviewSheet&) = default;
};

/// The first sheets of a workbook, in workbook order: 1 to 20 when read.
struct SpreadsheetPreviewWorkbook {
    QList<SpreadsheetPreviewSheet> sheets;

    friend bool operator==(const SpreadsheetPreviewWorkbook&, const SpreadsheetPreviewWorkbook&)
        = default;
};

/// Why a spreadsheet cannot be previewed: one of three ready-to-show messages.
class SpreadsheetPreviewException : public DomainException {
public:
    enum class Kind { Damaged, Refused, OverLimit };

    explicit SpreadsheetPreviewException(Kind kind);

    Kind kind() const { return m_kind; }
    static QString messageOf(Kind kind);

private:
    Kind m_kind;
};

} // namespace pelican
