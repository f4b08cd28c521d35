#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// The version of the AI data-sharing disclosure this build shows and asks for.
inline constexpr auto kAiDataDisclosureVersion = "2026-09-07-qwen-v1";

enum class AiDataConsentStatus { NotGranted, Granted, Revoked };

/// "not_granted", "granted", "revoked".
QString wireName(AiDataConsentStatus status);

/// A consent in force: the disclosure agreed to and when (epoch microseconds, UTC).
struct AiDataConsentRecord {
    QString disclosureVersion = QString::fromLatin1(kAiDataDisclosureVersion);
    qint64 acceptedAtMicros = 0;

    friend bool operator==(const AiDataConsentRecord&, const AiDataConsentRecord&) = default;
};

/// The account's consent record as the server keeps it, with its revision.
struct AiDataConsentSnapshot {
    QString disclosureVersion = QString::fromLatin1(kAiDataDisclosureVersion);
    AiDataConsentStatus status = AiDataConsentStatus::NotGranted;
    qint64 revision = 0;
    std::optional<qint64> acceptedAtMicros;

    /// The record of a "granted" snapshot; none otherwise.
    std::optional<AiDataConsentRecord> record() const;

    /// Strict: this build's disclosure version, a known status, a whole revision, "accepted_at"
    /// present (null or a date-time with a zone), and the status rules (granted: a time and a
    /// revision above 0; not granted: revision 0 and no time; revoked: a revision above 0).
    /// Anything else throws `FormatError` "Invalid AI consent response".
    static AiDataConsentSnapshot fromJson(const Json& object);

    friend bool operator==(const AiDataConsentSnapshot&, const AiDataConsentSnapshot&) = default;
};

/// Epoch microseconds of an ISO-8601 date-time that names its zone ("Z" or an offset); none for
/// a local time, a date alone or anything else.
std::optional<qint64> parseZonedIsoMicros(const QString& text);

} // namespace pelican
