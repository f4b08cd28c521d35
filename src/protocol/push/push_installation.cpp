/*
 * Writes the body of a push registration, gives it a printable form without its secrets, and reads
 * the server's answer. The reader is strict about the installation and binding ids and lenient
 * about the readiness flag.
 */
#include "protocol/push/push_installation.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/im/im_decode.h"

namespace pelican {

Json PushInstallationUpsert::toJson() const
{
    Json out = Json::object();
    out["app_instance_id"] = appInstanceId.toStdString();
    out["platform"] = platform.toStdString();
    out["provider"] = provider.toStdString();
    out["token"] = token.toStdString();
    out["package_id"] = packageId.toStdString();
    out["environment"] = environment.toStdString();
    out["notification_sound_enabled"] = notificationSoundEnabled;
    out["revoke_lease"] = revokeLease.toStdString();
    return out;
}

QString PushInstallationUpsert::toString() const
{
    // The multi-argument arg() fills the places in one pass, so a value that itself contains "%2"
    // is not expanded again. The secrets are fixed text in the pattern and are not passed as
    // arguments.
    return QStringLiteral("PushInstallationUpsert(appInstanceId=%1, platform=%2, provider=%3, token=<redacted>, "
                          "packageId=%4, environment=%5, notificationSoundEnabled=%6, revokeLease=<redacted>)")
        .arg(appInstanceId, platform, provider, packageId, environment,
            notificationSoundEnabled ? QStringLiteral("true") : QStringLiteral("false"));
}

PushInstallationResult PushInstallationResult::fromJson(const Json& json)
{
    const auto missing = [] { return FormatError(QStringLiteral("push installation_id is missing")); };
    if (!json.is_object())
        throw missing();
    // The id only proves that the answer is usable: it is checked and then dropped. An id of 0
    // ends in the same error as a missing one.
    const auto id = im::integerLiteralAt(json, "installation_id");
    if (!id || *id < 1)
        throw missing();
    PushInstallationResult r;
    auto ready = json.find("provider_ready");
    // A missing or non-boolean flag reads as false and does not fail.
    r.providerReady = ready != json.end() && ready->is_boolean() && ready->get<bool>();
    auto binding = json.find("binding_id");
    // A missing key and an explicit null both leave bindingId empty.
    if (binding != json.end() && !binding->is_null()) {
        if (!binding->is_string())
            throw FormatError(QStringLiteral("binding_id: expected text"));
        r.bindingId = json::stringText(*binding);
    }
    return r;
}

} // namespace pelican
