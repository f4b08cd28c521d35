#include "native/reader_markdown.h"

#include <optional>

namespace large_text_reader {

namespace {

constexpr char16_t kGrave = u'`';
constexpr char16_t kLineFeed = u'\n';

struct ReaderLine {
    std::size_t offset = 0;
    std::u16string_view text;
    bool hasLineFeed = false;
};

std::vector<ReaderLine> SplitReaderLines(std::u16string_view input)
{
    std::vector<ReaderLine> lines;
    std::size_t start = 0;
    while (start < input.size()) {
        const std::size_t end = input.find(kLineFeed, start);
        if (end == std::u16string_view::npos) {
            lines.push_back({ start, input.substr(start), false });
            break;
        }
        lines.push_back({ start, input.substr(start, end - start), true });
        start = end + 1;
    }
    return lines;
}

std::size_t SkipSpaces(std::u16string_view text, std::size_t pos)
{
    while (pos < text.size() && IsReaderSpace(text[pos]))
        ++pos;
    return pos;
}

std::u16string_view Trim(std::u16string_view text)
{
    std::size_t begin = SkipSpaces(text, 0);
    std::size_t end = text.size();
    while (end > begin && IsReaderSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool IsCodeFenceLine(std::u16string_view line)
{
    const std::size_t pos = SkipSpaces(line, 0);
    return line.size() - pos >= 3 && line[pos] == kGrave && line[pos + 1] == kGrave
        && line[pos + 2] == kGrave;
}

class Renderer {
public:
    explicit Renderer(ReaderRenderedText& out)
        : m_out(out)
    {
    }

    std::size_t Position() const { return m_out.text.size(); }

    void AddStyle(ReaderStyleRole role, std::size_t start)
    {
        if (Position() > start)
            m_out.styles.push_back({ role, start, Position() - start });
    }

    void AppendVerbatim(std::u16string_view text) { m_out.text.append(text); }

    void RenderInline(std::u16string_view piece)
    {
        LinkScanner links(piece);
        std::size_t i = 0;
        while (i < piece.size()) {
            const char16_t c = piece[i];
            if (c == u'[' || (c == u'!' && i + 1 < piece.size() && piece[i + 1] == u'[')) {
                if (const auto end = links.End(c == u'!' ? i + 1 : i)) {
                    AppendVerbatim(piece.substr(i, *end - i));
                    i = *end;
                    continue;
                }
            } else if (c == u'*' && i + 1 < piece.size() && piece[i + 1] == u'*') {
                if (piece.size() - (i + 2) >= 2) {
                    const std::size_t close = piece.find(u"**", i + 3);
                    if (close != std::u16string_view::npos) {
                        const std::size_t start = Position();
                        AppendVerbatim(piece.substr(i + 2, close - (i + 2)));
                        AddStyle(ReaderStyleRole::bold, start);
                        i = close + 2;
                        continue;
                    }
                }
                AppendVerbatim(u"**");
                i += 2;
                continue;
            } else if (c == kGrave) {
                const std::size_t close = piece.find(kGrave, i + 1);
                if (close != std::u16string_view::npos && close > i + 1) {
                    const std::size_t start = Position();
                    AppendVerbatim(piece.substr(i + 1, close - (i + 1)));
                    AddStyle(ReaderStyleRole::inlineCode, start);
                    i = close + 1;
                    continue;
                }
            }
            m_out.text.push_back(c);
            ++i;
        }
    }

    void RenderTableRow(const std::vector<std::u16string>& cells, bool header)
    {
        const std::size_t start = Position();
        for (std::size_t k = 0; k < cells.size(); ++k) {
            if (k > 0)
                m_out.text.push_back(u'\t');
            RenderInline(cells[k]);
        }
        if (header)
            AddStyle(ReaderStyleRole::tableHeader, start);
        m_out.paragraphs.push_back(
            { ReaderParagraphKind::tableRow, start, Position() - start, cells.size() });
    }

    void LineFeedIf(bool hasLineFeed)
    {
        if (hasLineFeed)
            m_out.text.push_back(kLineFeed);
    }

private:
    // Finds link ends in one piece. The next "]" and ")" after a position only move forward as
    // the "[" positions do, so each search resumes where the last one stopped instead of
    // rescanning the rest of the piece for every "[".
    class LinkScanner {
    public:
        explicit LinkScanner(std::u16string_view piece)
            : m_piece(piece)
        {
        }

        // End (one past ")") of a link or image whose "[" stands at open, if the syntax is whole.
        std::optional<std::size_t> End(std::size_t open)
        {
            const std::size_t label = Next(u']', open + 1, m_bracket);
            if (label == std::u16string_view::npos || label + 1 >= m_piece.size()
                || m_piece[label + 1] != u'(')
                return std::nullopt;
            const std::size_t paren = label + 1;
            if (paren + 1 >= m_piece.size())
                return std::nullopt;
            const std::size_t close = Next(u')', paren + 2, m_paren);
            if (close == std::u16string_view::npos)
                return std::nullopt;
            return close + 1;
        }

    private:
        struct Found {
            std::size_t from = std::u16string_view::npos; // the search that gave `at`
            std::size_t at = std::u16string_view::npos;
        };

        // The first `c` at or after `from`, reusing the last answer when it still holds.
        std::size_t Next(char16_t c, std::size_t from, Found& last) const
        {
            if (last.from != std::u16string_view::npos && from >= last.from
                && (last.at == std::u16string_view::npos || from <= last.at))
                return last.at;
            last = { from, m_piece.find(c, from) };
            return last.at;
        }

        std::u16string_view m_piece;
        Found m_bracket;
        Found m_paren;
    };

    ReaderRenderedText& m_out;
};

std::optional<std::vector<std::u16string>> SplitTableRow(std::u16string_view line)
{
    std::vector<std::u16string> cells;
    std::u16string cell;
    bool inCode = false;
    bool anySplit = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char16_t c = line[i];
        if (c == u'\\' && i + 1 < line.size() && line[i + 1] == u'|') {
            cell.push_back(u'|');
            ++i;
        } else if (c == kGrave) {
            inCode = !inCode;
            cell.push_back(c);
        } else if (c == u'|' && !inCode) {
            cells.emplace_back(Trim(cell));
            cell.clear();
            anySplit = true;
        } else {
            cell.push_back(c);
        }
    }
    if (!anySplit)
        return std::nullopt;
    cells.emplace_back(Trim(cell));
    if (cells.front().empty())
        cells.erase(cells.begin());
    if (!cells.empty() && cells.back().empty())
        cells.pop_back();
    if (cells.size() < 2)
        return std::nullopt;
    return cells;
}

bool IsDelimiterCell(std::u16string_view cell)
{
    std::size_t pos = 0;
    if (pos < cell.size() && cell[pos] == u':')
        ++pos;
    std::size_t dashes = 0;
    while (pos < cell.size() && cell[pos] == u'-') {
        ++pos;
        ++dashes;
    }
    if (pos < cell.size() && cell[pos] == u':')
        ++pos;
    return dashes >= 3 && pos == cell.size();
}

// The header row's cells when lines[i] starts a table.
std::optional<std::vector<std::u16string>> IsTableStart(
    const std::vector<ReaderLine>& lines, std::size_t i)
{
    if (i + 1 >= lines.size())
        return std::nullopt;
    auto header = SplitTableRow(lines[i].text);
    const auto delimiter = SplitTableRow(lines[i + 1].text);
    if (!header || !delimiter || header->size() != delimiter->size())
        return std::nullopt;
    bool anyHeaderText = false;
    for (const auto& cell : *header)
        anyHeaderText = anyHeaderText || !cell.empty();
    if (!anyHeaderText)
        return std::nullopt;
    for (const auto& cell : *delimiter) {
        if (!IsDelimiterCell(Trim(cell)))
            return std::nullopt;
    }
    return header;
}

std::vector<std::u16string> FitTableRow(std::vector<std::u16string> cells, std::size_t columns)
{
    if (cells.size() < columns)
        cells.resize(columns);
    // Surplus cells join the last column, separated by " | ", in one pass.
    for (std::size_t k = columns; k < cells.size(); ++k)
        cells[columns - 1].append(u" | ").append(cells[k]);
    cells.resize(columns);
    return cells;
}

struct HeadingLine {
    int level = 0;
    std::u16string_view content;
};

std::optional<HeadingLine> ParseHeadingLine(std::u16string_view line)
{
    std::size_t pos = SkipSpaces(line, 0);
    const std::size_t marks = pos;
    while (pos < line.size() && line[pos] == u'#')
        ++pos;
    const std::size_t level = pos - marks;
    if (level < 1 || level > 6 || pos >= line.size() || !IsReaderSpace(line[pos]))
        return std::nullopt;
    return HeadingLine { static_cast<int>(level), line.substr(SkipSpaces(line, pos)) };
}

std::optional<std::u16string_view> ParseListItemLine(std::u16string_view line)
{
    const std::size_t pos = SkipSpaces(line, 0);
    if (pos + 1 >= line.size() || (line[pos] != u'-' && line[pos] != u'*')
        || !IsReaderSpace(line[pos + 1]))
        return std::nullopt;
    return line.substr(SkipSpaces(line, pos + 1));
}

} // namespace

bool IsReaderSpace(char16_t c)
{
    switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool IsBlankReaderText(std::u16string_view text)
{
    for (const char16_t c : text) {
        if (c == 0)
            return true;
        if (!IsReaderSpace(c))
            return false;
    }
    return true;
}

ReaderRenderedText RenderReaderMarkdown(std::u16string_view markdown)
{
    ReaderRenderedText result;
    Renderer out(result);
    const std::vector<ReaderLine> lines = SplitReaderLines(markdown);
    std::size_t i = 0;
    while (i < lines.size()) {
        const ReaderLine& line = lines[i];
        if (IsCodeFenceLine(line.text)) {
            std::size_t close = i + 1;
            while (close < lines.size() && !IsCodeFenceLine(lines[close].text))
                ++close;
            if (close == lines.size()) {
                // An unclosed fence shows the rest of the input as it was written.
                out.AppendVerbatim(markdown.substr(line.offset));
                break;
            }
            const std::size_t start = out.Position();
            for (std::size_t k = i + 1; k < close; ++k) {
                out.AppendVerbatim(lines[k].text);
                out.LineFeedIf(lines[k].hasLineFeed);
            }
            out.AddStyle(ReaderStyleRole::codeBlock, start);
            i = close + 1;
            continue;
        }
        if (const auto header = IsTableStart(lines, i)) {
            const std::size_t columns = header->size();
            out.RenderTableRow(*header, true);
            out.LineFeedIf(line.hasLineFeed);
            i += 2;
            while (i < lines.size()) {
                auto cells = SplitTableRow(lines[i].text);
                if (!cells)
                    break;
                out.RenderTableRow(FitTableRow(std::move(*cells), columns), false);
                out.LineFeedIf(lines[i].hasLineFeed);
                ++i;
            }
            continue;
        }
        if (const auto heading = ParseHeadingLine(line.text)) {
            const std::size_t start = out.Position();
            out.RenderInline(heading->content);
            out.AddStyle(static_cast<ReaderStyleRole>(heading->level - 1), start);
        } else if (const auto item = ParseListItemLine(line.text)) {
            out.AppendVerbatim(u"\u2022 ");
            out.RenderInline(*item);
        } else {
            out.RenderInline(line.text);
        }
        out.LineFeedIf(line.hasLineFeed);
        ++i;
    }
    return result;
}

} // namespace large_text_reader
