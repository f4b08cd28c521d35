#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// Error codes of the report service; the wire text is the name in snake case. `other` stands
/// for a missing or unknown code.
enum class ReportErrorCode {
    notOwner,
    reportNotFound,
    versionNotFound,
    shareNotFound,
    shareRevoked,
    reportRevoked,
    notMember,
    notCrmPrincipal,
    roomUnavailable,
    roomAudienceRejected,
    conflict,
    denied,
    unknownMetric,
    unknownSubject,
    ambiguousSubject,
    valueOutOfRange,
    invalidChangeSet,
    invalidSpec,
    unsupportedSchemaVersion,
    bundleTooLarge,
    ledgerUnavailable,
    resultRefUnknown,
    conversationMissing,
    conversationBound,
    invalidPayload,
    unknownOp,
    replayFailed,
    replayDenied,
    emptyResult,
    hubPayloadInvalid,
    principalNotAllowed,
    pluginUnknown,
    pluginOpUnknown,
    pluginOpModeMismatch,
    pluginPayloadTooLarge,
    pluginOpFailed,
    pluginResultTooLarge,
    other,
};

/// Blanks around the code are ignored; the match is otherwise exact. Never fails.
ReportErrorCode parseReportErrorCode(const std::optional<QString>& wire);
/// The wire text; empty for `other`.
QString reportErrorWireText(ReportErrorCode code);
/// What the user sees when an operation failed with `code`.
QString reportErrorUiLabel(ReportErrorCode code);

} // namespace pelican
