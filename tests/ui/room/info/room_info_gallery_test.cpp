/*
 * Puts the room pages into the states worth a picture and grabs each one. The tests share
 * render(), which shows a widget without a screen window, lets pending events run and fails on an
 * empty image, so a run that writes no files still exercises the layouts. Pages are pushed on the
 * fixture's window and the whole window is grabbed, while the announcement text gets a sheet of
 * its own.
 */
#include "ui/room/info/all_room_members_page.h"
#include "ui/room/info/announcement_text_view.h"
#include "ui/room/info/group_rename_editor.h"
#include "ui/room/info/remove_room_members_page.h"
#include "ui/room/info/room_member_fixture.h"
#include "ui/room/info/transfer_owner_page.h"

#include <QDir>
#include <QLineEdit>

using namespace Qt::StringLiterals;

// Renders the member pages, the rename editor and the announcement text offscreen; with
// PELICAN_GALLERY_DIR set the pictures are written there as PNG files.
namespace pelican {
namespace {

class RoomInfoGallery : public test::RoomMemberFixture {
protected:
    void render(QWidget& widget, const QString& name)
    {
        // Has to be set before show(), or the window would appear on the screen.
        widget.setAttribute(Qt::WA_DontShowOnScreen);
        widget.show();
        test::drainEvents();
        const QImage image = widget.grab().toImage();
        // A failure ends render() but not the test, so the remaining pictures are still made; the
        // name tells which one is missing.
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        const QString dir = qEnvironmentVariable("PELICAN_GALLERY_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        EXPECT_TRUE(image.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
    }
};

TEST_F(RoomInfoGallery, MemberPages)
{
    auto& c = openGroup();
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* all = new AllRoomMembersPage(&c, {}, {});
    push(all);
    render(window, u"room-members-all"_s);
    // A search that matches no member brings up the empty state of the list.
    all->searchField()->setText(u"没有人"_s);
    render(window, u"room-members-all-empty"_s);

    auto* remove = new RemoveRoomMembersPage(&c);
    push(remove);
    // Two rows are ticked, a customer and a staff member, so the picture shows a selection;
    // nothing is submitted.
    clickRow(remove->list(), removeMemberRowKey(u"customer:9"_s));
    clickRow(remove->list(), removeMemberRowKey(u"staff:4"_s));
    render(window, u"room-members-remove"_s);

    auto* transfer = new TransferOwnerPage(&c);
    push(transfer);
    clickRow(transfer->list(), transferOwnerRowKey(u"staff:2"_s));
    render(window, u"room-members-transfer"_s);
}

TEST_F(RoomInfoGallery, RenameEditor)
{
    auto& c = openGroup();
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    // The same editor is pictured in both of its forms, first as a dialog, then as a sheet.
    for (const bool dialog : { true, false }) {
        spawn([](QWidget* w, RoomChatController* ctl, bool d) -> Task<> {
            co_await showGroupRenameEditor(w, ctl, d);
        }(&window, &c, dialog));
        test::drainEvents();
        render(window, dialog ? u"room-rename-dialog"_s : u"room-rename-sheet"_s);
        for (auto* entry : OverlayLayer::of(&window)->entries()) {
            if (auto* route = qobject_cast<ModalRoute*>(entry); route && !route->isClosed()) {
                if (auto* editor = qobject_cast<GroupRenameEditor*>(route->content())) {
                    if (dialog) {
                        // The refused request arms the retry, and the second picture of the dialog
                        // is taken in that state.
                        http.route("POST", u"/im/room.rename"_s, test::FakeHttpReply::json(429, "{}"));
                        editor->field()->setText(u"新名字"_s);
                        spawn(editor->submit());
                        test::runUntil([&] { return editor->retryArmed(); });
                        render(window, u"room-rename-dialog-retry"_s);
                    }
                    // Closes the editor before the next round opens another, so one form is not
                    // pictured on top of the other.
                    editor->cancel();
                }
            }
        }
        test::drainEvents();
    }
}

TEST_F(RoomInfoGallery, AnnouncementText)
{
    ImAnnouncementTextStyle bold;
    bold.bold = true;
    bold.color = u"#C25E3F"_s;
    ImAnnouncementTextStyle big;
    big.fontSize = 20;
    const QString content = u"周五盘点，请看 https://a.example/rules 里的群规。\n活动报名截止周四。"_s;
    // Joined together the runs must spell the content exactly, line break included; otherwise they
    // are ignored and the picture would show plain text.
    const ImAnnouncementRichContent rich({ { u"周五盘点"_s, bold }, { u"，请看 https://a.example/rules 里的群规。\n"_s, {} },
        { u"活动报名截止周四。"_s, big } });
    QWidget sheet;
    sheet.resize(420, 200);
    auto* view = new AnnouncementTextView(content, rich, std::nullopt, {}, &sheet);
    // Leaves a margin of 16 on each side: 420 - 32 = 388 and 200 - 32 = 168.
    view->setGeometry(16, 16, 388, 168);
    sheet.setAutoFillBackground(true);
    render(sheet, u"room-announcement-text"_s);
}

} // namespace
} // namespace pelican
