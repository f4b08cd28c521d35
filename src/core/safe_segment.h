#pragma once

#include <QString>

namespace pelican {

/// Turns an id into one path segment: every UTF-16 unit outside "A"-"Z", "a"-"z", "0"-"9", "_"
/// and "-" becomes "_". Ids that differ only outside that set share a segment, by design: the
/// stores that name files this way treat such ids as one.
QString safeSegment(const QString& id);

} // namespace pelican
