#pragma once

#include <QStringList>

namespace pelican {

/// The families of `wanted` that this system has, in their order: the theme names the Windows,
/// macOS and Linux families together, and every missing one costs each new face a font match and
/// a fallback list per script. Answered from the installed families, read once per process; the
/// first of `wanted` when none is installed (the system's default face then stands in, as it did
/// for all of them), all of it before the application exists. Any thread.
QStringList installedFontFamilies(const QStringList& wanted);

/// `family` is installed here (false before the application exists). Any thread.
bool fontFamilyInstalled(const QString& family);

} // namespace pelican
