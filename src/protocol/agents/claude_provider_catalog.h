#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pelican {

/// The providers a device offers for launching Claude sessions, as announced in its device
/// metadata under "claude_providers". Read strictly: a catalog that breaks any rule is dropped.
///
/// Sample payload:
///   {"version": 1, "default_provider": "anthropic", "ids": ["anthropic", "bedrock-eu"]}
struct ClaudeProviderCatalogDTO {
    static constexpr int kVersion = 1;
    static constexpr qsizetype kMaxIds = 256;

    int version = kVersion;
    std::optional<QString> defaultProvider; ///< need not be one of `ids`
    QStringList ids; ///< announced order, no duplicates, at most 256

    /// The catalog, or none when `value` breaks any rule.
    static std::optional<ClaudeProviderCatalogDTO> tryParse(const Json& value);
    /// True for 1 to 24 characters of "a"-"z", "0"-"9" and "-".
    static bool isValidId(const QString& id);

    /// "default_provider" is written only when there is a default.
    Json toJson() const;

    bool operator==(const ClaudeProviderCatalogDTO&) const = default;
};

} // namespace pelican
