#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace pelican {

/// The registration body of "/push.installation.upsert" (all eight keys always written).
/// {"app_instance_id":"0123…","platform":"windows","provider":"wns","token":"…","package_id":"",
///  "environment":"production","notification_sound_enabled":true,"revoke_lease":"…"}
struct PushInstallationUpsert {
    QString appInstanceId;
    QString platform;
    QString provider;
    QString token;
    QString packageId;
    QString environment = QStringLiteral("production");
    bool notificationSoundEnabled = true;
    QString revokeLease;

    Json toJson() const;
    /// Never shows the push token or the revoke lease.
    QString toString() const;
};

/// The answer of a push registration. {"installation_id":7,"provider_ready":true,"binding_id":"…"}
struct PushInstallationResult {
    bool providerReady = false;
    std::optional<QString> bindingId;

    /// "installation_id" must be an integer of at least 1 ("push installation_id is missing");
    /// "binding_id" text or none (another type fails).
    static PushInstallationResult fromJson(const Json& json);
    bool operator==(const PushInstallationResult&) const = default;
};

} // namespace pelican
