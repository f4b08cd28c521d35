// Replaces an existing file twice through the application's atomic file write, once at a short
// path and once at a path longer than MAX_PATH, and checks the bytes and the absent temporary
// after each step. Stops at the first failure.

#include "core/file_replace.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <windows.h>

namespace {

[[noreturn]] void Fail(const char* text)
{
    std::fprintf(stderr, "FAIL: %s\n", text);
    std::fflush(stderr);
    std::exit(1);
}

void Expect(bool condition, const char* text)
{
    if (!condition)
        Fail(text);
}

std::u16string ToU16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

std::wstring Spelt(const std::wstring& path)
{
    const std::u16string spelt = pelican::windowsFilePath(ToU16(path));
    return std::wstring(spelt.begin(), spelt.end());
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(Spelt(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadAll(const std::wstring& path)
{
    const HANDLE file = CreateFileW(Spelt(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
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

bool Replace(const std::wstring& target, const std::string& bytes)
{
    return pelican::replaceFileWithBytes(
        ToU16(target), ToU16(target + L".tmp"), bytes.data(), bytes.size());
}

// A first write and two replacements of the now existing file.
void ReplaceTwice(const std::wstring& target, const char* what)
{
    for (const char* bytes : { "{\"v\":1}", "{\"v\":2,\"text\":\"second\"}", "{\"v\":3}" }) {
        if (!Replace(target, bytes)) {
            std::fprintf(stderr, "FAIL: %s: write of %s refused (error %lu)\n", what, bytes,
                static_cast<unsigned long>(GetLastError()));
            std::exit(1);
        }
        Expect(ReadAll(target) == bytes, what);
        Expect(!Exists(target + L".tmp"), "the temporary file must be gone");
    }
}

} // namespace

int main()
{
    wchar_t temp[MAX_PATH] = {};
    const DWORD tempLength = GetTempPathW(MAX_PATH, temp);
    if (tempLength == 0 || tempLength >= MAX_PATH)
        Fail("temp path failed");
    std::wstring folder = temp;
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    folder += L"pelican-replace-" + std::to_wstring(GetCurrentProcessId());
    Expect(CreateDirectoryW(folder.c_str(), nullptr), "create isolated directory failed");

    ReplaceTwice(folder + L"\\状态 state.json", "short path: bytes differ after replace");

    // Nested folders until the file's path is well over MAX_PATH.
    std::wstring deep = folder;
    std::wstring created[8];
    int depth = 0;
    while (deep.size() < 300 && depth < 8) {
        deep += L"\\" + std::wstring(60, static_cast<wchar_t>(L'a' + depth));
        Expect(CreateDirectoryW(Spelt(deep).c_str(), nullptr), "create long directory failed");
        created[depth++] = deep;
    }
    const std::wstring longTarget = deep + L"\\desktop_font_scale.json";
    Expect(longTarget.size() > MAX_PATH, "the long path must exceed MAX_PATH");
    ReplaceTwice(longTarget, "long path: bytes differ after replace");

    // A target that cannot be opened keeps its bytes and leaves no temporary behind.
    const std::wstring held = folder + L"\\held.json";
    Expect(Replace(held, "old"), "write of the held file failed");
    const HANDLE lock = CreateFileW(
        held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Expect(lock != INVALID_HANDLE_VALUE, "lock of the held file failed");
    Expect(!Replace(held, "new"), "a held file must not be replaced");
    CloseHandle(lock);
    Expect(ReadAll(held) == "old", "a refused replace must keep the old bytes");
    Expect(!Exists(held + L".tmp"), "a refused replace must remove its temporary file");

    Expect(DeleteFileW(Spelt(longTarget).c_str()), "long fixture cleanup failed");
    while (depth > 0)
        Expect(RemoveDirectoryW(Spelt(created[--depth]).c_str()), "long directory cleanup failed");
    Expect(DeleteFileW((folder + L"\\状态 state.json").c_str()), "fixture cleanup failed");
    Expect(DeleteFileW(held.c_str()), "held fixture cleanup failed");
    Expect(RemoveDirectoryW(folder.c_str()), "directory cleanup failed");
    std::printf("file_replace_check: PASS\n");
    return 0;
}
