#pragma once

#include "core/json.h"
#include "protocol/agents/hub_envelope.h"

#include <optional>

namespace pelican {

/// How a typed hub command ended.
enum class HubTypedResultKind { Reply, Offline, Timeout, Malformed, Unsupported };

/// The outcome of a typed command: the "command_result" envelope when one arrived and, for a
/// successful reply, its decoded "data".
template <typename T>
struct HubTypedResult {
    HubTypedResultKind kind = HubTypedResultKind::Timeout;
    std::optional<Envelope> envelope;
    std::optional<T> data;

    /// A reply whose "ok" is exactly true and that carries data.
    bool ok() const
    {
        if (kind != HubTypedResultKind::Reply || !envelope || !data)
            return false;
        return envelope->payloadBool("ok") == true;
    }
    /// The payload's "error" when it is a string.
    std::optional<QString> error() const
    {
        return envelope ? envelope->payloadString("error") : std::nullopt;
    }
};

} // namespace pelican
