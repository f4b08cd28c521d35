#pragma once

#include <QString>

namespace pelican {

/// How the IM client authenticates. `DevSession` is never selected.
enum class ImAuthMode { Disabled, DevSession, Bearer };

/// "ImAuthMode.bearer" and so on.
QString toString(ImAuthMode mode);

/// Where the IM server is.
struct ImConfig {
    QString baseUrl;

    /// The build's IM server address (PELICAN_IM_BASE_URL); no development session.
    static ImConfig fromBuildDefine();
    /// `Bearer` when there is a base address and the identity has the IM capability.
    ImAuthMode selectAuth(bool hasImCapability) const;
    QString toString() const;
    bool operator==(const ImConfig&) const = default;
};

} // namespace pelican
