#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <variant>

namespace pelican {

/// A paragraph (its lines joined with line feeds) or one bullet item.
struct MdParagraph {
    QString text;
    bool bullet = false;
    bool operator==(const MdParagraph&) const = default;
};

/// A heading: everything after the hashes and the blanks behind them; `level` 1 to 6.
struct MdHeading {
    QString text;
    int level = 1;
    bool operator==(const MdHeading&) const = default;
};

/// A fenced code block: body lines as written, the trimmed info text, and whether a closing
/// fence line was found.
struct MdCode {
    QString text;
    QString language;
    bool closed = false;
    bool operator==(const MdCode&) const = default;
};

enum class MdTableAlign { Left, Center, Right };

/// A pipe table: at least one non-empty header cell; every row exactly as long as `header`;
/// one alignment per column.
struct MdTable {
    QStringList header;
    QList<QStringList> rows;
    QList<MdTableAlign> aligns;
    bool operator==(const MdTable&) const = default;
};

/// One block of the Markdown subset, in document order.
using MdBlock = std::variant<MdParagraph, MdHeading, MdCode, MdTable>;

} // namespace pelican
