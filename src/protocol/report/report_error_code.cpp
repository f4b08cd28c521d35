/*
 * Translates report error codes between wire text, enum and user-facing label. `kWireTexts` is the
 * single source for both wire directions: parsing looks texts up in a hash built from it, and
 * writing scans it directly. The labels come from a separate switch, so a new code needs a table
 * row to be recognised and a case only if it deserves its own label.
 */
#include "protocol/report/report_error_code.h"

#include "core/text.h"

#include <QHash>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// `other` has no row, which is why it has no wire text. The size must equal the number of rows: a
// surplus row does not compile, while a size too large leaves value-initialised pairs of the first
// enumerator, `notOwner`, and an empty text, so that a blank code would parse as `notOwner`.
constexpr std::array<std::pair<ReportErrorCode, QStringView>, 37> kWireTexts { {
    { ReportErrorCode::notOwner, u"not_owner" },
    { ReportErrorCode::reportNotFound, u"report_not_found" },
    { ReportErrorCode::versionNotFound, u"version_not_found" },
    { ReportErrorCode::shareNotFound, u"share_not_found" },
    { ReportErrorCode::shareRevoked, u"share_revoked" },
    { ReportErrorCode::reportRevoked, u"report_revoked" },
    { ReportErrorCode::notMember, u"not_member" },
    { ReportErrorCode::notCrmPrincipal, u"not_crm_principal" },
    { ReportErrorCode::roomUnavailable, u"room_unavailable" },
    { ReportErrorCode::roomAudienceRejected, u"room_audience_rejected" },
    { ReportErrorCode::conflict, u"conflict" },
    { ReportErrorCode::denied, u"denied" },
    { ReportErrorCode::unknownMetric, u"unknown_metric" },
    { ReportErrorCode::unknownSubject, u"unknown_subject" },
    { ReportErrorCode::ambiguousSubject, u"ambiguous_subject" },
    { ReportErrorCode::valueOutOfRange, u"value_out_of_range" },
    { ReportErrorCode::invalidChangeSet, u"invalid_change_set" },
    { ReportErrorCode::invalidSpec, u"invalid_spec" },
    { ReportErrorCode::unsupportedSchemaVersion, u"unsupported_schema_version" },
    { ReportErrorCode::bundleTooLarge, u"bundle_too_large" },
    { ReportErrorCode::ledgerUnavailable, u"ledger_unavailable" },
    { ReportErrorCode::resultRefUnknown, u"result_ref_unknown" },
    { ReportErrorCode::conversationMissing, u"conversation_missing" },
    { ReportErrorCode::conversationBound, u"conversation_bound" },
    { ReportErrorCode::invalidPayload, u"invalid_payload" },
    { ReportErrorCode::unknownOp, u"unknown_op" },
    { ReportErrorCode::replayFailed, u"replay_failed" },
    { ReportErrorCode::replayDenied, u"replay_denied" },
    { ReportErrorCode::emptyResult, u"empty_result" },
    { ReportErrorCode::hubPayloadInvalid, u"hub_payload_invalid" },
    { ReportErrorCode::principalNotAllowed, u"principal_not_allowed" },
    { ReportErrorCode::pluginUnknown, u"plugin_unknown" },
    { ReportErrorCode::pluginOpUnknown, u"plugin_op_unknown" },
    { ReportErrorCode::pluginOpModeMismatch, u"plugin_op_mode_mismatch" },
    { ReportErrorCode::pluginPayloadTooLarge, u"plugin_payload_too_large" },
    { ReportErrorCode::pluginOpFailed, u"plugin_op_failed" },
    { ReportErrorCode::pluginResultTooLarge, u"plugin_result_too_large" },
} };

} // namespace

ReportErrorCode parseReportErrorCode(const std::optional<QString>& wire)
{
    if (!wire)
        return ReportErrorCode::other;
    // Built on the first call that has a text, and only read afterwards; the language makes this
    // initialisation thread-safe.
    static const QHash<QString, ReportErrorCode> byText = [] {
        QHash<QString, ReportErrorCode> map;
        for (const auto& [code, text] : kWireTexts)
            map.insert(text.toString(), code);
        return map;
    }();
    // " not_owner " gives `notOwner`, while "Not_Owner" gives `other` because letter case counts.
    return byText.value(unicodeTrim(*wire), ReportErrorCode::other);
}

QString reportErrorWireText(ReportErrorCode code)
{
    for (const auto& [c, text] : kWireTexts) {
        if (c == code)
            return text.toString();
    }
    return {};
}

QString reportErrorUiLabel(ReportErrorCode code)
{
    switch (code) {
    case ReportErrorCode::shareRevoked:
        return u"已撤销"_s;
    case ReportErrorCode::reportRevoked:
        return u"报表已撤销"_s;
    // Both codes share one label, so the label cannot be mapped back to a code.
    case ReportErrorCode::notMember:
    case ReportErrorCode::notCrmPrincipal:
        return u"权限已变化"_s;
    case ReportErrorCode::unsupportedSchemaVersion:
        return u"请升级客户端"_s;
    // Takes in `other` and the codes without a case of their own; a newly added enumerator lands
    // here without a compile error.
    default:
        return u"暂时无法打开"_s;
    }
}

} // namespace pelican
