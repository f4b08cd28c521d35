#pragma once

#include "core/task.h"

#include <QString>

#include <memory>

namespace pelican {

class ChannelHost;
class MethodChannel;

/// The native window that shows a long message as styled text.
class DesktopLargeTextReaderBridge {
public:
    virtual ~DesktopLargeTextReaderBridge();
    /// True when the window shows `text`.
    virtual Task<bool> show(QString text) = 0;
    /// True when the window was cleared.
    virtual Task<bool> clear() = 0;
};

/// `DesktopLargeTextReaderBridge` over "com.orbel.pelican/desktop_large_text_reader". Never
/// fails towards the caller: a missing or refusing window gives false, and a failed call one
/// warning naming the action and the failure's type.
class MethodChannelDesktopLargeTextReaderBridge final : public DesktopLargeTextReaderBridge {
public:
    static constexpr auto kChannel = "com.orbel.pelican/desktop_large_text_reader";

    /// `host` may be null (no runner): every call then fails as a missing plugin.
    explicit MethodChannelDesktopLargeTextReaderBridge(ChannelHost* host);
    ~MethodChannelDesktopLargeTextReaderBridge() override;

    /// False without a call for blank text or text holding U+0000; the text is sent untrimmed.
    Task<bool> show(QString text) override;
    Task<bool> clear() override;

private:
    std::unique_ptr<MethodChannel> m_channel;
};

} // namespace pelican
