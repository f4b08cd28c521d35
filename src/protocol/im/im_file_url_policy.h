#pragma once

#include <QString>
#include <QStringList>

/// Which download URLs of IM files the client fetches at all, and which file names it shows.
/// The file cache, the uploaders and the file picker apply the same rules.
namespace pelican {

/// The maker's two document domains (build settings); each also allows its subdomains.
QStringList imDocumentDomains();
/// The cloud VOD media domain (a build setting); also allows its subdomains.
QString imVodMediaDomain();

/// True when a document may be downloaded from `url`: https, a host on a document domain (one
/// trailing "." ignored), no user information. Port, path, query and fragment are not checked.
bool isImFileUrlAllowed(const QString& url);
/// True when a VOD media file may be downloaded from `url`: https, a host on the VOD domain (no
/// trailing "."), no user information, no "@" in the authority, no "?" or "#" anywhere, and no
/// port other than an explicit 443.
bool isImVodUrlAllowed(const QString& url);
/// The raw-port test of the VOD allow-list, on the text as written: the authority after "://"
/// has no ":" or ends in exactly ":443". The VOD upload client checks its signing URLs with it.
bool hasAllowedImVodRawPort(const QString& url);

/// The display and wire rule for media file names, on the trimmed name: not empty, not "." or
/// "..", no "/" or "\", and not starting with "file:" in any letter case.
/// This is not a file-system rule: a writer that makes a local file from such a name must still
/// replace what the platform forbids (":*?"<>|", control characters, reserved device names such
/// as "CON", trailing dots and blanks on Windows) and keep the result inside its folder.
bool isSafeImMediaDisplayName(const QString& name);

} // namespace pelican
