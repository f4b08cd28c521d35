#pragma once

#include "core/json.h"
#include "core/life_guard.h"
#include "core/task.h"
#include "state/directory/person_picker_page_model.h"
#include "state/im/im_session_access.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace pelican {

class ImPickerPlatform;
class PeopleSources;
class HttpClient;
class ScribeClient;
class SduiClient;
class SduiTemplateStore;
struct SduiPagePayload;
struct SduiStaffPicker;

/// A native screen of the workbench: the meeting-minutes home, or one meeting record.
struct HomeNativeRoute {
    /// "/native/" followed by the route.
    QString name;
    /// None for the meeting-minutes home.
    std::optional<qint64> recordId;
    StoredAppSession session;
    /// Holds while the page is mounted with the same identity epoch and app session.
    std::function<bool()> sessionCheck;
    /// None while no IM session runs.
    PersonPickerPageModel::BrowseRecent browseRecentPeople;
    bool desktop = true;
    /// The screen's file dialog (the view hooks'), for importing a recording.
    std::shared_ptr<ImPickerPlatform> picker {};
};

/// What the workbench wiring asks of the home page.
struct HomeWorkbenchInputs {
    /// The workbench base address; asked once, at the first client. None: an empty address.
    std::function<QString()> resolveBaseUrl {};
    /// Pushes the native route on the navigator of `context` (in the desktop route frame);
    /// completes when the route completes. None: native routes do not open.
    std::function<Task<>(QObject* context, HomeNativeRoute route)> pushNativeRoute {};
    /// The meeting cards of the workbench home from its data, over a Scribe client of the
    /// signed-in session; without it the home shows no meeting cards.
    std::function<Task<Json>(Json homeData, std::shared_ptr<ScribeClient> client)> loadScribeActivities {};
    /// The templates' disk store; by default the workbench's own.
    std::function<std::shared_ptr<SduiTemplateStore>()> templateStore {};
    /// None: the workbench client makes its own.
    std::shared_ptr<HttpClient> http {};
    /// The pending to-do count changed; none: not told.
    std::function<void()> rebuild {};
};

/// Translates "scribe" and "scribe/detail/<n>" (n positive, no leading zero, 64-bit); none for
/// anything else. The record id is none for the home route.
std::optional<std::optional<qint64>> scribeNativeRoute(const QString& route);

/// The workbench of the signed-in identity: one client per service-token cache with its token
/// provider and the page-route table for meeting records, the native meeting routes, the staff
/// picker of workbench forms and the pending to-do count of the home workbench page. UI thread.
class HomeWorkbench {
public:
    static constexpr auto kRecordPagePrefix = "scribe.detail";

    HomeWorkbench(ImSessionAccess& home, PeopleSources& people, HomeWorkbenchInputs host);
    ~HomeWorkbench();
    HomeWorkbench(const HomeWorkbench&) = delete;
    HomeWorkbench& operator=(const HomeWorkbench&) = delete;

    /// The same client while the token cache stays; none without one (the old client's
    /// registrations are dropped then).
    std::shared_ptr<SduiClient> ensureSduiClient();
    /// Whether a native screen opened; `onReturn` runs when it closes under the same identity.
    bool openWorkbenchNative(QObject* context, const QString& route, std::function<void()> onReturn = {});
    /// The home workbench page's payload observer.
    void onWorkbenchPayload(const SduiPagePayload& payload);
    int pendingTodoCount() const { return m_pendingTodo; }
    /// The staff picker of workbench forms (`SduiHost::Wiring::staffPicker`).
    std::function<std::shared_ptr<SduiStaffPicker>()> staffPickerSource();
    /// Drops the client and its registrations once its token cache is no longer the identity's
    /// (a sign-out, another identity), even while no screen asks for the workbench.
    void dropStaleClient();
    /// Drops the client's registrations (the home page goes away).
    void dispose();

private:
    void dropClient();
    std::function<bool()> sessionCheck(quint64 epoch, QString appSession) const;

    ImSessionAccess& m_home;
    PeopleSources& m_people;
    HomeWorkbenchInputs m_host;
    std::optional<QString> m_baseUrl;
    std::shared_ptr<SduiClient> m_client;
    std::shared_ptr<ServiceTokenCache> m_clientTokens;
    int m_pendingTodo = 0;
    LifeGuard m_life;
};

} // namespace pelican
