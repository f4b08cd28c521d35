#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// The speech-to-text transcript of a voice message. {"status":"done","text":"明天见"}
struct ImVoiceTranscript {
    /// Never empty.
    QString status;
    QString text;

    /// A transcript when `value` is an object whose "status" is a non-empty string; else none.
    static std::optional<ImVoiceTranscript> tryFromProjection(const Json& value);
    Json toJson() const;
    bool operator==(const ImVoiceTranscript&) const = default;
};

} // namespace pelican
