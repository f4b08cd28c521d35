#pragma once

#include "model/markdown/md_block.h"

#include <optional>

namespace pelican {

/// Cuts `text` into the flat block list of the Markdown subset: fenced code, pipe tables,
/// headings, bullets and paragraphs (no nesting, no quotes, no numbered lists, no HTML). Lines
/// end at line feeds only. Inline markup stays in the texts. One pass; never fails.
QList<MdBlock> parseMdBlocks(const QString& text);

/// The cells of one pipe row ("\|" is a literal pipe, pipes between backticks do not split,
/// outer pipes are dropped), or none when the line is no row.
std::optional<QStringList> splitMdTableRow(QStringView line);

/// Whether `c` is in the Unicode white-space set the Markdown subset uses (White_Space and
/// U+FEFF).
bool isMdWhiteSpace(char16_t c);

/// Whether `c` ends a line for "." of the subset's patterns (LF, CR, U+2028, U+2029).
bool isMdLineTerminator(char16_t c);

} // namespace pelican
