/*
 * Turns the host's status answer into a push snapshot, field by field, so that one unusable value
 * does not spoil the others. Texts pass through statusText, and the alert and sound settings
 * through statusSetting on top of it. fromStatus starts from a default-built snapshot and lets the
 * answer replace the defaults, while unconfigured and withToken make snapshots without an answer.
 */
#include "protocol/push/push_device_snapshot.h"

#include "core/codec_value.h"
#include "core/text.h"

namespace pelican {

namespace {

std::optional<QString> statusText(const CodecValue& status, const QString& key)
{
    const CodecValue* value = status.find(key);
    if (!value || !value->isString())
        return std::nullopt;
    QString text = unicodeTrim(value->toString());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

PushSystemSetting statusSetting(const CodecValue& status, const QString& key)
{
    const auto text = statusText(status, key);
    // An empty optional equals no text, so a missing, blank or non-text value falls through to
    // Unknown. So does an unlisted word such as "Enabled", because case counts.
    if (text == u"enabled")
        return PushSystemSetting::Enabled;
    if (text == u"disabled")
        return PushSystemSetting::Disabled;
    if (text == u"not_supported")
        return PushSystemSetting::NotSupported;
    return PushSystemSetting::Unknown;
}

} // namespace

QString pushPermissionName(PushPermissionState state)
{
    switch (state) {
    case PushPermissionState::Granted:
        return QStringLiteral("granted");
    case PushPermissionState::Denied:
        return QStringLiteral("denied");
    case PushPermissionState::NotDetermined:
        return QStringLiteral("notDetermined");
    // Unavailable leaves the switch for the final return, which also names a value outside the
    // enumerators.
    case PushPermissionState::Unavailable:
        break;
    }
    return QStringLiteral("unavailable");
}

PushDeviceSnapshot PushDeviceSnapshot::fromStatus(const CodecValue& status)
{
    PushDeviceSnapshot s;
    // The fallback is the member's own initializer, so the default is stated once, in the struct:
    // a blank platform stays "windows".
    s.platform = statusText(status, QStringLiteral("platform")).value_or(s.platform);
    s.provider = statusText(status, QStringLiteral("provider")).value_or(s.provider);
    s.packageId = statusText(status, QStringLiteral("package_id")).value_or(QString());
    s.environment = statusText(status, QStringLiteral("environment")).value_or(s.environment);
    const auto permission = statusText(status, QStringLiteral("permission"));
    // The host's spelling is "not_determined", whereas pushPermissionName writes "notDetermined".
    // Any other text keeps Unavailable.
    if (permission == u"granted")
        s.permission = PushPermissionState::Granted;
    else if (permission == u"denied")
        s.permission = PushPermissionState::Denied;
    else if (permission == u"not_determined")
        s.permission = PushPermissionState::NotDetermined;
    const CodecValue* configured = status.find(QStringLiteral("configured"));
    s.configured = configured && configured->isBool() && configured->toBool();
    s.token = statusText(status, QStringLiteral("token"));
    s.alertSetting = statusSetting(status, QStringLiteral("alert_setting"));
    s.soundSetting = statusSetting(status, QStringLiteral("sound_setting"));
    // Three outcomes are kept apart: the host said yes, said no, or gave no usable boolean. The
    // value is not derived from the token.
    const CodecValue* present = status.find(QStringLiteral("token_present"));
    if (present && present->isBool())
        s.tokenPresent = present->toBool();
    return s;
}

PushDeviceSnapshot PushDeviceSnapshot::unconfigured()
{
    PushDeviceSnapshot s;
    s.environment = QStringLiteral("unknown");
    return s;
}

PushDeviceSnapshot PushDeviceSnapshot::withToken(std::optional<QString> value) const
{
    // The change is made on a copy, so this snapshot keeps its token. Passing nullopt clears the
    // token; the other fields, tokenPresent included, carry over.
    PushDeviceSnapshot s = *this;
    s.token = std::move(value);
    return s;
}

} // namespace pelican
