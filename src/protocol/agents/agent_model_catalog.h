#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pelican {

struct CodexModelOptionDTO {
    QString modelId;
    QString name;
    QString defaultEffort;
    QStringList efforts;

    static CodexModelOptionDTO fromJson(const Json& json);
    Json toJson() const;
};

/// The models a device offers for Codex (and, in the same shape, for Grok).
struct CodexModelCatalogDTO {
    std::optional<QString> defaultModel;
    std::optional<QString> defaultEffort;
    std::vector<CodexModelOptionDTO> options;

    static CodexModelCatalogDTO fromJson(const Json& json);
    Json toJson() const;
};

struct PiModelOptionDTO {
    QString provider;
    QString modelId;
    QString name;

    static PiModelOptionDTO fromJson(const Json& json);
    Json toJson() const;
};

/// The models a device offers for Pi.
struct PiModelCatalogDTO {
    std::optional<QString> defaultProvider;
    std::optional<QString> defaultModel;
    std::vector<PiModelOptionDTO> options;

    static PiModelCatalogDTO fromJson(const Json& json);
    Json toJson() const;
};

} // namespace pelican
