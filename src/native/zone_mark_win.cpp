// Windows branch of the mark of origin; elsewhere zone_mark.cpp answers without writing.
#ifdef _WIN32

#include "native/zone_mark.h"

#include <windows.h>

namespace pelican {

namespace {

std::wstring wide(const std::u16string& path)
{
    return std::wstring(path.begin(), path.end());
}

} // namespace

bool markFileFromInternet(std::u16string_view path, std::string_view sourceUrl)
{
    const auto target = zoneMarkTarget(path);
    if (!target)
        return false;
    // Opening the stream of a missing file would create the file.
    const DWORD attributes = GetFileAttributesW(wide(target->file).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const std::wstring stream = wide(target->stream);
    const HANDLE file = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const std::string text = zoneIdentifierText(sourceUrl);
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)
        && written == text.size();
    ok = CloseHandle(file) && ok;
    // A cut mark could read as no zone at all; none is clearer than half of one.
    if (!ok)
        DeleteFileW(stream.c_str());
    return ok;
}

} // namespace pelican

#endif
