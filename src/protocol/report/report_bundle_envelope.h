#pragma once

#include "core/json.h"
#include "protocol/report/report_bundle_v1.h"

#include <QString>

#include <optional>

namespace pelican {

/// The answer of the bundle operations: one bundle as canonical JSON text with its UTF-8 byte
/// size and SHA-256 digest.
/// {"report_id":"rp1","version_id":"v1","version_no":1,"schema_version":1,"sha256":"ab..",
///  "size":1234,"bundle_json":"{...}","share_id":"sh1","updated_since_share":false}
struct ReportBundleEnvelope {
    QString reportId;
    QString versionId;
    qint64 versionNo = 0;
    qint64 schemaVersion = 0;
    QString sha256;
    qint64 size = 0;
    QString bundleJson;
    std::optional<QString> shareId;
    std::optional<bool> updatedSinceShare;

    /// Throws `FormatError` "missing_field:" + the first missing key.
    static ReportBundleEnvelope fromJson(const Json& object);
    ReportBundleV1 parseBundle() const;
};

} // namespace pelican
