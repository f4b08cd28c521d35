#pragma once

#include <QObject>
#include <QPointer>

namespace pelican {

class DesktopClipboardPasteBridge;
class RoomComposerHost;
class RoomPage;

/// A room page's composer bound to the desktop paste bridge for as long as the page lives: a
/// child of the page, it binds itself as the owner when made and unbinds when the page goes.
/// The handler runs the composer's paste only while the page shows and the composer has focus.
class RoomPasteBinding final : public QObject {
    Q_OBJECT
public:
    RoomPasteBinding(RoomPage* page, RoomComposerHost* composer, DesktopClipboardPasteBridge* bridge);
    ~RoomPasteBinding() override;

private:
    QPointer<RoomPage> m_page;
    QPointer<RoomComposerHost> m_composer;
    DesktopClipboardPasteBridge* m_bridge;
};

} // namespace pelican
