/*
 * Keeps the push registration of this installation in step with the signed-in identity: it gets a
 * token from the platform, registers it with the server under a revoke lease, and revokes it at
 * sign-out. Activation, sign-out and disposal raise a generation, and steps carrying an older one
 * stop. Server calls run as turns of m_mutations, journal changes as turns of m_journalLock. A
 * lease enters the journal before the server sees it, so that an unconfirmed revoke can still be
 * repeated later, after sign-out or under another identity. Registering and revoking back off on
 * separate timers.
 */
#include "state/push/push_registrar.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "core/task_timeout.h"
#include "core/text.h"
#include "log/log.h"
#include "net/push/hub_push_api.h"
#include "protocol/push/agent_notification_intent.h"
#include "protocol/im/im_api_exception.h"
#include "state/push/push_secure_store.h"
#include "state/push/system_push_platform_bridge.h"

#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kPushTag = u"push"_s;

QString pushBool(bool value) { return value ? u"true"_s : u"false"_s; }

QString pushStage(const char* stage, quint64 g)
{
    return u"stage="_s + QLatin1String(stage) + u" generation="_s + QString::number(g);
}

// The default for m_random, used when the constructor gets an empty `random`; the bytes come from
// the operating system's generator.
QByteArray systemRandomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

} // namespace

PushRegistrar::PushRegistrar(
    std::shared_ptr<PushSecureStore> store, ChannelHost* host, RandomBytes random, QObject* parent)
    : ControllerBase(parent)
    , m_store(std::move(store))
    , m_bridge(std::make_unique<SystemPushPlatformBridge>(host))
    , m_random(random ? std::move(random) : RandomBytes(&systemRandomBytes))
{
}

PushRegistrar::~PushRegistrar() { dispose(); }

qint64 PushRegistrar::retryDelayMs(int attempt)
{
    // Doubles from 2 s up to a cap of 2 minutes: attempt 0 gives 2000 ms, 3 gives 16000, 5 gives
    // 64000, and 6 would give 128000 but is cut to 120000. The clamp bounds the shift however high
    // the counter climbs, and a negative attempt counts as 0.
    const int exponent = std::clamp(attempt, 0, 8);
    return std::min<qint64>(2000LL << exponent, 120000);
}

void PushRegistrar::setState(PushRegistrationState state)
{
    // After disposal the state is frozen, so coroutines that finish late notify nobody.
    if (m_state == state || m_disposed)
        return;
    m_state = state;
    notifyChanged();
}

QString PushRegistrar::randomHex(int bytes) const
{
    // Two digits per byte: 16 bytes make 32 characters.
    return QString::fromLatin1(m_random(bytes).toHex());
}

QString PushRegistrar::newLease() const
{
    // 32 random bytes make 43 characters once the padding is left off.
    return QString::fromLatin1(
        m_random(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

PushSettingsState PushRegistrar::settings() const
{
    return { m_soundEnabled, m_notificationsEnabled, m_compassNotificationsUnavailable };
}

std::optional<QString> PushRegistrar::compassBindingId() const
{
    // A stored id is withheld while signed out, while notifications are off, or when the API in
    // use is not the hub's.
    if (!m_active || !m_notificationsEnabled || !dynamic_cast<HubPushApi*>(m_api.get()))
        return std::nullopt;
    return m_compassBindingId;
}

void PushRegistrar::markCompassUnavailable(bool unavailable)
{
    if (m_disposed || m_compassNotificationsUnavailable == unavailable)
        return;
    m_compassNotificationsUnavailable = unavailable;
    notifyChanged();
}

// Activation

Task<> PushRegistrar::activate(
    std::shared_ptr<ImPushApi> api, QString identity, std::shared_ptr<PushInstallationLeaseRevoker> leaseRevoker)
{
    // The token tells after each co_await whether the registrar still exists; members may be
    // touched only once it has been checked.
    const auto life = token();
    if (m_disposed)
        co_return;
    const QString trimmed = unicodeTrim(identity);
    // A blank identity returns before any member changes, so a running activation goes on
    // undisturbed.
    if (trimmed.isEmpty())
        co_return;
    m_active = true;
    // The binding and the remembered events belong to one pair of identity and API. Activating the
    // same pair again keeps both, so events already delivered are not repeated.
    if (m_identity != trimmed || m_api != api) {
        m_compassBindingId.reset();
        m_eventKeys.clear();
        m_eventOrder.clear();
    }
    m_api = api;
    m_identity = trimmed;
    // From here on, runs started by an earlier activation fail their isCurrent check.
    const quint64 g = bumpGeneration();
    Log::i(kPushTag, pushStage("activate", g));
    m_leaseRevoker = leaseRevoker;
    // A retry armed for an earlier activation would run stale and, while pending, keep this
    // activation from arming its own.
    m_retryTimer.cancel();
    m_retryAttempt = 0;
    ensureSubscriptions();
    // Only starts the load early; upsert() and the revokes ask again and share it or its result.
    spawn(ensureInstanceId());

    // Both the presentation context below and the check at the start of prepareAndRegister() read
    // the preferences.
    co_await ensurePreferences();
    if (!life)
        co_return;
    co_await publishPresentationContext(m_displayedRoomId, m_imActive);
    if (!life || !isCurrent(g))
        co_return;
    // Old revokes are tried before the new registration. This pass can use leases only, but it
    // covers the markers of all identities.
    co_await retryPendingLeaseRevokes(leaseRevoker);
    if (!life || !isCurrent(g))
        co_return;
    // A marker of this identity that survived the lease pass gets another try, now with the
    // signed-in API to fall back on.
    co_await flushPendingRevoke(api, g, trimmed, leaseRevoker);
    if (!life || !isCurrent(g))
        co_return;
    co_await prepareAndRegister(g);
}

Task<> PushRegistrar::prepareAndRegister(quint64 g)
{
    const auto life = token();
    // The retry timer and the platform signals enter here too, without a new activation, so both
    // conditions are tested again.
    if (!isCurrent(g) || !m_notificationsEnabled)
        co_return;
    Log::i(kPushTag, pushStage("prepare_started", g));
    setState(PushRegistrationState::Preparing);
    PushDeviceSnapshot snapshot;
    try {
        auto preparing = m_bridge->prepare();
        snapshot = co_await std::move(preparing);
    } catch (const std::exception& e) {
        if (!life)
            co_return;
        Log::w(kPushTag, pushStage("prepare_failed", g) + u" exception="_s + exceptionTypeName(e));
        if (isCurrent(g))
            scheduleRetry();
        co_return;
    }
    if (!life)
        co_return;
    std::optional<QString> pushToken;
    // A blank token counts as no token.
    if (snapshot.token && !isUnicodeBlank(*snapshot.token))
        pushToken = unicodeTrim(*snapshot.token);
    Log::i(kPushTag, pushStage("prepare_completed", g) + u" platform_configured="_s + pushBool(snapshot.configured)
            + u" permission="_s + pushPermissionName(snapshot.permission) + u" token_present="_s
            + pushBool(pushToken.has_value()));
    if (!isCurrent(g)) {
        Log::i(kPushTag, pushStage("prepare_stale", g));
        co_return;
    }
    m_permission = snapshot.permission;
    m_platformConfigured = snapshot.configured;
    m_alertSetting = snapshot.alertSetting;
    m_soundSetting = snapshot.soundSetting;
    // The platform's own answer wins; without one, the presence of a usable token decides.
    m_tokenPresent = snapshot.tokenPresent.value_or(pushToken.has_value());
    // The order of the cases matters. A missing platform configuration wins over a token, and a
    // token wins over a denied permission. Denied without a token arms no timer, as the next
    // attempt comes with a platform signal or a new activation; in the remaining case the token
    // may still arrive, so a retry is armed.
    if (!snapshot.configured) {
        m_providerReady = false;
        setState(PushRegistrationState::PlatformUnconfigured);
    } else if (pushToken) {
        // Remembered before the upsert, so that a tokenChanged signal with the same token does not
        // start a second run.
        m_lastToken = pushToken;
        co_await upsert(snapshot.withToken(pushToken), g);
    } else if (snapshot.permission == PushPermissionState::Denied) {
        setState(PushRegistrationState::PermissionDenied);
    } else {
        setState(PushRegistrationState::Registering);
        scheduleRetry();
    }
}

// Runs in a fixed order: journal the lease, get the instance id, call the server, commit the
// journal, and only then report the result as state. A failure on the way leaves the prepared
// lease in the journal for the next attempt.
Task<> PushRegistrar::upsert(PushDeviceSnapshot snapshot, quint64 g)
{
    const auto life = token();
    if (!m_api || !m_identity || !isCurrent(g) || !snapshot.token || isUnicodeBlank(*snapshot.token))
        co_return;
    Log::i(kPushTag, pushStage("upsert_started", g));
    setState(PushRegistrationState::Registering);
    // Copies, because a sign-out during one of the waits clears both members.
    const auto api = m_api;
    const QString identity = *m_identity;
    try {
        auto preparing = prepareLeaseForUpsert(identity, g);
        const std::optional<QString> lease = co_await std::move(preparing);
        if (!life)
            co_return;
        // Without a journaled lease the server is not called: the registration would exist with no
        // record of the lease that can revoke it.
        if (!lease) {
            Log::w(kPushTag, pushStage("journal_prepare_unavailable", g));
            if (isCurrent(g))
                scheduleRetry();
            co_return;
        }
        Log::i(kPushTag, pushStage("journal_prepared", g));
        auto loading = ensureInstanceId();
        const std::optional<QString> instanceId = co_await std::move(loading);
        if (!life)
            co_return;
        if (!instanceId) {
            Log::w(kPushTag, pushStage("instance_unavailable", g));
            if (isCurrent(g))
                scheduleRetry();
            co_return;
        }
        // A sign-out or another activation may have come during the two waits above.
        if (!isCurrent(g) || m_api != api)
            co_return;
        Log::i(kPushTag, pushStage("server_upsert_started", g));
        PushInstallationUpsert request;
        request.appInstanceId = *instanceId;
        request.platform = snapshot.platform;
        request.provider = snapshot.provider;
        request.token = *snapshot.token;
        request.packageId = snapshot.packageId;
        request.environment = snapshot.environment;
        request.notificationSoundEnabled = m_soundEnabled;
        request.revokeLease = *lease;
        // `life` and `self` are captured separately because the turn may start after the registrar
        // is gone; upsertTurn() checks the first before using the second.
        std::function<Task<std::optional<PushInstallationResult>>()> turn
            = [life, self = this, g, api, request] { return upsertTurn(life, self, g, api, request); };
        auto queued = m_mutations.run<std::optional<PushInstallationResult>>(std::move(turn));
        const std::optional<PushInstallationResult> result = co_await std::move(queued);
        if (!life)
            co_return;
        // Empty means the turn found itself stale and sent nothing, so this run arms no retry
        // either.
        if (!result) {
            Log::i(kPushTag, pushStage("server_upsert_stale", g));
            co_return;
        }
        Log::i(kPushTag, pushStage("server_upsert_completed", g) + u" provider_ready="_s + pushBool(result->providerReady));
        const bool viaHub = dynamic_cast<HubPushApi*>(api.get()) != nullptr;
        // A hub registration has to bring a well-formed binding id. Throwing here, ahead of the
        // commit, leaves the lease marked as prepared. A stale run skips the check and is turned
        // away by the commit instead.
        if (isCurrent(g) && m_api == api && viaHub && !(result->bindingId && isLowerHex(*result->bindingId, 32)))
            throw FormatError(u"missing compass binding"_s);
        auto committing = commitSuccessfulUpsert(identity, g, *lease);
        const bool committed = co_await std::move(committing);
        if (!life)
            co_return;
        if (!committed) {
            Log::w(kPushTag, pushStage("journal_commit_failed", g));
            if (isCurrent(g))
                scheduleRetry();
            co_return;
        }
        // The commit suspended once more, so its result may belong to an activation that has
        // ended.
        if (!isCurrent(g) || m_api != api)
            co_return;
        m_compassBindingId = viaHub ? result->bindingId : std::nullopt;
        if (viaHub)
            m_compassNotificationsUnavailable = false;
        m_providerReady = result->providerReady;
        m_retryTimer.cancel();
        m_retryAttempt = 0;
        // The server may accept the registration while its provider is not ready; that ends in
        // PlatformUnconfigured, with no retry pending.
        setState(m_providerReady ? PushRegistrationState::Registered : PushRegistrationState::PlatformUnconfigured);
    } catch (const ImApiException& e) {
        if (!life)
            co_return;
        Log::w(kPushTag, pushStage("server_upsert_failed", g) + u" retriable="_s + pushBool(e.isRetriable()));
        if (isCurrent(g)) {
            // A refusal that is not retriable arms no timer; a platform signal or a new activation
            // starts the next attempt.
            if (e.isRetriable())
                scheduleRetry();
            else
                setState(PushRegistrationState::PlatformUnconfigured);
        }
    } catch (const std::exception& e) {
        if (!life)
            co_return;
        Log::w(kPushTag, pushStage("upsert_failed", g) + u" exception="_s + exceptionTypeName(e));
        if (isCurrent(g))
            scheduleRetry();
    }
}

Task<std::optional<PushInstallationResult>> PushRegistrar::upsertTurn(
    LifeToken life, PushRegistrar* self, quint64 g, std::shared_ptr<ImPushApi> api, PushInstallationUpsert request)
{
    // Checked when the turn begins, not when it was queued: a sign-out may have happened while it
    // waited, and its registration must not reach the server any more.
    if (!life || !self->isCurrent(g) || self->m_api != api)
        co_return std::nullopt;
    co_return co_await api->upsertPushInstallation(std::move(request));
}

void PushRegistrar::scheduleRetry()
{
    // A retry already pending is kept, so several failures in a row neither postpone it nor raise
    // the attempt count.
    if (m_disposed || !m_active || !m_notificationsEnabled || m_retryTimer.isActive())
        return;
    const qint64 delay = retryDelayMs(m_retryAttempt);
    ++m_retryAttempt;
    // The timer carries the generation it was armed under, so a run for an ended activation stops
    // at the isCurrent check.
    const quint64 g = generation();
    Log::i(kPushTag, pushStage("retry_scheduled", g) + u" delay_ms="_s + QString::number(delay));
    setState(PushRegistrationState::RetryScheduled);
    m_retryTimer.start(delay, [this, g] { spawn(prepareAndRegister(g)); });
}

void PushRegistrar::scheduleLeaseRetry()
{
    // Does not ask for m_active, since unconfirmed revokes have to be repeated after sign-out as
    // well.
    if (m_disposed || m_leaseRetryTimer.isActive() || !m_leaseRevoker)
        return;
    const qint64 delay = retryDelayMs(m_leaseRetryAttempt);
    ++m_leaseRetryAttempt;
    m_leaseRetryTimer.start(delay, [this] {
        if (!m_disposed)
            spawn(retryPendingLeaseRevokes(m_leaseRevoker));
    });
}

// Sign-out and revokes

Task<> PushRegistrar::deactivate(
    std::shared_ptr<PushInstallationRevoker> captured, std::shared_ptr<PushInstallationLeaseRevoker> leaseRevoker)
{
    const auto life = token();
    if (m_disposed)
        co_return;
    // Kept before the reset below, as the journal marker is keyed by its hash.
    const std::optional<QString> identity = m_identity;
    m_leaseRevoker = leaseRevoker;
    // The active session is taken apart before the first co_await, so an upsert still waiting for
    // its turn finds itself stale and sends nothing.
    m_active = false;
    m_api.reset();
    m_compassBindingId.reset();
    m_identity.reset();
    const quint64 g = bumpGeneration();
    Log::i(kPushTag, pushStage("deactivate", g));
    m_retryTimer.cancel();
    m_retryAttempt = 0;
    setState(PushRegistrationState::Revoking);
    if (identity && !identity->isEmpty()) {
        // The random part tells this sign-out from an earlier or later one of the same identity.
        // The leases start empty and are filled in from the journal.
        const PendingMarker marker { PushRevokeJournal::identityHash(*identity), randomHex(16), {} };
        Completer<PendingMarker> ready;
        detail::settleInto<PendingMarker>(persistPendingMarker(marker), ready);
        // The revoke turn awaits `ready` itself, so it works with the leases found in the journal
        // rather than with the empty list in `marker`.
        auto revoking = attemptRevoke(captured, leaseRevoker, marker, ready.future());
        const PendingMarker persisted = co_await ready.future();
        const bool confirmed = co_await std::move(revoking);
        if (!life)
            co_return;
        // The timer can repeat lease revokes only. A marker without leases stays in the journal
        // until the same identity signs in again and flushPendingRevoke() takes it up.
        if (!confirmed && !persisted.candidateLeases.isEmpty())
            scheduleLeaseRetry();
    }
    // An activation that began during the waits owns the state now and must not be set back to
    // Idle.
    if (life && !m_disposed && generation() == g && !m_active)
        setState(PushRegistrationState::Idle);
}

Task<> PushRegistrar::retryPendingLeaseRevokes(std::shared_ptr<PushInstallationLeaseRevoker> leaseRevoker)
{
    const auto life = token();
    if (m_disposed)
        co_return;
    m_leaseRevoker = leaseRevoker;
    auto snapshotting = snapshotPendingMarkers();
    const auto markers = co_await std::move(snapshotting);
    if (!life || !markers)
        co_return;
    bool allConfirmed = true;
    for (const PendingMarker& marker : *markers) {
        // Skipped without counting as a failure, or the timer would be armed again and again for a
        // marker that no lease can clear.
        if (marker.candidateLeases.isEmpty())
            continue;
        auto revoking = attemptRevoke(nullptr, leaseRevoker, marker, std::nullopt);
        const bool confirmed = co_await std::move(revoking);
        if (!life)
            co_return;
        allConfirmed = allConfirmed && confirmed;
    }
    // One unconfirmed marker is enough to arm the timer; the next pass reads the journal anew and
    // so covers just those still pending.
    if (!allConfirmed) {
        scheduleLeaseRetry();
    } else {
        m_leaseRetryTimer.cancel();
        m_leaseRetryAttempt = 0;
    }
}

Task<> PushRegistrar::flushPendingRevoke(
    std::shared_ptr<ImPushApi> api, quint64 g, QString identity, std::shared_ptr<PushInstallationLeaseRevoker> leaseRevoker)
{
    const auto life = token();
    auto snapshotting = snapshotPendingMarkers();
    const auto markers = co_await std::move(snapshotting);
    if (!life || !markers || !isCurrent(g))
        co_return;
    const QString hash = PushRevokeJournal::identityHash(identity);
    // The journal has one entry per identity hash, so the first match is the only one. The result
    // is not needed, as an unconfirmed marker stays in the journal.
    for (const PendingMarker& marker : *markers) {
        if (marker.identityHash != hash)
            continue;
        auto revoking = attemptRevoke(api, leaseRevoker, marker, std::nullopt);
        co_await std::move(revoking);
        co_return;
    }
}

Task<bool> PushRegistrar::attemptRevoke(std::shared_ptr<PushInstallationRevoker> tokenRevoker,
    std::shared_ptr<PushInstallationLeaseRevoker> leaseRevoker, PendingMarker marker,
    std::optional<SharedFuture<PendingMarker>> markerReady)
{
    // Revokes share m_mutations with the upserts, which gives the two kinds of server call one
    // common queue.
    std::function<Task<bool>()> turn = [life = token(), self = this, tokenRevoker, leaseRevoker, marker, markerReady] {
        return revokeTurn(life, self, tokenRevoker, leaseRevoker, marker, markerReady);
    };
    auto queued = m_mutations.run<bool>(std::move(turn));
    co_return co_await std::move(queued);
}

Task<bool> PushRegistrar::revokeTurn(LifeToken life, PushRegistrar* self,
    std::shared_ptr<PushInstallationRevoker> tokenRevoker, std::shared_ptr<PushInstallationLeaseRevoker> leaseRevoker,
    PendingMarker marker, std::optional<SharedFuture<PendingMarker>> markerReady)
{
    try {
        // At sign-out the journaled marker replaces the one passed in, because it carries the
        // leases.
        if (markerReady)
            marker = co_await *markerReady;
        if (!life)
            co_return false;
        auto loading = self->ensureInstanceId();
        const std::optional<QString> instanceId = co_await std::move(loading);
        // Without an instance id the server cannot be told which installation to revoke, so the
        // marker stays.
        if (!life || !instanceId)
            co_return false;
        bool confirmed = false;
        if (leaseRevoker) {
            // Tries the leases in order and stops at the first confirmation. With leases A and B,
            // where A throws and B is confirmed, the token revoker below is not called.
            for (const QString& lease : marker.candidateLeases) {
                try {
                    auto revoking = leaseRevoker->revokePushInstallationWithLease(*instanceId, lease);
                    confirmed = co_await std::move(revoking);
                } catch (...) {
                    // One lease the server refuses must not keep the others from being tried.
                    confirmed = false;
                }
                if (confirmed)
                    break;
            }
        }
        // The fallback that needs no lease; it is present at sign-out, if the caller passed one,
        // and in flushPendingRevoke().
        if (!confirmed && tokenRevoker) {
            auto revoking = tokenRevoker->revokePushInstallation(*instanceId);
            confirmed = co_await std::move(revoking);
        }
        if (!confirmed || !life)
            co_return false;
        // The marker goes only after a confirmed revoke; on the false paths above it remains for a
        // later attempt.
        auto deleting = self->deletePendingMarkerAfterConfirmedRevoke(marker);
        co_return co_await std::move(deleting);
    } catch (...) {
        co_return false;
    }
}

// The journal. Every read-modify-write runs as one turn of the journal lock. A journal that
// cannot be read fails the turn instead of reading as empty: writing over it would drop the
// unconfirmed revokes of other identities.

Task<PushRevokeJournal> PushRegistrar::readJournalLocked()
{
    // Call this only inside a journal lock turn. The local pointer keeps the store alive if the
    // registrar goes away during the read.
    auto store = m_store;
    auto reading = store->read(QString::fromLatin1(kJournalKey));
    const std::optional<QString> stored = co_await std::move(reading);
    co_return PushRevokeJournal::read(stored);
}

Task<> PushRegistrar::writeJournalLocked(PushRevokeJournal journal)
{
    auto store = m_store;
    // A journal with nothing to write yields no text, and its key is removed instead of being
    // stored empty.
    const std::optional<QString> text = journal.write();
    if (!text) {
        auto removing = store->remove(QString::fromLatin1(kJournalKey));
        co_await std::move(removing);
    } else {
        auto writing = store->write(QString::fromLatin1(kJournalKey), *text);
        co_await std::move(writing);
    }
}

Task<std::optional<QString>> PushRegistrar::prepareLeaseForUpsert(QString identity, quint64 g)
{
    std::function<Task<std::optional<QString>>()> turn
        = [life = token(), self = this, identity, g] { return preparedLeaseTurn(life, self, identity, g); };
    auto queued = m_journalLock.run<std::optional<QString>>(std::move(turn));
    co_return co_await std::move(queued);
}

Task<std::optional<QString>> PushRegistrar::preparedLeaseTurn(
    LifeToken life, PushRegistrar* self, QString identity, quint64 g)
{
    // The turn may have waited behind others, so the generation and the identity are both compared
    // again.
    if (!life || !self->isCurrent(g) || self->m_identity != identity)
        co_return std::nullopt;
    try {
        auto reading = self->readJournalLocked();
        PushRevokeJournal journal = co_await std::move(reading);
        if (!life || !self->isCurrent(g))
            co_return std::nullopt;
        const QString hash = PushRevokeJournal::identityHash(identity);
        PushLeaseJournalEntry entry = journal.entries.value(hash);
        // Takes up the lease left by an attempt that never committed, so a row of failures adds
        // one candidate to the journal and not one for each try.
        const QString lease = entry.preparedLease.value_or(self->newLease());
        entry = entry.withCandidate(lease);
        entry.preparedLease = lease;
        journal.entries.insert(hash, entry);
        auto writing = self->writeJournalLocked(std::move(journal));
        co_await std::move(writing);
        if (!life)
            co_return std::nullopt;
        // Returned only after the write has finished, which is what allows upsert() to show the
        // lease to the server.
        co_return lease;
    } catch (const std::exception& e) {
        if (life)
            Log::w(kPushTag, pushStage("journal_prepare_failed", g) + u" exception="_s + exceptionTypeName(e));
        co_return std::nullopt;
    }
}

Task<bool> PushRegistrar::commitSuccessfulUpsert(QString identity, quint64 g, QString lease)
{
    std::function<Task<bool>()> turn
        = [life = token(), self = this, identity, g, lease] { return commitTurn(life, self, identity, g, lease); };
    auto queued = m_journalLock.run<bool>(std::move(turn));
    co_return co_await std::move(queued);
}

Task<bool> PushRegistrar::commitTurn(LifeToken life, PushRegistrar* self, QString identity, quint64 g, QString lease)
{
    if (!life || !self->isCurrent(g) || self->m_identity != identity)
        co_return false;
    try {
        auto reading = self->readJournalLocked();
        const PushRevokeJournal journal = co_await std::move(reading);
        if (!life || !self->isCurrent(g))
            co_return false;
        const QString hash = PushRevokeJournal::identityHash(identity);
        const auto entry = journal.entries.find(hash);
        // The lease must still be on record. If it is not, the commit fails and upsert() arms a
        // retry, which prepares a lease again.
        if (entry == journal.entries.end() || !entry->candidateLeases.contains(lease))
            co_return false;
        // The installation now belongs to this identity alone: every older lease is void.
        PushRevokeJournal committed;
        // Starting from an empty journal also drops the entries of other identities and their
        // pending markers. If X holds leases A and B and Y awaits a revoke, committing B for X
        // leaves just X with B.
        committed.entries.insert(hash, PushLeaseJournalEntry { { lease }, std::nullopt, std::nullopt });
        auto writing = self->writeJournalLocked(std::move(committed));
        co_await std::move(writing);
        co_return bool(life);
    } catch (...) {
        co_return false;
    }
}

Task<PushRegistrar::PendingMarker> PushRegistrar::persistPendingMarker(PendingMarker marker)
{
    std::function<Task<PendingMarker>()> turn
        = [life = token(), self = this, marker] { return persistMarkerTurn(life, self, marker); };
    auto queued = m_journalLock.run<PendingMarker>(std::move(turn));
    co_return co_await std::move(queued);
}

Task<PushRegistrar::PendingMarker> PushRegistrar::persistMarkerTurn(
    LifeToken life, PushRegistrar* self, PendingMarker marker)
{
    // Handing back the marker as it came lets the waiting sign-out continue.
    if (!life)
        co_return marker;
    try {
        auto reading = self->readJournalLocked();
        PushRevokeJournal journal = co_await std::move(reading);
        if (!life)
            co_return marker;
        // An identity without an entry gets an empty one, so its marker is still recorded, only
        // without leases.
        PushLeaseJournalEntry entry = journal.entries.value(marker.identityHash);
        // A newer sign-out overwrites the mark of an older one; the candidate leases stay.
        entry.pendingGeneration = marker.pendingGeneration;
        journal.entries.insert(marker.identityHash, entry);
        auto writing = self->writeJournalLocked(std::move(journal));
        co_await std::move(writing);
        PendingMarker persisted = marker;
        persisted.candidateLeases = entry.candidateLeases;
        co_return persisted;
    } catch (...) {
        // On a journal failure the marker returns without leases, and the sign-out has only the
        // token revoker to rely on.
        co_return marker;
    }
}

Task<std::optional<std::vector<PushRegistrar::PendingMarker>>> PushRegistrar::snapshotPendingMarkers()
{
    std::function<Task<std::optional<std::vector<PendingMarker>>>()> turn
        = [life = token(), self = this] { return snapshotTurn(life, self); };
    auto queued = m_journalLock.run<std::optional<std::vector<PendingMarker>>>(std::move(turn));
    co_return co_await std::move(queued);
}

Task<std::optional<std::vector<PushRegistrar::PendingMarker>>> PushRegistrar::snapshotTurn(
    LifeToken life, PushRegistrar* self)
{
    if (!life)
        co_return std::nullopt;
    try {
        auto reading = self->readJournalLocked();
        const PushRevokeJournal journal = co_await std::move(reading);
        std::vector<PendingMarker> markers;
        for (auto it = journal.entries.begin(); it != journal.entries.end(); ++it) {
            // A set pendingGeneration marks an identity that signed out without a confirmed
            // revoke; other entries just hold leases.
            if (it->pendingGeneration)
                markers.push_back({ it.key(), *it->pendingGeneration, it->candidateLeases });
        }
        co_return markers;
    } catch (...) {
        // Empty tells the callers that the journal could not be read, which differs from a list
        // without markers.
        co_return std::nullopt;
    }
}

Task<bool> PushRegistrar::deletePendingMarkerAfterConfirmedRevoke(PendingMarker marker)
{
    std::function<Task<bool>()> turn = [life = token(), self = this, marker] { return deleteMarkerTurn(life, self, marker); };
    auto queued = m_journalLock.run<bool>(std::move(turn));
    co_return co_await std::move(queued);
}

Task<bool> PushRegistrar::deleteMarkerTurn(LifeToken life, PushRegistrar* self, PendingMarker marker)
{
    // The server has already confirmed the revoke, so the answer is true even though the journal
    // is left as it is.
    if (!life)
        co_return true;
    auto reading = self->readJournalLocked();
    PushRevokeJournal journal = co_await std::move(reading);
    if (!life)
        co_return true;
    const auto entry = journal.entries.find(marker.identityHash);
    // Clears only the mark this revoke was made for. If the entry has meanwhile received the mark
    // of a later sign-out, or a commit has removed it, nothing is written. A journal error is not
    // caught here; revokeTurn() turns it into false.
    if (entry != journal.entries.end() && entry->pendingGeneration == marker.pendingGeneration) {
        entry->pendingGeneration.reset();
        if (entry->isEmpty())
            journal.entries.erase(entry);
        auto writing = self->writeJournalLocked(std::move(journal));
        co_await std::move(writing);
    }
    co_return true;
}

// Preferences and instance id

Task<> PushRegistrar::ensurePreferences()
{
    // The first caller starts the load and the others share its future. The future is kept
    // afterwards, so the preferences are read once per registrar.
    if (!m_preferences) {
        Completer<> done;
        m_preferences = done.future();
        spawn(loadPreferences(done));
    }
    const SharedFuture<> loading = *m_preferences;
    co_await loading.settled();
}

Task<> PushRegistrar::loadPreferences(Completer<> done)
{
    const auto life = token();
    auto store = m_store;
    bool sound = true;
    bool notifications = false;
    try {
        auto reading = store->read(QString::fromLatin1(kSoundKey));
        // Only a stored "0" switches the sound off; a missing value compares unequal and means on.
        // The notifications switch below reads the same way.
        sound = co_await std::move(reading) != u"0"_s;
    } catch (...) {
        sound = true;
    }
    try {
        auto reading = store->read(QString::fromLatin1(kNotificationsKey));
        notifications = co_await std::move(reading) != u"0"_s;
    } catch (...) {
        // Unreadable: no registration in this process rather than one the user switched off.
        notifications = false;
    }
    if (life) {
        m_soundEnabled = sound;
        m_notificationsEnabled = notifications;
    }
    // Completed even if the registrar is gone, since a coroutine may still be waiting on it.
    done.complete();
}

Task<std::optional<QString>> PushRegistrar::ensureInstanceId()
{
    if (m_instanceId)
        co_return std::optional<QString>(m_instanceId);
    SharedFuture<std::optional<QString>> loading;
    // Callers that arrive during a load join it, so two of them cannot create two different ids.
    if (m_instanceLoad) {
        loading = *m_instanceLoad;
    } else {
        // Taken before the load starts: it may end, and be forgotten, before it is awaited.
        Completer<std::optional<QString>> done;
        loading = done.future();
        m_instanceLoad = loading;
        spawn(loadInstanceId(done));
    }
    co_return co_await loading;
}

Task<> PushRegistrar::loadInstanceId(Completer<std::optional<QString>> done)
{
    const auto life = token();
    auto store = m_store;
    const QString key = QString::fromLatin1(kInstanceKey);
    std::optional<QString> id;
    try {
        auto reading = store->read(key);
        const std::optional<QString> stored = co_await std::move(reading);
        if (stored && !isUnicodeBlank(*stored)) {
            // A stored id is used trimmed, while a blank one is replaced like a missing one.
            id = unicodeTrim(*stored);
        } else if (life) {
            const QString fresh = randomHex(16);
            auto writing = store->write(key, fresh);
            co_await std::move(writing);
            // The new id is read back before use. An id the store did not keep would be lost at
            // the next start, and the installation would register under another one.
            auto checking = store->read(key);
            const std::optional<QString> back = co_await std::move(checking);
            if (back && unicodeTrim(*back) == fresh)
                id = fresh;
        }
    } catch (...) {
        id.reset();
    }
    // The load is forgotten either way. After a failure m_instanceId is still empty, so the next
    // ensureInstanceId() tries again; the current waiters all get an empty result.
    if (life) {
        if (id)
            m_instanceId = id;
        m_instanceLoad.reset();
    }
    done.complete(id);
}

Task<> PushRegistrar::publishPresentationContext(std::optional<QString> displayedRoomId, bool imActive)
{
    const auto life = token();
    // The bridge is sent both switches, so they have to be loaded first.
    co_await ensurePreferences();
    if (!life || m_disposed)
        co_return;
    // Kept so that activate() can publish the same context again.
    m_displayedRoomId = displayedRoomId;
    m_imActive = imActive;
    // Of two publications the later one carries the higher number.
    ++m_presentationSequence;
    auto syncing = m_bridge->syncPresentationContext(
        displayedRoomId, m_presentationSequence, imActive, m_notificationsEnabled, m_soundEnabled);
    co_await std::move(syncing);
}

// Native events

void PushRegistrar::ensureSubscriptions()
{
    // activate() calls this each time, and connecting twice would deliver each signal twice.
    if (m_subscribed)
        return;
    m_subscribed = true;
    connect(m_bridge.get(), &SystemPushPlatformBridge::tokenChanged, this, [this](const QString& token) {
        const QString trimmed = unicodeTrim(token);
        // The token that the last run already took up is ignored, as is one that comes while
        // signed out.
        if (trimmed.isEmpty() || trimmed == m_lastToken || !m_active || m_disposed)
            return;
        m_lastToken = trimmed;
        // Uses the current generation instead of raising it, because a new token does not end the
        // activation.
        spawn(prepareAndRegister(generation()));
    });
    connect(m_bridge.get(), &SystemPushPlatformBridge::stateChanged, this, [this] {
        if (m_active && !m_disposed)
            spawn(prepareAndRegister(generation()));
    });
    connect(m_bridge.get(), &SystemPushPlatformBridge::notificationEvent, this,
        [this](const PushNotificationEvent& event) {
            // rememberEvent() comes last because it records the event: one that arrives while
            // signed out is not marked as seen.
            if (m_active && !m_disposed && rememberEvent(event))
                Q_EMIT notificationEvent(event);
        });
}

bool PushRegistrar::rememberEvent(const PushNotificationEvent& event)
{
    // The separator keeps joined fields apart: without it "ab" with "c" and "a" with "bc" would
    // make the same key.
    const QChar nul(u'\0');
    QString base = m_identity.value_or(QString()) + nul;
    // The identity is part of the key, and an event with neither kind of intent is rejected.
    if (event.agentIntent)
        base += event.agentIntent->bindingId + nul + event.agentIntent->eventId;
    else if (event.imIntent)
        base += u"im"_s + nul + event.imIntent->eventId;
    else
        return false;
    const QString openedKey = u"opened"_s + nul + base;
    const QString key = event.opened ? openedKey : u"received"_s + nul + base;
    // Opening outranks receiving. For one event, "received" and then "opened" are both passed on,
    // but a "received" that follows "opened" is dropped.
    if (!event.opened && m_eventKeys.contains(openedKey))
        return false;
    if (m_eventKeys.contains(key))
        return false;
    m_eventKeys.insert(key);
    m_eventOrder.push_back(key);
    // The oldest keys leave first, from the set and the queue together. An event whose key has
    // left would be passed on again.
    while (int(m_eventOrder.size()) > kMaxEventKeys) {
        m_eventKeys.remove(m_eventOrder.front());
        m_eventOrder.pop_front();
    }
    return true;
}

void PushRegistrar::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that the steps below and coroutines that resume later find the registrar
    // closed.
    m_disposed = true;
    m_active = false;
    bumpGeneration();
    m_retryTimer.cancel();
    m_leaseRetryTimer.cancel();
    // Signals the bridge may send during its own disposal no longer reach this object.
    disconnect(m_bridge.get(), nullptr, this, nullptr);
    m_bridge->dispose();
    ControllerBase::dispose();
}

} // namespace pelican
