#pragma once

// Qt-free file replacement, shared by the application and the Windows check programs.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelican {

/// A path as the wide Windows file calls want it: "/" becomes "\", and an absolute path of
/// `kWindowsLongPathFrom` units or more takes the extended form ("\\?\C:\..." or
/// "\\?\UNC\server\share\..."), which has no MAX_PATH limit. Relative, extended ("\\?\") and
/// device ("\\.\") paths keep their form. Portable, so it is tested natively.
std::u16string windowsFilePath(std::u16string_view path);

/// CreateDirectoryW refuses 248 units and more (MAX_PATH less room for an 8.3 name).
inline constexpr std::size_t kWindowsLongPathFrom = 248;

/// How a replacement through a temporary file ended.
enum class FileReplaceOutcome {
    Replaced,
    /// The temporary name was already taken (another writer's file); nothing was touched.
    TemporaryTaken,
    /// The target keeps its old bytes and the temporary file is gone.
    Failed,
};

/// Windows only: creates `tmpPath` exclusively, writes `size` bytes to it, flushes them to the
/// disk, then moves that file over `targetPath` in one step with write-through. Absolute UTF-16
/// paths.
FileReplaceOutcome replaceFileWithBytes(std::u16string_view targetPath, std::u16string_view tmpPath,
    const char* data, std::size_t size);

} // namespace pelican
