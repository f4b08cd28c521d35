/*
 * Switches the agent side of the app from one principal to another and wipes a principal's local
 * data. `applyIdentity`, `purgeAll` and `suspend` each queue a body that begins with
 * `suspendRuntime`, so the old hub client and loaded values go before anything new is bound.
 * `applyBody` then binds the truth store, opens or reuses the file stores, loads their contents
 * and creates the hub client last. After its waits a body compares its own number with
 * `m_generation` and throws `Stale` once a later call has moved it. The getters hand out stores
 * only while `m_ready` or `m_imFilesBound` is set.
 */
#include "state/agents/agent_mode_controller.h"

#include "activity/activity_registry.h"
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "log/log.h"
#include "media/file_cache/im_file_cache.h"
#include "media/files/sent_image_store.h"
#include "net/agents/hub_client.h"
#include "state/agents/device_selection_store.h"
#include "state/agents/directory_history_store.h"
#include "state/agents/dismissed_session_store.h"
#include "state/agents/offline_cache_store.h"
#include "state/agents/transcript_cache.h"
#include "state/agents/truth_store.h"

#include <QDir>
#include <QTemporaryDir>

namespace pelican {

namespace {

// The held store if it belongs to `ns`, else null. The accessor is a parameter because some stores
// call it `cacheNamespace` and others `principalNamespace`.
template<typename T>
std::shared_ptr<T> matching(const std::shared_ptr<T>& held, const PrincipalCacheNamespace& ns,
    const PrincipalCacheNamespace& (T::*nsOf)() const)
{
    return held && ((*held).*nsOf)() == ns ? held : nullptr;
}

// Drops only this reference: a caller that still shares the store keeps it alive. A store of
// another namespace stays in place.
template<typename T>
void forgetIfOf(std::shared_ptr<T>& held, const PrincipalCacheNamespace& ns,
    const PrincipalCacheNamespace& (T::*nsOf)() const)
{
    if (held && ((*held).*nsOf)() == ns)
        held.reset();
}

} // namespace

std::shared_ptr<ImFileCache> openImFileCacheViaDocuments(const PrincipalCacheNamespace& ns)
{
    try {
        return std::shared_ptr<ImFileCache>(ImFileCache::open(ns, &activityRegistry()));
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<SentImageStore> openSentImagesOrTemporary(const PrincipalCacheNamespace& ns)
{
    try {
        return std::shared_ptr<SentImageStore>(SentImageStore::open(ns));
    } catch (...) {
    }
    try {
        // A unique directory only this user may enter; kept after the store goes, as the
        // documents directory would be.
        QTemporaryDir dir(QDir(PlatformPaths::temporaryDir()).filePath(QStringLiteral("compass_mobile_sent_XXXXXX")));
        if (!dir.isValid())
            return nullptr;
        // With auto-removal on, the directory would be deleted when `dir` goes out of scope at the
        // return, under the store that has just been given its path.
        dir.setAutoRemove(false);
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return std::make_shared<SentImageStore>(ns, dir.path());
    } catch (...) {
        return nullptr;
    }
}

ModeControllerInputs ModeControllerInputs::defaults(TruthStore* truthStore)
{
    ModeControllerInputs c {
        .openOfflineCache = [](PrincipalCacheNamespace ns) -> Task<std::shared_ptr<OfflineCacheStore>> {
            try {
                co_return co_await OfflineCacheStore::open(std::move(ns));
            } catch (...) {
                co_return std::shared_ptr<OfflineCacheStore>();
            }
        },
        .openSentImages = [](PrincipalCacheNamespace ns) -> Task<std::shared_ptr<SentImageStore>> {
            co_return openSentImagesOrTemporary(ns);
        },
        .openImFileCache = [](PrincipalCacheNamespace ns) -> Task<std::shared_ptr<ImFileCache>> {
            co_return openImFileCacheViaDocuments(ns);
        },
        .createDeviceSelectionStore = [](const PrincipalCacheNamespace& ns) {
            return std::make_shared<DeviceSelectionStore>(ns);
        },
        .createAgentListPreferencesStore = [](const PrincipalCacheNamespace& ns) {
            return std::make_shared<AgentListPreferencesStore>(ns);
        },
        .createDirectoryHistoryStore = [](const PrincipalCacheNamespace& ns) {
            return std::make_shared<DirectoryHistoryStore>(ns);
        },
        .createDismissedSessionStore = [](const PrincipalCacheNamespace& ns) {
            return std::make_shared<DismissedSessionStore>(ns);
        },
    };
    c.attachTranscriptDisk = [](std::shared_ptr<OfflineCacheStore> store) {
        // The shared cache exists only after `TranscriptCache::bindShared`, which `applyBody`
        // calls before it attaches the disk.
        const auto shared = TranscriptCache::shared();
        if (!shared)
            throw StateError(QStringLiteral("TranscriptCache.shared used before bindShared(namespace)"));
        shared->attachDisk(std::move(store));
    };
    c.truthStore = truthStore;
    return c;
}

AgentModeController::AgentModeController(ModeControllerInputs collaborators)
    : m_deps(std::move(collaborators))
{
}

AgentModeController::~AgentModeController()
{
    if (m_hubClient)
        m_hubClient->close();
}

void AgentModeController::check(quint64 g) const
{
    if (m_generation != g)
        throw Stale {};
}

// The number is taken when the call is made, not when its turn comes, so a body already running
// turns stale at once. With the generation at 4, an apply gets 5 and a purge called during it gets
// 6; the apply then throws at its next check, and the purge runs after it.
Task<> AgentModeController::enqueue(std::function<Task<>(quint64 g)> body)
{
    const quint64 g = ++m_generation;
    auto run = [this, life = m_life.token(), body = std::move(body), g]() -> Task<> {
        // Tested before `this` is used, since the controller may be gone by the time the job runs.
        if (!life.isAlive())
            co_return;
        co_await runBody(body, g);
    };
    return m_queue.run<void>(std::move(run));
}

// `body` is taken by value because a coroutine lambda reads its captures from the closure object,
// which must therefore outlive every wait in it. `Stale` is swallowed, so an overtaken call
// completes normally for its caller; other exceptions pass through.
Task<> AgentModeController::runBody(std::function<Task<>(quint64 g)> body, quint64 g)
{
    try {
        auto task = body(g);
        co_await std::move(task);
    } catch (const Stale&) {
    }
}

void AgentModeController::resetLoaded()
{
    m_selectedDeviceId.reset();
    m_agentListPreferences = AgentListPreferences {};
    m_hiddenDirectories.clear();
    m_hasCachedDevices = false;
}

// Takes the runtime down without a wait, so no other work on the UI thread sees it half done. The
// file stores stay in their members, ready for reuse if the same namespace comes back.
void AgentModeController::suspendRuntime()
{
    // The member is emptied before the close, so code that runs during `close` finds no client
    // here.
    if (auto hub = std::exchange(m_hubClient, nullptr))
        hub->close();
    m_ready = false;
    m_imFilesBound = false;
    if (m_namespace)
        TranscriptCache::unbindShared();
    if (m_deps.truthStore && m_deps.truthStore->boundNamespace())
        m_deps.truthStore->clear();
    resetLoaded();
}

// Leaves the truth store bound to `ns` and without the old truth: an unbound store is bound, one
// already on `ns` is only cleared, and one on another namespace is switched.
void AgentModeController::bindTruthNamespace(const PrincipalCacheNamespace& ns)
{
    TruthStore* truth = m_deps.truthStore;
    if (!truth)
        return;
    if (!truth->boundNamespace())
        truth->bindNamespace(ns);
    else if (*truth->boundNamespace() == ns)
        truth->clear();
    else
        truth->switchNamespace(ns);
}

// Like the two functions below, this does not store what it opened. The caller assigns the member
// after its own stale check, so an overtaken call cannot replace a newer store.
Task<std::shared_ptr<ImFileCache>> AgentModeController::matchingOrOpenedImFiles(PrincipalCacheNamespace ns)
{
    if (auto held = matching(m_imFileCache, ns, &ImFileCache::cacheNamespace))
        co_return held;
    co_return co_await m_deps.openImFileCache(ns);
}

Task<std::shared_ptr<OfflineCacheStore>> AgentModeController::matchingOrOpenedOffline(PrincipalCacheNamespace ns)
{
    if (auto held = matching(m_offlineStore, ns, &OfflineCacheStore::principalNamespace))
        co_return held;
    co_return co_await m_deps.openOfflineCache(ns);
}

Task<std::shared_ptr<SentImageStore>> AgentModeController::matchingOrOpenedSentImages(PrincipalCacheNamespace ns)
{
    if (auto held = matching(m_sentImages, ns, &SentImageStore::cacheNamespace))
        co_return held;
    co_return co_await m_deps.openSentImages(ns);
}

Task<> AgentModeController::applyIdentity(Me me, std::optional<HubConfig> hub, PrincipalCacheNamespace ns)
{
    return enqueue([this, me = std::move(me), hub = std::move(hub), ns = std::move(ns)](quint64 g) {
        return applyBody(g, me, hub, ns);
    });
}

Task<> AgentModeController::applyBody(
    quint64 g, Me me, std::optional<HubConfig> hub, PrincipalCacheNamespace ns)
{
    const LifeToken life = m_life.token();
    // The life token comes first, because `check` reads a member and must not run on a destroyed
    // controller.
    const auto stop = [&] {
        if (!life.isAlive())
            throw Stale {};
        check(g);
    };
    // Runs before the first check, so even a call that was overtaken while queued takes the old
    // runtime down.
    suspendRuntime();
    stop();
    bindTruthNamespace(ns);
    m_namespace = ns;

    // The previous principal's downloaded IM files go when another principal comes.
    if (m_imFileCache && !(m_imFileCache->cacheNamespace() == ns)) {
        // The local reference keeps the cache alive during the wait, and lets the reset below hit
        // only this very cache.
        auto previous = m_imFileCache;
        co_await previous->clearAll();
        stop();
        if (m_imFileCache == previous)
            m_imFileCache.reset();
    }

    if (me.capabilities.im) {
        auto cache = co_await matchingOrOpenedImFiles(ns);
        stop();
        m_imFileCache = cache;
        // Set even when the cache could not be opened: it records that the IM side was applied,
        // and `resumeHubAfterIdentityRefresh` compares it with the capability.
        m_imFilesBound = true;
        if (cache)
            cache->cleanup();
    } else {
        // Without the IM capability, this principal's own cached files are erased too, not just
        // hidden.
        co_await purgeImFiles(ns, g);
        stop();
    }

    // `false` spares the IM files, which were settled above. `m_ready` stays false, so the agent
    // getters answer null while `imFileCache` can still work.
    if (!me.capabilities.compass) {
        co_await purgeNamespace(ns, g, false);
        co_return;
    }

    auto offline = co_await matchingOrOpenedOffline(ns);
    stop();
    auto sent = co_await matchingOrOpenedSentImages(ns);
    stop();
    // Both members are set only after both waits, so an overtaken call changes neither.
    m_offlineStore = offline;
    m_sentImages = sent;
    if (!matching(m_deviceSelectionStore, ns, &DeviceSelectionStore::principalNamespace))
        m_deviceSelectionStore = m_deps.createDeviceSelectionStore(ns);
    if (!matching(m_agentListPreferencesStore, ns, &AgentListPreferencesStore::principalNamespace))
        m_agentListPreferencesStore = m_deps.createAgentListPreferencesStore(ns);
    if (!matching(m_directoryHistoryStore, ns, &DirectoryHistoryStore::principalNamespace))
        m_directoryHistoryStore = m_deps.createDirectoryHistoryStore(ns);
    if (!matching(m_dismissedSessionStore, ns, &DismissedSessionStore::principalNamespace))
        m_dismissedSessionStore = m_deps.createDismissedSessionStore(ns);

    auto dismissed = m_dismissedSessionStore;
    const auto entries = co_await dismissed->load();
    stop();
    TruthStore* truth = m_deps.truthStore;
    // With no truth store, or when it refuses the dismissed sessions, the body ends here and the
    // controller does not become ready.
    if (!truth || !truth->attachDismissedSessionStore(dismissed, entries, truth->namespaceLease()))
        co_return;

    // Must come before `attachTranscriptDisk`, whose default throws while no shared cache is
    // bound.
    TranscriptCache::bindShared(ns, kTranscriptCapacityBytes);
    if (offline) {
        if (m_deps.attachTranscriptDisk)
            m_deps.attachTranscriptDisk(offline);
        spawn(offline->cleanup());
    }
    if (sent) {
        // The store is a parameter, not a capture: the coroutine copies it into its own frame,
        // while a captured one would die with the lambda at the end of this block.
        auto cleanup = [](std::shared_ptr<SentImageStore> store) -> Task<> {
            try {
                co_await store->cleanup();
            } catch (...) {
            }
        };
        spawn(cleanup(sent));
    }

    if (hub && offline) {
        const auto snapshots = co_await offline->loadSnapshots();
        stop();
        for (const CachedSnapshot& s : snapshots)
            truth->applyCachedSnapshot(s.deviceId, s.payload, s.savedAt);
        // Asks the truth store, not the snapshot list, so snapshots that yield no device leave
        // this false.
        m_hasCachedDevices = !truth->observedDevices().empty();
    }

    auto selection = m_deviceSelectionStore;
    // Each load lands in a local first and reaches its member only after `stop`, so a late result
    // cannot overwrite the values of a newer binding.
    auto selected = co_await selection->load();
    stop();
    m_selectedDeviceId = selected;
    auto preferencesStore = m_agentListPreferencesStore;
    auto preferences = co_await preferencesStore->load();
    stop();
    m_agentListPreferences = preferences;
    auto historyStore = m_directoryHistoryStore;
    auto hidden = co_await historyStore->load();
    stop();
    m_hiddenDirectories = hidden;

    // Set before the client is made, because `isCurrent` requires it and the factory may already
    // ask.
    m_ready = true;
    if (hub && m_deps.makeHubClient) {
        auto isCurrent = [this, life, g, ns] {
            // The life test stands first, since the other operands read members and the client may
            // outlive the controller.
            return life.isAlive() && m_generation == g && m_ready && m_namespace == ns;
        };
        m_hubClient = m_deps.makeHubClient(*hub, std::move(isCurrent));
    }
}

Task<> AgentModeController::purgeImFiles(PrincipalCacheNamespace ns, quint64 g)
{
    const LifeToken life = m_life.token();
    auto cache = co_await matchingOrOpenedImFiles(ns);
    if (!life.isAlive())
        throw Stale {};
    check(g);
    // The member is released before the files are cleared, so the getter cannot hand out a cache
    // that is being emptied; the local `cache` keeps it alive until then.
    forgetIfOf(m_imFileCache, ns, &ImFileCache::cacheNamespace);
    m_imFilesBound = false;
    if (cache)
        co_await cache->clearAll();
}

// Erases the files of `ns` store by store and then forgets the stores. A store is opened even when
// none is held, because files from an earlier run can only be reached through one.
Task<> AgentModeController::purgeNamespace(PrincipalCacheNamespace ns, quint64 g, bool includeImFiles)
{
    const LifeToken life = m_life.token();
    const auto stop = [&] {
        if (!life.isAlive())
            throw Stale {};
        check(g);
    };
    if (includeImFiles) {
        co_await purgeImFiles(ns, g);
        stop();
    }
    auto offline = co_await matchingOrOpenedOffline(ns);
    stop();
    if (offline) {
        co_await offline->clearAll();
        stop();
    }
    auto sent = co_await matchingOrOpenedSentImages(ns);
    stop();
    if (sent) {
        co_await sent->clearAll();
        stop();
    }
    // A store held for another principal is left alone; this one's files go through a fresh one.
    const auto heldOrMade = [&ns](const auto& held, auto namespaceOf, const auto& make) {
        auto store = matching(held, ns, namespaceOf);
        return store ? store : make(ns);
    };
    const auto device = heldOrMade(m_deviceSelectionStore, &DeviceSelectionStore::principalNamespace,
        m_deps.createDeviceSelectionStore);
    co_await device->clear();
    stop();
    const auto agentList = heldOrMade(m_agentListPreferencesStore, &AgentListPreferencesStore::principalNamespace,
        m_deps.createAgentListPreferencesStore);
    co_await agentList->clear();
    stop();
    const auto directory = heldOrMade(m_directoryHistoryStore, &DirectoryHistoryStore::principalNamespace,
        m_deps.createDirectoryHistoryStore);
    co_await directory->clear();
    stop();
    const auto dismissed = heldOrMade(m_dismissedSessionStore, &DismissedSessionStore::principalNamespace,
        m_deps.createDismissedSessionStore);
    co_await dismissed->clear();
    stop();
    // The IM files stay bound when only the agent side goes.
    if (includeImFiles)
        forgetIfOf(m_imFileCache, ns, &ImFileCache::cacheNamespace);
    forgetIfOf(m_offlineStore, ns, &OfflineCacheStore::principalNamespace);
    forgetIfOf(m_sentImages, ns, &SentImageStore::cacheNamespace);
    // Cleared stores must not be reused: `AgentListPreferencesStore`, for one, stays closed after
    // `clear`. With the members empty, the next `applyBody` makes new ones.
    forgetIfOf(m_deviceSelectionStore, ns, &DeviceSelectionStore::principalNamespace);
    forgetIfOf(m_agentListPreferencesStore, ns, &AgentListPreferencesStore::principalNamespace);
    forgetIfOf(m_directoryHistoryStore, ns, &DirectoryHistoryStore::principalNamespace);
    forgetIfOf(m_dismissedSessionStore, ns, &DismissedSessionStore::principalNamespace);
    if (m_deps.truthStore)
        m_deps.truthStore->clear();
    resetLoaded();
}

Task<> AgentModeController::purgeAll(PrincipalCacheNamespace ns)
{
    return enqueue([this, ns = std::move(ns)](quint64 g) -> Task<> {
        const LifeToken life = m_life.token();
        suspendRuntime();
        bindTruthNamespace(ns);
        m_namespace = ns;
        // A failure is held back until the unbinding below is done and then rethrown to the
        // caller. `Stale` is caught here as well, since leaving it to `runBody` would skip the
        // unbinding.
        std::exception_ptr failure;
        try {
            co_await purgeNamespace(ns, g, true);
        } catch (const Stale&) {
        } catch (...) {
            failure = std::current_exception();
        }
        // Whatever overtook it, a purge leaves nothing bound.
        if (life.isAlive()) {
            if (m_deps.truthStore)
                m_deps.truthStore->unbindNamespace();
            m_namespace.reset();
        }
        if (failure)
            std::rethrow_exception(failure);
    });
}

Task<> AgentModeController::suspend()
{
    // The body makes no stale check: it has no wait, and taking the runtime down is right even if
    // a later call is queued.
    return enqueue([this](quint64) -> Task<> {
        suspendRuntime();
        co_return;
    });
}

void AgentModeController::suspendHubForIdentityRefresh()
{
    // Not queued and without a new generation, so the client's `isCurrent` stays true and the same
    // client can be resumed.
    if (m_ready && m_hubClient)
        m_hubClient->suspendForIdentityRefresh();
}

// Keeps the existing client only if the refreshed identity would lead to the same binding;
// otherwise it resumes nothing and answers false. If the IM files are bound and the new `me` lacks
// the IM capability, for example, the answer is false even with an unchanged hub.
bool AgentModeController::resumeHubAfterIdentityRefresh(
    const Me& me, const std::optional<HubConfig>& hub, const PrincipalCacheNamespace& ns)
{
    if (!m_ready || !m_hubClient || !m_namespace || !(*m_namespace == ns))
        return false;
    if (m_imFilesBound != me.capabilities.im || !me.capabilities.compass || !hub)
        return false;
    const HubConfig& held = m_hubClient->config();
    if (held.hubUrl != hub->hubUrl || held.clientId != hub->clientId || held.userId != hub->userId)
        return false;
    m_hubClient->resumeAfterIdentityRefresh();
    return true;
}

bool AgentModeController::hasActiveHubClient() const
{
    return m_ready && m_hubClient != nullptr;
}

void AgentModeController::dispose()
{
    // Moved before the close, so `isCurrent` already answers false if the client asks while
    // closing.
    ++m_generation;
    if (auto hub = std::exchange(m_hubClient, nullptr))
        hub->close();
    m_ready = false;
    m_imFilesBound = false;
    if (m_namespace)
        TranscriptCache::unbindShared();
}

// The raw pointer is borrowed: `suspendRuntime` and `dispose` release the client, so do not keep
// it across a wait.
HubClient* AgentModeController::hubClient() const
{
    return m_ready ? m_hubClient.get() : nullptr;
}

std::shared_ptr<OfflineCacheStore> AgentModeController::offlineStore() const
{
    return m_ready ? m_offlineStore : nullptr;
}

std::shared_ptr<SentImageStore> AgentModeController::sentImages() const
{
    return m_ready ? m_sentImages : nullptr;
}

// Has its own flag because a principal may have IM without the agent side, where `m_ready` stays
// false.
std::shared_ptr<ImFileCache> AgentModeController::imFileCache() const
{
    return m_imFilesBound ? m_imFileCache : nullptr;
}

} // namespace pelican
