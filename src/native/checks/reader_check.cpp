// Exercises the large text reader (renderer, method-call handler and real RichEdit window) and
// prints one result line. Every group runs; each failed check prints "FAIL: " and its text.

#include "native/codec_value.h"
#include "native/reader_markdown.h"
#include "native/reader_method_handler.h"
#include "native/reader_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <objbase.h>
#include <richedit.h>
#include <string>
#include <vector>
#include <windows.h>

using namespace large_text_reader;

namespace {

// Returns false on every call, so that a check can print its text and leave its group in one
// statement.
bool Fail(const char* description)
{
    std::fprintf(stderr, "FAIL: %s\n", description);
    std::fflush(stderr);
    return false;
}

// Leaves the enclosing function on failure, so it fits only functions that return bool, and the
// later checks of that group are skipped. The do/while makes it one statement after an `if`. A
// comma in the condition must stand inside parentheses, or the preprocessor splits the argument
// there.
#define EXPECT_OR_FAIL(condition, description)                                                     \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return Fail(description);                                                              \
    } while (false)

// The three kinds of answer share one counter, so `completions == 1` catches both a missing answer
// and a second one of another kind.
class RecordingResultSink final : public ResultSink {
public:
    void Success() override
    {
        ++completions;
        succeeded = true;
    }
    void Error(const std::string& code) override
    {
        ++completions;
        errorCode = code;
    }
    void NotImplemented() override
    {
        ++completions;
        notImplemented = true;
    }

    std::uint32_t completions = 0;
    bool succeeded = false;
    bool notImplemented = false;
    std::string errorCode;
};

// Counters and fakes of one handler call.
struct HandlerProbe {
    // The counters are never reset, so a probe serves a single call; the groups make a new one per
    // request.
    std::uint32_t shows = 0;
    std::uint32_t clears = 0;
    std::u16string received;
    RecordingResultSink sink;

    // The two flags are what the fake actions return; false plays a window that could not be shown
    // or closed. The actions are locals and the callers read `sink` right after this returns, so
    // the handler has to answer before it returns.
    void Call(const char* method, const CodecValue* arguments, bool showAnswer = true,
        bool clearAnswer = true)
    {
        const ReaderShowAction show = [this, showAnswer](const std::u16string& text) {
            ++shows;
            received = text;
            return showAnswer;
        };
        const ReaderClearAction clear = [this, clearAnswer] {
            ++clears;
            return clearAnswer;
        };
        HandleReaderMethodCall(method, arguments, show, clear, &sink);
    }
};

// Matches only a range with exactly this role, start and length, counted in UTF-16 units of the
// rendered text. `index` receives the position in `styles`, which equals the list's size when
// nothing matched, so it means something only after a true result.
bool HasStyle(const ReaderRenderedText& r, ReaderStyleRole role, std::uint64_t start,
    std::uint64_t length, std::ptrdiff_t* index = nullptr)
{
    const ReaderStyleRange wanted { role, start, length };
    const auto it = std::find(r.styles.begin(), r.styles.end(), wanted);
    if (index)
        *index = it - r.styles.begin();
    return it != r.styles.end();
}

CodecValue Str(const char* text) { return CodecValue::String(text); }

// --- renderer groups ---

bool MarkdownStructure()
{
    // The expected offsets count the text after the markers are gone. "Title" takes 0 to 4 and its
    // line break 5, so "Small code" starts at 6 and its "code" at 12.
    const auto r
        = RenderReaderMarkdown(u"# **Title**\n### Small `code`\n- first **bold**\n"
                               u"* second `x`\n```cpp\n<b>raw</b>\n**literal**\n```\ntail");
    EXPECT_OR_FAIL(r.text
            == u"Title\nSmall code\n\u2022 first bold\n\u2022 second x\n"
               u"<b>raw</b>\n**literal**\ntail",
        "Markdown structure becomes visible plain text");
    std::ptrdiff_t heading = 0;
    std::ptrdiff_t bold = 0;
    EXPECT_OR_FAIL(
        HasStyle(r, ReaderStyleRole::heading1, 0, 5, &heading), "H1 emits a UTF-16 heading range");
    // The order of the list matters too: the bold entry must come before the heading entry that
    // covers the same five units.
    EXPECT_OR_FAIL(HasStyle(r, ReaderStyleRole::bold, 0, 5, &bold) && bold < heading,
        "bold inside a heading loses markers and remains styled");
    EXPECT_OR_FAIL(
        HasStyle(r, ReaderStyleRole::heading3, 6, 10), "H3 emits its smaller heading role");
    EXPECT_OR_FAIL(
        HasStyle(r, ReaderStyleRole::inlineCode, 12, 4), "heading inline code emits a code range");
    // The third line starts at 17; the bullet, a space, "first" and another space take eight
    // units, which puts "bold" at 25.
    EXPECT_OR_FAIL(HasStyle(r, ReaderStyleRole::bold, 25, 4),
        "list bold emits a range after the bullet replacement");
    EXPECT_OR_FAIL(
        HasStyle(r, ReaderStyleRole::inlineCode, 39, 1), "list inline code emits a range");
    const auto blocks = std::count_if(r.styles.begin(), r.styles.end(),
        [](const ReaderStyleRange& s) { return s.role == ReaderStyleRole::codeBlock; });
    // The range holds the line break after the last code line: 10 units, a break, 11 units and a
    // break make 23, so it ends at 64, where "tail" starts.
    EXPECT_OR_FAIL(blocks == 1 && HasStyle(r, ReaderStyleRole::codeBlock, 41, 23),
        "paired fences emit one literal code-block range");
    return true;
}

bool HeadingLevels()
{
    // Seven hashes go past the deepest level, so that line keeps its hashes and gets no style,
    // which leaves six styles for seven lines.
    const auto r = RenderReaderMarkdown(
        u"# one\n## two\n### three\n#### four\n##### five\n###### six\n####### raw");
    EXPECT_OR_FAIL(
        r.text == u"one\ntwo\nthree\nfour\nfive\nsix\n####### raw" && r.styles.size() == 6,
        "only one through six hashes form headings");
    // A start is the previous start plus its length plus one for the line break: "three" at 8 with
    // 5 units puts "four" at 14.
    const std::vector<ReaderStyleRange> expected {
        { ReaderStyleRole::heading1, 0, 3 },
        { ReaderStyleRole::heading2, 4, 3 },
        { ReaderStyleRole::heading3, 8, 5 },
        { ReaderStyleRole::heading4, 14, 4 },
        { ReaderStyleRole::heading5, 19, 4 },
        { ReaderStyleRole::heading6, 24, 3 },
    };
    EXPECT_OR_FAIL(r.styles == expected, "all six heading levels keep distinct roles");
    return true;
}

bool Tables()
{
    // The rows cover an escaped pipe, a pipe inside code, a row one cell short and a row one cell
    // too long. The short row is padded with an empty cell, hence its trailing tab, and the
    // surplus cell is joined to the last column as "3 | 4". The last line has only two dashes in
    // its first cell, so it does not count as a separator.
    const auto r = RenderReaderMarkdown(u"| Name | Note | Extra |\n| :--- | ---: | --- |\n"
                                        u"| A\\|B | `x|y` | tail |\n| one | two |\n"
                                        u"| 1 | 2 | 3 | 4 |\n\nordinary | prose\n-- | ---");
    EXPECT_OR_FAIL(r.text
            == u"Name\tNote\tExtra\nA|B\tx|y\ttail\none\ttwo\t\n1\t2\t3 | 4\n\n"
               u"ordinary | prose\n-- | ---",
        "valid tables use tabs and remove only the separator");
    EXPECT_OR_FAIL(
        HasStyle(r, ReaderStyleRole::tableHeader, 0, 15), "table header has a semibold role");
    // The second output row starts at 16 and "A|B" with its tab takes four units, so the code
    // begins at 20.
    EXPECT_OR_FAIL(HasStyle(r, ReaderStyleRole::inlineCode, 20, 3),
        "pipes inside inline code do not split a table cell");
    // Start, length and column count per row. Lengths leave out the line break, so 0 + 15 + 1
    // gives 16 for the next row. The short row still reports three columns, and its 8 units
    // include the trailing tab.
    const std::vector<ReaderParagraphRange> rows {
        { ReaderParagraphKind::tableRow, 0, 15, 3 },
        { ReaderParagraphKind::tableRow, 16, 12, 3 },
        { ReaderParagraphKind::tableRow, 29, 8, 3 },
        { ReaderParagraphKind::tableRow, 38, 9, 3 },
    };
    EXPECT_OR_FAIL(r.paragraphs == rows, "all and only table output rows request tab stops");
    EXPECT_OR_FAIL(r.text.find(u"\nordinary | prose\n") != std::u16string::npos,
        "ordinary pipe prose is not mistaken for a table");
    // The two styles are the header and the one code cell; a third would mean the prose below had
    // been styled.
    EXPECT_OR_FAIL(r.text.ends_with(u"\n-- | ---") && r.styles.size() == 2,
        "a short separator fails soft as prose");
    return true;
}

bool LiteralSyntax()
{
    // The markers inside the link label and the image text must survive as well, so a link is
    // passed over whole and not searched for bold or code. The unclosed fence keeps its opening
    // line, and the bold markers after it stay unstyled.
    const std::u16string input
        = u"<script>alert(1)</script>\n"
          u"[**label**](https://example.com/docs) ![`alt`](https://example.com/a.png)\n"
          u"**unclosed\n`unclosed\n```lang\n**inside incomplete fence**\n";
    const auto r = RenderReaderMarkdown(input);
    EXPECT_OR_FAIL(r.text == input, "HTML links images and malformed syntax stay literal");
    EXPECT_OR_FAIL(r.styles.empty(), "opaque or malformed syntax creates no active style");
    EXPECT_OR_FAIL(r.paragraphs.empty(), "malformed syntax creates no table paragraphs");
    return true;
}

bool EmojiAndCjk()
{
    // The emoji is a surrogate pair at 0 and 1, so the bold text starts at 3. The code range
    // starts at 6 and has three units: one for the CJK character and two for the second emoji.
    const auto r = RenderReaderMarkdown(u"\U0001F600 **粗体** `码\U0001F600`");
    EXPECT_OR_FAIL(
        r.text == u"\U0001F600 粗体 码\U0001F600", "emoji and CJK text survive Markdown rendering");
    EXPECT_OR_FAIL(HasStyle(r, ReaderStyleRole::bold, 3, 2),
        "bold range counts a leading emoji as two UTF-16 units");
    EXPECT_OR_FAIL(HasStyle(r, ReaderStyleRole::inlineCode, 6, 3),
        "code range includes an emoji without splitting surrogates");
    return true;
}

// Inputs of 1 MiB that once took quadratic time: many "[", cut links, rows of surplus cells.
bool LargeInputs()
{
    // Counts UTF-16 units, so these strings take two bytes per unit. No time is measured:
    // quadratic work would show only as a run that hardly ends.
    constexpr std::size_t kMiB = 1 << 20;
    std::u16string brackets(kMiB, u'[');
    EXPECT_OR_FAIL(RenderReaderMarkdown(brackets).text == brackets, "a megabyte of [ stays literal");
    std::u16string cut;
    for (std::size_t i = 0; i < kMiB / 4; ++i)
        cut += u"[a](";
    EXPECT_OR_FAIL(RenderReaderMarkdown(cut).text == cut, "a megabyte of cut links stays literal");
    std::u16string table = u"| a | b |\n| --- | --- |\n";
    std::u16string expected = u"a\tb\nx\tx";
    for (std::size_t i = 0; i < kMiB / 2; ++i)
        table += u"|x";
    // The row has 524288 cells for two columns. The first two are already in `expected` as "x\tx",
    // so the loop starts at 2 and adds the rest in the joined form.
    for (std::size_t i = 2; i < kMiB / 2; ++i)
        expected += u" | x";
    EXPECT_OR_FAIL(RenderReaderMarkdown(table).text == expected,
        "surplus cells of a megabyte row join the last column");
    return true;
}

// --- handler groups ---

bool ValidShow()
{
    // The emoji goes in as four UTF-8 bytes and must come out as a surrogate pair. The CJK text is
    // a narrow literal, so it is UTF-8 only if the compiler's execution character set is.
    HandlerProbe probe;
    const CodecValue arguments = MakeShowArguments("中文\n\nemoji \xF0\x9F\x98\x80");
    probe.Call("show", &arguments);
    EXPECT_OR_FAIL(probe.sink.completions == 1, "valid request completes once");
    EXPECT_OR_FAIL(probe.sink.succeeded, "valid request succeeds");
    EXPECT_OR_FAIL(probe.shows == 1, "valid request calls the window once");
    EXPECT_OR_FAIL(probe.clears == 0, "show never clears the window");
    EXPECT_OR_FAIL(std::count(probe.received.begin(), probe.received.end(), u'\n') == 2,
        "newlines are preserved");
    EXPECT_OR_FAIL(
        probe.received == u"中文\n\nemoji \U0001F600", "Unicode text reaches the native seam");
    return true;
}

bool UnknownMethod()
{
    // The arguments would be valid for "show", so only the method name can cause the refusal.
    HandlerProbe probe;
    const CodecValue arguments = MakeShowArguments("visible");
    probe.Call("unknown", &arguments);
    EXPECT_OR_FAIL(probe.sink.completions == 1, "unknown method completes once");
    EXPECT_OR_FAIL(probe.sink.notImplemented, "unknown method is not implemented");
    EXPECT_OR_FAIL(probe.shows == 0, "unknown method never shows the window");
    EXPECT_OR_FAIL(probe.clears == 0, "unknown method never clears the window");
    return true;
}

// `completesOnce` is the text of the first check and names the case; the checks after it print
// texts shared by the cases.
bool InvalidShowCase(const char* completesOnce, const CodecValue* arguments)
{
    HandlerProbe probe;
    probe.Call("show", arguments);
    EXPECT_OR_FAIL(probe.sink.completions == 1, completesOnce);
    EXPECT_OR_FAIL(probe.sink.errorCode == kReaderInvalidText, "invalid input uses invalid_text");
    EXPECT_OR_FAIL(probe.shows == 0, "invalid input never shows the window");
    EXPECT_OR_FAIL(probe.clears == 0, "invalid input never clears the window");
    return true;
}

bool InvalidShowArguments()
{
    const CodecValue notMap = Str("text");
    const CodecValue noText = CodecValue::MakeMap({ { Str("other"), Str("value") } });
    const CodecValue wrongType = CodecValue::MakeMap({ { Str("text"), CodecValue::Int32(7) } });
    const CodecValue extra = CodecValue::MakeMap(
        { { Str("text"), Str("visible") }, { Str("room_id"), Str("forbidden") } });
    // Well-formed text made of whitespace alone is refused just like a missing text.
    const CodecValue blank = MakeShowArguments(" \t\r\n ");
    // 0xC3 opens a two-byte sequence, and 0x28 is not a continuation byte.
    const CodecValue badUtf8 = MakeShowArguments("\xC3\x28");
    // The length is given because a string built from the bare literal would end at the NUL: 7 + 1
    // + 6 = 14. Without it this would be the valid text "visible".
    const CodecValue withNul = MakeShowArguments(std::string("visible\0hidden", 14));
    bool ok = true;
    // The call stands left of `&&`, so a case still runs after an earlier one has failed.
    ok = InvalidShowCase("missing arguments complete once", nullptr) && ok;
    ok = InvalidShowCase("non-map arguments complete once", &notMap) && ok;
    ok = InvalidShowCase("missing text completes once", &noText) && ok;
    ok = InvalidShowCase("wrong text type completes once", &wrongType) && ok;
    ok = InvalidShowCase("extra metadata completes once", &extra) && ok;
    ok = InvalidShowCase("whitespace completes once", &blank) && ok;
    ok = InvalidShowCase("invalid UTF-8 completes once", &badUtf8) && ok;
    ok = InvalidShowCase("embedded NUL completes once", &withNul) && ok;
    return ok;
}

bool ValidClearCase(const char* completesOnce, const CodecValue* arguments)
{
    HandlerProbe probe;
    probe.Call("clear", arguments);
    EXPECT_OR_FAIL(probe.sink.completions == 1, completesOnce);
    EXPECT_OR_FAIL(probe.sink.succeeded, "clear succeeds");
    EXPECT_OR_FAIL(probe.shows == 0, "clear never shows the window");
    EXPECT_OR_FAIL(probe.clears == 1, "clear closes the window exactly once");
    return true;
}

bool InvalidClearCase(const char* completesOnce, const CodecValue* arguments)
{
    HandlerProbe probe;
    probe.Call("clear", arguments);
    EXPECT_OR_FAIL(probe.sink.completions == 1, completesOnce);
    EXPECT_OR_FAIL(
        probe.sink.errorCode == kReaderInvalidText, "invalid clear input uses invalid_text");
    // The payload starts with "private body", so this would find the caller's text if it were
    // copied into the error code.
    EXPECT_OR_FAIL(probe.sink.errorCode.find("private body") == std::string::npos,
        "invalid clear result never reflects text");
    EXPECT_OR_FAIL(probe.shows == 0, "invalid clear input never shows the window");
    EXPECT_OR_FAIL(probe.clears == 0, "invalid clear input never clears the window");
    return true;
}

bool ClearArguments()
{
    // A missing argument pointer and an explicit null value both count as "no arguments". A map
    // does not, even an empty one.
    const CodecValue null = CodecValue::Null();
    const CodecValue emptyMap = CodecValue::MakeMap({});
    const CodecValue payload = MakeShowArguments("private body must not be reflected");
    bool ok = true;
    ok = ValidClearCase("pointer-null clear completes once", nullptr) && ok;
    ok = ValidClearCase("monostate clear completes once", &null) && ok;
    ok = InvalidClearCase("empty-map clear completes once", &emptyMap) && ok;
    ok = InvalidClearCase("payload-bearing clear completes once", &payload) && ok;
    return ok;
}

bool ClearFailure()
{
    HandlerProbe probe;
    // The last flag makes the clear action report failure. It must be called once and not tried
    // again.
    probe.Call("clear", nullptr, true, false);
    EXPECT_OR_FAIL(probe.sink.completions == 1, "clear failure completes once");
    EXPECT_OR_FAIL(
        probe.sink.errorCode == kReaderUnavailable, "clear failure uses reader_unavailable");
    EXPECT_OR_FAIL(probe.shows == 0, "failed clear never shows the window");
    EXPECT_OR_FAIL(probe.clears == 1, "clear action is attempted once");
    return true;
}

bool WindowFailure()
{
    HandlerProbe probe;
    const CodecValue arguments = MakeShowArguments("private body");
    // The arguments are valid, so the request gets as far as the show action, whose false answer
    // has to become an error and not a success.
    probe.Call("show", &arguments, false, true);
    EXPECT_OR_FAIL(probe.sink.completions == 1, "window failure completes once");
    EXPECT_OR_FAIL(
        probe.sink.errorCode == kReaderUnavailable, "window failure uses reader_unavailable");
    EXPECT_OR_FAIL(probe.sink.errorCode.find("private") == std::string::npos,
        "error code never reflects text");
    EXPECT_OR_FAIL(probe.shows == 1, "window factory is attempted once");
    EXPECT_OR_FAIL(probe.clears == 0, "failed show never clears the window");
    return true;
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. `channel` keeps the low
// byte only, so the shifts need no mask of their own.
double RelativeLuminance(std::uint32_t rgb)
{
    const auto channel = [](std::uint32_t value) {
        const double c = static_cast<double>(value & 0xFF) / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb >> 16) + 0.7152 * channel(rgb >> 8) + 0.0722 * channel(rgb);
}

bool BodyContrast()
{
    // The lighter colour has to be on top, or the ratio falls below 1. Here it is about 1.023 /
    // 0.064, close to 15.9. The colours are literals and not read from the window, so this does
    // not follow a colour change there.
    const double ratio
        = (RelativeLuminance(0xFCFCFC) + 0.05) / (RelativeLuminance(0x202020) + 0.05);
    EXPECT_OR_FAIL(ratio >= 4.5, "body text contrast meets WCAG AA");
    return true;
}

// --- window groups ---

std::u16string ControlText(HWND control)
{
    // Code page 1200 is UTF-16. Without the CRLF flag a paragraph mark counts as one unit, so
    // offsets found in the returned text can be used as positions in the control.
    GETTEXTLENGTHEX lengthQuery { GTL_NUMCHARS | GTL_PRECISE, 1200 };
    const auto length
        = SendMessageW(control, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&lengthQuery), 0);
    if (length <= 0)
        return {};
    // One more unit for the terminator, which RichEdit writes as well; `cb` below is in bytes, so
    // 5 units of text ask for 12. The resize to the copied count then drops the terminator.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    GETTEXTEX query {};
    query.cb = static_cast<DWORD>(text.size() * sizeof(char16_t));
    query.flags = GT_DEFAULT;
    query.codepage = 1200;
    const auto copied = SendMessageW(control, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&query),
        reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
    return text;
}

LONG TextLength(HWND control)
{
    GETTEXTLENGTHEX query { GTL_NUMCHARS | GTL_PRECISE, 1200 };
    return static_cast<LONG>(
        SendMessageW(control, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&query), 0));
}

void Select(HWND control, LONG start, LONG end)
{
    CHARRANGE range { start, end };
    SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

CHARRANGE Selection(HWND control)
{
    CHARRANGE range {};
    SendMessageW(control, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    return range;
}

// Moves the control's selection to the range and leaves it there. A caller that depends on the
// selection has to set it again afterwards.
CHARFORMAT2W FormatOf(HWND control, LONG start, LONG end)
{
    Select(control, start, end);
    CHARFORMAT2W format {};
    format.cbSize = sizeof(format);
    SendMessageW(control, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return format;
}

bool IsBold(const CHARFORMAT2W& format)
{
    // RichEdit sets a mask bit only when the attribute is the same over the whole selection, so a
    // partly bold range counts as not bold.
    return (format.dwMask & CFM_BOLD) && (format.dwEffects & CFE_BOLD);
}

POINT ScrollPosition(HWND control)
{
    POINT point {};
    SendMessageW(control, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&point));
    return point;
}

// Sends the notification straight to the parent and returns once it is handled. A disabled button
// does not stop it, so clicks past a size limit still reach the window's own handling.
void Click(const Window& window, int id)
{
    const HWND button = GetDlgItem(window.Handle(), id);
    SendMessageW(
        window.Handle(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

bool LongText()
{
    // RichEdit limits text to 32767 characters unless told otherwise, and 40000 is past that.
    Window window(nullptr);
    EXPECT_OR_FAIL(window.Show(std::u16string(40000, u'X')), "long text reader can be created");
    EXPECT_OR_FAIL(TextLength(window.TextControl()) == 40000,
        "text beyond the RichEdit default limit is preserved");
    return true;
}

std::u16string ProbeDocument()
{
    std::u16string probe
        = u"# Heading\nplain **bold** and `code`\n[a](https://example.com/reader/link)\n"
          u"| H1 | H2 |\n| --- | --- |\n| A | B |\n";
    // Enough lines to make the text taller than the view, so that a scroll offset of 200 can be
    // reached.
    for (int i = 0; i < 80; ++i)
        probe += u"scroll probe line\n";
    return probe;
}

bool StyledReader()
{
    const std::u16string probe = ProbeDocument();
    const auto rendered = RenderReaderMarkdown(probe);
    EXPECT_OR_FAIL(rendered.text.find(u"code") != std::u16string::npos
            && rendered.text.find(u"https://") != std::u16string::npos
            && rendered.text.find(u"H1\tH2") != std::u16string::npos,
        "rendered native style probes are present");

    Window window(nullptr);
    EXPECT_OR_FAIL(window.Show(probe), "styled reader can be created");
    const HWND text = window.TextControl();
    const std::u16string stored = ControlText(text);
    EXPECT_OR_FAIL(stored.find(u"Heading") != std::u16string::npos
            && stored.find(u"# Heading") == std::u16string::npos,
        "RichEdit stores rendered heading text without markers");
    EXPECT_OR_FAIL(
        stored.find(u'\u2022') == std::u16string::npos, "non-list content does not gain bullets");
    const auto table = stored.find(u"H1\tH2");
    EXPECT_OR_FAIL(
        table != std::u16string::npos, "RichEdit stores table cells as tab-separated plain text");

    // Heights are in twips, 15 to a logical pixel: 390 is 26 pixels, the base of 24 plus 2. The
    // code height of 345 below is 23 pixels, base minus 1.
    const auto heading = FormatOf(text, 0, 7);
    EXPECT_OR_FAIL(IsBold(heading) && (heading.dwMask & CFM_SIZE) && heading.yHeight == 390,
        "H1 is bold and two logical pixels above the base");
    // The first "code" in the stored text is the inline one, at 23, and `codeAt` is reused for the
    // selection and size checks further down.
    const auto codeAt = static_cast<LONG>(stored.find(u"code"));
    auto code = FormatOf(text, codeAt, codeAt + 4);
    EXPECT_OR_FAIL(std::wstring(code.szFaceName) == L"Consolas" && code.yHeight == 345
            && !(code.dwEffects & CFE_LINK),
        "inline code is monospace base-1 and never a link");
    const auto linkAt = static_cast<LONG>(stored.find(u"https://"));
    const auto link = FormatOf(text, linkAt, linkAt + 8);
    EXPECT_OR_FAIL(
        !(link.dwEffects & CFE_LINK) && SendMessageW(text, EM_GETAUTOURLDETECT, 0, 0) == 0,
        "Markdown links remain non-interactive plain text");
    const auto tableAt = static_cast<LONG>(table);
    EXPECT_OR_FAIL(
        IsBold(FormatOf(text, tableAt, tableAt + 5)), "table header is bold in RichEdit");
    // An empty selection puts the caret in the header row, and the paragraph format is then read
    // from that row.
    Select(text, tableAt, tableAt);
    PARAFORMAT2 row {};
    row.cbSize = sizeof(row);
    SendMessageW(text, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&row));
    // The low 24 bits of a tab entry hold its position and the upper bits its alignment and
    // leader, so the mask leaves 6750 twips, or 450 logical pixels.
    EXPECT_OR_FAIL(row.cTabCount == 1 && (row.rgxTabs[0] & 0x00FFFFFF) == 6750,
        "two-column table rows receive one tab stop");

    // The format reads above have moved the selection, so it is set again here. It also serves as
    // the selection that the font change must keep.
    Select(text, codeAt, codeAt + 4);
    // EM_GETSELTEXT is given no buffer size, so the selection must stay below 16 units; here it
    // needs 4 and a terminator.
    wchar_t selected[16] = {};
    SendMessageW(text, EM_GETSELTEXT, 0, reinterpret_cast<LPARAM>(selected));
    EXPECT_OR_FAIL(
        std::wstring(selected) == L"code", "copy selection source is rendered plain text");

    POINT scroll { 0, 200 };
    SendMessageW(text, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&scroll));
    const CHARRANGE before = Selection(text);
    // Read back instead of assumed: the check below also wants y to be 200, since an unscrolled
    // view would be preserved trivially.
    const POINT scrolled = ScrollPosition(text);
    Click(window, 4102);
    EXPECT_OR_FAIL(window.BaseSize() == 28, "font control still changes the base size");
    // Selection and scroll position are read before the next `FormatOf`, which would move the
    // selection.
    const CHARRANGE after = Selection(text);
    EXPECT_OR_FAIL(before.cpMin == codeAt && before.cpMax == codeAt + 4
            && after.cpMin == before.cpMin && after.cpMax == before.cpMax,
        "font changes preserve the UTF-16 selection");
    const POINT kept = ScrollPosition(text);
    EXPECT_OR_FAIL(
        scrolled.x == 0 && scrolled.y == 200 && kept.x == scrolled.x && kept.y == scrolled.y,
        "font changes preserve the RichEdit scroll position");
    code = FormatOf(text, codeAt, codeAt + 4);
    // The base is now 28, so code is 27 pixels, and 27 * 15 = 405.
    EXPECT_OR_FAIL(code.yHeight == 405, "font changes recompute code's relative size");

    // Clicks more often than needed to go from 28 down to 20, so the surplus ones test the limit.
    for (int i = 0; i < 4; ++i)
        Click(window, 4101);
    const bool lowest
        = window.BaseSize() == 20 && !IsWindowEnabled(GetDlgItem(window.Handle(), 4101));
    // With the step of 4 seen above, 11 clicks lead from 20 to 64 and the twelfth must change
    // nothing. The smaller button also has to be enabled again.
    for (int i = 0; i < 12; ++i)
        Click(window, 4102);
    const bool highest = window.BaseSize() == 64
        && !IsWindowEnabled(GetDlgItem(window.Handle(), 4102))
        && IsWindowEnabled(GetDlgItem(window.Handle(), 4101));
    EXPECT_OR_FAIL(lowest && highest, "font size stays between 20 and 64");

    // RichEdit stores "\r\n" as one paragraph mark; the styles must still land on their text.
    EXPECT_OR_FAIL(window.Show(u"x\r\ny\r\n**bold**") && ControlText(text) == u"x\ry\rbold"
            && IsBold(FormatOf(text, 4, 8)) && !(FormatOf(text, 3, 4).dwEffects & CFE_BOLD),
        "CRLF line ends keep styles on their text");
    return true;
}

bool DisplayChange()
{
    Window window(nullptr);
    EXPECT_OR_FAIL(window.Show(u"first"), "reader opens before display change");
    const HWND hwnd = window.Handle();
    // Moved far off the screen first and minimized second, so the normal frame kept behind the
    // minimized state is the offscreen one.
    SetWindowPos(hwnd, nullptr, 1000000, 1000000, 720, 520, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd, SW_MINIMIZE);
    WINDOWPLACEMENT before {};
    // GetWindowPlacement needs `length` filled in before the call.
    before.length = sizeof(before);
    GetWindowPlacement(hwnd, &before);
    // Only the message is sent, with 32 bits per pixel and a screen of 1280 by 1024; the real
    // display stays as it is. The second placement is taken before `Show`, which restores the
    // window and would change it.
    SendMessageW(hwnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 1024));
    WINDOWPLACEMENT after {};
    after.length = sizeof(after);
    GetWindowPlacement(hwnd, &after);

    EXPECT_OR_FAIL(window.Show(u"second"), "offscreen reader can be shown again");
    EXPECT_OR_FAIL(before.showCmd == SW_SHOWMINIMIZED
            && EqualRect(&before.rcNormalPosition, &after.rcNormalPosition),
        "display change preserves a minimized normal frame");
    EXPECT_OR_FAIL(!IsIconic(hwnd), "existing reader is restored from minimization");
    // MONITOR_DEFAULTTONULL gives null when the frame touches no monitor. The other flags would
    // return a nearest or primary one and the check could not fail.
    RECT frame {};
    EXPECT_OR_FAIL(GetWindowRect(hwnd, &frame) && MonitorFromRect(&frame, MONITOR_DEFAULTTONULL),
        "existing reader is returned to a visible monitor");
    return true;
}

bool RealClose()
{
    Window window(nullptr);
    EXPECT_OR_FAIL(window.Show(u"selection and undo probe"), "native window can be created");
    // Kept because `Handle()` is expected to be null after the close, while the old value is still
    // needed to ask whether that window exists.
    const HWND hwnd = window.Handle();
    HWND text = window.TextControl();
    // Takes the size away from 24, so that the reset checked after the close is a real change.
    Click(window, 4102);
    // Makes the control editable and gives it an undo limit, then appends text through
    // EM_REPLACESEL, whose TRUE asks for an undoable edit. Without that history the final undo
    // check would pass for no reason.
    SendMessageW(text, EM_SETREADONLY, FALSE, 0);
    SendMessageW(text, EM_SETUNDOLIMIT, 100, 0);
    const LONG end = TextLength(text);
    Select(text, end, end);
    SendMessageW(text, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L" mutated"));
    EXPECT_OR_FAIL(
        SendMessageW(text, EM_CANUNDO, 0, 0) != 0, "test created real RichEdit undo history");

    RecordingResultSink sink;
    std::uint32_t closes = 0;
    std::uint32_t shows = 0;
    // The real handler runs with a clear action that closes the real window, so this joins the
    // method call to the window where the groups above use fakes.
    HandleReaderMethodCall(
        "clear", nullptr,
        [&shows](const std::u16string&) {
            ++shows;
            return true;
        },
        [&closes, &window] {
            ++closes;
            window.Close();
            return true;
        },
        &sink);
    EXPECT_OR_FAIL(sink.completions == 1, "real clear request completes once");
    EXPECT_OR_FAIL(sink.succeeded && shows == 0, "real clear request succeeds");
    EXPECT_OR_FAIL(closes == 1, "real clear request calls Window::Close once");
    EXPECT_OR_FAIL(!window.Handle() && !IsWindow(hwnd), "close destroys reader HWND");
    EXPECT_OR_FAIL(window.KeptText().empty(), "close clears the native text buffer");
    EXPECT_OR_FAIL(window.BaseSize() == 24, "close resets font size");
    EXPECT_OR_FAIL(window.Show(u"reopened"), "reader reopens after close");
    // Fetched again because the earlier control was destroyed along with its window.
    text = window.TextControl();
    EXPECT_OR_FAIL(SendMessageW(text, EM_CANUNDO, 0, 0) == 0 && ControlText(text) == u"reopened",
        "close clears RichEdit undo history before reopen");
    return true;
}

} // namespace

int main()
{
    // RichEdit builds on COM, so the thread that owns the windows enters a single-threaded
    // apartment first. The result is kept because CoUninitialize must balance a successful call
    // only, and S_FALSE counts as one.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool (*const groups[])() = { MarkdownStructure, HeadingLevels, Tables, LiteralSyntax,
        EmojiAndCjk, LargeInputs, ValidShow, UnknownMethod, InvalidShowArguments, ClearArguments, ClearFailure,
        WindowFailure, BodyContrast, LongText, StyledReader, DisplayChange, RealClose };
    bool passed = true;
    for (const auto group : groups)
        passed = group() && passed;
    if (SUCCEEDED(com))
        CoUninitialize();
    if (!passed)
        return 1;
    std::printf("large_text_reader_contract: PASS\n");
    return 0;
}
