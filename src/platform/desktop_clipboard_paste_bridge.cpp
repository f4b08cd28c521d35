/*
 * Keeps one paste handler per owner object and runs it when paste() is called for that owner.
 * Owners serve only as keys and are never dereferenced, so an owner should be unbound before it
 * dies, or a new object at the same address would find the old handler.
 */
#include "platform/desktop_clipboard_paste_bridge.h"

#include "core/method_channel.h"

namespace pelican {

DesktopClipboardPasteBridge::~DesktopClipboardPasteBridge() = default;

MethodChannelDesktopClipboardPasteBridge& MethodChannelDesktopClipboardPasteBridge::shared(
    ChannelHost* host)
{
    // Constructed once; the host passed in later calls is ignored.
    static MethodChannelDesktopClipboardPasteBridge instance(host);
    return instance;
}

MethodChannelDesktopClipboardPasteBridge::MethodChannelDesktopClipboardPasteBridge(
    ChannelHost* host)
    : m_channel(std::make_unique<MethodChannel>(QString::fromLatin1(kChannel), host))
{
}

MethodChannelDesktopClipboardPasteBridge::~MethodChannelDesktopClipboardPasteBridge() = default;

void MethodChannelDesktopClipboardPasteBridge::bind(const QObject* owner, PasteHandler handler)
{
    if (owner)
        m_handlers.insert(owner, std::move(handler));
}

Task<> MethodChannelDesktopClipboardPasteBridge::unbind(const QObject* owner)
{
    m_handlers.remove(owner);
    co_return;
}

Task<> MethodChannelDesktopClipboardPasteBridge::setComposerFocused(
    const QObject* owner, bool focused)
{
    Q_UNUSED(owner);
    Q_UNUSED(focused);
    co_return;
}

bool MethodChannelDesktopClipboardPasteBridge::paste(const QObject* owner) const
{
    const auto it = m_handlers.constFind(owner);
    // Calling an empty std::function would throw, so one counts as no handler.
    if (it == m_handlers.cend() || !*it)
        return false;
    (*it)();
    return true;
}

} // namespace pelican
