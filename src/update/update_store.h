#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// Where a build without its own installer sends the user to update.
enum class UpdateStore { AppStore, AppGallery };

/// "App Store" or "华为应用市场".
QString updateStoreName(UpdateStore store);

/// "发现新版本 2.4.0+60，可前往 App Store 更新"; without a (non-blank) version
/// "发现新版本，可前往 … 更新".
QString foundTitle(UpdateStore store, const std::optional<QString>& version);

} // namespace pelican
