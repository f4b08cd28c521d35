/*
 * Reads and writes the complete report of a device by delegating each part to its own type. Only
 * the device is required; an absent session list becomes an empty one, and the other parts stay
 * unset.
 */
#include "protocol/agents/full_snapshot_payload.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "protocol/agents/hub_json.h"

namespace pelican {

FullSnapshotPayload FullSnapshotPayload::fromJson(const Json& json)
{
    hubjson::requireObjectValue(json, "payload");
    FullSnapshotPayload p;
    const Json* device = hubjson::optObject(json, "device");
    // Without a device the sessions and catalogs would belong to nobody, so its absence fails the
    // whole payload.
    if (!device)
        throw FormatError(QStringLiteral("device: missing"));
    p.device = DeviceMeta::fromJson(*device);
    // Sessions keep their order, and one that throws while decoding aborts the snapshot instead of
    // being skipped.
    if (const Json* sessions = hubjson::optArray(json, "sessions"))
        for (const auto& s : *sessions)
            p.sessions.push_back(SessionSnapshot::fromJson(s));
    if (const Json* usage = hubjson::optObject(json, "usage"))
        p.usage = UsageDTO::fromJson(*usage);
    if (const Json* pi = hubjson::optObject(json, "pi_models"))
        p.piModels = PiModelCatalogDTO::fromJson(*pi);
    if (const Json* codex = hubjson::optObject(json, "codex_models"))
        p.codexModels = CodexModelCatalogDTO::fromJson(*codex);
    if (const Json* grok = hubjson::optObject(json, "grok_models"))
        p.grokModels = CodexModelCatalogDTO::fromJson(*grok);
    return p;
}

Json FullSnapshotPayload::toJson() const
{
    Json out = Json::object();
    out["device"] = device.toJson();
    Json list = Json::array();
    for (const auto& s : sessions)
        list.push_back(s.toJson());
    // Written even when empty, whereas the optional parts below appear only when set.
    out["sessions"] = std::move(list);
    if (usage)
        out["usage"] = usage->toJson();
    if (piModels)
        out["pi_models"] = piModels->toJson();
    if (codexModels)
        out["codex_models"] = codexModels->toJson();
    if (grokModels)
        out["grok_models"] = grokModels->toJson();
    return out;
}

} // namespace pelican
