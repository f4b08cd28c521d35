#pragma once

#include "core/task.h"

#include <memory>

namespace pelican {

class ChannelHost;
class MethodChannel;

/// The unread badge of the desktop window.
class DesktopStatusBridge {
public:
    virtual ~DesktopStatusBridge();
    virtual Task<> setUnreadCount(int count) = 0;
};

/// `DesktopStatusBridge` over "com.orbel.pelican/desktop_status". The Windows host shows no
/// badge, so nothing is sent in this build.
class MethodChannelDesktopStatusBridge final : public DesktopStatusBridge {
public:
    static constexpr auto kChannel = "com.orbel.pelican/desktop_status";

    explicit MethodChannelDesktopStatusBridge(ChannelHost* host);
    ~MethodChannelDesktopStatusBridge() override;

    /// Completes at once without a call.
    Task<> setUnreadCount(int count) override;

private:
    std::unique_ptr<MethodChannel> m_channel;
};

} // namespace pelican
