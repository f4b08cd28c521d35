/*
 * Rewrites a path's text into the spelling Windows file calls take, without touching the file
 * system.
 */
#include "core/file_replace.h"

#include <algorithm>

namespace pelican {

namespace {

bool isDriveAbsolute(std::u16string_view p)
{
    // Short paths yield a null character, which fails the letter test before `p[1]` or `p[2]` is
    // read.
    const char16_t c = p.size() >= 3 ? p[0] : u'\0';
    return ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) && p[1] == u':' && p[2] == u'\\';
}

} // namespace

std::u16string windowsFilePath(std::u16string_view path)
{
    std::u16string out(path);
    std::replace(out.begin(), out.end(), u'/', u'\\');
    if (out.size() < kWindowsLongPathFrom || out.starts_with(u"\\\\?\\")
        || out.starts_with(u"\\\\.\\"))
        return out;
    if (isDriveAbsolute(out))
        return u"\\\\?\\" + out;
    // "\\server\share" loses its two leading backslashes to the prefix.
    if (out.starts_with(u"\\\\"))
        return u"\\\\?\\UNC\\" + out.substr(2);
    return out;
}

} // namespace pelican
