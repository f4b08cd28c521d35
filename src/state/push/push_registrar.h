#pragma once

#include "core/clock.h"
#include "core/completer.h"
#include "core/controller_base.h"
#include "core/serial_queue.h"
#include "core/task.h"
#include "net/push/im_push_api.h"
#include "protocol/push/push_device_snapshot.h"
#include "protocol/push/push_notification_event.h"
#include "protocol/push/push_revoke_journal.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace pelican {

class ChannelHost;
class PushSecureStore;
class SystemPushPlatformBridge;

enum class PushRegistrationState {
    Idle,
    Preparing,
    Registering,
    Registered,
    RetryScheduled,
    PlatformUnconfigured,
    PermissionDenied,
    Revoking,
};

/// The push preferences as the registrar holds them.
struct PushSettingsState {
    bool soundEnabled = true;
    bool notificationsEnabled = true;
    bool compassNotificationsUnavailable = false;
    bool operator==(const PushSettingsState&) const = default;
};

/// Keeps this app instance registered for push with the server of the signed-in identity and
/// takes the registration away when the identity leaves. Every revoke lease is journaled in
/// secure storage before a request carries it, and a sign-out leaves a pending marker until the
/// server confirmed its revoke, so a registration stays revocable across crashes and restarts.
/// Journal read-modify-writes never interleave, upserts and revokes reach the server one after
/// another in call order, and every step re-checks the activation's generation after each
/// wait. Notifies when the registration state or the compass flag changes. UI thread only.
class PushRegistrar : public ControllerBase {
    Q_OBJECT
public:
    /// `count` bytes from a cryptographically secure source.
    using RandomBytes = std::function<QByteArray(int count)>;

    static constexpr auto kInstanceKey = "im.push.instance.v1";
    static constexpr auto kNotificationsKey = "im.push.notifications.v1";
    static constexpr auto kSoundKey = "im.push.sound.v1";
    static constexpr auto kJournalKey = "im.push.revoke-journal.v3";
    static constexpr int kMaxEventKeys = 256;

    /// Owns its bridge on `host`'s push channel; reads and sends nothing yet. `random` replaces
    /// `QRandomGenerator::system()` (tests).
    PushRegistrar(std::shared_ptr<PushSecureStore> store, ChannelHost* host, RandomBytes random = {},
        QObject* parent = nullptr);
    ~PushRegistrar() override;

    /// Registers `identity` (trimmed; ignored when blank) on `api`, after first revoking what the
    /// journal still holds unconfirmed.
    Task<> activate(std::shared_ptr<ImPushApi> api, QString identity,
        std::shared_ptr<PushInstallationLeaseRevoker> leaseRevoker);
    /// Ends the current registration and revokes it, by lease first, then with `captured` (a
    /// revoker bound to the leaving identity's token, or none).
    Task<> deactivate(std::shared_ptr<PushInstallationRevoker> captured,
        std::shared_ptr<PushInstallationLeaseRevoker> leaseRevoker);
    /// Sends again every revoke the journal holds unconfirmed; retries with back-off while any
    /// stays unconfirmed.
    Task<> retryPendingLeaseRevokes(std::shared_ptr<PushInstallationLeaseRevoker> leaseRevoker);
    Task<> publishPresentationContext(std::optional<QString> displayedRoomId, bool imActive);
    void markCompassUnavailable(bool unavailable);

    PushSettingsState settings() const;
    /// The hub's binding while active with notifications on and the hub as api; none otherwise.
    std::optional<QString> compassBindingId() const;
    PushRegistrationState registrationState() const { return m_state; }
    bool providerReady() const { return m_providerReady; }
    PushPermissionState permission() const { return m_permission; }
    SystemPushPlatformBridge& bridge() const { return *m_bridge; }

    /// min(2000 · 2^min(attempt, 8), 120000) ms.
    static qint64 retryDelayMs(int attempt);

    void dispose() override;

Q_SIGNALS:
    /// A notification the host delivered or the user opened, once per event.
    void notificationEvent(const pelican::PushNotificationEvent& event);

private:
    struct PendingMarker {
        QString identityHash;
        QString pendingGeneration;
        QStringList candidateLeases;
    };

    bool isCurrent(quint64 g) const { return !m_disposed && m_active && generation() == g; }
    void setState(PushRegistrationState state);
    QString randomHex(int bytes) const;
    QString newLease() const;

    Task<> prepareAndRegister(quint64 g);
    Task<> upsert(PushDeviceSnapshot snapshot, quint64 g);
    void scheduleRetry();
    void scheduleLeaseRetry();
    void ensureSubscriptions();
    bool rememberEvent(const PushNotificationEvent& event);

    Task<> ensurePreferences();
    Task<> loadPreferences(Completer<> done);
    Task<std::optional<QString>> ensureInstanceId();
    Task<> loadInstanceId(Completer<std::optional<QString>> done);

    Task<PushRevokeJournal> readJournalLocked();
    Task<> writeJournalLocked(PushRevokeJournal journal);
    Task<std::optional<QString>> prepareLeaseForUpsert(QString identity, quint64 g);
    Task<bool> commitSuccessfulUpsert(QString identity, quint64 g, QString lease);
    Task<PendingMarker> persistPendingMarker(PendingMarker marker);
    Task<std::optional<std::vector<PendingMarker>>> snapshotPendingMarkers();
    Task<bool> deletePendingMarkerAfterConfirmedRevoke(PendingMarker marker);
    Task<bool> attemptRevoke(std::shared_ptr<PushInstallationRevoker> tokenRevoker,
        std::shared_ptr<PushInstallationLeaseRevoker> leaseRevoker, PendingMarker marker,
        std::optional<SharedFuture<PendingMarker>> markerReady);
    Task<> flushPendingRevoke(
        std::shared_ptr<ImPushApi> api, quint64 g, QString identity, std::shared_ptr<PushInstallationLeaseRevoker> leaseRevoker);

    // The bodies that run when their turn on the journal lock or the mutation queue comes;
    // static so that a turn that comes after the registrar is gone touches nothing of it.
    static Task<std::optional<QString>> preparedLeaseTurn(
        LifeToken life, PushRegistrar* self, QString identity, quint64 g);
    static Task<bool> commitTurn(LifeToken life, PushRegistrar* self, QString identity, quint64 g, QString lease);
    static Task<PendingMarker> persistMarkerTurn(LifeToken life, PushRegistrar* self, PendingMarker marker);
    static Task<std::optional<std::vector<PendingMarker>>> snapshotTurn(LifeToken life, PushRegistrar* self);
    static Task<bool> deleteMarkerTurn(LifeToken life, PushRegistrar* self, PendingMarker marker);
    static Task<std::optional<PushInstallationResult>> upsertTurn(LifeToken life, PushRegistrar* self, quint64 g,
        std::shared_ptr<ImPushApi> api, PushInstallationUpsert request);
    static Task<bool> revokeTurn(LifeToken life, PushRegistrar* self, std::shared_ptr<PushInstallationRevoker> tokenRevoker,
        std::shared_ptr<PushInstallationLeaseRevoker> leaseRevoker, PendingMarker marker,
        std::optional<SharedFuture<PendingMarker>> markerReady);

    std::shared_ptr<PushSecureStore> m_store;
    std::unique_ptr<SystemPushPlatformBridge> m_bridge;
    RandomBytes m_random;

    bool m_active = false;
    bool m_disposed = false;
    std::shared_ptr<ImPushApi> m_api;
    std::optional<QString> m_identity;
    std::optional<QString> m_compassBindingId;
    std::shared_ptr<PushInstallationLeaseRevoker> m_leaseRevoker;

    bool m_soundEnabled = true;
    bool m_notificationsEnabled = true;
    std::optional<SharedFuture<>> m_preferences;

    int m_retryAttempt = 0;
    Timer m_retryTimer;
    int m_leaseRetryAttempt = 0;
    Timer m_leaseRetryTimer;

    std::optional<QString> m_instanceId;
    std::optional<SharedFuture<std::optional<QString>>> m_instanceLoad;

    std::optional<QString> m_displayedRoomId;
    bool m_imActive = false;
    qint64 m_presentationSequence = 0;

    std::optional<QString> m_lastToken;
    PushRegistrationState m_state = PushRegistrationState::Idle;
    PushPermissionState m_permission = PushPermissionState::Unavailable;
    bool m_platformConfigured = false;
    PushSystemSetting m_alertSetting = PushSystemSetting::Unknown;
    PushSystemSetting m_soundSetting = PushSystemSetting::Unknown;
    bool m_tokenPresent = false;
    bool m_providerReady = false;
    bool m_compassNotificationsUnavailable = false;

    QSet<QString> m_eventKeys;
    std::deque<QString> m_eventOrder;

    bool m_subscribed = false;
    SerialQueue m_journalLock;
    SerialQueue m_mutations;
};

} // namespace pelican
