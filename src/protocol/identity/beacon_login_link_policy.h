#pragma once

#include "core/uri.h"

#include <QString>

#include <optional>

namespace pelican {

/// The host of the Beacon web sign-in page (a deployment setting).
QString beaconWebHost();

/// True when `uri`'s host (lower case) is `webHost` and its path is exactly "/login"; scheme,
/// port and query are not looked at.
bool isBeaconPersonalLoginUri(const Uri& uri, const QString& webHost = beaconWebHost());

/// Why a personal Beacon login link must not be opened by the signed-in staff member, or none:
/// "这不是你的登录链接" when the link's trimmed "for" parameter names someone and `staffId` is
/// unknown or differs from it. Links that name nobody may be opened by anyone.
std::optional<QString> beaconLoginOpenDeniedReason(const Uri& uri,
    const std::optional<QString>& staffId, const QString& webHost = beaconWebHost());

} // namespace pelican
