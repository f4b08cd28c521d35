/*
 * Converts plan usage between JSON and optional fields, one record per agent family inside a
 * record of families. Reading goes from the outer object to each family's object, and writing runs
 * the same way back. Absence survives the round trip as a missing key, while keys not named here
 * are dropped.
 */
#include "protocol/agents/usage_dto.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/agents/hub_json.h"

namespace pelican {

AgentUsageDTO AgentUsageDTO::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "usage");
    AgentUsageDTO u;
    u.tier = hubjson::optString(json, "tier");
    u.fiveHourPct = hubjson::optDouble(json, "five_hour_pct");
    u.weeklyPct = hubjson::optDouble(json, "weekly_pct");
    u.weeklyResetsAt = hubjson::optInt(json, "weekly_resets_at");
    u.costUsd = hubjson::optDouble(json, "cost_usd");
    u.costCny = hubjson::optDouble(json, "cost_cny");
    u.totalTokens = hubjson::optInt(json, "total_tokens");
    u.ts = hubjson::optInt(json, "ts");
    return u;
}

// Each test asks whether the field is set, not whether it is nonzero: a `weeklyPct` of 0 is
// written as a value, and an unset one leaves no key. A record with nothing set gives an empty
// object.
Json AgentUsageDTO::toJson() const
{
    Json out = Json::object();
    if (tier)
        out["tier"] = json::toStd(*tier);
    if (fiveHourPct)
        out["five_hour_pct"] = *fiveHourPct;
    if (weeklyPct)
        out["weekly_pct"] = *weeklyPct;
    if (weeklyResetsAt)
        out["weekly_resets_at"] = *weeklyResetsAt;
    if (costUsd)
        out["cost_usd"] = *costUsd;
    if (costCny)
        out["cost_cny"] = *costCny;
    if (totalTokens)
        out["total_tokens"] = *totalTokens;
    if (ts)
        out["ts"] = *ts;
    return out;
}

namespace {

std::optional<AgentUsageDTO> usageFamilyOf(const Json& json, const char* key)
{
    if (const Json* v = hubjson::optObject(json, key))
        return AgentUsageDTO::fromJson(*v);
    return std::nullopt;
}

} // namespace

UsageDTO UsageDTO::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "usage");
    UsageDTO u;
    u.claude = usageFamilyOf(json, "claude");
    u.codex = usageFamilyOf(json, "codex");
    u.kimi = usageFamilyOf(json, "kimi");
    u.pi = usageFamilyOf(json, "pi");
    u.grok = usageFamilyOf(json, "grok");
    return u;
}

Json UsageDTO::toJson() const
{
    Json out = Json::object();
    // The table holds pointers to the members, so no record is copied to be tested. A new family
    // needs a row here and a line in `fromJson`, or it is lost in one direction. A family that is
    // set but has no fields is still written, as an empty object.
    const std::pair<const char*, const std::optional<AgentUsageDTO>*> families[] = {
        { "claude", &claude }, { "codex", &codex }, { "kimi", &kimi }, { "pi", &pi },
        { "grok", &grok } };
    for (const auto& [key, value] : families)
        if (*value)
            out[key] = (*value)->toJson();
    return out;
}

} // namespace pelican
