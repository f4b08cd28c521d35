/*
 * Converts answer and failure metadata to and from JSON. The two fromJson functions go through the
 * assistant_read readers and throw at the first bad field, and the toJson functions write the same
 * keys back. Enum values travel as names, looked up in both directions.
 */
#include "protocol/assistant/assistant_reply_meta.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/assistant/assistant_record_read.h"
#include "protocol/assistant/assistant_timestamp.h"

#include <array>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Both lookups below scan this one table, so a new state needs its row here to be written and read
// back under its own name.
constexpr std::array<std::pair<AssistantResultState, const char*>, 4> kResultStateNames { {
    { AssistantResultState::Success, "success" },
    { AssistantResultState::Empty, "empty" },
    { AssistantResultState::Insufficient, "insufficient" },
    { AssistantResultState::Unavailable, "unavailable" },
} };

} // namespace

QString assistantResultStateName(AssistantResultState state)
{
    for (const auto& [value, name] : kResultStateNames) {
        if (value == state)
            return QString::fromLatin1(name);
    }
    // Reached only by a value outside the table, since all four enumerators are listed.
    return u"success"_s;
}

std::optional<AssistantResultState> assistantResultStateFromName(const QString& name)
{
    for (const auto& [value, text] : kResultStateNames) {
        // The match is exact and case-sensitive: "Empty" gives none, which requireEnum turns into
        // a FormatError.
        if (name == QLatin1StringView(text))
            return value;
    }
    return std::nullopt;
}

AssistantReplyMeta AssistantReplyMeta::fromJson(const Json& object)
{
    AssistantReplyMeta meta;
    meta.resultState = assistant_read::requireEnum<AssistantResultState>(
        object, "result_state", assistantResultStateFromName);
    meta.isMock = assistant_read::requireBool(object, "is_mock");
    meta.dataAsOf = assistant_read::requireTimestamp(object, "data_as_of");
    meta.sourceLabels = assistant_read::requireStringList(object, "source_labels");
    return meta;
}

Json AssistantReplyMeta::toJson() const
{
    Json out = Json::object();
    out["result_state"] = json::toStd(assistantResultStateName(resultState));
    out["is_mock"] = isMock;
    out["data_as_of"] = json::toStd(formatAssistantTimestamp(dataAsOf));
    // Starting from an array makes an empty list come out as [], which requireStringList accepts;
    // a missing key would be refused on reading.
    Json labels = Json::array();
    for (const QString& label : sourceLabels)
        labels.push_back(json::toStd(label));
    out["source_labels"] = std::move(labels);
    return out;
}

AssistantFailureMeta AssistantFailureMeta::fromJson(const Json& object)
{
    AssistantFailureMeta meta;
    meta.kind = assistant_read::requireEnum<AssistantErrorKind>(
        object, "error_kind", assistantErrorKindFromName);
    meta.retriable = assistant_read::requireBool(object, "retriable");
    meta.reasonCode = assistant_read::optionalString(object, "reason_code");
    return meta;
}

Json AssistantFailureMeta::toJson() const
{
    Json out = Json::object();
    out["error_kind"] = json::toStd(assistantErrorKindName(kind));
    out["retriable"] = retriable;
    // The key is left out when there is no reason, and optionalString reads that back as none. An
    // empty reason is still written.
    if (reasonCode)
        out["reason_code"] = json::toStd(*reasonCode);
    return out;
}

} // namespace pelican
