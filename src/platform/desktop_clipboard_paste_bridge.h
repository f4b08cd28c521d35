#pragma once

#include "core/task.h"

#include <QHash>

#include <functional>
#include <memory>

class QObject;

namespace pelican {

class ChannelHost;
class MethodChannel;

/// Routes the host's native clipboard paste to the composer that has the focus.
class DesktopClipboardPasteBridge {
public:
    using PasteHandler = std::function<void()>;

    virtual ~DesktopClipboardPasteBridge();
    /// Registers (or replaces) the paste handler of `owner`, compared by identity.
    virtual void bind(const QObject* owner, PasteHandler handler) = 0;
    /// Removes the owner's handler.
    virtual Task<> unbind(const QObject* owner) = 0;
    virtual Task<> setComposerFocused(const QObject* owner, bool focused) = 0;
};

/// `DesktopClipboardPasteBridge` over "com.orbel.pelican/desktop_clipboard_paste". The Windows
/// host pastes natively without the app's help, so focus is neither recorded nor sent in this
/// build and `unbind` only removes the handler.
class MethodChannelDesktopClipboardPasteBridge final : public DesktopClipboardPasteBridge {
public:
    static constexpr auto kChannel = "com.orbel.pelican/desktop_clipboard_paste";

    /// The process-wide bridge, made on first use over the host given then.
    static MethodChannelDesktopClipboardPasteBridge& shared(ChannelHost* host);

    explicit MethodChannelDesktopClipboardPasteBridge(ChannelHost* host);
    ~MethodChannelDesktopClipboardPasteBridge() override;

    void bind(const QObject* owner, PasteHandler handler) override;
    /// Completes at once; sends nothing.
    Task<> unbind(const QObject* owner) override;
    /// Completes at once; records and sends nothing.
    Task<> setComposerFocused(const QObject* owner, bool focused) override;

    bool hasHandler(const QObject* owner) const { return m_handlers.contains(owner); }
    /// Runs the owner's handler; false when it has none.
    bool paste(const QObject* owner) const;

private:
    std::unique_ptr<MethodChannel> m_channel;
    QHash<const QObject*, PasteHandler> m_handlers;
};

} // namespace pelican
