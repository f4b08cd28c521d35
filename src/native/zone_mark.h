#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// The mark of origin Windows keeps beside a downloaded file: a ":Zone.Identifier" alternate
/// data stream saying the file came from the internet zone, which makes the shell warn before
/// running it and Office open it in Protected View. Building the stream's name and text is
/// standard C++, shared by the application and the Windows check program and tested natively;
/// only the write touches Windows.
namespace pelican {

inline constexpr std::u16string_view kZoneStreamSuffix = u":Zone.Identifier";
/// A longer source address is left out rather than cut.
inline constexpr std::size_t kZoneMaxUrlBytes = 2048;

/// The two names the write uses for the file at `path`, spelt for the wide Windows file calls
/// (backslashes, the extended "\\?\" form once long).
struct ZoneMarkTarget {
    std::u16string file;
    std::u16string stream;
};

/// None when `path` names no file a stream can be put on: empty, a NUL, ending in a separator,
/// a last segment that already names a stream (":"), is "." or "..", or ends in a dot or a
/// blank (Windows drops those when it creates a file, so the stream would land on another name).
std::optional<ZoneMarkTarget> zoneMarkTarget(std::u16string_view path);

/// The address to record as "HostUrl": an http or https address of printable ASCII, with the
/// user information, path parameters (";"), query and fragment removed, as these carry
/// signatures and tokens. Empty for anything else, or when longer than `kZoneMaxUrlBytes`.
std::string zoneHostUrl(std::string_view url);

/// The stream's text: "[ZoneTransfer]\r\nZoneId=3\r\n", then "HostUrl=" and the cleaned
/// `sourceUrl` when one is left (see `zoneHostUrl`).
std::string zoneIdentifierText(std::string_view sourceUrl);

/// Writes the mark on the existing file at `path`, replacing an older one; false when the
/// path is refused, names no file or a directory, or the volume keeps no streams (FAT, some
/// shares). Elsewhere than on Windows there is nothing to write and the answer is true.
bool markFileFromInternet(std::u16string_view path, std::string_view sourceUrl);

} // namespace pelican
