/*
 * Decodes the JSON content of an agent message into the parts the client shows. Message type and
 * text are checked first, then the optional report and notice are added through their own
 * decoders. Failures of any of these steps end as an empty result, so a caller sees no exception
 * from bad content.
 */
#include "protocol/im/im_agent_envelope.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_decode.h"
#include "protocol/im/im_json_access.h"

using namespace Qt::StringLiterals;

namespace pelican {

ImAgentChip ImAgentChip::fromJson(const Json& object)
{
    return { im::text(object, "source_type"), im::text(object, "ref"), im::text(object, "redaction_level") };
}

Json ImAgentChip::toJson() const
{
    Json out = Json::object();
    out["source_type"] = im::toJson(sourceType);
    out["ref"] = im::toJson(ref);
    out["redaction_level"] = im::toJson(redactionLevel);
    return out;
}

std::optional<ImAgentEnvelope> ImAgentEnvelope::decode(
    const QString& msgType, const std::optional<QString>& content)
{
    if (!content || msgType != u"agent"_s)
        return std::nullopt;
    // The block also covers the nested decoders: if the report reference throws, the whole
    // envelope is lost, its text included.
    try {
        const auto decoded = im::parseText(*content);
        if (!decoded || !decoded->is_object())
            return std::nullopt;
        // A null pointer means that there is no string under the key; an empty string is still
        // accepted.
        const std::string* text = im::stringAt(*decoded, "text");
        if (!text)
            return std::nullopt;
        // Source chips carry nothing the client shows, so they are not kept.
        ImAgentEnvelope envelope;
        envelope.text = json::toQString(*text);
        if (const Json* ref = im::valueAt(*decoded, "report_ref"))
            envelope.reportRef = ReportRoomRefV1::fromJson(*ref);
        // The result is assigned directly, so a notice that cannot be read may leave the member
        // unset without rejecting the text.
        if (const Json* notice = im::valueAt(*decoded, "notice"))
            envelope.notice = ImSystemNotice::tryFromJson(*notice);
        return envelope;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace pelican
