/*
 * Creates the workbench client on demand, ties it to one service-token cache, and opens the native
 * meeting pages. Creating a client also registers it with the static page routes and workbench
 * defaults, and dropping it takes both registrations back. Callbacks handed out here capture the
 * identity epoch or the life token and test them when they run, so that work started under one
 * identity does not carry on under the next. The to-do count is kept apart from the client and
 * comes from observed page payloads.
 */
#include "assembly/home_workbench.h"

#include "auth/tokens/service_token_cache.h"
#include "core/errors.h"
#include "core/json_object.h"
#include "core/spawn.h"
#include "net/workbench/sdui_client.h"
#include "net/workbench/sdui_disk_template_store.h"
#include "protocol/workbench/sdui_page_payload.h"
#include "scribe/scribe_client.h"
#include "state/workbench/app_page_routes.h"
#include "state/workbench/people_sources.h"
#include "state/workbench/sdui_workbench_defaults.h"
#include "state/workbench/sdui_staff_picker.h"

#include <QObject>
#include <QUrl>

#include <climits>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kIdentityChanged = u"identity_changed"_s;

/// Closes the client however the load ends.
Task<Json> loadAndClose(std::function<Task<Json>(Json, std::shared_ptr<ScribeClient>)> load, Json data,
    std::shared_ptr<ScribeClient> client)
{
    // The parameters are taken by value so that the coroutine frame owns them while the load is
    // suspended.
    try {
        Json cards = co_await load(std::move(data), client);
        client->close();
        co_return cards;
    } catch (...) {
        client->close();
        throw;
    }
}

} // namespace

std::optional<std::optional<qint64>> scribeNativeRoute(const QString& route)
{
    if (route == u"scribe")
        return std::optional<qint64> {};
    static const QString prefix = u"scribe/detail/"_s;
    if (!route.startsWith(prefix))
        return std::nullopt;
    // The record routes read as the record pages' ids do.
    const QString number = route.mid(prefix.size());
    // The page-id parser does the validation: "scribe/detail/42" is tested as "scribe.detail/42".
    // A number that passes can be converted below without checking for failure.
    if (!AppPageRoutes::scribeNativeRouteFromPageId(u"scribe.detail/"_s + number))
        return std::nullopt;
    return std::optional<qint64>(number.toLongLong());
}

// The home and the people sources are held by reference, so both must outlive this object.
HomeWorkbench::HomeWorkbench(ImSessionAccess& home, PeopleSources& people, HomeWorkbenchInputs host)
    : m_home(home)
    , m_people(people)
    , m_host(std::move(host))
{
}

HomeWorkbench::~HomeWorkbench()
{
    dispose();
}

void HomeWorkbench::dispose()
{
    // Killed first, so callbacks already handed out refuse to run before the client goes. The
    // destructor repeats this after an explicit dispose, and then finds no client to drop.
    m_life.kill();
    dropClient();
}

void HomeWorkbench::dropClient()
{
    // The registrations are cleared by the client's address, so this has to come before the reset.
    if (m_client) {
        AppPageRoutes::clearIf(m_client.get());
        // Also forgets the directory names seen under this identity.
        SduiWorkbenchDefaults::clearIf(m_client.get());
    }
    m_client.reset();
    m_clientTokens.reset();
}

void HomeWorkbench::dropStaleClient()
{
    // A signed-out home gives a null cache, which also differs from the stored one and drops the
    // client.
    if (m_client && m_home.serviceTokens() != m_clientTokens)
        dropClient();
}

std::function<bool()> HomeWorkbench::sessionCheck(quint64 epoch, QString appSession) const
{
    // The check may outlive this object, so the life token is tested before the home reference is
    // touched. Epoch and app session must both match: a replaced session fails even within the
    // same epoch.
    return [&home = m_home, life = m_life.token(), epoch, appSession] {
        if (!life || !home.mounted() || home.identityEpoch() != epoch)
            return false;
        const auto now = home.appSession();
        return now && now->appSession == appSession;
    };
}

std::shared_ptr<SduiClient> HomeWorkbench::ensureSduiClient()
{
    if (!m_life.isAlive())
        return nullptr;
    const auto tokens = m_home.serviceTokens();
    if (!tokens) {
        dropClient();
        return nullptr;
    }
    // The caches are compared by pointer, so a new cache object means a new client even for the
    // same account.
    if (m_client && tokens == m_clientTokens)
        return m_client;
    // A missing resolver or an empty answer is stored too, so the question is not repeated.
    if (!m_baseUrl)
        m_baseUrl = m_host.resolveBaseUrl ? m_host.resolveBaseUrl() : QString();
    const quint64 epoch = m_home.identityEpoch();
    const auto session = m_home.appSession();

    SduiClient::HomeActivities activities;
    if (session && m_host.loadScribeActivities) {
        activities = [this, life = m_life.token(), load = m_host.loadScribeActivities, session = *session,
                         check = sessionCheck(epoch, session->appSession)](Json homeData) -> Task<Json> {
            auto client = std::make_shared<ScribeClient>(
                session.appSession, QUrl(session.identityApiUrl), check, session.me.principal.sub);
            co_return co_await loadAndClose(load, std::move(homeData), std::move(client));
        };
    }
    // The epoch is tested before and after the wait, because the identity can change while the
    // token is being fetched; the late token is then thrown away with an error instead of being
    // used.
    auto tokenProvider = [&home = m_home, tokens, epoch](bool forceRefresh) -> Task<QString> {
        if (home.identityEpoch() != epoch)
            throw StateError(kIdentityChanged);
        const QString audience = QString::fromLatin1(SduiClient::kAudience);
        if (forceRefresh) {
            // The invalidation names the token just seen, so that the request below does not get
            // the same one again.
            tokens->useCurrentToken(audience, [&](const ServiceToken& token) {
                tokens->invalidateIfCurrent(audience, token.accessToken);
                return true;
            });
        }
        const ServiceToken token = co_await tokens->tokenFor(audience);
        if (home.identityEpoch() != epoch)
            throw StateError(kIdentityChanged);
        co_return token.accessToken;
    };
    std::shared_ptr<SduiTemplateStore> templates
        = m_host.templateStore ? m_host.templateStore() : std::make_shared<SduiDiskTemplateStore>();
    // A client still held here belongs to another token cache. Its registrations are removed
    // before the new client installs its own.
    if (m_client) {
        AppPageRoutes::clearIf(m_client.get());
        SduiWorkbenchDefaults::clearIf(m_client.get());
    }
    m_client = std::make_shared<SduiClient>(*m_baseUrl, std::move(tokenProvider), std::move(templates),
        std::move(activities), m_host.http);
    m_clientTokens = tokens;
    // Pages opened without an enclosing page (deep links) find this client and picker.
    SduiWorkbenchDefaults::install(m_client, staffPickerSource());
    // This pointer serves as an identity for comparison and is not dereferenced, so the route
    // handler does not keep the client alive.
    const SduiClient* owner = m_client.get();
    AppPageRoutes::install(owner,
        { { QString::fromLatin1(kRecordPagePrefix),
            [this, life = m_life.token(), epoch, owner](QObject* context, const QString& pageId) {
                // The life token comes first because the members may be gone. A client replaced
                // within the same epoch also makes the handler refuse.
                if (!life || !m_home.mounted() || m_home.identityEpoch() != epoch || m_client.get() != owner)
                    return false;
                const auto route = AppPageRoutes::scribeNativeRouteFromPageId(pageId);
                return route && openWorkbenchNative(context, *route);
            } } });
    return m_client;
}

// Returns true as soon as the push has started, without waiting for the page to close. All
// refusals come before the push, so false means nothing was opened.
bool HomeWorkbench::openWorkbenchNative(QObject* context, const QString& route, std::function<void()> onReturn)
{
    const auto target = scribeNativeRoute(route);
    if (!target || !m_host.pushNativeRoute || !m_life.isAlive())
        return false;
    const quint64 epoch = m_home.identityEpoch();
    const auto session = m_home.appSession();
    if (!session || !m_home.me())
        return false;
    HomeNativeRoute native;
    native.name = u"/native/"_s + route;
    native.recordId = *target;
    native.session = *session;
    native.sessionCheck = sessionCheck(epoch, session->appSession);
    if (const auto im = m_home.imSession())
        native.browseRecentPeople = m_people.makeBrowseRecentPeople(im->clients, im->store);
    // The lambda has no captures because it is a temporary that dies at the end of this statement,
    // while its coroutine goes on; parameters live in the coroutine frame. The route is passed as
    // a copy, so its session check can still be read whichever argument is evaluated first.
    spawn([](Task<> shown, std::function<bool()> check, std::function<void()> onReturn) -> Task<> {
        co_await std::move(shown);
        if (onReturn && check())
            onReturn();
    }(m_host.pushNativeRoute(context, native), native.sessionCheck, std::move(onReturn)));
    return true;
}

void HomeWorkbench::onWorkbenchPayload(const SduiPagePayload& payload)
{
    if (!m_home.mounted())
        return;
    int count = 0;
    const Json& data = payload.data.get();
    if (data.is_object()) {
        const auto todo = data.find("todo");
        if (todo != data.end() && todo->is_object()) {
            const auto pending = todo->find("pending");
            if (pending != todo->end() && pending->is_number()) {
                const double value = pending->get<double>();
                // Clamping precedes the cast because converting an out-of-range double to int is
                // undefined. So 3.7 gives 3, -2 gives 0 and 1e12 gives INT_MAX, while NaN and
                // infinity leave 0.
                if (std::isfinite(value))
                    count = int(std::clamp(std::trunc(value), 0.0, double(INT_MAX)));
            }
        }
    }
    if (count == m_pendingTodo)
        return;
    // Stored before the rebuild, so that a screen built by it reads the new count.
    m_pendingTodo = count;
    if (m_host.rebuild)
        m_host.rebuild();
}

std::function<std::shared_ptr<SduiStaffPicker>()> HomeWorkbench::staffPickerSource()
{
    // Forms may keep this function longer than the workbench lives; the life token then makes it
    // return null without touching the people sources.
    return [&people = m_people, life = m_life.token()]() -> std::shared_ptr<SduiStaffPicker> {
        return life ? people.resolveSduiStaffPicker() : nullptr;
    };
}

} // namespace pelican
