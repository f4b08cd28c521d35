#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// The workbench page id of a deep link "pelican://page/<segments>[?query]": the trimmed text
/// must parse as a URI with scheme "pelican" and host "page" (any case), without user
/// information, port or fragment; each "/" segment is percent-decoded as UTF-8 and must be
/// made of A-Z, a-z, 0-9, "_", "." and "-" (not empty, not "." or ".."). The result is the
/// segments joined with "/", plus "?" and the query when there is one. Never fails.
///   sduiPageIdFromDeepLink(u"pelican://page/order/detail?id=7"_s) == u"order/detail?id=7"
std::optional<QString> sduiPageIdFromDeepLink(const QString& link);

/// Whether `segment` is a valid decoded workbench page path segment.
bool isSduiPageSegment(QStringView segment);

} // namespace pelican
