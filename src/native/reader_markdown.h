#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The large text reader's own Markdown subset, rendered to plain UTF-16 text plus ranges.
/// Portable standard C++: the Windows reader window and the native unit tests both use it.
namespace large_text_reader {

/// Style of one stretch of rendered text; values are fixed, the window switches on them.
enum class ReaderStyleRole : std::int32_t {
    heading1 = 0,
    heading2 = 1,
    heading3 = 2,
    heading4 = 3,
    heading5 = 4,
    heading6 = 5,
    bold = 6,
    inlineCode = 7,
    codeBlock = 8,
    tableHeader = 9,
};

/// A styled stretch in UTF-16 code units of the rendered text; length is always above 0.
struct ReaderStyleRange {
    ReaderStyleRole role;
    std::uint64_t start;
    std::uint64_t length;

    bool operator==(const ReaderStyleRange&) const = default;
};

/// Kind of a paragraph range; a table row is the only kind.
enum class ReaderParagraphKind : std::int32_t {
    tableRow = 0,
};

/// One table row of the rendered text (without its line break) that needs tab stops.
struct ReaderParagraphRange {
    ReaderParagraphKind kind;
    std::uint64_t start;
    std::uint64_t length;
    std::uint64_t columns;

    bool operator==(const ReaderParagraphRange&) const = default;
};

/// Rendering result. Ranges stand in the order they were completed: inline ranges inside a
/// heading or header row come before the heading's or row's own range.
struct ReaderRenderedText {
    std::u16string text;
    std::vector<ReaderStyleRange> styles;
    std::vector<ReaderParagraphRange> paragraphs;
};

/// Renders Markdown to plain text and ranges. Pure; accepts any text; never fails.
ReaderRenderedText RenderReaderMarkdown(std::u16string_view markdown);

/// True when the text is empty or everything before the first NUL (or the end) is whitespace.
bool IsBlankReaderText(std::u16string_view text);

/// The reader's whitespace test: the Unicode White_Space characters, fixed here rather than
/// taken from the C library's locale so that Windows and Linux builds agree.
bool IsReaderSpace(char16_t c);

} // namespace large_text_reader
