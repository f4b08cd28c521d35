// Windows branch of the atomic file write; the other platforms use POSIX calls in files.cpp.
#ifdef _WIN32

#include "core/file_replace.h"

#include <algorithm>
#include <windows.h>

namespace pelican {

namespace {

std::wstring widePath(std::u16string_view path)
{
    const std::u16string spelt = windowsFilePath(path);
    return std::wstring(spelt.begin(), spelt.end());
}

bool writeAll(HANDLE file, const char* data, std::size_t size)
{
    while (size > 0) {
        const DWORD chunk = DWORD(std::min<std::size_t>(size, DWORD(1) << 30));
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

FileReplaceOutcome replaceFileWithBytes(
    std::u16string_view targetPath, std::u16string_view tmpPath, const char* data, std::size_t size)
{
    const std::wstring target = widePath(targetPath);
    const std::wstring tmp = widePath(tmpPath);
    // Exclusive: a name another writer holds is left to it.
    HANDLE file = CreateFileW(
        tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
            ? FileReplaceOutcome::TemporaryTaken
            : FileReplaceOutcome::Failed;
    }
    // The bytes reach the disk before the target's name points at them.
    bool ok = writeAll(file, data, size) && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    // Unlike rename(), MoveFileExW may replace an existing target.
    ok = ok
        && MoveFileExW(
            tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileW(tmp.c_str());
    return ok ? FileReplaceOutcome::Replaced : FileReplaceOutcome::Failed;
}

} // namespace pelican

#endif
