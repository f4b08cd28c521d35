#pragma once

#include <QString>

namespace pelican {

/// `text` as rich text that keeps its blanks and line breaks, at line height 1.6, for the
/// selectable text views.
QString selectableTextHtml(const QString& text);

} // namespace pelican
