/*
 * Turns the server's AI consent answer into a snapshot whose status, revision and time agree with
 * each other. Parsing checks each field by itself first and the combination last, and every
 * refusal made here carries the same message. Once parsed, `record()` reduces the snapshot to the
 * consent in force.
 */
#include "protocol/identity/ai_data_consent_snapshot.h"

#include "core/errors.h"
#include "core/json_read.h"
#include "core/time_format.h"

#include "core/json_object.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

[[noreturn]] void invalid() { throw FormatError(u"Invalid AI consent response"_s); }

std::optional<AiDataConsentStatus> statusOfWire(const std::string& text)
{
    if (text == "not_granted")
        return AiDataConsentStatus::NotGranted;
    if (text == "granted")
        return AiDataConsentStatus::Granted;
    if (text == "revoked")
        return AiDataConsentStatus::Revoked;
    return std::nullopt;
}

} // namespace

QString wireName(AiDataConsentStatus status)
{
    switch (status) {
    case AiDataConsentStatus::NotGranted:
        return u"not_granted"_s;
    case AiDataConsentStatus::Granted:
        return u"granted"_s;
    case AiDataConsentStatus::Revoked:
        return u"revoked"_s;
    }
    // Reached only by a value outside the enumerators.
    return {};
}

std::optional<qint64> parseZonedIsoMicros(const QString& text)
{
    // The time part starts after the date ("YYYY-MM-DD" or a signed six-digit year).
    qsizetype timeStart = text.indexOf(u'T', 10);
    // The search starts at index 10 because "2026-01-02" fills 0 to 9, which puts the separator at
    // 10 or later. A space is tried only when there is no "T".
    if (timeStart < 0)
        timeStart = text.indexOf(u' ', 10);
    if (timeStart < 0)
        return std::nullopt;
    const QStringView time = QStringView(text).mid(timeStart + 1);
    // Only the time part is searched, since the hyphens of the date would otherwise pass for an
    // offset sign. "2026-01-02T03:04:05" is therefore refused, while the same text with "+08:00"
    // goes on to the parser.
    const bool zoned = time.endsWith(u'Z') || time.endsWith(u'z') || time.contains(u'+') || time.contains(u'-');
    if (!zoned)
        return std::nullopt;
    return parseIsoMicros(text);
}

std::optional<AiDataConsentRecord> AiDataConsentSnapshot::record() const
{
    // A revoked snapshot may still carry a time, so the time alone does not prove consent.
    if (status != AiDataConsentStatus::Granted || !acceptedAtMicros)
        return std::nullopt;
    return AiDataConsentRecord { disclosureVersion, *acceptedAtMicros };
}

AiDataConsentSnapshot AiDataConsentSnapshot::fromJson(const Json& object)
{
    if (!object.is_object())
        invalid();
    // An answer for another disclosure version is refused outright, so consent to a different text
    // never counts as consent to this one.
    const auto version = object.find("disclosure_version");
    if (version == object.end() || !version->is_string()
        || version->get_ref<const std::string&>() != kAiDataDisclosureVersion)
        invalid();
    const auto statusField = object.find("status");
    if (statusField == object.end() || !statusField->is_string())
        invalid();
    const auto status = statusOfWire(statusField->get_ref<const std::string&>());
    if (!status)
        invalid();
    const auto revisionField = object.find("revision");
    // An absent revision becomes none here and fails in the next check together with a malformed
    // one.
    const auto revision = revisionField == object.end() ? std::nullopt : json::integerLiteral(*revisionField);
    if (!revision || *revision < 0)
        invalid();
    const auto acceptedField = object.find("accepted_at");
    // The key is mandatory even when there is no time; the server must then send null.
    if (acceptedField == object.end())
        invalid();
    std::optional<qint64> acceptedAt;
    if (!acceptedField->is_null()) {
        if (!acceptedField->is_string())
            invalid();
        acceptedAt = parseZonedIsoMicros(json::stringText(*acceptedField));
        if (!acceptedAt)
            invalid();
    }
    switch (*status) {
    case AiDataConsentStatus::Granted:
        if (!acceptedAt || *revision <= 0)
            invalid();
        break;
    case AiDataConsentStatus::NotGranted:
        if (acceptedAt || *revision != 0)
            invalid();
        break;
    // Both a null and a real time are accepted for a revoked consent; only the revision is
    // restricted.
    case AiDataConsentStatus::Revoked:
        if (*revision <= 0)
            invalid();
        break;
    }
    // `disclosureVersion` keeps its default, which equals the version checked above.
    AiDataConsentSnapshot snapshot;
    snapshot.status = *status;
    snapshot.revision = *revision;
    snapshot.acceptedAtMicros = acceptedAt;
    return snapshot;
}

} // namespace pelican
