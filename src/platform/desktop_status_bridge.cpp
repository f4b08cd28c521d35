/*
 * Drops the unread count it is given and returns a task with no work in it, though the bridge
 * still builds a channel over the host.
 */
#include "platform/desktop_status_bridge.h"

#include "core/method_channel.h"

namespace pelican {

DesktopStatusBridge::~DesktopStatusBridge() = default;

MethodChannelDesktopStatusBridge::MethodChannelDesktopStatusBridge(ChannelHost* host)
    : m_channel(std::make_unique<MethodChannel>(QString::fromLatin1(kChannel), host))
{
}

MethodChannelDesktopStatusBridge::~MethodChannelDesktopStatusBridge() = default;

Task<> MethodChannelDesktopStatusBridge::setUnreadCount(int count)
{
    Q_UNUSED(count);
    co_return;
}

} // namespace pelican
