#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QObject;

namespace pelican {

class SduiClient;

/// The process-wide table that lets a workbench page id open a native screen instead of a
/// workbench page, keyed by the id's first "/"-separated segment. Installed together with the
/// workbench client that owns it. UI thread.
class AppPageRoutes {
public:
    /// (screen context, whole page id) → whether something was opened.
    using Handler = std::function<bool(QObject* context, const QString& pageId)>;
    using Routes = QList<std::pair<QString, Handler>>;

    AppPageRoutes() = delete;

    /// `client` owns the routes from now on; the routes are copied.
    static void install(const SduiClient* client, Routes routes);
    /// Forgets the routes when `client` installed them; otherwise nothing.
    static void clearIf(const SduiClient* client);
    /// The handler's answer for the first segment of `pageId` (the whole id without "/");
    /// false for an unrouted "scribe.detail" (handled, nothing opened); none when the id names
    /// no native page and opens as a workbench page.
    static std::optional<bool> open(QObject* context, const QString& pageId);
    /// "scribe/detail/<n>" for the page id "scribe.detail/<n>" with n a positive 64-bit number
    /// written without a leading zero; none otherwise.
    static std::optional<QString> scribeNativeRouteFromPageId(const QString& pageId);

    static const SduiClient* owner();
};

} // namespace pelican
