/*
 * Links the app to the host's push channel in both directions. Preparing installs the incoming
 * handler and then asks for the status, while host calls become signals. Disposal ends both
 * directions through one shared flag.
 */
#include "state/push/system_push_platform_bridge.h"

#include "core/method_channel.h"
#include "core/text.h"

namespace pelican {

namespace {

Task<CodecValue> pushBridgeAnswer(CodecValue value) { co_return value; }

} // namespace

SystemPushPlatformBridge::SystemPushPlatformBridge(ChannelHost* host, QObject* parent)
    : QObject(parent)
    , m_channel(std::make_unique<MethodChannel>(QString::fromLatin1(kChannel), host))
{
}

SystemPushPlatformBridge::~SystemPushPlatformBridge() = default;

Task<PushDeviceSnapshot> SystemPushPlatformBridge::prepare()
{
    if (m_disposed)
        co_return PushDeviceSnapshot::unconfigured();
    // Installed before the status request goes out, so a token the host sends during the wait
    // still arrives; the flag keeps later calls from installing it again.
    if (!m_handlerInstalled) {
        m_handlerInstalled = true;
        m_channel->setMethodCallHandler([this](QString method, CodecValue args) -> Task<CodecValue> {
            // The call is handled before the task is created, so signals fire at once and the task
            // holds only the answer, not this object.
            return pushBridgeAnswer(handleHostCall(method, args));
        });
    }
    CodecValue status;
    try {
        auto asking = m_channel->invokeMethod(QStringLiteral("status"));
        status = co_await std::move(asking);
    } catch (...) {
        co_return PushDeviceSnapshot::unconfigured();
    }
    // A null answer passes on like a map; a string or number, say, does not.
    if (!status.isNull() && !status.isMap())
        co_return PushDeviceSnapshot::unconfigured();
    co_return PushDeviceSnapshot::fromStatus(status);
}

Task<> SystemPushPlatformBridge::syncPresentationContext(std::optional<QString> displayedRoomId, qint64 sequence,
    bool imActive, bool notificationsEnabled, bool soundEnabled)
{
    Q_UNUSED(displayedRoomId);
    Q_UNUSED(sequence);
    Q_UNUSED(imActive);
    Q_UNUSED(notificationsEnabled);
    Q_UNUSED(soundEnabled);
    co_return;
}

CodecValue SystemPushPlatformBridge::handleHostCall(const QString& method, const CodecValue& args)
{
    if (m_disposed)
        return {};
    if (method == u"tokenChanged") {
        // Anything but a string, or a blank one, is dropped without a signal; " ab " is emitted as
        // "ab".
        if (args.isString()) {
            const QString token = unicodeTrim(args.toString());
            if (!token.isEmpty())
                Q_EMIT tokenChanged(token);
        }
    } else if (method == u"permissionChanged") {
        Q_EMIT stateChanged();
    } else if (method == u"notificationOpened" || method == u"notificationReceived") {
        // A payload that yields no event is ignored, and the flag is true only for opened
        // notifications.
        if (auto event = PushNotificationEvent::fromPayload(args, method == u"notificationOpened"))
            Q_EMIT notificationEvent(*event);
    }
    return {};
}

void SystemPushPlatformBridge::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_channel->setMethodCallHandler({});
}

} // namespace pelican
