#pragma once

#include <QString>

namespace pelican {

/// Whether a file received from outside may be handed to the system's default application.
/// False for pages and vector images that run script in a browser (HTML, XHTML, SVG) and for
/// every type Windows, its shell or Office runs, installs, mounts or follows on open (programs,
/// installers, shortcuts, scripts, help, macro documents and add-ins, Access databases, disk
/// images), judged by the file name's extension in any case, with trailing dots and blanks
/// dropped as Windows drops them, and by the MIME type (parameters ignored, any case). A name
/// holding a NUL or a ":" (a stream name) is refused. Saving such a file stays allowed; only
/// opening it is refused.
bool canOpenFileExternally(const QString& fileName, const QString& mime);

} // namespace pelican
