#include "app_root.h"

#include "activity/activity_registry.h"
#include "home_page_view.h"
#include "media/file_cache/window_services_scope.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/scopes/route_scopes.h"
#include "ui/kit/style/font_families.h"
#include "ui/update/force_update_gate.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

namespace pelican {

namespace {

QPointer<Navigator>& rootNavigator()
{
    static QPointer<Navigator> navigator;
    return navigator;
}

} // namespace

// The app's type: Segoe UI with the Windows CJK and symbol fallbacks, those installed here.
// Where none is, the platform's default face stands in for them anyway: it stays, without a
// match and fallback lists for names that are not there.
void ensureAppFont()
{
    static bool applied = false;
    if (std::exchange(applied, true))
        return;
    const QStringList families = installedFontFamilies({ QStringLiteral("Segoe UI"),
        QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
        QStringLiteral("Segoe UI Emoji"), QStringLiteral("Segoe UI Symbol") });
    if (!fontFamilyInstalled(families.first()))
        return;
    QFont font = QApplication::font();
    font.setFamilies(families);
    QApplication::setFont(font);
}

CompassMobileApp::CompassMobileApp(
    RoomClientMetadata clientMetadata, UpdateController* updates, HomePageInputs homeParts, QWidget* parent)
    : QWidget(parent)
    , m_clientMetadata(std::move(clientMetadata))
{
    homeParts.updates = updates;
    setWindowTitle(QStringLiteral("鹈鹕AI"));
    RouteScopeInputs scopes;
    scopes.registry = &activityRegistry();
    scopes.platform = TargetPlatform::Windows;
    scopes.fontScaleNoticeMs = 2200;
    RouteScopes::install(this, scopes);
    // Every preview, row and dialog of the window reaches the runner's channels here.
    WindowServicesScope::ensure(window())->setChannelHost(homeParts.channels);

    m_home = std::make_unique<HomePage>(m_clientMetadata, std::move(homeParts));
    m_home->initialise();
    m_homeView = new HomePageView(m_home.get());
    m_navigator = new Navigator(m_homeView);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (updates) {
        m_gate = new ForceUpdateGate(updates, m_navigator, this);
        layout->addWidget(m_gate);
    } else {
        // The gate hosts the app's dialogs and notices; without it the root does.
        new OverlayLayer(this);
        m_navigator->setParent(this);
        layout->addWidget(m_navigator);
    }
    rootNavigator() = m_navigator;
}

CompassMobileApp::~CompassMobileApp()
{
    // The screens go before the home page they show, then the page tears its services down.
    QWidget* screens = m_gate ? static_cast<QWidget*>(m_gate) : static_cast<QWidget*>(m_navigator);
    delete screens;
    m_home->dispose();
}

Navigator* appNavigator()
{
    return rootNavigator();
}

} // namespace pelican
