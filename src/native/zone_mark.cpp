/*
 * Builds the names and text of a downloaded file's zone stream without touching the disk. The last
 * path segment decides whether a file can carry the mark, and the source address is cleaned before
 * it is recorded. An address that fails the cleaning costs only the HostUrl line, and the zone
 * itself is still stated.
 */
#include "native/zone_mark.h"

#include "core/file_replace.h"

namespace pelican {

namespace {

bool isSeparator(char16_t c)
{
    return c == u'/' || c == u'\\';
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::optional<ZoneMarkTarget> zoneMarkTarget(std::u16string_view path)
{
    if (path.empty() || path.find(u'\0') != std::u16string_view::npos || isSeparator(path.back()))
        return std::nullopt;
    // The check above leaves at least one unit after the last separator, so name.back() below is
    // valid.
    std::size_t start = path.size();
    while (start > 0 && !isSeparator(path[start - 1]))
        --start;
    const std::u16string_view name = path.substr(start);
    // A drive-relative "C:name" is refused with the rest: the writers pass full paths.
    if (name == u"." || name == u".." || name.find(u':') != std::u16string_view::npos
        || name.back() == u'.' || name.back() == u' ')
        return std::nullopt;
    std::u16string stream(path);
    stream += kZoneStreamSuffix;
    return ZoneMarkTarget { windowsFilePath(path), windowsFilePath(stream) };
}

std::string zoneHostUrl(std::string_view url)
{
    if (url.size() > kZoneMaxUrlBytes)
        return {};
    // This also refuses CR and LF, which would otherwise add lines to the stream text.
    for (const char c : url) {
        const auto unit = static_cast<unsigned char>(c);
        if (unit <= 0x20 || unit >= 0x7F)
            return {};
    }
    const std::size_t marker = url.find("://");
    if (marker == std::string_view::npos)
        return {};
    std::string scheme;
    for (const char c : url.substr(0, marker))
        scheme += asciiLower(c);
    if (scheme != "http" && scheme != "https")
        return {};
    std::string_view rest = url.substr(marker + 3);
    // Cut before the authority is sought, so an "@" inside a query is not taken for the end of
    // user information.
    rest = rest.substr(0, rest.find_first_of("?#;"));
    // Browsers end the authority at a backslash as well as at a slash.
    const std::size_t authorityEnd = rest.find_first_of("/\\");
    std::string_view authority = rest.substr(0, authorityEnd);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty())
        return {};
    std::string clean = scheme + "://";
    clean += authority;
    if (authorityEnd != std::string_view::npos)
        clean += rest.substr(authorityEnd);
    return clean;
}

std::string zoneIdentifierText(std::string_view sourceUrl)
{
    std::string text = "[ZoneTransfer]\r\nZoneId=3\r\n";
    if (const std::string host = zoneHostUrl(sourceUrl); !host.empty())
        text += "HostUrl=" + host + "\r\n";
    return text;
}

#ifndef _WIN32
bool markFileFromInternet(std::u16string_view, std::string_view)
{
    return true;
}
#endif

} // namespace pelican
