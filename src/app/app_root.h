#pragma once

#include "assembly/home_page.h"
#include "net/im/room_client_metadata.h"

#include <QWidget>

namespace pelican {

class ForceUpdateGate;
class HomePageView;
class Navigator;
class UpdateController;

/// Sets the app's type on the application, once, before the first screen that shows text in it:
/// the font configuration is read on its own thread from process start until about then.
void ensureAppFont();

/// The root app in the runner's window: the route scopes (activity registry, desktop font scale,
/// typography, keyboard dismiss) around the forced-update gate, which holds the one navigator of
/// the window; its root route is the home page, whose controller the root app owns.
class CompassMobileApp : public QWidget {
    Q_OBJECT
public:
    /// Without an update controller there is no gate: the navigator sits in the scopes directly.
    CompassMobileApp(RoomClientMetadata clientMetadata, UpdateController* updates,
        HomePageInputs homeParts = {}, QWidget* parent = nullptr);
    ~CompassMobileApp() override;

    const RoomClientMetadata& clientMetadata() const { return m_clientMetadata; }
    Navigator* navigator() const { return m_navigator; }
    ForceUpdateGate* updateGate() const { return m_gate; }
    HomePage* homePage() const { return m_home.get(); }
    HomePageView* homePageView() const { return m_homeView; }

private:
    RoomClientMetadata m_clientMetadata;
    std::unique_ptr<HomePage> m_home;
    HomePageView* m_homeView = nullptr;
    Navigator* m_navigator = nullptr;
    ForceUpdateGate* m_gate = nullptr;
};

/// The navigator of the root app, for code without a screen of its own (notification notices);
/// null before the root app shows and after it goes.
Navigator* appNavigator();

} // namespace pelican
