/*
 * Puts a room info page on top of a real controller and a real store, both fed by canned HTTP
 * replies. The constructor loads the store, so a test starts with r1 already listed. The test then
 * edits the inherited view, calls openGroupWith, passes the controller to inputs and gives the
 * result to show. Edits to the view must come before openGroupWith, which turns it into a fixed
 * reply. The callbacks that inputs installs count their calls in closes and hides.
 */
#pragma once

#include "net/im/im_external_person_client.h"
#include "protocol/im/im_person_option.h"
#include "state/im/im_read_cursor_store.h"
#include "state/im/im_store.h"
#include "state/room/room_chat_controller.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/room/info/room_cursor_sink.h"
#include "ui/room/info/room_info_page.h"
#include "ui/room/info/room_member_fixture.h"

using namespace Qt::StringLiterals;

namespace pelican::test {

/// The room info over the real controller of group "r1" and a real store listing it.
class RoomInfoPanelFixture : public RoomMemberFixture {
protected:
    RoomInfoPanelFixture()
    {
        http.route("GET", u"/im/room.list.v2"_s,
            FakeHttpReply::json(200,
                R"({"schema_version":2,"server_time":"t","rooms":[{"room_id":"r1","title":"面料群","room_type":"group",
                "scene":"chat","phase":"active","last_seq":3,"unread_message_count":0,"updated_at":"2026-01-01T10:00:00Z",
                "muted":false,"hidden":false,"membership_epoch":1}]})"));
        http.route("POST", u"/im/room.read"_s, FakeHttpReply::json(200, ""));
        store = std::make_unique<ImStore>(rooms, rooms, std::make_shared<RoomInfoCursorSink>(), u"staff:1"_s, [] {});
        // Awaited after the routes above are set, so the list reply is there when the store asks
        // for it.
        await(store->refresh());
    }
    ~RoomInfoPanelFixture() override
    {
        // The window belongs to the base class and so outlives the store declared here. Left to
        // the window, the panel would still hold the raw store pointer after the store is gone.
        // The pointer is null when no desktop panel was shown, and the delete then does nothing.
        delete panel;
        drainEvents();
    }

    RoomChatController& openGroupWith(bool external = true)
    {
        serveView();
        auto s = setup();
        s.governanceClient = governance;
        s.roomStateApi = membership;
        if (external) {
            s.externalPersonApi = externalClient;
            s.enterpriseApi = externalClient;
        }
        auto& c = make(s);
        attachConnected();
        EXPECT_TRUE(runUntil([&] { return c.governanceLoaded() && !c.rosterLoading(); }));
        return c;
    }

    // The result holds raw pointers to the controller and the store, and two callbacks that
    // capture the fixture, so a page built from it must not outlive them. A test can change fields
    // before handing it to show.
    RoomInfoPageInputs inputs(RoomChatController& c, bool desktop)
    {
        RoomInfoPageInputs in;
        in.title = u"面料群"_s;
        in.controller = &c;
        in.isGroup = true;
        in.desktopPanel = desktop;
        in.store = store.get();
        in.nameOf = [](const QString&, const QString& fallback) { return fallback; };
        in.onClose = [this] { ++closes; };
        in.hideRoom = [this] { ++hides; };
        in.searchPeople = [](QString) -> Task<QList<ImPersonOption>> { co_return {}; };
        return in;
    }

    /// The desktop panel in the window, or the mobile page pushed on the window's navigator.
    RoomInfoPage& show(RoomInfoPageInputs in)
    {
        if (in.desktopPanel) {
            panel = new RoomInfoPage(std::move(in), &window);
            panel->resize(380, window.height());
            window.show();
            drainEvents();
            return *panel;
        }
        auto* page = new RoomInfoPage(std::move(in));
        push(page);
        return *page;
    }

    // Finds an entry by object name. Null means that the page has no entry list, or that no child
    // has both this name and type T.
    template <typename T = QWidget> T* entry(RoomInfoPage& page, const QString& key)
    {
        return page.entryList() ? page.entryList()->findChild<T*>(key) : nullptr;
    }

    /// The text of the snack bar shown now, or empty.
    QString snack()
    {
        auto* host = SnackBarHost::of(&window);
        const SnackBarSpec* current = host && host->controller() ? host->controller()->current() : nullptr;
        return current ? current->text : QString();
    }

    std::shared_ptr<ImExternalPersonClient> externalClient = std::make_shared<ImExternalPersonClient>(core);
    std::unique_ptr<ImStore> store;
    RoomInfoPage* panel = nullptr;
    int closes = 0;
    int hides = 0;
};

} // namespace pelican::test
