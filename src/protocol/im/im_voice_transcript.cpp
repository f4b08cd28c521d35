/*
 * Reads a voice message's transcript out of JSON and writes it back. The status alone decides
 * whether there is a transcript; the text may be empty.
 */
#include "protocol/im/im_voice_transcript.h"

#include "core/json_object.h"
#include "protocol/im/im_decode.h"

namespace pelican {

using namespace im;

std::optional<ImVoiceTranscript> ImVoiceTranscript::tryFromProjection(const Json& value)
{
    auto status = optText(value, "status");
    if (!status || status->isEmpty())
        return std::nullopt;
    return ImVoiceTranscript { std::move(*status), im::text(value, "text") };
}

Json ImVoiceTranscript::toJson() const
{
    Json out = Json::object();
    out["status"] = im::toJson(status);
    out["text"] = im::toJson(text);
    return out;
}

} // namespace pelican
