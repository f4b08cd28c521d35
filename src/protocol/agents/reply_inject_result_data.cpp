/*
 * Decodes and encodes the result of a reply injection, checking the link between its two fields on
 * the way in only.
 */
#include "protocol/agents/reply_inject_result_data.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"

namespace pelican {

ReplyInjectResultData ReplyInjectResultData::fromJson(const Json& json)
{
    if (!json.is_object())
        throw FormatError(QStringLiteral("reply_inject result missing disposition"));
    const auto disposition = json.find("disposition");
    // Absent, mistyped and empty dispositions share one error, as does a value that is not an
    // object.
    if (disposition == json.end() || !disposition->is_string()
        || disposition->get_ref<const std::string&>().empty())
        throw FormatError(QStringLiteral("reply_inject result missing disposition"));
    ReplyInjectResultData d;
    d.disposition = json::stringText(*disposition);
    const auto queued = json.find("queued_submission_id");
    if (queued != json.end() && !queued->is_null()) {
        if (!queued->is_string())
            throw FormatError(QStringLiteral("invalid queued_submission_id"));
        d.queuedSubmissionId = json::stringText(*queued);
    }
    // Checked last because it needs both fields: "queued" with an absent, null or empty id throws,
    // while with another disposition the id may be missing or empty.
    if (d.disposition == u"queued" && (!d.queuedSubmissionId || d.queuedSubmissionId->isEmpty()))
        throw FormatError(QStringLiteral("queued reply missing queued_submission_id"));
    return d;
}

Json ReplyInjectResultData::toJson() const
{
    Json out = Json::object();
    out["disposition"] = json::toStd(disposition);
    if (queuedSubmissionId)
        out["queued_submission_id"] = json::toStd(*queuedSubmissionId);
    return out;
}

} // namespace pelican
