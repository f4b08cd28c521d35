#pragma once

#include "model/markdown/md_block.h"

#include <optional>

namespace pelican {

/// Bounds of the pipe tables of one text. Short rows are padded to the header's width, so a few
/// bytes of input could otherwise make thousands of cells: a header wider than
/// `kMdTableMaxColumns` is no table, a table's rows stop before its cells (header included) pass
/// `kMdTableMaxCells`, and all tables of one text share `kMdTextMaxTableCells`. Lines past a
/// bound are read as ordinary text.
inline constexpr qsizetype kMdTableMaxColumns = 64;
inline constexpr qsizetype kMdTableMaxCells = 4096;
inline constexpr qsizetype kMdTextMaxTableCells = 8192;

/// Cuts `text` into the flat block list of the Markdown subset: fenced code, pipe tables,
/// headings, bullets and paragraphs (no nesting, no quotes, no numbered lists, no HTML). Lines
/// end at line feeds only. Inline markup stays in the texts. One pass; never fails.
QList<MdBlock> parseMdBlocks(const QString& text);
/// The same with `tableCellBudget` cells left for the tables (a text read on from where an
/// earlier part's tables stopped).
QList<MdBlock> parseMdBlocks(const QString& text, qsizetype tableCellBudget);

/// The item text of a bullet line as the parser reads it, or none when the line is no bullet.
std::optional<QStringView> mdBulletText(QStringView line);
/// Whether the parser reads `line` as a code fence.
bool isMdFenceLine(QStringView line);

/// The cells of one pipe row ("\|" is a literal pipe, pipes between backticks do not split,
/// outer pipes are dropped), or none when the line is no row.
std::optional<QStringList> splitMdTableRow(QStringView line);
/// The cells of a row as a table of `width` columns holds them (padded, extra cells joined into the last).
QStringList normalizeMdTableRow(QStringList cells, qsizetype width);
/// Whether `line` may be the separator row under a table header (pipes, dashes, colons, spaces).
bool mayBeMdSeparatorRow(QStringView line);

/// Whether `c` is in the Unicode white-space set the Markdown subset uses (White_Space and
/// U+FEFF).
bool isMdWhiteSpace(char16_t c);

/// Whether `c` ends a line for "." of the subset's patterns (LF, CR, U+2028, U+2029).
bool isMdLineTerminator(char16_t c);

} // namespace pelican
