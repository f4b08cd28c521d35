#pragma once

// What the Windows check programs share: stopping at the first failure, an isolated folder
// under the temporary directory, folders nested past MAX_PATH, and reading a file back.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <windows.h>

namespace check {

[[noreturn]] inline void Fail(const char* text)
{
    std::fprintf(stderr, "FAIL: %s (error %lu)\n", text, static_cast<unsigned long>(GetLastError()));
    std::fflush(stderr);
    std::exit(1);
}

inline void Expect(bool condition, const char* text)
{
    if (!condition)
        Fail(text);
}

/// A new, empty "<temp>\<prefix><process id>"; removed by the program once it passes.
inline std::wstring MakeIsolatedFolder(const wchar_t* prefix)
{
    wchar_t temp[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH)
        Fail("temp path failed");
    std::wstring folder = temp;
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    folder += prefix + std::to_wstring(GetCurrentProcessId());
    Expect(CreateDirectoryW(folder.c_str(), nullptr), "create isolated directory failed");
    return folder;
}

/// Folders nested inside `base` until the deepest is over 300 units long, outermost first.
inline std::vector<std::wstring> MakeLongFolders(const std::wstring& base)
{
    std::vector<std::wstring> created;
    std::wstring deep = base;
    while (deep.size() < 300) {
        deep += L"\\" + std::wstring(60, static_cast<wchar_t>(L'a' + created.size()));
        Expect(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr), "create long directory failed");
        created.push_back(deep);
    }
    return created;
}

inline void RemoveLongFolders(std::vector<std::wstring>& created)
{
    while (!created.empty()) {
        Expect(RemoveDirectoryW((L"\\\\?\\" + created.back()).c_str()), "long directory cleanup failed");
        created.pop_back();
    }
}

/// The first 4 KiB of the file at `spelt` (a name Win32 takes as it is), or "<unreadable>".
inline std::string ReadAll(const std::wstring& spelt)
{
    const HANDLE file = CreateFileW(spelt.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<unreadable>";
    std::string bytes(4096, '\0');
    DWORD read = 0;
    const BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    if (!ok)
        return "<unreadable>";
    bytes.resize(read);
    return bytes;
}

} // namespace check
