/*
 * Converts frames of the hub link between text, Json and the envelope structs, and makes the ids
 * and timestamps the client puts on them. An incoming frame goes from parseFrame through fromJson,
 * which reads its fields with the hubjson readers and stops with a FormatError at the first that
 * does not decode; an outgoing one goes through toJson to toFrameText. Unset optional envelope
 * fields leave no key in the output, so a null that was read is not written back.
 */
#include "protocol/agents/hub_envelope.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "protocol/agents/hub_json.h"

namespace pelican {

StampedMeta StampedMeta::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "stamped_meta");
    StampedMeta m;
    // Absent, null and empty all become the empty text, which toJson writes back as "".
    m.requesterUserId = hubjson::optString(json, "requester_user_id").value_or(QString());
    m.hubReceivedTs = hubjson::reqInt(json, "hub_received_ts");
    m.stampV = hubjson::reqInt(json, "stamp_v");
    return m;
}

Json StampedMeta::toJson() const
{
    Json out = Json::object();
    out["requester_user_id"] = json::toStd(requesterUserId);
    out["hub_received_ts"] = hubReceivedTs;
    out["stamp_v"] = stampV;
    return out;
}

Envelope Envelope::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "envelope");
    Envelope e;
    e.deviceId = hubjson::reqString(json, "device_id");
    e.sessionId = hubjson::optString(json, "session_id");
    e.kind = hubjson::reqString(json, "kind");
    e.seq = hubjson::reqInt(json, "seq");
    e.corrId = hubjson::optString(json, "corr_id");
    e.ts = hubjson::reqInt(json, "ts");
    // optObject points into `json`, which in parseFrame dies on return, so the payload is copied
    // into shared ownership.
    if (const Json* payload = hubjson::optObject(json, "payload"))
        e.payload = hubjson::shareJson(*payload);
    e.transcriptSource = hubjson::optString(json, "transcript_source");
    // Null counts as no stamp; any other value that is not an object makes the nested fromJson
    // throw.
    const auto stamp = json.find("stamped_meta");
    if (stamp != json.end() && !stamp->is_null())
        e.stampedMeta = StampedMeta::fromJson(*stamp);
    return e;
}

Envelope Envelope::parseFrame(const QString& text)
{
    const auto doc = json::parseJsonText(text);
    if (!doc)
        throw FormatError(QStringLiteral("frame: invalid JSON"));
    if (!doc->is_object())
        throw FormatError(QStringLiteral("frame: expected object"));
    return fromJson(*doc);
}

Json Envelope::toJson() const
{
    Json out = Json::object();
    out["device_id"] = json::toStd(deviceId);
    out["kind"] = json::toStd(kind);
    out["seq"] = seq;
    out["ts"] = ts;
    if (sessionId)
        out["session_id"] = json::toStd(*sessionId);
    if (corrId)
        out["corr_id"] = json::toStd(*corrId);
    if (payload)
        out["payload"] = *payload;
    if (transcriptSource)
        out["transcript_source"] = json::toStd(*transcriptSource);
    if (stampedMeta)
        out["stamped_meta"] = stampedMeta->toJson();
    return out;
}

QString Envelope::toFrameText() const
{
    return QString::fromUtf8(json::writeCompact(toJson()));
}

const Json& Envelope::payloadOrEmpty() const
{
    // Static, so that the returned reference outlives the call; a real payload's reference lasts
    // only as long as that payload.
    static const Json empty = Json::object();
    return payload ? *payload : empty;
}

std::optional<QString> Envelope::payloadString(const char* key) const
{
    if (!payload)
        return std::nullopt;
    const auto it = payload->find(key);
    // A value of the wrong type reads as none here, where hubjson::optString would throw.
    if (it == payload->end() || !it->is_string())
        return std::nullopt;
    return json::stringText(*it);
}

std::optional<bool> Envelope::payloadBool(const char* key) const
{
    if (!payload)
        return std::nullopt;
    const auto it = payload->find(key);
    if (it == payload->end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

Json HelloPayload::toJson() const
{
    Json out = Json::object();
    out["role"] = "client";
    out["token"] = json::toStd(token);
    out["user_id"] = userId ? Json(json::toStd(*userId)) : Json(nullptr);
    return out;
}

QString hubCorrelationId(const QString& prefix, qint64 epochMicros, quint64 number)
{
    // Prefix "c-" with 1295 microseconds and number 255 gives "c-zz-ff".
    return prefix + QString::number(epochMicros, 36) + u'-' + QString::number(number, 16);
}

qint64 hubHelloTs(qint64 epochMicros)
{
    return epochMicros / 1000;
}

qint64 hubEnvelopeTs(qint64 epochMicros)
{
    // Integer division drops the fraction: 1700000000123456 gives 1700000000 here and
    // 1700000000123 in hubHelloTs.
    return epochMicros / 1000000;
}

} // namespace pelican
