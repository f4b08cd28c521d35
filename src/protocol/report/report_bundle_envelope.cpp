/*
 * Unpacks a bundle answer in two stages. fromJson copies the envelope's fields and leaves the
 * bundle as unparsed text. parseBundle then checks that text against the envelope's digest and
 * size and parses it, anew at each call, so errors inside the bundle surface only there.
 */
#include "protocol/report/report_bundle_envelope.h"

#include "protocol/report/report_read_rules.h"

namespace pelican {

ReportBundleEnvelope ReportBundleEnvelope::fromJson(const Json& object)
{
    ReportBundleEnvelope envelope;
    envelope.reportId = report_read::reqStr(object, "report_id");
    envelope.versionId = report_read::reqStr(object, "version_id");
    envelope.versionNo = report_read::reqInt(object, "version_no");
    envelope.schemaVersion = report_read::reqInt(object, "schema_version");
    envelope.sha256 = report_read::reqStr(object, "sha256");
    envelope.size = report_read::reqInt(object, "size");
    envelope.bundleJson = report_read::reqStr(object, "bundle_json");
    envelope.shareId = report_read::optStr(object, "share_id");
    envelope.updatedSinceShare = report_read::optBool(object, "updated_since_share");
    // The result is dropped, as the envelope has no field for it.
    report_read::optInt(object, "shared_version_no");
    return envelope;
}

ReportBundleV1 ReportBundleEnvelope::parseBundle() const
{
    return ReportBundleV1::parseCanonical(bundleJson, sha256, size);
}

} // namespace pelican
