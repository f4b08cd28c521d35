#pragma once

#include "core/json.h"
#include "model/workbench/sdui_palette.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QWidget>

namespace pelican {

/// The paths text of a path icon ("paths", or the built-in one that "name" names) as a whole
/// SVG document on a 24 × 24 box stroked in `stroke`. The text comes from the server, so only
/// drawing elements (path, circle, ellipse, line, polyline, polygon, rect, g) with geometry,
/// stroke and fill attributes are kept: no references, pictures, scripts, styles or text.
/// Empty when nothing drawable is left or the text is no well-formed markup.
QByteArray sduiSafePathSvg(const QString& paths, const QColor& stroke);
/// The built-in paths text of `name` ("scribe"); empty for any other name.
QString sduiBuiltinIconPaths(const QString& name);

/// The square icon badge of an evaluated icon value ({"url"} picture, {"paths"} or a built-in
/// path icon, {"glyph"} letter, {"name"} icon, else a placeholder dot).
QWidget* sduiIconBadge(const Json& icon, const SduiPalette& palette, qreal radius, qreal size, QWidget* parent);

} // namespace pelican
