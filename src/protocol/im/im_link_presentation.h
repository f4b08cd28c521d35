#pragma once

#include "core/uri.h"

#include <QString>

#include <optional>

namespace pelican {

/// A text that is exactly one web link: http or https with a host, no white space or control
/// characters and no broken percent escapes. Two presentations are equal when their texts are.
struct ImLinkPresentation {
    /// The link as written, trimmed.
    QString text;
    Uri uri;
    /// The host of `uri` (lower case).
    QString host;

    /// The presentation of `text`, or none. Never fails.
    static std::optional<ImLinkPresentation> tryParse(const QString& text);
    bool isHttps() const { return uri.scheme() == QLatin1String("https"); }
    bool operator==(const ImLinkPresentation& other) const { return text == other.text; }
};

/// The link card of a message: `ImLinkPresentation::tryParse(text)` for an unrestricted,
/// unrecalled "text" message that mentions nobody; none otherwise.
std::optional<ImLinkPresentation> projectImLink(
    bool hasMentions, const QString& msgType, bool recalled, bool restricted, const QString& text);

} // namespace pelican
