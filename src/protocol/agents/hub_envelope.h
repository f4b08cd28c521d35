#pragma once

#include "core/json.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelican {

/// The hub's stamp on the frames it relays; carried, never interpreted.
struct StampedMeta {
    QString requesterUserId;
    qint64 hubReceivedTs = 0;
    qint64 stampV = 0;

    static StampedMeta fromJson(const Json& json);
    Json toJson() const;
};

/// One frame of the agent-session hub link: one JSON object per text frame.
struct Envelope {
    QString deviceId; ///< empty for frames about the whole projection; the client id on "hello"
    std::optional<QString> sessionId;
    QString kind;
    qint64 seq = 0; ///< the client writes 0 and never reads it
    std::optional<QString> corrId;
    qint64 ts = 0; ///< epoch milliseconds on "hello", epoch seconds otherwise
    std::shared_ptr<const Json> payload; ///< an object, or none
    std::optional<QString> transcriptSource;
    std::optional<StampedMeta> stampedMeta;

    /// Throws `FormatError` on the first field that does not decode.
    static Envelope fromJson(const Json& json);
    /// Decodes the text of a frame; throws on anything but a JSON object envelope.
    static Envelope parseFrame(const QString& text);
    Json toJson() const;
    QString toFrameText() const;

    /// The payload, or an empty object when there is none.
    const Json& payloadOrEmpty() const;
    /// `payload[key]` when it is a string.
    std::optional<QString> payloadString(const char* key) const;
    /// `payload[key]` when it is a boolean.
    std::optional<bool> payloadBool(const char* key) const;
};

/// The "hello" body: {"role": "client", "token", "user_id"}; "user_id" is written even when null.
struct HelloPayload {
    QString token;
    std::optional<QString> userId;

    Json toJson() const;
};

/// `prefix` + epoch microseconds in base 36 + "-" + `number` in lower-case hexadecimal
/// ("c-", "rep-", "cmd-", "bf-", "bf-up-", "bf-old-").
QString hubCorrelationId(const QString& prefix, qint64 epochMicros, quint64 number);
/// The "ts" of "hello": epoch milliseconds.
qint64 hubHelloTs(qint64 epochMicros);
/// The "ts" of every other envelope the client writes: epoch seconds.
qint64 hubEnvelopeTs(qint64 epochMicros);

} // namespace pelican
