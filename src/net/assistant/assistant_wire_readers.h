#pragma once

#include "core/json.h"
#include "protocol/artifact/artifact_descriptor_v1.h"

#include <QList>
#include <QUrl>
#include <QString>

#include <optional>
#include <utility>

namespace pelican {

/// A time of the providers' wire: an ISO-8601 text (local time without a zone) or epoch
/// milliseconds (fractions cut off), as epoch microseconds in UTC; none for anything else or a
/// value out of range.
std::optional<qint64> assistantWireTime(const Json& value);

/// The accepted artifact descriptors of `value`; each rejected entry is logged as a warning
/// ("assistant-artifact") "dropped invalid <what> at index <i> (<failure>)".
QList<ArtifactDescriptorV1> decodeProviderArtifacts(const Json& value, const QString& what);

/// `url` with the query `fields` in order, every key and value percent-encoded ("+" too, which
/// servers would read as a blank).
QUrl withEncodedQuery(QUrl url, const QList<std::pair<QString, QString>>& fields);

} // namespace pelican
