/*
 * Loads how the agent list shows devices from one principal's JSON file and converts these
 * preferences to and from JSON. `load` reads through a size cap and hands the object to
 * `fromJson`; a failure on that path ends in default values. `clear` raises a flag that `load`
 * tests first, so a cleared store does not read the file again.
 */
#include "state/agents/agent_list_preferences_store.h"

#include "core/json_file.h"
#include "core/json_read.h"
#include "log/log.h"

#include <QFile>

namespace pelican {

AgentListPreferences AgentListPreferences::fromJson(const Json& json)
{
    AgentListPreferences p;
    const QString mode = json::stringOr(json, "device_display_mode");
    // Other text keeps the default, so "switchdevice" reads as AllDevices.
    if (mode == u"switchDevice")
        p.deviceDisplayMode = AgentDeviceDisplayMode::SwitchDevice;
    const QString device = json::stringOr(json, "selected_device_id");
    // An empty id counts as no selection, which `toJson` expresses by leaving the key out.
    if (!device.isEmpty())
        p.selectedDeviceId = device;
    return p;
}

Json AgentListPreferences::toJson() const
{
    Json out = Json::object();
    out["device_display_mode"] =
        deviceDisplayMode == AgentDeviceDisplayMode::SwitchDevice ? "switchDevice" : "allDevices";
    if (selectedDeviceId)
        out["selected_device_id"] = json::toStd(*selectedDeviceId);
    return out;
}

AgentListPreferencesStore::AgentListPreferencesStore(PrincipalCacheNamespace ns)
    : m_namespace(std::move(ns))
{
}

QString AgentListPreferencesStore::filePath() const
{
    return m_namespace.documentsDirectoryPath() + QStringLiteral("/agent_list_preferences.json");
}

Task<AgentListPreferences> AgentListPreferencesStore::load()
{
    if (m_closed)
        co_return AgentListPreferences {};
    try {
        const auto read = readJsonFile(filePath(), kMaxFileBytes, JsonFileType::Object);
        if (read.status == JsonFileRead::Status::TooLarge)
            Log::w(QStringLiteral("store"),
                QStringLiteral("agent_list_preferences.json too large; read as default"));
        if (!read.ok())
            co_return AgentListPreferences {};
        co_return AgentListPreferences::fromJson(read.document);
    } catch (...) {
        co_return AgentListPreferences {};
    }
}

Task<> AgentListPreferencesStore::clear()
{
    if (m_closed)
        co_return;
    // Set before the removal, so `load` answers the defaults even if the file could not be
    // deleted.
    m_closed = true;
    QFile::remove(filePath());
    co_return;
}

} // namespace pelican
