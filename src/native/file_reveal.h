#pragma once

#include <shtypes.h>
#include <string_view>
#include <windows.h>

/// The shell's open-folder-and-select call, passed in so that checks can record it instead of
/// opening Explorer: (absolute item list, child count, child item lists, flags).
using ShellSelectFunction = HRESULT(WINAPI*)(PCIDLIST_ABSOLUTE, UINT, PCUITEMID_CHILD_ARRAY, DWORD);

/// Opens the folder of the local file at `utf8Path` with the file selected, through `select`.
/// The path must be absolute, name an existing file and be valid UTF-8 without NUL bytes; "/"
/// counts as a backslash. Every outcome is an HRESULT: E_INVALIDARG for a bad or directory path,
/// the Win32 error for a failed conversion or a missing file, the parser's or the select call's
/// failure unchanged. Initialises COM for the call and leaves the thread's apartment as it was.
HRESULT RevealFileInShell(std::string_view utf8Path, ShellSelectFunction select);
