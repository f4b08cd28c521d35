/*
 * Rewrites separators in place and tests a path's opening units; the test knows backslashes only,
 * so "C:/x" counts as absolute only after UseBackslashes.
 */
#include "native/reveal_path.h"

void UseBackslashes(std::u16string& path)
{
    for (char16_t& c : path) {
        if (c == u'/')
            c = u'\\';
    }
}

bool IsAbsoluteShellPath(std::u16string_view path)
{
    if (path.size() < 3)
        return false;
    const char16_t first = path[0];
    const bool letter = (first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z');
    if (letter && path[1] == u':' && path[2] == u'\\')
        return true;
    return path[0] == u'\\' && path[1] == u'\\';
}
