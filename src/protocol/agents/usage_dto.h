#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// Plan usage of one agent family; every field optional.
struct AgentUsageDTO {
    std::optional<QString> tier;
    std::optional<double> fiveHourPct;
    std::optional<double> weeklyPct;
    std::optional<qint64> weeklyResetsAt;
    std::optional<double> costUsd;
    std::optional<double> costCny;
    std::optional<qint64> totalTokens;
    std::optional<qint64> ts;

    static AgentUsageDTO fromJson(const Json& json);
    Json toJson() const;
};

/// Plan usage per agent family.
struct UsageDTO {
    std::optional<AgentUsageDTO> claude;
    std::optional<AgentUsageDTO> codex;
    std::optional<AgentUsageDTO> kimi;
    std::optional<AgentUsageDTO> pi;
    std::optional<AgentUsageDTO> grok;

    static UsageDTO fromJson(const Json& json);
    Json toJson() const;
};

} // namespace pelican
