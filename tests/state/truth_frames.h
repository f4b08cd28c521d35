#pragma once

#include "core/json.h"
#include "protocol/agents/hub_envelope.h"

#include <QString>

#include <memory>

namespace pelican::test {

/// A hub envelope of `kind` for `deviceId` carrying `payload`, as the truth store is fed.
inline Envelope truthFrame(const QString& kind, const QString& deviceId, const Json& payload)
{
    Envelope e;
    e.kind = kind;
    e.deviceId = deviceId;
    e.payload = std::make_shared<const Json>(payload);
    return e;
}

/// "projection_begin" or "projection_end" of projection `id`.
inline Envelope truthProjection(const char* kind, qint64 id)
{
    Json payload = Json::object();
    payload["projection_id"] = id;
    return truthFrame(QString::fromLatin1(kind), {}, payload);
}

} // namespace pelican::test
