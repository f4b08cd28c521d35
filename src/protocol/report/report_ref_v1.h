#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

enum class ReportRefStatus { ready, empty, failed, denied, unknown };

/// The report an assistant answer points to, under "report_ref" of a stored assistant message.
/// Lenient: only "report_id" is required; every other key has a default when absent or of
/// another type.
/// {"schema_version":1,"report_id":"rp1","version_id":"v2","version_no":2,
///  "source_conversation_id":"c1","title":"周报","status":"ready",
///  "data_as_of":"2026-03-01T00:00:00Z","presentation_hint":"open_sidebar"}
struct ReportRefV1 {
    qint64 schemaVersion = 1;
    QString reportId;
    QString versionId;
    qint64 versionNo = 0;
    QString sourceConversationId;
    QString title;
    QString statusText;
    QString dataAsOf;
    QString presentationHint = QStringLiteral("none");

    /// The reference in any JSON value, or none when it is not an object or lacks a text
    /// "report_id".
    static std::optional<ReportRefV1> tryParse(const Json& value);
    /// Throws `FormatError` "missing_field:report_id" when that key is absent or not a text.
    static ReportRefV1 fromJson(const Json& object);
    /// The nine keys, always in the same order.
    Json toJson() const;

    /// Exact match on the status text; anything else (other case included) is `unknown`.
    ReportRefStatus status() const;
    bool wantsSidebar() const;

    bool operator==(const ReportRefV1&) const = default;
};

} // namespace pelican
