// Writes received files and marks them as coming from the internet, then reads the
// ":Zone.Identifier" stream back through its own spelling of the stream's name: at a short path
// given with either separator, again over an older mark, at a path longer than MAX_PATH, and
// refuses a missing file, a folder and a name Windows would shorten. Stops at the first failure.

#include "native/checks/check_support.h"
#include "native/zone_mark.h"

#include <cstdio>
#include <string>
#include <windows.h>

namespace {

using check::Expect;
using check::ReadAll;

int g_passed = 0;

std::u16string ToU16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool Write(const std::wstring& path, const std::string& bytes)
{
    const HANDLE file = CreateFileW(
        path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

bool Mark(const std::wstring& path, const char* url)
{
    return pelican::markFileFromInternet(ToU16(path), url);
}

const char kBareMark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";

// `spelt` is how the test itself names the file for Win32 (extended form when long).
void MarkedAndReadBack(const std::wstring& given, const std::wstring& spelt, const char* what)
{
    const std::wstring stream = spelt + L":Zone.Identifier";
    Expect(Write(spelt, "%PDF-1.7 received"), "write of the received file failed");
    Expect(Mark(given, "https://user:secret@files.example.com/d/report.pdf?sign=abc#page=2"), what);
    Expect(ReadAll(stream)
            == "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://files.example.com/d/report.pdf\r\n",
        "the stream must hold the zone and the address without secrets");
    Expect(ReadAll(spelt) == "%PDF-1.7 received", "marking must keep the file's bytes");
    ++g_passed;

    Expect(Mark(given, ""), "marking over an older mark failed");
    Expect(ReadAll(stream) == kBareMark, "a new mark must replace the older one whole");
    ++g_passed;
    Expect(DeleteFileW(stream.c_str()), "stream cleanup failed");
    Expect(DeleteFileW(spelt.c_str()), "file cleanup failed");
}

} // namespace

int main()
{
    const std::wstring folder = check::MakeIsolatedFolder(L"pelican-zone-");

    const std::wstring shortFile = folder + L"\\收到的 报价单.pdf";
    MarkedAndReadBack(shortFile, shortFile, "short path: mark failed");

    std::wstring slashed = shortFile;
    for (wchar_t& c : slashed) {
        if (c == L'\\')
            c = L'/';
    }
    MarkedAndReadBack(slashed, shortFile, "forward slashes: mark failed");

    std::vector<std::wstring> created = check::MakeLongFolders(folder);
    const std::wstring longFile = created.back() + L"\\received.docx";
    Expect(longFile.size() > MAX_PATH, "the long path must exceed MAX_PATH");
    MarkedAndReadBack(longFile, L"\\\\?\\" + longFile, "long path: mark failed");

    const std::wstring missing = folder + L"\\missing.pdf";
    Expect(!Mark(missing, ""), "a missing file must not be marked");
    Expect(!Exists(missing) && !Exists(missing + L":Zone.Identifier"),
        "marking a missing file must create nothing");
    ++g_passed;

    Expect(!Mark(folder, ""), "a folder must not be marked");
    Expect(!Exists(folder + L":Zone.Identifier"), "a refused folder must keep no stream");
    ++g_passed;

    // Windows created "a.pdf" for "a.pdf."; a stream named after the dotted name would not be its.
    const std::wstring plain = folder + L"\\a.pdf";
    Expect(Write(plain, "x"), "write of the dotted fixture failed");
    Expect(!Mark(plain + L".", ""), "a name ending in a dot must be refused");
    Expect(!Exists(plain + L":Zone.Identifier"), "a refused name must leave no stream");
    Expect(DeleteFileW(plain.c_str()), "dotted fixture cleanup failed");
    ++g_passed;

    check::RemoveLongFolders(created);
    Expect(RemoveDirectoryW(folder.c_str()), "directory cleanup failed");
    std::printf("zone_mark_check: %d cases passed\n", g_passed);
    return 0;
}
