/*
 * Registers with the bridge under its own address, passes paste events to the composer, and
 * withdraws in the destructor; with a null bridge both ends do nothing.
 */
#include "ui/desktop/room_paste_binding.h"

#include "core/spawn.h"
#include "platform/desktop_clipboard_paste_bridge.h"
#include "ui/room/page/room_composer_host.h"
#include "ui/room/page/room_page.h"

#include <QApplication>

namespace pelican {

RoomPasteBinding::RoomPasteBinding(RoomPage* page, RoomComposerHost* composer, DesktopClipboardPasteBridge* bridge)
    : QObject(page)
    , m_page(page)
    , m_composer(composer)
    , m_bridge(bridge)
{
    setObjectName(QStringLiteral("room-paste-binding"));
    if (!m_bridge)
        return;
    m_bridge->bind(this, [this] {
        RoomComposerHost* composer = m_composer.data();
        // The `QPointer`s turn null once the page or composer is deleted, so a late call stops
        // here.
        if (!m_page || !m_page->isVisible() || !composer || !composer->isAncestorOf(QApplication::focusWidget()))
            return;
        spawn(composer->handlePasteIntent());
    });
}

RoomPasteBinding::~RoomPasteBinding()
{
    if (m_bridge)
        spawn(m_bridge->unbind(this));
}

} // namespace pelican
