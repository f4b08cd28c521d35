#pragma once

#include "core/serial_queue.h"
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
    /// Removes the owner's handler; a focused owner is forgotten and the host told.
    virtual Task<> unbind(const QObject* owner) = 0;
    virtual Task<> setComposerFocused(const QObject* owner, bool focused) = 0;
};

/// `DesktopClipboardPasteBridge` over "com.orbel.pelican/desktop_clipboard_paste". The Windows
/// host pastes natively without the app's help, so focus is neither recorded nor sent in this
/// build and `unbind` only removes the handler. Focus reports, when sent, run one after another
/// and swallow a missing plugin and a platform error.
class MethodChannelDesktopClipboardPasteBridge final : public DesktopClipboardPasteBridge {
public:
    static constexpr auto kChannel = "com.orbel.pelican/desktop_clipboard_paste";

    /// The process-wide bridge, made on first use over the host given then.
    static MethodChannelDesktopClipboardPasteBridge& shared(ChannelHost* host);

    explicit MethodChannelDesktopClipboardPasteBridge(ChannelHost* host);
    ~MethodChannelDesktopClipboardPasteBridge() override;

    void bind(const QObject* owner, PasteHandler handler) override;
    Task<> unbind(const QObject* owner) override;
    /// Completes at once; records and sends nothing.
    Task<> setComposerFocused(const QObject* owner, bool focused) override;

    bool hasHandler(const QObject* owner) const { return m_handlers.contains(owner); }
    /// Runs the owner's handler; false when it has none.
    bool paste(const QObject* owner) const;

private:
    Task<> queueNativeFocus(bool focused);

    /// Shared with focus reports still queued when the bridge goes.
    std::shared_ptr<const MethodChannel> m_channel;
    QHash<const QObject*, PasteHandler> m_handlers;
    const QObject* m_focusedOwner = nullptr;
    SerialQueue m_focusQueue;
};

} // namespace pelican
