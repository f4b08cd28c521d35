#include "platform/desktop_clipboard_paste_bridge.h"

#include "core/method_channel.h"

using namespace Qt::StringLiterals;

namespace pelican {

DesktopClipboardPasteBridge::~DesktopClipboardPasteBridge() = default;

MethodChannelDesktopClipboardPasteBridge& MethodChannelDesktopClipboardPasteBridge::shared(
    ChannelHost* host)
{
    static MethodChannelDesktopClipboardPasteBridge instance(host);
    return instance;
}

MethodChannelDesktopClipboardPasteBridge::MethodChannelDesktopClipboardPasteBridge(
    ChannelHost* host)
    : m_channel(std::make_shared<const MethodChannel>(QString::fromLatin1(kChannel), host))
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
    if (owner && owner == m_focusedOwner) {
        m_focusedOwner = nullptr;
        return queueNativeFocus(false);
    }
    return []() -> Task<> { co_return; }();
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
    if (it == m_handlers.cend() || !*it)
        return false;
    (*it)();
    return true;
}

Task<> MethodChannelDesktopClipboardPasteBridge::queueNativeFocus(bool focused)
{
    return m_focusQueue.run<void>([channel = m_channel, focused]() -> Task<> {
        try {
            CodecMap args;
            args.insert(CodecValue(u"focused"_s), CodecValue(focused));
            auto call = channel->invokeMethod(u"setComposerFocused"_s, CodecValue(std::move(args)));
            co_await std::move(call);
        } catch (const MissingPluginException&) {
        } catch (const PlatformException&) {
        }
    });
}

} // namespace pelican
