#pragma once

#include "core/spawn.h"
#include "state/room/room_chat_fixture.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/room/page/room_page.h"
#include "ui/room/page/room_timeline_view.h"

#include <QWidget>

#include <functional>

namespace pelican::test {

/// Text messages seq `from` to `to` of room "r1", oldest first.
inline std::vector<ImMessage> roomPageTexts(qint64 from, qint64 to)
{
    std::vector<ImMessage> out;
    for (qint64 seq = from; seq <= to; ++seq)
        out.push_back(roomChatText(seq, QStringLiteral("第%1条").arg(seq)));
    return out;
}

/// The room page over the real controller and the loopback fakes, in a window; frames are
/// pumped by running the posted events (paints and the callbacks after them).
class RoomPageFixture : public RoomChatFixture {
protected:
    RoomPageFixture() { window.resize(480, 800); }
    ~RoomPageFixture() override
    {
        delete navigator;
        delete view;
        drainEvents();
    }

    RoomPageInputs params(bool desktop = false)
    {
        RoomPageInputs p;
        p.controller = controller.get();
        p.title = QStringLiteral("面料群");
        p.isGroup = true;
        p.desktop = desktop;
        return p;
    }

    /// Opens the page (it attaches the controller unless told otherwise) and waits for the first
    /// history page.
    RoomPage* open(RoomPageInputs p, std::function<bool()> until = {})
    {
        const bool attaches = p.attachController;
        view = new RoomPage(std::move(p), &window);
        view->resize(window.size());
        window.show();
        view->show();
        if (!attaches)
            spawn(controller->attach());
        if (!until)
            until = [&] { return controller->historyLoaded() && !controller->loading(); };
        EXPECT_TRUE(runUntil(until));
        frames();
        return view;
    }

    /// Shows the page pushed on a navigator (the mobile host).
    RoomPage* openPushed(RoomPageInputs p)
    {
        navigator = new Navigator(new QWidget, &window);
        navigator->resize(window.size());
        window.show();
        view = new RoomPage(std::move(p));
        spawn(navigator->push(view, roomPageRoute().options));
        EXPECT_TRUE(runUntil([&] { return controller->historyLoaded() && !controller->loading(); }));
        // The route slides in on the clock; frames come once the page is on screen.
        fakeClock.advance(RoomPageRoute::kOpenMs);
        frames();
        return view;
    }

    void frames(int n = 6)
    {
        for (int i = 0; i < n; ++i) {
            if (view)
                view->update();
            drainEvents();
        }
    }

    /// Makes the list's viewport exactly `height` high.
    void viewportHeight(int height)
    {
        const int extra = view->height() - int(view->timeline()->viewportHeight());
        window.resize(window.width(), height + extra);
        view->resize(window.width(), height + extra);
        frames();
    }

    QWidget window;
    Navigator* navigator = nullptr;
    QPointer<RoomPage> view;
    /// The server removes me from the room with management event "ev-<seq>"; history is then
    /// refused. Waits until the room has ended.
    void removeMe(qint64 seq)
    {
        http.route("GET", QStringLiteral("/im/history.paginate"), FakeHttpReply::json(403, "{}"));
        auto removal = roomChatText(seq, {}, QStringLiteral("staff:9"));
        removal.content.reset();
        removal.msgType = QStringLiteral("management_event");
        removal.hasManagementEventKey = true;
        ImManagementEvent event;
        event.eventId = QStringLiteral("ev-%1").arg(seq);
        event.eventType = QStringLiteral("member_removed");
        event.actor = ImPrincipalSnapshot { QStringLiteral("staff:9"), QStringLiteral("管理员") };
        event.targets = { ImManagementEventTarget { QStringLiteral("staff:1"), QStringLiteral("我"), 4 } };
        event.targetCount = 1;
        removal.managementEvent = event;
        ws.sendText(roomChatFrame(removal));
        ASSERT_TRUE(runUntil([&] { return controller->terminal().has_value() && !controller->loading(); }));
    }
};

} // namespace pelican::test
