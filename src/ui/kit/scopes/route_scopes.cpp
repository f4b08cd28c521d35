/*
 * Builds the scopes around a route in one fixed order and returns pointers to them. A null route
 * yields a result with null pointers throughout.
 */
#include "ui/kit/scopes/route_scopes.h"

#include "activity/activity_registry.h"
#include "activity/activity_registry_scope.h"
#include "ui/kit/scopes/app_keyboard_dismiss_scope.h"
#include "ui/kit/scopes/desktop_font_scale_scope.h"
#include "ui/kit/scopes/mobile_typography_scope.h"

#include <QWidget>

namespace pelican {

RouteScopes RouteScopes::install(QWidget* route, const RouteScopeInputs& options)
{
    RouteScopes scopes;
    if (!route)
        return scopes;
    scopes.platform = new TargetPlatformScope(options.platform, route);
    scopes.activity = new ActivityRegistryScope(options.registry, route);
    // Null on platforms where the scope is inactive, Windows among them, so callers must check the
    // pointer before using it. It has to precede the typography scope, which reads the inherited
    // scaler once, when it is installed.
    scopes.fontScale = DesktopFontScaleScope::install(route, options.platform, options.fontScaleNoticeMs, options.fontScalePath);
    // The typography scope sits inside the font scale: it wraps the scaled text.
    scopes.typography = MobileTypographyScope::install(route, options.platform);
    scopes.keyboardDismiss = new AppKeyboardDismissScope(route);
    return scopes;
}

ActivityRegistry* activityRegistryOf(const QObject* context)
{
    return ActivityRegistryScope::maybeOf(context);
}

} // namespace pelican
