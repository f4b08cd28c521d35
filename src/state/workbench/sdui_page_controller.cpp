/*
 * Loads a page document, shows it, and keeps it current through polls, retries and in-place
 * switches. Loading goes through load(), which takes a new generation number and, after the wait,
 * applies its result only if that number is still the latest. Success goes to show(), which hands
 * the payload to the host, the owner's callback and the poll timer. Failure first takes back a
 * pending switch, then either reports the error with a possible retry countdown or keeps the old
 * payload. For the home page a second request adds activity cards afterwards under the same
 * generation.
 */
#include "state/workbench/sdui_page_controller.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/spawn.h"
#include "net/workbench/sdui_client.h"
#include "state/workbench/sdui_surfaces.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

const QString kPageHomeId = QString::fromLatin1(SduiPageController::kHomePageId);

SduiJson sduiEmptyActivities() { return SduiJson(Json::array()); }

// The host's reload: after the visits, only while the page lives with the same client.
Task<> reloadPageIfSameClient(QPointer<SduiPageController> page, std::shared_ptr<SduiClient> client)
{
    // The page may have moved to another client while the visits were awaited; a reload asked for
    // through the old host is dropped then.
    if (!page || page->isDisposed() || page->config().client != client)
        co_return;
    co_await page->load(true);
}

} // namespace

SduiPageController::SduiPageController(Config config, Hooks hooks, QObject* parent)
    : ControllerBase(parent)
    , m_config(std::move(config))
    , m_hooks(std::move(hooks))
    , m_currentPageId(m_config.pageId)
    , m_loadedActivities(sduiEmptyActivities())
{
    makeHost();
}

SduiPageController::~SduiPageController()
{
    // The host is a child object that the base destructor deletes later; disposing it first turns
    // its operations into no-ops.
    if (m_host)
        m_host->dispose();
}

void SduiPageController::start() { spawn(load(false)); }

void SduiPageController::setConfig(Config config)
{
    // Compared before the move below empties `config`; clients count as equal only when they are
    // the same object.
    const bool differs = config.pageId != m_config.pageId || config.client != m_config.client;
    m_config = std::move(config);
    if (!differs || isDisposed())
        return;
    m_currentPageId = m_config.pageId;
    reset();
}

QString SduiPageController::title() const
{
    return m_payload ? m_payload->title : m_config.fallbackTitle;
}

bool SduiPageController::isDesktopHome() const
{
    return m_config.desktopLayout && m_currentPageId == kPageHomeId;
}

void SduiPageController::makeHost()
{
    if (m_host) {
        m_host->dispose();
        // Later: the old host may be on the stack (a tap that switched in place).
        m_host->deleteLater();
    }
    // The callbacks hold the page weakly, since a reload in progress or the onReturn of a page on
    // top may run after this page has gone.
    const QPointer<SduiPageController> self(this);
    SduiHost::Wiring wiring;
    wiring.client = m_config.client;
    wiring.desktopLayout = m_config.desktopLayout;
    wiring.refresh = [self, client = m_config.client] { return reloadPageIfSameClient(self, client); };
    wiring.openPage = [self](const SduiViewContext& context, const QString& pageId, bool replace) {
        if (!self || self->isDisposed())
            return;
        if (replace) {
            self->switchInPlace(pageId);
            return;
        }
        if (self->m_hooks.pushPage)
            self->m_hooks.pushPage(context, pageId, [self] {
                if (self)
                    self->refreshWhenShownAgain();
            });
    };
    wiring.back = [self](const SduiViewContext& context) {
        if (self && self->m_hooks.back)
            self->m_hooks.back(context);
    };
    wiring.openNative = m_config.nativeRouter;
    wiring.staffPicker = m_config.staffPicker;
    wiring.surfaces = m_hooks.surfaces;
    wiring.urlOpener = m_hooks.urlOpener;
    m_host = new SduiHost(std::move(wiring), this);
}

void SduiPageController::reset()
{
    m_pollTimer.cancel();
    stopRetry();
    m_retryAttempts = 0;
    // With no payload, load() below takes its first-load path: loading state, cleared errors, and
    // a retry where the failure allows one.
    m_payload.reset();
    m_previousPageId.reset();
    m_loadedActivities = sduiEmptyActivities();
    makeHost();
    ++m_revision;
    notifyChanged();
    spawn(load(false));
}

void SduiPageController::stopRetry()
{
    m_retryTimer.cancel();
    m_retryCountdown = 0;
}

void SduiPageController::startRetry()
{
    ++m_retryAttempts;
    // The wait grows with the attempts: 1 gives 10 s, 2 gives 20, 3 gives 30, and 4 would give 40
    // but is held at 30.
    m_retryCountdown = std::clamp(kRetryStepSeconds * m_retryAttempts, kRetryStepSeconds, kRetryMaxSeconds);
    m_retryTimer.cancel();
    const QPointer<SduiPageController> self(this);
    m_retryTimer.startRepeating(1000, [self] {
        if (!self || self->isDisposed())
            return;
        // A countdown of 10 shows 9 after the first tick and 1 after the ninth; the tenth tick
        // loads, and load() sets it to 0 through stopRetry().
        if (self->m_retryCountdown > 1) {
            --self->m_retryCountdown;
            self->notifyChanged();
            return;
        }
        self->m_retryTimer.cancel();
        spawn(self->load(false));
    });
}

void SduiPageController::schedulePoll(qint64 seconds)
{
    // Cancelled first so that an interval of zero or less also ends a poll armed for an earlier
    // payload.
    m_pollTimer.cancel();
    if (seconds <= 0)
        return;
    const QPointer<SduiPageController> self(this);
    m_pollTimer.start(seconds * 1000, [self] {
        if (self && !self->isDisposed())
            self->reloadQuietly();
    });
}

void SduiPageController::undoSwitch()
{
    if (m_previousPageId)
        m_currentPageId = *std::exchange(m_previousPageId, std::nullopt);
    if (m_host)
        m_host->setPendingPageId(std::nullopt);
}

void SduiPageController::toast(const QString& message, const QString& tone)
{
    if (!m_hooks.surfaces)
        return;
    const SduiViewContext context = m_hooks.toastContext ? m_hooks.toastContext() : SduiViewContext();
    m_hooks.surfaces->toast(context, message, tone);
}

void SduiPageController::reloadQuietly()
{
    if (!isDisposed())
        spawn(load(true));
}

void SduiPageController::retryNow()
{
    if (isDisposed())
        return;
    m_retryAttempts = 0;
    spawn(load(false));
}

void SduiPageController::switchInPlace(const QString& pageId)
{
    if (isDisposed() || pageId.isEmpty() || pageId == m_currentPageId)
        return;
    // Nothing is on show to fall back to, so this is a full reset, not a switch that can be
    // undone.
    if (!m_payload) {
        m_currentPageId = pageId;
        reset();
        return;
    }
    // Kept from the first of several quick switches: from A to B to C before either loads, a
    // failure goes back to A, whose payload is still shown.
    if (!m_previousPageId)
        m_previousPageId = m_currentPageId;
    m_currentPageId = pageId;
    m_pollTimer.cancel();
    stopRetry();
    m_retryAttempts = 0;
    if (m_host)
        m_host->setPendingPageId(pageId);
    notifyChanged();
    spawn(load(false));
}

void SduiPageController::refreshWhenShownAgain()
{
    if (isDisposed() || !m_payload || !m_host)
        return;
    for (const auto& [name, action] : m_payload->actions) {
        if (action.kind == u"submit"_s)
            return;
    }
    // Goes through the host so that queued visit reports finish before the reload.
    spawn(m_host->refresh());
}

Task<> SduiPageController::load(bool reuseTemplate)
{
    if (isDisposed())
        co_return;
    // A later load raises the number, which makes this one's result void after the wait.
    const qint64 generation = ++m_loadGeneration;
    const auto client = m_config.client;
    stopRetry();
    if (!m_payload) {
        m_loading = true;
        m_errorMessage.reset();
        m_errorKind.reset();
        notifyChanged();
    }
    const auto life = token();
    std::optional<SduiPagePayload> received;
    // Failures are only noted here and handled after the check below, so an outdated load cannot
    // show its error or undo a newer switch.
    std::optional<SduiRequestException> requestFailure;
    bool otherFailure = false;
    try {
        if (!client)
            throw StateError(u"no workbench client"_s);
        received = co_await client->loadPage(m_currentPageId, reuseTemplate);
    } catch (const SduiRequestException& e) {
        requestFailure = e;
    } catch (...) {
        otherFailure = true;
    }
    if (!life || isDisposed() || generation != m_loadGeneration)
        co_return;

    if (received) {
        if (received->pageId != kPageHomeId)
            m_loadedActivities = sduiEmptyActivities();
        // Merges the cards from the last fetch, so a reload of the home keeps them on show until
        // the new ones arrive.
        show(received->withHomeActivities(*m_loadedActivities));
        if (received->pageId == kPageHomeId && client && client->homeActivities()) {
            // Captures the document as received, without the merged cards, so the new cards do not
            // join the old ones; the generation is checked when the fetch starts and again when it
            // ends.
            const QPointer<SduiPageController> self(this);
            auto fetch = [self, generation, client, payload = *received] {
                if (self && !self->isDisposed() && self->m_loadGeneration == generation)
                    spawn(self->loadHomeActivities(generation, client, payload));
            };
            if (m_hooks.afterFrame)
                m_hooks.afterFrame(std::move(fetch));
            else
                QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fetch), Qt::QueuedConnection);
        }
        co_return;
    }

    m_loading = false;
    undoSwitch();
    if (requestFailure) {
        if (!m_payload) {
            m_errorMessage = requestFailure->message();
            m_errorKind = requestFailure->kind();
            if (requestFailure->isTransient() || m_config.embeddedHome)
                startRetry();
        } else {
            if (!m_config.embeddedHome && requestFailure->kind() != SduiErrorKind::Auth)
                toast(requestFailure->message(), u"danger"_s);
            schedulePoll(m_payload->refreshInterval);
        }
    } else if (otherFailure && !m_payload) {
        m_errorMessage = u"页面加载失败，请重试。"_s;
        m_errorKind = SduiErrorKind::Other;
        if (m_config.embeddedHome)
            startRetry();
    }
    notifyChanged();
}

void SduiPageController::show(SduiPagePayload payload)
{
    m_payload = payload;
    ++m_revision;
    if (m_host) {
        m_host->setPayload(payload);
        m_host->setPendingPageId(std::nullopt);
    }
    m_loading = false;
    m_previousPageId.reset();
    m_errorMessage.reset();
    m_errorKind.reset();
    m_retryAttempts = 0;
    notifyChanged();
    if (m_config.onPayload)
        m_config.onPayload(payload);
    schedulePoll(payload.refreshInterval);
}

Task<> SduiPageController::loadHomeActivities(
    qint64 generation, std::shared_ptr<SduiClient> client, SduiPagePayload received)
{
    const auto life = token();
    Json extra = Json::array();
    try {
        extra = co_await client->homeActivities()(*received.data);
    } catch (...) {
        // The home shows without the extra cards.
        extra = Json::array();
    }
    if (!life || isDisposed() || generation != m_loadGeneration || m_config.client != client
        || m_currentPageId != kPageHomeId)
        co_return;
    m_loadedActivities = SduiJson(extra.is_array() ? std::move(extra) : Json::array());
    const SduiPagePayload merged = received.withHomeActivities(*m_loadedActivities);
    // Updates the payload without show(), so the poll timer and retry count set by the main load
    // stay as they are.
    m_payload = merged;
    ++m_revision;
    if (m_host)
        m_host->setPayload(merged);
    notifyChanged();
    if (m_config.onPayload)
        m_config.onPayload(merged);
}

} // namespace pelican
