#pragma once

#include <QStringList>

namespace pelican {

/// The families of `wanted` that this system has, in their order: the theme names the Windows,
/// macOS and Linux families together, and every missing one costs each new face a font match and
/// a fallback list per script. Answered from the installed families, read once per process; the
/// first of `wanted` when none is installed (the system's default face then stands in, as it did
/// for all of them), all of it before the application exists. Any thread.
QStringList installedFontFamilies(const QStringList& wanted);

/// The weight (100..900) of the upright face that `family` draws `weight` with here: the nearest
/// installed weight, as the font database picks it (unchanged halfway between two). Asking for that weight instead gives the same
/// face and the same glyphs, and lets texts of nearby weights share one font engine, glyph cache
/// and shaping tables (each costs a font match and the face's tables again). A weight of
/// bold or more stays where only lighter faces exist: there the engine thickens the strokes
/// itself. `weight` unchanged for a family that is not installed. Any thread.
int installedFontWeight(const QString& family, int weight);

/// Starts reading the system's font configuration (where Qt reads it through fontconfig) on a
/// thread of its own: its files are parsed once per process, the first font asks for them, and
/// the first frame waits on it. Called at process start, before the application exists; the
/// first family lookup waits for it to finish. Does nothing elsewhere or when called again.
void startReadingFontConfig();

/// `family` is installed here (false before the application exists). Any thread.
bool fontFamilyInstalled(const QString& family);

} // namespace pelican
