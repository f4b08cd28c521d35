#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/json.h"
#include "core/task.h"

#include <QString>

#include <optional>

namespace pelican {

enum class AgentDeviceDisplayMode { AllDevices, SwitchDevice };

/// How the agent list shows devices.
struct AgentListPreferences {
    AgentDeviceDisplayMode deviceDisplayMode = AgentDeviceDisplayMode::AllDevices;
    std::optional<QString> selectedDeviceId;

    /// Unknown or missing values read as the default; never throws.
    static AgentListPreferences fromJson(const Json& json);
    Json toJson() const;

    bool operator==(const AgentListPreferences&) const = default;
};

/// Reads "agent_list_preferences.json" of one principal; never writes it. Closed for good by
/// `clear`. Nothing throws.
class AgentListPreferencesStore {
public:
    /// Larger files load as the default.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    explicit AgentListPreferencesStore(PrincipalCacheNamespace ns);

    const PrincipalCacheNamespace& principalNamespace() const { return m_namespace; }
    QString filePath() const;

    /// The stored preferences; the default when missing, foreign, unreadable or closed.
    Task<AgentListPreferences> load();
    /// Closes the store and deletes the file.
    Task<> clear();

private:
    PrincipalCacheNamespace m_namespace;
    bool m_closed = false;
};

} // namespace pelican
