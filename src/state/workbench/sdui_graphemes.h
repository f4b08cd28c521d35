#pragma once

#include <QString>

namespace pelican {

/// The number of user-perceived characters (grapheme clusters) of `text`.
int sduiGraphemeCount(const QString& text);
/// The first user-perceived character of `text` (an emoji or a combined character stays
/// whole), or `fallback` when it is empty.
QString sduiFirstGrapheme(const QString& text, const QString& fallback = QStringLiteral("·"));

} // namespace pelican
