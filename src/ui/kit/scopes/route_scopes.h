#pragma once

#include "state/shell/transient_notice.h"
#include "ui/kit/style/target_platform.h"

#include <QString>

class QWidget;

namespace pelican {

class ActivityRegistry;
class ActivityRegistryScope;
class AppKeyboardDismissScope;
class DesktopFontScaleScope;
class TextScaleScope;
class TargetPlatformScope;

struct RouteScopeInputs {
    /// The open work the route's drafts report to; none: drafts hold no lease and an update
    /// install does not wait for them.
    ActivityRegistry* registry = nullptr;
    TargetPlatform platform = TargetPlatform::Windows;
    int fontScaleNoticeMs = TransientNotice::kDefaultDurationMs;
    /// Empty: the default "desktop_font_scale.json".
    QString fontScalePath;
};

/// The scopes the root puts around every route, outermost first: the activity registry, the
/// desktop font scale, the mobile typography, the keyboard dismiss. Inactive ones are null.
struct RouteScopes {
    TargetPlatformScope* platform = nullptr;
    ActivityRegistryScope* activity = nullptr;
    DesktopFontScaleScope* fontScale = nullptr;
    TextScaleScope* typography = nullptr;
    AppKeyboardDismissScope* keyboardDismiss = nullptr;

    static RouteScopes install(QWidget* route, const RouteScopeInputs& options);
};

/// The activity registry of the nearest scope above `context`, or null.
ActivityRegistry* activityRegistryOf(const QObject* context);

} // namespace pelican
