// Exercises RevealFileInShell against a real file in a private temporary folder, with a
// recording select call in place of the shell's, so no Explorer window opens. Stops at the
// first failure.

#include "native/file_reveal.h"

#include <cstdio>
#include <cstdlib>
#include <shlobj.h>
#include <string>
#include <windows.h>

namespace {

std::wstring g_expectedPath;
int g_selectCalls = 0;
HRESULT g_selectAnswer = S_OK;
// The failures are checked exactly, not only for their sign: each names its own cause.
const HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
const HRESULT kNoUnicodeTranslation = static_cast<HRESULT>(0x80070459);

[[noreturn]] void Die(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    std::exit(1);
}

HRESULT WINAPI RecordingSelect(
    PCIDLIST_ABSOLUTE item, UINT childCount, PCUITEMID_CHILD_ARRAY children, DWORD flags)
{
    ++g_selectCalls;
    if (childCount != 0 || children != nullptr || flags != 0)
        Die("must select one absolute file PIDL without edit flags");
    std::wstring path(32768, L'\0');
    if (!SHGetPathFromIDListEx(item, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT))
        Die("PIDL must resolve to a file path");
    path.resize(wcslen(path.c_str()));
    if (CompareStringOrdinal(path.c_str(), static_cast<int>(path.size()), g_expectedPath.c_str(),
            static_cast<int>(g_expectedPath.size()), TRUE)
        != CSTR_EQUAL)
        Die("Shell must receive the exact Unicode file path");
    return g_selectAnswer;
}

std::string ToUtf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(
        CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
        nullptr, nullptr);
    return out;
}

void Expect(bool condition, const char* text)
{
    if (!condition)
        Die(text);
}

} // namespace

int main()
{
    wchar_t temp[260] = {};
    const DWORD tempLength = GetTempPathW(260, temp);
    if (tempLength == 0 || tempLength >= 260)
        Die("temp path failed");
    std::wstring folder = temp;
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    folder += L"pelican-reveal-" + std::to_wstring(GetCurrentProcessId());
    if (!CreateDirectoryW(folder.c_str(), nullptr))
        Die("create isolated directory failed");
    g_expectedPath = folder + L"\\中文 report, 1.pdf";
    const HANDLE file = CreateFileW(g_expectedPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        Die("create fixture failed");
    CloseHandle(file);
    const std::string valid = ToUtf8(g_expectedPath);

    Expect(RevealFileInShell(valid, &RecordingSelect) == S_OK, "valid Unicode file failed");
    std::string forward = valid;
    for (char& c : forward) {
        if (c == '\\')
            c = '/';
    }
    Expect(RevealFileInShell(forward, &RecordingSelect) == S_OK, "forward-slash cache path failed");
    g_selectAnswer = E_ACCESSDENIED;
    Expect(
        RevealFileInShell(valid, &RecordingSelect) == E_ACCESSDENIED, "Shell error must propagate");
    Expect(g_selectCalls == 3, "selection call count mismatch");

    Expect(RevealFileInShell(valid + ".missing", &RecordingSelect) == kFileNotFound,
        "missing file must fail");
    Expect(
        RevealFileInShell(ToUtf8(folder), &RecordingSelect) == E_INVALIDARG, "directory must fail");
    Expect(RevealFileInShell("relative.pdf", &RecordingSelect) == E_INVALIDARG,
        "relative path must fail");
    Expect(RevealFileInShell(valid + std::string("\0suffix", 7), &RecordingSelect) == E_INVALIDARG,
        "NUL path must fail");
    Expect(RevealFileInShell(std::string("\xFF", 1), &RecordingSelect) == kNoUnicodeTranslation,
        "invalid UTF-8 must fail");
    Expect(g_selectCalls == 3, "invalid paths must not open Explorer");

    if (!DeleteFileW(g_expectedPath.c_str()))
        Die("fixture cleanup failed");
    if (!RemoveDirectoryW(folder.c_str()))
        Die("directory cleanup failed");
    std::printf("file_reveal_contract: 8 cases passed\n");
    return 0;
}
