#include "native/file_reveal.h"

#include "native/reveal_path.h"

#include <objbase.h>
#include <shlobj.h>
#include <string>

namespace {

constexpr std::size_t kMaxPathBytes = 2147483647;

HRESULT LastErrorResult()
{
    const DWORD error = GetLastError();
    const auto code = static_cast<LONG>(error);
    if (code <= 0)
        return static_cast<HRESULT>(code);
    return static_cast<HRESULT>((error & 0x0000FFFF) | 0x80070000);
}

} // namespace

HRESULT RevealFileInShell(std::string_view utf8Path, ShellSelectFunction select)
{
    if (utf8Path.empty() || utf8Path.find('\0') != std::string_view::npos
        || utf8Path.size() > kMaxPathBytes)
        return E_INVALIDARG;

    const int byteCount = static_cast<int>(utf8Path.size());
    const int needed = MultiByteToWideChar(
        CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.data(), byteCount, nullptr, 0);
    if (needed <= 0)
        return LastErrorResult();
    std::wstring path(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(
            CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.data(), byteCount, path.data(), needed)
        != needed)
        return LastErrorResult();

    std::u16string portable(path.begin(), path.end());
    UseBackslashes(portable);
    if (!IsAbsoluteShellPath(portable))
        return E_INVALIDARG;
    path.assign(portable.begin(), portable.end());

    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return LastErrorResult();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return E_INVALIDARG;

    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE)
        return init;
    const bool initialised = SUCCEEDED(init);

    PIDLIST_ABSOLUTE item = nullptr;
    HRESULT result = SHParseDisplayName(path.c_str(), nullptr, &item, 0, nullptr);
    if (SUCCEEDED(result))
        result = select ? select(item, 0, nullptr, 0) : E_POINTER;
    CoTaskMemFree(item);

    if (initialised)
        CoUninitialize();
    return result;
}
