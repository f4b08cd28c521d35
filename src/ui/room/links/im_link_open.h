#pragma once

#include "core/task.h"
#include "protocol/im/im_link_presentation.h"
#include "ui/kit/style/target_platform.h"
#include "ui/platform/external_url_launcher.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace pelican {

enum class ImLinkOpenTarget { InAppWebView, ExternalBrowser };

/// The in-app web view for https links on mobile targets; the system browser otherwise.
ImLinkOpenTarget imLinkOpenTargetFor(const ImLinkPresentation& link, TargetPlatform platform);

/// Shows a link inside the app and completes when that view is closed.
using ImLinkInAppOpener = std::function<Task<>(QWidget* context, ImLinkPresentation link)>;

struct ImLinkOpenOptions {
    ExternalUrlLauncher launcher = systemUrlLauncher();
    /// The full-screen web page of mobile targets; without one, links go to the browser.
    ImLinkInAppOpener inApp {};
};

/// A desktop host's own opener; accepted for callers that pass one, never called: on the desktop
/// the system browser takes every permitted link.
using ImLinkDesktopOpener = std::function<Task<bool>(ImLinkPresentation link)>;

/// Opens a message link: a personal login link made for someone else is refused with a dialog
/// (true, nothing opened); an https link on a mobile target opens in the app (true); any other
/// goes to the system browser (whether it was handed over). A launcher's error reaches the caller, who shows its own failure text.
Task<bool> openImLink(QWidget* context, ImLinkPresentation link, std::optional<QString> staffId,
    ImLinkDesktopOpener desktopOpen = {}, ImLinkOpenOptions options = {});

/// The one-button dialog of a refused link; completes when closed.
Task<> showImLinkRefusal(QWidget* context, QString reason);

} // namespace pelican
