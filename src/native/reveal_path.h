#pragma once

#include <string>
#include <string_view>

/// Path rules of the file reveal routine, kept free of Windows so they are tested natively.

/// Turns every "/" into a backslash, so forward-slash cache paths reach the shell as Windows paths.
void UseBackslashes(std::u16string& path);

/// True for a drive path ("C:\...") or a UNC or device path ("\\..."), at least three units long.
/// Relative paths and "C:" without a backslash are not absolute.
bool IsAbsoluteShellPath(std::u16string_view path);
