/*
 * Cuts a Markdown text into blocks in one forward walk over its lines. Each line is tried as
 * fence, table, heading, bullet and blank line, in that order, and whatever is left extends the
 * open paragraph. The paragraph is held as a pair of offsets and must be flushed before another
 * block is appended, or the document order breaks. Helpers work on views of the text and copy only
 * what ends up in a block. A cell budget shared by all tables of the text limits how much they can
 * hold.
 */
#include "model/markdown/md_block_parser.h"

#include "core/text.h"

#include <algorithm>

namespace pelican {

namespace {

QStringView leadTrimmed(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && isMdWhiteSpace(line[i].unicode()))
        ++i;
    return line.mid(i);
}

QStringView trailTrimmed(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && isMdWhiteSpace(text[end - 1].unicode()))
        --end;
    return text.first(end);
}

QStringView trimmedView(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isMdWhiteSpace(text[start].unicode()))
        ++start;
    while (end > start && isMdWhiteSpace(text[end - 1].unicode()))
        --end;
    return text.mid(start, end - start);
}

bool hasLineTerminator(QStringView text)
{
    for (const QChar c : text) {
        if (isMdLineTerminator(c.unicode()))
            return true;
    }
    return false;
}

// "^<marker>\s+(.*)$" without a regex: at least one blank after the marker, and the rest (after
// the whole blank run) must hold no line terminator, as "." and "$" would require.
std::optional<QStringView> markerRest(QStringView line, qsizetype markerLength)
{
    qsizetype i = markerLength;
    if (i >= line.size() || !isMdWhiteSpace(line[i].unicode()))
        return std::nullopt;
    while (i < line.size() && isMdWhiteSpace(line[i].unicode()))
        ++i;
    const QStringView rest = line.mid(i);
    // `parseMdBlocks` splits at line feeds only, so a rest can still contain a carriage return or
    // U+2028; such a line is neither heading nor bullet.
    if (hasLineTerminator(rest))
        return std::nullopt;
    return rest;
}

std::optional<MdHeading> headingOf(QStringView lead)
{
    qsizetype hashes = 0;
    while (hashes < lead.size() && lead[hashes] == u'#')
        ++hashes;
    // Seven or more hashes make no heading, and the line goes on as ordinary text. "## Title"
    // gives level 2 and "Title"; "# " gives a heading with empty text, while a lone "#" lacks the
    // blank.
    if (hashes < 1 || hashes > 6)
        return std::nullopt;
    auto rest = markerRest(lead, hashes);
    if (!rest)
        return std::nullopt;
    return MdHeading { rest->toString(), int(hashes) };
}

// The blank that `markerRest` demands keeps "**bold**" and "---" from becoming bullets.
std::optional<QStringView> bulletOf(QStringView lead)
{
    if (lead.isEmpty() || (lead[0] != u'-' && lead[0] != u'*'))
        return std::nullopt;
    return markerRest(lead, 1);
}

bool startsWithFence(QStringView lead) { return lead.startsWith(u"```"); }

std::optional<MdTableAlign> separatorAlign(QStringView cell)
{
    const QStringView t = trimmedView(cell);
    qsizetype i = 0;
    qsizetype end = t.size();
    const bool leading = i < end && t[i] == u':';
    if (leading)
        ++i;
    // `end > i` keeps a lone ":" from counting as both the leading and the trailing colon.
    const bool trailing = end > i && t[end - 1] == u':';
    if (trailing)
        --end;
    // Three dashes are needed besides the colons: ":---:" is centered, ":--:" is no separator.
    if (end - i < 3)
        return std::nullopt;
    for (qsizetype k = i; k < end; ++k) {
        if (t[k] != u'-')
            return std::nullopt;
    }
    if (leading && trailing)
        return MdTableAlign::Center;
    if (trailing)
        return MdTableAlign::Right;
    return MdTableAlign::Left;
}

// Short rows are padded with empty cells and surplus cells are folded into the last one: a, b, c,
// d at width 3 becomes a, b, "c | d". `width` has to be at least 1; `tryParseTable` ensures this,
// since a split row never comes back empty.
QStringList normalizeTableRow(QStringList cells, qsizetype width)
{
    while (cells.size() < width)
        cells.append(QString());
    if (cells.size() > width) {
        const QStringList tail = cells.mid(width - 1);
        cells = cells.mid(0, width - 1);
        cells.append(tail.join(u" | "));
    }
    return cells;
}

struct ParsedMdTable {
    MdTable table;
    // Index of the first line behind the table, where the block walk resumes.
    qsizetype next = 0;
};

// Whether a line could be a separator row at all: pipes, colons, dashes and blanks only, with
// at least one pipe. Most lines fail here without being split into cells.
bool mayBeSeparatorRow(QStringView line)
{
    bool pipe = false;
    for (const QChar c : line) {
        if (c == u'|')
            pipe = true;
        else if (c != u'-' && c != u':' && !isMdWhiteSpace(c.unicode()))
            return false;
    }
    return pipe;
}

// `cellBudget` is what the table may hold, header included.
std::optional<ParsedMdTable> tryParseTable(
    const QList<QStringView>& lines, qsizetype index, qsizetype cellBudget)
{
    // The bounds test guards the look at the next line, and the two cheap scans spare most lines
    // the splitting below.
    if (index + 1 >= lines.size() || !lines[index].contains(u'|')
        || !mayBeSeparatorRow(lines[index + 1]))
        return std::nullopt;
    auto header = splitMdTableRow(lines[index]);
    if (!header)
        return std::nullopt;
    auto separator = splitMdTableRow(lines[index + 1]);
    // A separator with another cell count than the header means this is no table, and both lines
    // are then read as other blocks.
    if (!separator || separator->size() != header->size())
        return std::nullopt;
    const qsizetype width = header->size();
    if (width > kMdTableMaxColumns || width > cellBudget)
        return std::nullopt;
    bool anyHeader = false;
    for (const QString& cell : *header)
        anyHeader = anyHeader || !cell.isEmpty();
    if (!anyHeader)
        return std::nullopt;
    ParsedMdTable parsed;
    for (const QString& cell : *separator) {
        auto align = separatorAlign(cell);
        if (!align)
            return std::nullopt;
        parsed.table.aligns.append(*align);
    }
    parsed.table.header = *header;
    qsizetype cells = width;
    qsizetype i = index + 2;
    // Stops before a row that would exceed the budget: at width 3 and budget 10 the header and two
    // rows use 9, and a third row would make 12. The remaining lines go back to the block walk
    // rather than being dropped.
    for (; i < lines.size() && cells + width <= cellBudget; ++i) {
        // The first line without a separating pipe ends the table, blank lines included.
        auto row = splitMdTableRow(lines[i]);
        if (!row)
            break;
        parsed.table.rows.append(normalizeTableRow(std::move(*row), width));
        cells += width;
    }
    parsed.next = i;
    return parsed;
}

} // namespace

bool isMdWhiteSpace(char16_t c) { return isUnicodeWhiteSpace(c); }

bool isMdLineTerminator(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029';
}

// Splits at pipes that are neither escaped nor between backticks. In "a \| b | c" the first pipe
// is escaped, so the cells are "a | b" and "c".
std::optional<QStringList> splitMdTableRow(QStringView line)
{
    if (!line.contains(u'|'))
        return std::nullopt;
    QStringList cells;
    // A cell is taken from the line in one piece; only an escaped pipe makes it a copy.
    QString unescaped;
    bool escaped = false;
    qsizetype runStart = 0;
    // Ends the current cell at `end`. The caller moves `runStart` past the pipe afterwards;
    // `unescaped` and `escaped` are reset here so that the next cell starts fresh.
    const auto takeCell = [&](qsizetype end) {
        const QStringView run = line.mid(runStart, end - runStart);
        if (!escaped) {
            cells.append(trimmedView(run).toString());
            return;
        }
        unescaped.append(run);
        cells.append(trimmedView(unescaped).toString());
        unescaped.clear();
        escaped = false;
    };
    bool inCode = false;
    qsizetype separators = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // Tested before the backtick state, so an escaped pipe loses its backslash inside code as
        // well. `i` skips the pipe so it is not seen again as a separator.
        if (c == u'\\' && i + 1 < line.size() && line[i + 1] == u'|') {
            unescaped.append(line.mid(runStart, i - runStart));
            unescaped.append(u'|');
            escaped = true;
            ++i;
            runStart = i + 1;
        } else if (c == u'`') {
            // A backtick without a partner keeps the rest of the line in one cell, pipes included.
            inCode = !inCode;
        } else if (c == u'|' && !inCode) {
            takeCell(i);
            runStart = i + 1;
            ++separators;
        }
    }
    takeCell(line.size());
    // The line had a pipe, but each one was escaped or in code, so this is no row.
    if (separators == 0)
        return std::nullopt;
    // Outer pipes leave one empty cell on each side. Just one per side is dropped, so "|| a |"
    // keeps an empty first cell, and a lone "|" leaves nothing and is no row.
    if (!cells.isEmpty() && cells.first().isEmpty())
        cells.removeFirst();
    if (!cells.isEmpty() && cells.last().isEmpty())
        cells.removeLast();
    if (cells.isEmpty())
        return std::nullopt;
    return cells;
}

QList<MdBlock> parseMdBlocks(const QString& text) { return parseMdBlocks(text, kMdTextMaxTableCells); }

QList<MdBlock> parseMdBlocks(const QString& text, qsizetype tableCellBudget)
{
    QList<MdBlock> blocks;
    if (text.isEmpty())
        return blocks;
    const QStringView whole(text);
    const QList<QStringView> lines = whole.split(u'\n');
    // Paragraph and code texts are the lines between two positions joined with line feeds: the
    // very text between them, taken in one piece.
    const auto offsetOf = [&whole](QStringView line) { return line.data() - whole.data(); };
    // -1 means no paragraph is open; `paragraphEnd` counts only while one is.
    qsizetype paragraphStart = -1;
    qsizetype paragraphEnd = -1;
    const auto flush = [&] {
        if (paragraphStart < 0)
            return;
        // Blanks are trimmed at the end only, so the first line keeps its indentation.
        const QStringView paragraph
            = trailTrimmed(whole.mid(paragraphStart, paragraphEnd - paragraphStart));
        paragraphStart = -1;
        if (!paragraph.isEmpty())
            blocks.append(MdParagraph { paragraph.toString(), false });
    };
    // What is left for all further tables. A negative budget counts as 0, which admits no table,
    // since a header needs at least one cell.
    qsizetype tableCells = std::max<qsizetype>(0, tableCellBudget);
    qsizetype i = 0;
    while (i < lines.size()) {
        const QStringView line = lines[i];
        const QStringView lead = leadTrimmed(line);
        if (startsWithFence(lead)) {
            flush();
            MdCode code;
            code.language = trimmedView(lead.mid(3)).toString();
            qsizetype j = i + 1;
            // Any line that starts with a fence closes the block, even if text follows the
            // backticks. Lines in between are not tried as other blocks.
            while (j < lines.size() && !startsWithFence(leadTrimmed(lines[j])))
                ++j;
            if (j > i + 1) {
                // With "```", "a", "b", "```" the body starts at 4 and "b" ends at 7, so three
                // characters, "a", line feed and "b", are taken. An empty body skips this, as
                // there is no first line to measure from.
                const qsizetype start = offsetOf(lines[i + 1]);
                code.text = whole.mid(start, offsetOf(lines[j - 1]) + lines[j - 1].size() - start)
                                .toString();
            }
            // Without a closing fence the code runs to the end of the text, and `i` then lands
            // beyond the last line and ends the walk.
            code.closed = j < lines.size();
            blocks.append(std::move(code));
            i = j + 1;
            continue;
        }
        // Tried before headings and bullets, so "- a | b" above a matching separator row is a
        // table header. The paragraph is flushed only on success; a failed try leaves it open.
        if (auto table = tryParseTable(lines, i, std::min(kMdTableMaxCells, tableCells))) {
            flush();
            // Counts the header as a row, just as `tryParseTable` does, so the budget cannot fall
            // below zero.
            tableCells -= table->table.header.size() * (table->table.rows.size() + 1);
            blocks.append(std::move(table->table));
            i = table->next;
            continue;
        }
        if (auto heading = headingOf(lead)) {
            flush();
            blocks.append(std::move(*heading));
        } else if (auto bullet = bulletOf(lead)) {
            flush();
            blocks.append(MdParagraph { bullet->toString(), true });
        } else if (lead.isEmpty()) {
            flush();
        } else {
            // The start is set once and the end moves with each line, so consecutive lines become
            // one slice with their line feeds kept.
            if (paragraphStart < 0)
                paragraphStart = offsetOf(line);
            paragraphEnd = offsetOf(line) + line.size();
        }
        ++i;
    }
    // The last paragraph has no later block or blank line to close it.
    flush();
    return blocks;
}

QStringList normalizeMdTableRow(QStringList cells, qsizetype width) { return normalizeTableRow(std::move(cells), width); }

bool mayBeMdSeparatorRow(QStringView line) { return mayBeSeparatorRow(line); }

// The result is a view into `line`, so it must not outlive the caller's text.
std::optional<QStringView> mdBulletText(QStringView line) { return bulletOf(leadTrimmed(line)); }

bool isMdFenceLine(QStringView line) { return startsWithFence(leadTrimmed(line)); }

} // namespace pelican
