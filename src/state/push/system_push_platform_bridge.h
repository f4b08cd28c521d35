#pragma once

#include "core/codec_value.h"
#include "core/task.h"
#include "protocol/push/push_device_snapshot.h"
#include "protocol/push/push_notification_event.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace pelican {

class ChannelHost;
class MethodChannel;

/// The app's end of the host's push integration on "com.lanmoor.compass_mobile/push": asks for
/// the device's push status and token, and turns the host's token, permission and notification
/// calls into signals. The handler for the host's calls is installed at the first `prepare`, so
/// nothing the host sends earlier reaches the app. UI thread only.
class SystemPushPlatformBridge : public QObject {
    Q_OBJECT
public:
    static constexpr auto kChannel = "com.lanmoor.compass_mobile/push";

    /// `host` may be null (no runner): every "status" then reads as unconfigured.
    explicit SystemPushPlatformBridge(ChannelHost* host, QObject* parent = nullptr);
    ~SystemPushPlatformBridge() override;

    /// The device's push status; any failure of "status" (no host end, a platform error, an
    /// answer that is neither a map nor empty) gives `PushDeviceSnapshot::unconfigured()`.
    Task<PushDeviceSnapshot> prepare();
    /// Nothing to tell the host on this platform: completes at once.
    Task<> syncPresentationContext(std::optional<QString> displayedRoomId, qint64 sequence, bool imActive,
        bool notificationsEnabled, bool soundEnabled);
    /// Stops the signals and removes the handler; idempotent.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    /// The host's handling of one incoming call (what the installed handler runs).
    CodecValue handleHostCall(const QString& method, const CodecValue& args);

Q_SIGNALS:
    /// A new push token, trimmed and not blank (a secret).
    void tokenChanged(const QString& token);
    /// The user changed the notification permission.
    void stateChanged();
    void notificationEvent(const pelican::PushNotificationEvent& event);

private:
    std::unique_ptr<MethodChannel> m_channel;
    bool m_handlerInstalled = false;
    bool m_disposed = false;
};

} // namespace pelican
