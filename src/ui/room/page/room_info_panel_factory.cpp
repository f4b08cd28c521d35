/*
 * Builds an info page per request from a fresh copy of the captured services, so one factory can
 * serve many requests; room fields are overwritten, while the host's own store and callbacks win
 * over the page's.
 */
#include "ui/room/page/room_info_panel_factory.h"

namespace pelican {

RoomInfoPanelFactory roomInfoPanelFactory(RoomInfoPageInputs services)
{
    return [services = std::move(services)](
               const RoomPage& page, const RoomInfoPanelRequest& request, QWidget* parent) -> QWidget* {
        const RoomPageInputs& params = page.params();
        RoomInfoPageInputs in = services;
        in.title = request.displayTitle;
        in.controller = request.controller;
        // Captures the resolver by value, so it outlives the request; a missing resolver or a
        // blank name gives the fallback.
        in.nameOf = [nameOf = request.nameOf](const QString& principal, const QString& fallback) {
            const QString name = nameOf ? nameOf(principal) : QString();
            return name.trimmed().isEmpty() ? fallback : name;
        };
        in.isGroup = params.isGroup;
        if (params.summary)
            in.summary = *params.summary;
        if (!in.store)
            in.store = params.store;
        if (!in.hideRoom)
            in.hideRoom = params.hideRoom;
        if (!in.directGroupOutcome)
            in.directGroupOutcome = params.directGroupOutcome;
        in.desktopPanel = request.embedded;
        in.onClose = request.onClose;
        in.onOpenAnnouncement = request.onOpenAnnouncement;
        return new RoomInfoPage(std::move(in), parent);
    };
}

} // namespace pelican
