/*
 * Converts the Codex and Pi model catalogs between JSON and plain structs. Each catalog's
 * fromJson() hands its elements to the option type's own fromJson(), and toJson() mirrors that
 * path. Nothing here catches exceptions, so one bad option ends the parse and no partial catalog
 * is returned. Optional texts of an option collapse to empty strings, whereas the catalog defaults
 * stay optional.
 */
#include "protocol/agents/agent_model_catalog.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/agents/hub_json.h"

namespace pelican {

CodexModelOptionDTO CodexModelOptionDTO::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "option");
    CodexModelOptionDTO o;
    // The model id is the one required field. The texts below fall back to empty, so a missing
    // name and an empty name look the same afterwards.
    o.modelId = hubjson::reqString(json, "model_id");
    o.name = hubjson::optString(json, "name").value_or(QString());
    o.defaultEffort = hubjson::optString(json, "default_effort").value_or(QString());
    // A null pointer skips the loop and leaves the list empty.
    if (const Json* efforts = hubjson::optArray(json, "efforts")) {
        for (const auto& e : *efforts) {
            // One element of another type rejects the whole option, and with it the catalog being
            // read.
            if (!e.is_string())
                throw FormatError(QStringLiteral("efforts: expected string"));
            o.efforts.append(json::stringText(e));
        }
    }
    return o;
}

Json CodexModelOptionDTO::toJson() const
{
    Json out = Json::object();
    // All four keys are written even when empty, so an option holding only the id "m" also yields
    // empty texts and an empty "efforts" array.
    out["model_id"] = json::toStd(modelId);
    out["name"] = json::toStd(name);
    out["default_effort"] = json::toStd(defaultEffort);
    Json list = Json::array();
    for (const auto& e : efforts)
        list.push_back(json::toStd(e));
    out["efforts"] = std::move(list);
    return out;
}

CodexModelCatalogDTO CodexModelCatalogDTO::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "codex_models");
    CodexModelCatalogDTO c;
    // The defaults are kept as received and are not compared with the options.
    c.defaultModel = hubjson::optString(json, "default_model");
    c.defaultEffort = hubjson::optString(json, "default_effort");
    if (const Json* options = hubjson::optArray(json, "options"))
        for (const auto& o : *options)
            c.options.push_back(CodexModelOptionDTO::fromJson(o));
    return c;
}

Json CodexModelCatalogDTO::toJson() const
{
    Json out = Json::object();
    // An unset default is left out rather than written as null or as empty text.
    if (defaultModel)
        out["default_model"] = json::toStd(*defaultModel);
    if (defaultEffort)
        out["default_effort"] = json::toStd(*defaultEffort);
    Json list = Json::array();
    for (const auto& o : options)
        list.push_back(o.toJson());
    out["options"] = std::move(list);
    return out;
}

PiModelOptionDTO PiModelOptionDTO::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "option");
    PiModelOptionDTO o;
    // Provider and model id are both required here, unlike in the Codex option, which has no
    // provider.
    o.provider = hubjson::reqString(json, "provider");
    o.modelId = hubjson::reqString(json, "model_id");
    o.name = hubjson::optString(json, "name").value_or(QString());
    return o;
}

Json PiModelOptionDTO::toJson() const
{
    Json out = Json::object();
    out["provider"] = json::toStd(provider);
    out["model_id"] = json::toStd(modelId);
    out["name"] = json::toStd(name);
    return out;
}

PiModelCatalogDTO PiModelCatalogDTO::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "pi_models");
    PiModelCatalogDTO c;
    // The two defaults are read independently, so one may be set without the other.
    c.defaultProvider = hubjson::optString(json, "default_provider");
    c.defaultModel = hubjson::optString(json, "default_model");
    if (const Json* options = hubjson::optArray(json, "options"))
        for (const auto& o : *options)
            c.options.push_back(PiModelOptionDTO::fromJson(o));
    return c;
}

Json PiModelCatalogDTO::toJson() const
{
    Json out = Json::object();
    if (defaultProvider)
        out["default_provider"] = json::toStd(*defaultProvider);
    if (defaultModel)
        out["default_model"] = json::toStd(*defaultModel);
    // The array is written even without options, in the order they were read.
    Json list = Json::array();
    for (const auto& o : options)
        list.push_back(o.toJson());
    out["options"] = std::move(list);
    return out;
}

} // namespace pelican
