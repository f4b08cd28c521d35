#pragma once

#include <QString>

#include <optional>

namespace pelican {

class CodecValue;

enum class PushPermissionState { Granted, Denied, NotDetermined, Unavailable };
enum class PushSystemSetting { Enabled, Disabled, NotSupported, Unknown };

/// "granted", "denied", "notDetermined", "unavailable" (the log spelling).
QString pushPermissionName(PushPermissionState state);

/// What the host reports of push on this device (the answer of "status").
/// {"platform":"windows","provider":"wns","package_id":"…","environment":"production",
///  "permission":"granted","configured":true,"token":"…","alert_setting":"enabled",
///  "sound_setting":"enabled","token_present":true}
struct PushDeviceSnapshot {
    QString platform = QStringLiteral("windows");
    QString provider = QStringLiteral("wns");
    QString packageId;
    QString environment = QStringLiteral("production");
    PushPermissionState permission = PushPermissionState::Unavailable;
    bool configured = false;
    std::optional<QString> token; ///< a secret
    PushSystemSetting alertSetting = PushSystemSetting::Unknown;
    PushSystemSetting soundSetting = PushSystemSetting::Unknown;
    std::optional<bool> tokenPresent;

    /// The snapshot of a status answer: texts count when not blank and are kept trimmed, every
    /// missing or unusable value takes its default; a value that is not a map reads as an empty
    /// map.
    static PushDeviceSnapshot fromStatus(const CodecValue& status);
    /// What a failed "status" stands for: environment "unknown", nothing configured.
    static PushDeviceSnapshot unconfigured();

    PushDeviceSnapshot withToken(std::optional<QString> value) const;
    bool operator==(const PushDeviceSnapshot&) const = default;
};

} // namespace pelican
