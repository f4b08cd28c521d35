/*
 * Keeps an editable management view of one group and serves it to a real controller as an HTTP
 * reply. openGroup serves the view, connects the controller and waits for it to load; push,
 * clickRow and question then drive a page as a user would. The reply is a snapshot, so after
 * changing the view a test has to call serveView and refresh the controller before the change can
 * be seen.
 */
#pragma once

#include "core/spawn.h"
#include "protocol/im/im_group_management_view.h"
#include "state/room/room_chat_fixture.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/room/info/room_member_list.h"

#include <QTest>

#include "core/json_object.h"

namespace pelican::test {

/// A group room "r1" whose management view lists the owner staff:1 (the signed-in user), an
/// admin, three members (one external) and an agent, over the real controller and the fakes; a
/// window with a navigator for the pages.
class RoomMemberFixture : public RoomChatFixture {
protected:
    RoomMemberFixture()
    {
        view.schemaVersion = 1;
        view.roomId = QStringLiteral("r1");
        view.caller.principal = QStringLiteral("staff:1");
        view.caller.membershipEpoch = 3;
        view.ownership.ownerVersion = 5;
        view.capabilities.canRename = true;
        view.capabilities.hasCanRename = true;
        view.capabilities.canRemoveMembers = true;
        view.capabilities.canTransferOwner = true;
        // The order matters, since tests reach members by index: 2 is staff:3, 3 is staff:4 and
        // the last is customer:9.
        addMember(QStringLiteral("staff:1"), QStringLiteral("王芳"), "owner", false);
        addMember(QStringLiteral("staff:2"), QStringLiteral("Zoe"), "admin", false);
        addMember(QStringLiteral("staff:3"), QStringLiteral("李四"), "member", true);
        addMember(QStringLiteral("staff:4"), QStringLiteral("白云"), "member", true);
        addMember(QStringLiteral("customer:9"), QStringLiteral("Bob"), "member", true);
        window.resize(420, 720);
    }
    ~RoomMemberFixture() override
    {
        // Deleted by hand so that the drain below handles the events this leaves behind while the
        // window still exists.
        delete navigator;
        drainEvents();
    }

    void addMember(const QString& principal, const QString& name, const char* role, bool removable)
    {
        ImGroupManagementMember m;
        m.principal = principal;
        m.displayNameSnapshot = name;
        m.groupRole = QString::fromUtf8(role);
        m.membershipEpoch = 3;
        m.actions.canRemove = removable;
        view.members.push_back(m);
    }
    void serveView()
    {
        http.route("GET", QStringLiteral("/im/group.management.get"),
            FakeHttpReply::json(200, QByteArray::fromStdString(view.toJson().dump())));
    }

    RoomChatController& openGroup()
    {
        serveView();
        auto s = setup();
        s.governanceClient = governance;
        s.roomStateApi = membership;
        auto& c = make(s);
        attachConnected();
        // Management data and roster load separately, so both are waited for. A timeout records a
        // failure and still returns the controller.
        EXPECT_TRUE(runUntil([&] { return c.governanceLoaded() && !c.rosterLoading(); }));
        return c;
    }

    /// Shows `page` pushed on the window's navigator.
    void push(QWidget* page)
    {
        // Created on the first push and reused after that. It takes the window's size at that
        // moment, so a test should resize the window first.
        if (!navigator) {
            navigator = new Navigator(new QWidget, &window);
            navigator->resize(window.size());
            window.show();
        }
        // The task of a push ends when the page is popped, so awaiting it here would block.
        spawn(navigator->push(page));
        drainEvents();
    }

    void clickRow(MemberListView* list, const QString& key)
    {
        const QRect box = list->rectOfKey(key);
        // An empty rectangle means there is nothing to click for this key. The assertion ends this
        // helper, and the test goes on.
        ASSERT_FALSE(box.isEmpty()) << key.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
        drainEvents();
    }

    /// The question on top of the window, once it shows.
    ConfirmDialog* question()
    {
        ConfirmDialog* found = nullptr;
        runUntil([&] {
            for (auto* entry : OverlayLayer::of(&window)->entries()) {
                auto* route = qobject_cast<ModalRoute*>(entry);
                if (route && !route->isClosed()) {
                    // Later entries overwrite earlier ones, so the last open question in the layer
                    // wins. The result is null if none shows before the wait runs out.
                    if (auto* d = qobject_cast<ConfirmDialog*>(route->content()))
                        found = d;
                }
            }
            return found != nullptr;
        });
        return found;
    }

    ImGroupManagementView view;
    QWidget window;
    Navigator* navigator = nullptr;
};

} // namespace pelican::test
