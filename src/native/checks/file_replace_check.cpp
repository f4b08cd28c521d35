// Replaces an existing file twice through the application's atomic file write, once at a short
// path and once at a path longer than MAX_PATH, and checks the bytes and the absent temporary
// after each step; a temporary name another writer holds is left to it. Stops at the first
// failure.

#include "core/file_replace.h"
#include "native/checks/check_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <windows.h>

namespace {

using check::Expect;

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

std::string ReadAll(const std::wstring& path) { return check::ReadAll(Spelt(path)); }

pelican::FileReplaceOutcome ReplaceThrough(
    const std::wstring& target, const std::wstring& tmp, const std::string& bytes)
{
    return pelican::replaceFileWithBytes(ToU16(target), ToU16(tmp), bytes.data(), bytes.size());
}

bool Replace(const std::wstring& target, const std::string& bytes)
{
    return ReplaceThrough(target, target + L".tmp", bytes) == pelican::FileReplaceOutcome::Replaced;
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
    const std::wstring folder = check::MakeIsolatedFolder(L"pelican-replace-");

    ReplaceTwice(folder + L"\\状态 state.json", "short path: bytes differ after replace");

    std::vector<std::wstring> created = check::MakeLongFolders(folder);
    const std::wstring longTarget = created.back() + L"\\desktop_font_scale.json";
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

    // Another writer's temporary file is neither truncated nor moved: the write says so.
    const std::wstring taken = held + L".other.tmp";
    Expect(Replace(taken, "theirs"), "write of the other writer's temporary failed");
    Expect(ReplaceThrough(held, taken, "mine") == pelican::FileReplaceOutcome::TemporaryTaken,
        "a taken temporary name must be reported");
    Expect(ReadAll(taken) == "theirs", "a taken temporary must keep its bytes");
    Expect(ReadAll(held) == "old", "a write through a taken name must leave the target");
    Expect(DeleteFileW(taken.c_str()), "taken fixture cleanup failed");

    Expect(DeleteFileW(Spelt(longTarget).c_str()), "long fixture cleanup failed");
    check::RemoveLongFolders(created);
    Expect(DeleteFileW((folder + L"\\状态 state.json").c_str()), "fixture cleanup failed");
    Expect(DeleteFileW(held.c_str()), "held fixture cleanup failed");
    Expect(RemoveDirectoryW(folder.c_str()), "directory cleanup failed");
    std::printf("file_replace_check: PASS\n");
    return 0;
}
