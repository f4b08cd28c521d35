#pragma once

#include "net/im/im_config.h"

#include <QStringList>

#include <optional>

namespace pelican {

struct StoredAppSession;

/// The per-identity plan an IM session starts from and compares on resume.
struct ImBootstrapPlan {
    ImAuthMode authMode = ImAuthMode::Disabled;
    QStringList scopes;
    /// The principal's `sub`; present only in bearer plans.
    std::optional<QString> principal;

    /// Bearer with the IM scopes when the session's identity has the IM capability.
    static ImBootstrapPlan resolve(const ImConfig& config, const std::optional<StoredAppSession>& session);
    /// Both bearer, same principal and the same scopes in the same order.
    bool sameBearerIdentity(const ImBootstrapPlan& other) const;
    bool operator==(const ImBootstrapPlan&) const = default;
};

} // namespace pelican
