#pragma once

#include <QString>

namespace pelican {

/// Whether a file received from outside may be handed to the system's default application.
/// False for pages and vector images that run script in a browser (HTML, XHTML, SVG) and for
/// every type Windows runs or interprets on open (programs, installers, shortcuts, scripts),
/// judged by the file name's extension and by the MIME type (parameters ignored, any case).
/// Saving such a file stays allowed; only opening it is refused.
bool canOpenFileExternally(const QString& fileName, const QString& mime);

} // namespace pelican
