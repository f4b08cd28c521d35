#pragma once

#include "native/reader_markdown.h"

#include <string>
#include <vector>
#include <windows.h>

namespace large_text_reader {

/// The large text reader: a top-level window "放大阅读" with font-size buttons and a read-only
/// RichEdit 5.0 control showing rendered Markdown. Every call runs on the thread that created
/// the window and runs its message loop; COM must already be a single-threaded apartment there.
/// Neither copied nor moved: the object is its native window's creation parameter.
class Window {
public:
    explicit Window(HWND owner);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    /// Shows the Markdown text; false when it is blank (nothing changes) or no window could be
    /// made (the reader stays closed).
    bool Show(const std::u16string& text);
    /// Closes the window when open, else clears the content; afterwards the reader is closed,
    /// empty and back at the default size.
    void Close();

    // Read-only views for the host and the check program.
    HWND Handle() const { return m_window; }
    HWND TextControl() const { return m_text; }
    int BaseSize() const { return m_baseSize; }
    const std::u16string& KeptText() const { return m_rendered; }

private:
    static LRESULT CALLBACK StaticWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    bool CreateNativeWindow();
    bool CreateControls();
    void ApplyFormats(bool preserveView);
    void StepFontSize(int delta);
    void UpdateFontControls();
    void LayoutControls();
    void ReturnToVisibleMonitor();
    void ResetContent();
    void ReleaseResources();
    void DrawButton(const DRAWITEMSTRUCT& item);
    bool CenterFrame(HMONITOR monitor, int logicalWidth, int logicalHeight, RECT* frame) const;
    LONG RichEditPosition(std::uint64_t offset) const;

    HWND m_owner = nullptr;
    HWND m_window = nullptr;
    HWND m_decrease = nullptr;
    HWND m_sizeLabel = nullptr;
    HWND m_increase = nullptr;
    HWND m_text = nullptr;
    HMODULE m_richEditLibrary = nullptr;
    HFONT m_uiFont = nullptr;
    HBRUSH m_background = nullptr;
    int m_dpi = 96;
    int m_baseSize = 24;
    bool m_hasSavedFrame = false;
    RECT m_savedFrame {};
    std::u16string m_rendered;
    std::vector<ReaderStyleRange> m_styles;
    std::vector<ReaderParagraphRange> m_paragraphs;
    // Offsets of rendered "\r\n" pairs, which RichEdit stores as one paragraph mark.
    std::vector<std::uint64_t> m_crlfBreaks;
};

/// DPI of a monitor from the per-monitor query, 96 when it is unknown.
int MonitorDpi(HMONITOR monitor);

} // namespace large_text_reader
