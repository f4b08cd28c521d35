#pragma once

#include "core/json.h"
#include "protocol/im/im_message.h"

#include <QString>

#include <memory>
#include <optional>

namespace pelican {

/// A frame the server sends down a room channel.
/// {"type":"message","block":{"room_seq":52,…}} or {"type":"brief-update","brief":{…}}
struct ImDownFrame {
    QString type;
    std::optional<ImMessage> block;
    std::shared_ptr<const Json> brief;

    /// "message" with its message.
    bool isMessage() const { return type == QLatin1String("message") && block.has_value(); }

    /// A "message" frame whose "block" is an object, or a "brief-update" frame; none for anything
    /// else. A block that fails the message decoding throws that `FormatError`.
    static std::optional<ImDownFrame> tryFromJson(const Json& json);
    /// The same over a frame's text; none when it is not JSON.
    static std::optional<ImDownFrame> parse(const QString& text);
    /// "type", then "block" and "brief" when present.
    Json toJson() const;
};

} // namespace pelican
