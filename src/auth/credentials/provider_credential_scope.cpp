/*
 * Owns the credential stores of one business provider, restores a CRM login from them and clears
 * them on request. Restoring first settles the app session, then the legacy hub credentials if
 * they matter, and passes both results to the free function `loadStoredLogin`. For each kind, the
 * scoped store is asked first; old unscoped data is copied over, read back, and deleted only once
 * the copy proves equal. Restoring and clearing share `m_queue`, so a clear cannot fall in the
 * middle of a migration. Calls made directly on a store handed out by an accessor do not pass
 * through that queue.
 */
#include "auth/credentials/provider_credential_scope.h"

#include "auth/credentials/app_session_store.h"
#include "auth/credentials/birch_session_store.h"
#include "auth/credentials/compass_legacy_credential_store.h"
#include "auth/identity/login_result.h"
#include "auth/credentials/provider_mock_session_store.h"
#include "auth/credentials/sable_session_store.h"
#include "auth/credentials/secure_key_set.h"
#include "core/errors.h"
#include "core/json_object.h"

#include <functional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Compares the speech pair as well, unlike `clearIfCurrent`, since it decides whether the old copy
// may be deleted.
bool sameLegacyHubConfig(const HubConfig& a, const HubConfig& b)
{
    return a.hubUrl == b.hubUrl && a.clientId == b.clientId && a.userId == b.userId
        && a.token == b.token && a.asrToken == b.asrToken && a.asrBaseUrl == b.asrBaseUrl;
}

} // namespace

ProviderCredentialScope::ProviderCredentialScope(
    SecureStore& store, BusinessProviderCode providerCode)
    : m_providerCode(providerCode)
{
    // The stores cannot be moved: build them in place from the factories' prvalues.
    switch (providerCode) {
    case BusinessProviderCode::Crm:
        m_crmSessions.reset(new AppSessionStore(AppSessionStore::forProvider(store)));
        m_crmLegacy.reset(
            new CompassLegacyCredentialStore(CompassLegacyCredentialStore::forProvider(store)));
        // The unscoped stores serve migration and clearing only; no accessor hands them out.
        m_unscopedSessions = std::make_unique<AppSessionStore>(store);
        m_unscopedLegacy = std::make_unique<CompassLegacyCredentialStore>(store);
        break;
    case BusinessProviderCode::Sable:
        m_mock = std::make_unique<ProviderMockSessionStore>(store, providerCode);
        m_sable = std::make_unique<SableSessionStore>(store);
        break;
    case BusinessProviderCode::Birch:
        m_mock = std::make_unique<ProviderMockSessionStore>(store, providerCode);
        m_birch = std::make_unique<BirchSessionStore>(store);
        break;
    }
}

ProviderCredentialScope::~ProviderCredentialScope() = default;

AppSessionStore& ProviderCredentialScope::crmAppSessionStore() const
{
    if (!m_crmSessions)
        throw StateError(u"CRM credentials are unavailable in this provider scope"_s);
    return *m_crmSessions;
}

CompassLegacyCredentialStore& ProviderCredentialScope::crmLegacyStore() const
{
    if (!m_crmLegacy)
        throw StateError(u"CRM credentials are unavailable in this provider scope"_s);
    return *m_crmLegacy;
}

SableSessionStore& ProviderCredentialScope::sableSessionStore() const
{
    if (!m_sable)
        throw StateError(u"SABLE credentials are unavailable in this scope"_s);
    return *m_sable;
}

BirchSessionStore& ProviderCredentialScope::birchSessionStore() const
{
    if (!m_birch)
        throw StateError(u"Birch credentials are unavailable in this scope"_s);
    return *m_birch;
}

ProviderMockSessionStore& ProviderCredentialScope::mockSessionStore() const
{
    if (!m_mock)
        throw StateError(u"Mock credentials are unavailable in the CRM provider scope"_s);
    return *m_mock;
}

Task<StoredLoginLoad> ProviderCredentialScope::loadStoredLogin()
{
    // Called for its exception alone: outside the CRM scope it throws here, before anything is
    // queued, and `runLoadStoredLogin` can then use the CRM pointers without checks.
    crmAppSessionStore();
    return m_queue.run<StoredLoginLoad>(
        [this, life = m_life.token()] { return runLoadStoredLogin(life); });
}

Task<StoredLoginLoad> ProviderCredentialScope::runLoadStoredLogin(LifeToken life)
{
    if (!life)
        co_return StoredLoginLoad { StoredIdentityState::Invalid, std::nullopt };
    const AppSessionLoadResult app = co_await loadAppSessionWithMigration(life);
    if (!life || app.status == AppSessionLoadStatus::Invalid)
        co_return StoredLoginLoad { StoredIdentityState::Invalid, std::nullopt };

    LegacyResolution legacy;
    // A valid session without `compass` leaves the legacy keys unread and unmigrated.
    const bool wantsLegacy = app.status == AppSessionLoadStatus::Absent
        || (app.session && app.session->me.capabilities.compass);
    if (wantsLegacy) {
        legacy = co_await resolveLegacy(life);
        if (!life)
            co_return StoredLoginLoad { StoredIdentityState::Invalid, std::nullopt };
        // Damaged legacy keys spoil the login only when there is no app session to fall back on.
        // With a valid session the login goes on without a hub configuration.
        if (app.status == AppSessionLoadStatus::Absent && legacy.damaged)
            co_return StoredLoginLoad { StoredIdentityState::Invalid, std::nullopt };
    }

    // No lambda temporaries in the awaited expression: GCC 12 destroys some of them twice.
    auto* legacyStore = m_crmLegacy.get();
    // The last two callbacks hand over results already loaded, so the migration outcome is used
    // and the stores are not read again. Only the clearing callback still reaches a store.
    std::function<Task<bool>()> clearLegacy = [legacyStore] { return legacyStore->clear(); };
    std::function<Task<AppSessionLoadResult>()> loadApp = [app] { return secure_key_set::ready(app); };
    std::function<Task<std::optional<HubConfig>>()> loadLegacy
        = [hub = legacy.hubConfig] { return secure_key_set::ready(hub); };
    // The qualifier is needed: the plain name would find the member function of the same name.
    auto loading = pelican::loadStoredLogin(
        std::move(clearLegacy), std::move(loadApp), std::move(loadLegacy));
    co_return co_await std::move(loading);
}

Task<AppSessionLoadResult> ProviderCredentialScope::loadAppSessionWithMigration(LifeToken life)
{
    AppSessionLoadResult scoped = co_await m_crmSessions->load();
    if (!life)
        co_return AppSessionLoadResult::invalid();
    // An `Invalid` scoped session is returned too, so damaged new data is never replaced by an
    // older login.
    if (scoped.status != AppSessionLoadStatus::Absent)
        co_return scoped;
    AppSessionLoadResult unscoped = co_await m_unscopedSessions->load();
    if (!life)
        co_return AppSessionLoadResult::invalid();
    // Without a valid old session there is nothing to move, and its `Absent` or `Invalid` becomes
    // the answer.
    if (unscoped.status != AppSessionLoadStatus::Valid || !unscoped.session)
        co_return unscoped;

    const StoredAppSession old = *unscoped.session;
    bool saved = false;
    try {
        // Building the login result from the old data may throw `FormatError`; that counts as a
        // failed save, so the cleanup below still runs.
        saved = co_await m_crmSessions->save(
            LoginResult::v2(old.appSession, old.identityApiUrl, old.me.toJson()));
    } catch (const FormatError&) {
        saved = false;
    }
    if (!life)
        co_return AppSessionLoadResult::invalid();
    // The old session is deleted only after the new one reads back equal. Otherwise the scoped
    // copy is cleared, because a damaged one left behind would no longer read as `Absent` and the
    // next load would not get as far as the old keys.
    if (saved) {
        AppSessionLoadResult reloaded = co_await m_crmSessions->load();
        if (!life)
            co_return AppSessionLoadResult::invalid();
        if (reloaded.status == AppSessionLoadStatus::Valid && reloaded.session == old) {
            co_await m_unscopedSessions->clear();
            co_return reloaded;
        }
    }
    // Keep the old keys: the next start tries the move again.
    co_await m_crmSessions->clear();
    co_return AppSessionLoadResult::invalid();
}

// `damaged` separates "nothing stored" from "something stored but unusable", which a none from
// `load()` cannot tell apart. With only `hub_url` in the scoped store, `load()` gives none and
// `isCompletelyAbsent()` false, so the answer is damaged and the unscoped store is not consulted.
Task<ProviderCredentialScope::LegacyResolution> ProviderCredentialScope::resolveLegacy(
    LifeToken life)
{
    const LegacyResolution damaged { std::nullopt, true };
    auto scoped = co_await m_crmLegacy->load();
    if (!life)
        co_return damaged;
    if (scoped)
        co_return LegacyResolution { std::move(scoped), false };
    const bool scopedAbsent = co_await m_crmLegacy->isCompletelyAbsent();
    if (!life || !scopedAbsent)
        co_return damaged;
    auto unscoped = co_await m_unscopedLegacy->load();
    if (!life)
        co_return damaged;
    if (!unscoped) {
        const bool absent = co_await m_unscopedLegacy->isCompletelyAbsent();
        co_return LegacyResolution { std::nullopt, !absent };
    }
    const bool saved = co_await m_crmLegacy->save(*unscoped);
    if (!life)
        co_return damaged;
    if (saved) {
        // Presence is checked apart from the values because `load()` fills gaps: a missing speech
        // token reads as empty and a missing base is derived, so the comparison below could
        // succeed with keys missing.
        const bool complete = co_await m_crmLegacy->hasAllOwnedKeys();
        if (!life)
            co_return damaged;
        if (complete) {
            auto reloaded = co_await m_crmLegacy->load();
            if (!life)
                co_return damaged;
            if (reloaded && sameLegacyHubConfig(*reloaded, *unscoped)) {
                co_await m_unscopedLegacy->clear();
                co_return LegacyResolution { std::move(reloaded), false };
            }
        }
    }
    // Removes the unproven copy, so the next attempt finds the scoped keys absent and reaches the
    // old ones again.
    co_await m_crmLegacy->clear();
    co_return damaged;
}

Task<bool> ProviderCredentialScope::clearCurrentProvider()
{
    return m_queue.run<bool>([this, life = m_life.token()] { return runClearCurrentProvider(life); });
}

Task<bool> ProviderCredentialScope::runClearCurrentProvider(LifeToken life)
{
    if (!life)
        co_return false;
    std::vector<std::function<Task<bool>()>> steps;
    if (m_providerCode == BusinessProviderCode::Crm) {
        steps = { [this] { return m_crmSessions->clear(); }, [this] { return m_crmLegacy->clear(); },
            [this] { return m_unscopedSessions->clear(); },
            [this] { return m_unscopedLegacy->clear(); } };
    } else {
        // Outside CRM the constructor sets exactly one of `m_sable` and `m_birch`, so a null
        // `m_sable` means that `m_birch` is there.
        steps = { [this] { return m_mock->clear(); },
            [this] { return m_sable ? m_sable->clear() : m_birch->clear(); } };
    }
    // Every store is cleared even after a failure, so as little as possible stays behind.
    bool all = true;
    for (const auto& step : steps) {
        // Awaited before the result is combined, so the short circuit in `all && cleared` cannot
        // skip a store.
        const bool cleared = co_await step();
        if (!life)
            co_return false;
        all = all && cleared;
    }
    co_return all;
}

} // namespace pelican
