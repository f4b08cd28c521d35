/*
 * Shows rendered Markdown in a top-level window holding a read-only RichEdit control and two font
 * size buttons. Show creates the window on demand, renders the text and sets it, then ApplyFormats
 * lays the style and table ranges over it, translating offsets to RichEdit positions. Window
 * messages drive the rest: size steps and DPI changes reformat the same stored ranges, and closing
 * saves the frame, wipes the content and destroys the window. The object outlives its native
 * window, so a later Show can build a new one at the saved frame.
 */
#include "native/reader_window.h"

#include "native/wipe_wide_string.h"

#include <algorithm>
#include <cwchar>
#include <initguid.h>
#include <oleacc.h>
#include <richedit.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

namespace large_text_reader {

namespace {

constexpr wchar_t kClassName[] = L"PELICAN_LARGE_TEXT_READER";
constexpr wchar_t kTitle[] = L"放大阅读";
constexpr wchar_t kTextControlClass[] = L"RICHEDIT50W";
constexpr wchar_t kTextControlLibrary[] = L"Msftedit.dll";
constexpr int kDecreaseId = 4101;
constexpr int kIncreaseId = 4102;
constexpr int kDefaultWidth = 720;
constexpr int kDefaultHeight = 520;
constexpr int kMinWidth = 420;
constexpr int kMinHeight = 300;
constexpr int kDefaultBase = 24;
constexpr int kStep = 4;
constexpr int kLowestBase = 20;
constexpr int kHighestBase = 64;
// An inch is 1440 twips or 96 logical pixels, so one pixel is 15 twips.
constexpr int kTwipsPerPixel = 15;
constexpr LONG kMaxPosition = 2147483647;
constexpr COLORREF kTextColour = RGB(32, 32, 32);
constexpr COLORREF kBackgroundColour = RGB(252, 252, 252);
constexpr COLORREF kCodeBackground = RGB(243, 243, 244);
constexpr COLORREF kBorder = RGB(200, 207, 216);
constexpr COLORREF kActiveBorder = RGB(217, 119, 87);
constexpr COLORREF kDisabledText = RGB(168, 177, 188);

const wchar_t* Wide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Converts 96-DPI units to device pixels: 42 at 144 DPI gives 63.
int Scale(int value, int dpi) { return MulDiv(value, dpi, 96); }

// The range is half open; start 0 with end -1 selects the whole text.
void SelectRange(HWND control, LONG start, LONG end)
{
    CHARRANGE range { start, end };
    SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

// Returns a reference the caller must release, or null when COM cannot create the service.
// Accessible names are therefore best effort and never stop the window from opening.
IAccPropServices* CreateAccPropServices()
{
    IAccPropServices* services = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
        IID_IAccPropServices, reinterpret_cast<void**>(&services));
    return SUCCEEDED(hr) ? services : nullptr;
}

void SetAccessibleName(HWND control, const std::wstring& name)
{
    if (!control)
        return;
    if (IAccPropServices* services = CreateAccPropServices()) {
        services->SetHwndPropStr(
            control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME, name.c_str());
        services->Release();
    }
}

void ClearAccessibleName(HWND control)
{
    if (!control)
        return;
    if (IAccPropServices* services = CreateAccPropServices()) {
        MSAAPROPID props[] = { PROPID_ACC_NAME };
        services->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, props, 1);
        services->Release();
    }
}

using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

GetDpiForMonitorFunction ResolveDpiQuery()
{
    // Resolved at run time: the per-monitor query is missing on older systems.
    HMODULE shcore = LoadLibraryW(L"Shcore.dll");
    if (!shcore)
        return nullptr;
    // The library stays loaded on purpose of the returned pointer, which MonitorDpi keeps for the
    // life of the process.
    return reinterpret_cast<GetDpiForMonitorFunction>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
}

} // namespace

// Falls back to 96, the unscaled DPI, when there is no monitor, no query function or no usable
// answer, so callers can divide by the result.
int MonitorDpi(HMONITOR monitor)
{
    static const GetDpiForMonitorFunction query = ResolveDpiQuery();
    if (!monitor || !query)
        return 96;
    UINT x = 0;
    UINT y = 0;
    constexpr int kEffectiveDpi = 0;
    if (FAILED(query(monitor, kEffectiveDpi, &x, &y)) || x == 0)
        return 96;
    return static_cast<int>(x);
}

Window::Window(HWND owner)
    : m_owner(owner)
{
}

Window::~Window()
{
    // Close works synchronously, so the native window is gone before the members it uses are
    // released. ReleaseResources then finds null handles if WM_NCDESTROY has already run it.
    Close();
    ReleaseResources();
}

// Replaces the content of an open window or opens a new one. Blank text is refused first, so it
// neither creates a window nor disturbs what is showing. An open window keeps its current font
// size.
bool Window::Show(const std::u16string& text)
{
    if (IsBlankReaderText(text))
        return false;
    if (!m_window && !CreateNativeWindow())
        return false;

    // The previous text is wiped before the move assignment below replaces it.
    WipeWideString(m_rendered);
    m_styles.clear();
    m_paragraphs.clear();
    ReaderRenderedText rendered = RenderReaderMarkdown(text);
    m_rendered = std::move(rendered.text);
    m_styles = std::move(rendered.styles);
    m_paragraphs = std::move(rendered.paragraphs);
    m_crlfBreaks.clear();
    for (std::size_t i = 1; i < m_rendered.size(); ++i) {
        // Stores the index of the line feed: "a\r\nb" records 2. Scanning forward leaves the list
        // sorted, which the binary search in RichEditPosition relies on.
        if (m_rendered[i] == u'\n' && m_rendered[i - 1] == u'\r')
            m_crlfBreaks.push_back(i);
    }

    SetWindowTextW(m_text, Wide(m_rendered));
    SendMessageW(m_text, EM_SETUNDOLIMIT, 0, 0);
    SendMessageW(m_text, EM_EMPTYUNDOBUFFER, 0, 0);

    // Must follow the text change, because the new ranges only fit the new text.
    ApplyFormats(false);
    SelectRange(m_text, 0, 0);
    POINT top { 0, 0 };
    SendMessageW(m_text, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&top));
    SendMessageW(m_text, WM_VSCROLL, SB_TOP, 0);

    // Restoring comes before the monitor check, since a minimized window's rectangle lies off
    // screen and would look lost.
    ShowWindow(m_window, IsIconic(m_window) ? SW_RESTORE : SW_SHOWNORMAL);
    ReturnToVisibleMonitor();
    SetWindowPos(m_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(m_window);
    SetFocus(m_text);
    return true;
}

// SendMessageW returns only after WM_CLOSE has been handled, so the content is wiped and the
// window destroyed by then. Without a window only the stored state is reset.
void Window::Close()
{
    if (m_window)
        SendMessageW(m_window, WM_CLOSE, 0, 0);
    else
        ResetContent();
}

// Takes the size in 96-DPI units, scales it for the given monitor, caps it at the work area and
// centres it. On a 1920 by 1040 work area at 144 DPI, 720 by 520 becomes 1080 by 780, placed 420
// from the left and 130 from the top. The frame is untouched when the result is false.
bool Window::CenterFrame(HMONITOR monitor, int logicalWidth, int logicalHeight, RECT* frame) const
{
    MONITORINFO info {};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info))
        return false;
    const RECT& work = info.rcWork;
    const int dpi = MonitorDpi(monitor);
    const int workWidth = work.right - work.left;
    const int workHeight = work.bottom - work.top;
    const int width = std::min(workWidth, Scale(logicalWidth, dpi));
    const int height = std::min(workHeight, Scale(logicalHeight, dpi));
    frame->left = work.left + std::max((workWidth - width) / 2, 0);
    frame->top = work.top + std::max((workHeight - height) / 2, 0);
    frame->right = frame->left + width;
    frame->bottom = frame->top + height;
    return true;
}

bool Window::CreateNativeWindow()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing {};
    existing.cbSize = sizeof(existing);
    // A window class lasts beyond a single window, so a second opening finds it registered and
    // skips this step.
    if (!GetClassInfoExW(instance, kClassName, &existing)) {
        WNDCLASSEXW windowClass {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = &Window::StaticWindowProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kClassName;
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
    }

    // Loading this library registers the RichEdit class, so it has to happen before WM_CREATE
    // builds the text control.
    m_richEditLibrary = LoadLibraryW(kTextControlLibrary);
    if (!m_richEditLibrary)
        return false;
    m_background = CreateSolidBrush(kBackgroundColour);
    if (!m_background) {
        ReleaseResources();
        return false;
    }

    RECT frame {};
    // The saved frame is reused only while it still touches a monitor; otherwise, for instance
    // after a display was unplugged, the window is centred near the owner.
    if (m_hasSavedFrame && MonitorFromRect(&m_savedFrame, MONITOR_DEFAULTTONULL)) {
        frame = m_savedFrame;
    } else {
        const HWND anchor = m_owner ? m_owner : GetDesktopWindow();
        const HMONITOR monitor = MonitorFromWindow(anchor, MONITOR_DEFAULTTONEAREST);
        if (!CenterFrame(monitor, kDefaultWidth, kDefaultHeight, &frame))
            frame = RECT { 0, 0, kDefaultWidth, kDefaultHeight };
    }
    // Set before CreateWindowExW, because WM_CREATE runs inside that call and already uses m_dpi
    // for the font and layout.
    m_dpi = MonitorDpi(MonitorFromRect(&frame, MONITOR_DEFAULTTONEAREST));

    // The owner only guides placement and is not passed as parent. The last argument carries this
    // object to StaticWindowProc.
    const HWND window = CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, kClassName, kTitle,
        WS_OVERLAPPEDWINDOW, frame.left, frame.top, frame.right - frame.left,
        frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (!window) {
        // A failed WM_CREATE may already have released everything through WM_NCDESTROY; a second
        // release does nothing.
        ReleaseResources();
        return false;
    }
    return true;
}

// Runs during WM_CREATE. The controls start with zero size and get their geometry from
// LayoutControls at the end. Returning false makes window creation fail, and the children already
// made go away with the parent.
bool Window::CreateControls()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const DWORD buttonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;
    m_decrease = CreateWindowExW(0, L"BUTTON", L"A\u2212", buttonStyle, 0, 0, 0, 0, m_window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kDecreaseId)), instance, nullptr);
    const std::wstring label = std::to_wstring(m_baseSize) + L" px";
    m_sizeLabel = CreateWindowExW(0, L"STATIC", label.c_str(),
        WS_CHILD | WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE, 0, 0, 0, 0, m_window, nullptr, instance,
        nullptr);
    m_increase = CreateWindowExW(0, L"BUTTON", L"A+", buttonStyle, 0, 0, 0, 0, m_window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIncreaseId)), instance, nullptr);
    m_text = CreateWindowExW(WS_EX_CLIENTEDGE, kTextControlClass, L"",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL
            | ES_NOHIDESEL | ES_READONLY | ES_WANTRETURN,
        0, 0, 0, 0, m_window, nullptr, instance, nullptr);
    if (!m_decrease || !m_sizeLabel || !m_increase || !m_text)
        return false;

    SendMessageW(m_text, EM_SETREADONLY, TRUE, 0);
    SendMessageW(m_text, EM_EXLIMITTEXT, 0, kMaxPosition);
    SendMessageW(m_text, EM_SETUNDOLIMIT, 0, 0);
    SendMessageW(m_text, EM_EMPTYUNDOBUFFER, 0, 0);
    SendMessageW(m_text, EM_SETBKGNDCOLOR, 0, kBackgroundColour);
    // A zero device and zero width make the text wrap to the control's own width.
    SendMessageW(m_text, EM_SETTARGETDEVICE, 0, 0);
    SendMessageW(m_text, EM_AUTOURLDETECT, FALSE, 0);

    // The button captions are just symbols, so screen readers are given spoken names instead.
    SetAccessibleName(m_decrease, L"减小字号");
    SetAccessibleName(m_increase, L"增大字号");
    SetAccessibleName(m_text, L"放大阅读正文");

    ApplyFormats(false);
    UpdateFontControls();
    LayoutControls();
    return true;
}

LONG Window::RichEditPosition(std::uint64_t offset) const
{
    // RichEdit keeps "\r\n" as a single paragraph mark, so later positions move back by one.
    const auto before = std::lower_bound(m_crlfBreaks.begin(), m_crlfBreaks.end(), offset);
    const std::uint64_t mapped = offset - static_cast<std::uint64_t>(before - m_crlfBreaks.begin());
    return static_cast<LONG>(std::min<std::uint64_t>(mapped, kMaxPosition));
}

// Rebuilds all formatting from m_baseSize, m_dpi and the stored ranges: the whole text is reset to
// body style, then headings and bold, code, and table tabs are layered on top. Each step works by
// moving the selection, so preserveView must be true when the reader's selection and scroll
// position should survive; otherwise the caret ends at the start.
void Window::ApplyFormats(bool preserveView)
{
    if (!m_window || !m_text)
        return;

    const HFONT font = CreateFontW(-Scale(14, m_dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
        DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
    // If font creation fails, the controls keep the previous font.
    if (font) {
        const HFONT previous = m_uiFont;
        m_uiFont = font;
        for (HWND control : { m_decrease, m_sizeLabel, m_increase })
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_uiFont), TRUE);
        // Deleted only once no control refers to it any more.
        if (previous)
            DeleteObject(previous);
    }

    CHARRANGE keptSelection {};
    POINT keptScroll {};
    if (preserveView) {
        SendMessageW(m_text, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&keptSelection));
        SendMessageW(m_text, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&keptScroll));
    }
    // Drawing is held back while the selection jumps between ranges, which would otherwise
    // flicker.
    SendMessageW(m_text, WM_SETREDRAW, FALSE, 0);
    SelectRange(m_text, 0, -1);

    CHARFORMAT2W body {};
    body.cbSize = sizeof(body);
    // An effect named in the mask but missing from dwEffects is switched off. This clears old bold
    // and links, and turns off automatic colours so that the two explicit colours apply.
    body.dwMask = CFM_SIZE | CFM_COLOR | CFM_FACE | CFM_BACKCOLOR | CFM_LINK | CFM_BOLD;
    body.dwEffects = 0;
    // Heights are in twips, a physical unit, so no DPI scaling is applied: 24 pixels give 360
    // twips, or 18 points.
    body.yHeight = m_baseSize * kTwipsPerPixel;
    body.crTextColor = kTextColour;
    body.crBackColor = kBackgroundColour;
    wcscpy_s(body.szFaceName, LF_FACESIZE, L"Segoe UI");
    SendMessageW(m_text, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&body));

    PARAFORMAT2 paragraph {};
    paragraph.cbSize = sizeof(paragraph);
    paragraph.dwMask = PFM_TABSTOPS | PFM_LINESPACING;
    // Zero stops removes earlier tabs before the table rows set their own.
    paragraph.cTabCount = 0;
    paragraph.dyLineSpacing = m_baseSize * 2325 / 100;
    paragraph.bLineSpacingRule = 5;
    SendMessageW(m_text, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&paragraph));

    const auto selectStyle = [this](std::uint64_t start, std::uint64_t length) {
        SelectRange(m_text, RichEditPosition(start), RichEditPosition(start + length));
    };
    // Headings, bold and table headers come first so that the code pass below can override a
    // heading's size inside it. Levels 1 and 2 get two pixels more than the body, levels 3 to 6
    // one more: 390 and 375 twips at base 24. Bold text and table headers change weight only.
    for (const ReaderStyleRange& range : m_styles) {
        if (range.length == 0 || range.role == ReaderStyleRole::inlineCode
            || range.role == ReaderStyleRole::codeBlock)
            continue;
        selectStyle(range.start, range.length);
        CHARFORMAT2W format {};
        format.cbSize = sizeof(format);
        format.dwMask = CFM_BOLD;
        format.dwEffects = CFE_BOLD;
        if (range.role == ReaderStyleRole::heading1 || range.role == ReaderStyleRole::heading2) {
            format.dwMask |= CFM_SIZE;
            format.yHeight = (m_baseSize + 2) * kTwipsPerPixel;
        } else if (range.role >= ReaderStyleRole::heading3
            && range.role <= ReaderStyleRole::heading6) {
            format.dwMask |= CFM_SIZE;
            format.yHeight = (m_baseSize + 1) * kTwipsPerPixel;
        }
        SendMessageW(m_text, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    }
    for (const ReaderStyleRange& range : m_styles) {
        if (range.length == 0
            || (range.role != ReaderStyleRole::inlineCode
                && range.role != ReaderStyleRole::codeBlock))
            continue;
        selectStyle(range.start, range.length);
        CHARFORMAT2W format {};
        format.cbSize = sizeof(format);
        // Bold is left out of the mask, so inline code in a heading stays bold while it takes the
        // code face, colours and size.
        format.dwMask = CFM_SIZE | CFM_COLOR | CFM_FACE | CFM_BACKCOLOR | CFM_LINK;
        format.dwEffects = 0;
        // One pixel below the body size: 345 twips at base 24.
        format.yHeight = m_baseSize * kTwipsPerPixel - kTwipsPerPixel;
        format.crTextColor = kTextColour;
        format.crBackColor = kCodeBackground;
        wcscpy_s(format.szFaceName, LF_FACESIZE, L"Consolas");
        SendMessageW(m_text, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    }
    for (const ReaderParagraphRange& row : m_paragraphs) {
        if (row.kind != ReaderParagraphKind::tableRow || row.length == 0 || row.columns < 2)
            continue;
        selectStyle(row.start, row.length);
        PARAFORMAT2 tabs {};
        tabs.cbSize = sizeof(tabs);
        tabs.dwMask = PFM_TABSTOPS;
        // The first column starts at the margin, so n columns need n - 1 stops, capped at the size
        // of the rgxTabs array.
        const std::uint64_t count = std::min<std::uint64_t>(row.columns - 1, MAX_TAB_STOPS);
        // Splits 900 pixels, the widest text area LayoutControls allows, evenly but never below
        // 120 each. Three columns put stops at 300 and 600 pixels, or 4500 and 9000 twips; ten
        // columns would give 90 and are raised to 120.
        const std::uint64_t spacing = std::max<std::uint64_t>(900 / row.columns, 120);
        tabs.cTabCount = static_cast<SHORT>(count);
        for (std::uint64_t k = 1; k <= count; ++k)
            tabs.rgxTabs[k - 1] = static_cast<LONG>(k * spacing * kTwipsPerPixel);
        SendMessageW(m_text, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&tabs));
    }

    if (preserveView) {
        SendMessageW(m_text, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&keptSelection));
        // The scroll position is restored after the selection so that it has the last word on the
        // view.
        SendMessageW(m_text, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&keptScroll));
    } else {
        SelectRange(m_text, 0, 0);
    }
    SendMessageW(m_text, WM_SETREDRAW, TRUE, 0);
    // Switching redraw back on does not repaint by itself.
    InvalidateRect(m_text, nullptr, TRUE);
}

// At either limit clamping leaves the size unchanged, and the early return avoids a needless
// reformat. Otherwise the view is preserved, so a size change does not throw the reader back to
// the top.
void Window::StepFontSize(int delta)
{
    const int size = std::clamp(m_baseSize + delta, kLowestBase, kHighestBase);
    if (size == m_baseSize)
        return;
    m_baseSize = size;
    ApplyFormats(true);
    UpdateFontControls();
}

// Brings the buttons and label in line with m_baseSize: each button is disabled at its limit, and
// both the visible label and its spoken name are renewed. It is also reached from ResetContent
// when no window exists, hence the guard.
void Window::UpdateFontControls()
{
    if (!m_window)
        return;
    EnableWindow(m_decrease, m_baseSize > kLowestBase);
    EnableWindow(m_increase, m_baseSize < kHighestBase);
    const std::wstring size = std::to_wstring(m_baseSize);
    SetWindowTextW(m_sizeLabel, (size + L" px").c_str());
    SetAccessibleName(m_sizeLabel, L"当前字号 " + size + L" 像素");
    InvalidateRect(m_decrease, nullptr, TRUE);
    InvalidateRect(m_increase, nullptr, TRUE);
}

// Places the controls from the client size and m_dpi, so it must run again after either changes.
// Differences are clamped at 0 to keep a very small window from producing negative sizes.
void Window::LayoutControls()
{
    if (!m_window)
        return;
    RECT client {};
    GetClientRect(m_window, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    const int buttonWidth = Scale(42, m_dpi);
    const int buttonHeight = Scale(34, m_dpi);
    const int labelWidth = Scale(70, m_dpi);
    const int gap = Scale(12, m_dpi);
    const int top = Scale(18, m_dpi);
    // Centres the row of button, gap, label, gap, button. At 96 DPI and width 720 the row is 178
    // wide, so it starts at 271, the label at 325 and the second button at 407.
    const int x0 = std::max((width - 2 * (gap + buttonWidth) - labelWidth) / 2, 0);
    MoveWindow(m_decrease, x0, top, buttonWidth, buttonHeight, TRUE);
    MoveWindow(m_sizeLabel, x0 + gap + buttonWidth, top, labelWidth, buttonHeight, TRUE);
    MoveWindow(
        m_increase, x0 + 2 * gap + labelWidth + buttonWidth, top, buttonWidth, buttonHeight, TRUE);

    const int margin = Scale(22, m_dpi);
    // Long lines are hard to read, so the width stops growing at 900 logical pixels. At 96 DPI a
    // 1200 pixel client gives 900 with 150 on each side; a 720 pixel client gives 676 with the
    // plain 22 margin.
    const int textWidth = std::min(std::max(width - 2 * margin, 0), Scale(900, m_dpi));
    const int textTop = Scale(72, m_dpi);
    const int bottomSpace = Scale(28, m_dpi);
    MoveWindow(m_text, std::max(margin, (width - textWidth) / 2), textTop, textWidth,
        std::max(height - textTop - bottomSpace, 0), TRUE);
}

// Moves the window only if its rectangle touches no monitor at all; a partly visible window stays
// where it is.
void Window::ReturnToVisibleMonitor()
{
    if (!m_window)
        return;
    RECT current {};
    if (!GetWindowRect(m_window, &current) || MonitorFromRect(&current, MONITOR_DEFAULTTONULL))
        return;
    const HWND anchor = m_owner ? m_owner : GetDesktopWindow();
    const HMONITOR monitor = MonitorFromWindow(anchor, MONITOR_DEFAULTTONEAREST);
    const int dpi = m_dpi > 0 ? m_dpi : 96;
    RECT frame {};
    // The size goes back to 96-DPI units with the old DPI, and CenterFrame scales it for the
    // target monitor: 1080 pixels at 144 DPI become 720 on a 96-DPI screen.
    if (!CenterFrame(monitor, MulDiv(current.right - current.left, 96, dpi),
            MulDiv(current.bottom - current.top, 96, dpi), &frame))
        return;
    SetWindowPos(m_window, nullptr, frame.left, frame.top, frame.right - frame.left,
        frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Empties the control and the stored copy, and returns the font size to its default for the next
// opening. A normal close runs it twice, from WM_CLOSE and again from WM_DESTROY, so it must stay
// repeatable.
void Window::ResetContent()
{
    // The handle may be null or already destroyed when this runs, and the stored text must be
    // wiped even then.
    if (m_text && IsWindow(m_text)) {
        SetWindowTextW(m_text, L"");
        SelectRange(m_text, 0, 0);
        SendMessageW(m_text, EM_EMPTYUNDOBUFFER, 0, 0);
        SendMessageW(m_text, EM_SETUNDOLIMIT, 0, 0);
    }
    WipeWideString(m_rendered);
    m_styles.clear();
    m_paragraphs.clear();
    m_crlfBreaks.clear();
    m_baseSize = kDefaultBase;
    UpdateFontControls();
}

// Every handle is nulled after release, which makes repeated calls harmless. The control handles
// are only forgotten, since Windows destroys child windows with their parent. It must not run
// while the controls are alive, because they use the font and the RichEdit library freed here.
void Window::ReleaseResources()
{
    if (m_uiFont) {
        DeleteObject(m_uiFont);
        m_uiFont = nullptr;
    }
    if (m_background) {
        DeleteObject(m_background);
        m_background = nullptr;
    }
    m_decrease = nullptr;
    m_sizeLabel = nullptr;
    m_increase = nullptr;
    m_text = nullptr;
    if (m_richEditLibrary) {
        FreeLibrary(m_richEditLibrary);
        m_richEditLibrary = nullptr;
    }
}

void Window::DrawButton(const DRAWITEMSTRUCT& item)
{
    const HDC dc = item.hDC;
    RECT rect = item.rcItem;
    FillRect(dc, &rect, m_background);

    const bool active = (item.itemState & (ODS_SELECTED | ODS_FOCUS | ODS_HOTLIGHT)) != 0;
    const HPEN pen = CreatePen(PS_SOLID, active ? 2 : 1, active ? kActiveBorder : kBorder);
    const HGDIOBJ oldPen = SelectObject(dc, pen);
    // A hollow brush lets Rectangle draw just the outline, keeping the background filled above.
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
    SelectObject(dc, oldBrush);
    // The pen is deselected before deletion, because GDI objects must not be deleted while
    // selected into a device context.
    SelectObject(dc, oldPen);
    DeleteObject(pen);

    wchar_t text[16] = {};
    GetWindowTextW(item.hwndItem, text, 16);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, (item.itemState & ODS_DISABLED) ? kDisabledText : kTextColour);
    const HGDIOBJ oldFont = m_uiFont ? SelectObject(dc, m_uiFont) : nullptr;
    DrawTextW(dc, text, -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (oldFont)
        SelectObject(dc, oldFont);

    if (item.itemState & ODS_FOCUS) {
        RECT focus = item.rcItem;
        InflateRect(&focus, -4, -4);
        DrawFocusRect(dc, &focus);
    }
}

// Links the native window to its object. Messages arriving before WM_NCCREATE find no stored
// pointer and get default handling, as do any after WM_NCDESTROY clears it.
LRESULT CALLBACK Window::StaticWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* self = nullptr;
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        self = create ? static_cast<Window*>(create->lpCreateParams) : nullptr;
        if (!self)
            return DefWindowProcW(hwnd, message, wParam, lParam);
        // Set here rather than after CreateWindowExW returns, because CreateControls needs the
        // handle as parent during WM_CREATE.
        self->m_window = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!self)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->WindowProc(hwnd, message, wParam, lParam);
}

LRESULT Window::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        // Returning -1 makes CreateWindowExW destroy the window and return null.
        return CreateControls() ? 0 : -1;
    case WM_DESTROY:
        // Covers a window destroyed without passing through WM_CLOSE.
        ResetContent();
        return 0;
    case WM_SIZE:
        // A minimized window has no useful client area to lay out.
        if (wParam != SIZE_MINIMIZED)
            LayoutControls();
        return 0;
    case WM_CLOSE: {
        // The frame is read while the window still exists, so that the next opening can reuse it.
        RECT frame {};
        if (m_window && GetWindowRect(m_window, &frame)) {
            m_savedFrame = frame;
            m_hasSavedFrame = true;
        }
        ResetContent();
        // The names are attached to window handles, so they are removed before DestroyWindow
        // invalidates those.
        ClearAccessibleName(m_decrease);
        ClearAccessibleName(m_sizeLabel);
        ClearAccessibleName(m_increase);
        ClearAccessibleName(m_text);
        DestroyWindow(hwnd);
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT client {};
        GetClientRect(hwnd, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, m_background);
        // A nonzero result tells Windows the background is already erased.
        return 1;
    }
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        const int dpi = MonitorDpi(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
        info->ptMinTrackSize.x = Scale(kMinWidth, dpi);
        info->ptMinTrackSize.y = Scale(kMinHeight, dpi);
        return 0;
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item && (item->CtlID == kDecreaseId || item->CtlID == kIncreaseId)) {
            DrawButton(*item);
            return 1;
        }
        break;
    }
    case WM_DISPLAYCHANGE:
        // A minimized window is off screen by nature; Show checks its position after restoring it.
        if (!IsIconic(hwnd))
            ReturnToVisibleMonitor();
        return 0;
    // The last message for this handle. Default handling finishes first, then the object is
    // unlinked and m_window cleared, so the next Show creates a new window. The children are gone
    // by now, so their font, brush and library can be released.
    case WM_NCDESTROY: {
        const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        m_window = nullptr;
        ReleaseResources();
        return result;
    }
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kDecreaseId) {
            StepFontSize(-kStep);
            return 0;
        }
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kIncreaseId) {
            StepFontSize(kStep);
            return 0;
        }
        break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
        const HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkColor(dc, kBackgroundColour);
        SetTextColor(dc, kTextColour);
        // Windows uses this brush without taking ownership; it stays valid until ReleaseResources.
        return reinterpret_cast<LRESULT>(m_background);
    }
    case WM_DPICHANGED: {
        const int dpi = LOWORD(wParam);
        // Updated before SetWindowPos, which can send WM_SIZE at once and lay out the controls
        // with m_dpi.
        m_dpi = dpi == 0 ? 96 : dpi;
        if (const auto* suggested = reinterpret_cast<const RECT*>(lParam)) {
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                suggested->right - suggested->left, suggested->bottom - suggested->top,
                SWP_NOZORDER | SWP_NOACTIVATE);
        }
        ApplyFormats(true);
        UpdateFontControls();
        // Repeated here because the suggested frame may be absent or leave the client size
        // unchanged, in which case no WM_SIZE arrives.
        LayoutControls();
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace large_text_reader
