/*
 * Tests the editor that renames a group, opened over the room window as a dialog. open() starts it
 * as a coroutine and hands back the editor together with a shared slot that stays empty until the
 * editor closes, then holds true after a rename and false after a cancel. The tests type into the
 * field, set the server's reply before submitting, and watch the save button, the draft leases and
 * that slot.
 */
#include "activity/activity_registry.h"
#include "activity/activity_registry_scope.h"
#include "protocol/im/im_room_rename_response.h"
#include "ui/room/info/group_rename_editor.h"
#include "ui/room/info/room_member_fixture.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

// The answer carries a request id that no test sends, and the rename still succeeds, so the tests
// do not depend on the server echoing the id.
FakeHttpReply renameAnswer(QString title)
{
    ImRoomRenameResult r;
    r.schemaVersion = 1;
    r.clientRequestId = u"ignored"_s;
    r.roomId = u"r1"_s;
    r.title = std::move(title);
    r.roomSeq = 40;
    r.managementEventId = u"me-1"_s;
    return FakeHttpReply::json(200, QByteArray::fromStdString(r.toJson().dump()));
}

class GroupRenameEditorTest : public test::RoomMemberFixture {
protected:
    struct Opened {
        GroupRenameEditor* editor = nullptr;
        std::shared_ptr<std::optional<bool>> answer;
    };
    // Opens the editor and finds it again in the overlay, as the content of the last route still
    // open; it is null if there is none. The coroutine gets its values as parameters, not
    // captures, because the lambda object is gone after the statement while the coroutine keeps
    // running. The slot is shared for the same reason: the result may be written long after this
    // returns.
    Opened open(RoomChatController& c, bool dialog = true)
    {
        window.show();
        auto answer = std::make_shared<std::optional<bool>>();
        spawn([](QWidget* w, RoomChatController* ctl, bool d, std::shared_ptr<std::optional<bool>> out) -> Task<> {
            *out = co_await showGroupRenameEditor(w, ctl, d);
        }(&window, &c, dialog, answer));
        test::drainEvents();
        GroupRenameEditor* editor = nullptr;
        for (auto* entry : OverlayLayer::of(&window)->entries()) {
            if (auto* route = qobject_cast<ModalRoute*>(entry); route && !route->isClosed())
                editor = qobject_cast<GroupRenameEditor*>(route->content());
        }
        return { editor, answer };
    }
    int draftLeases() const { return registry.liveLeaseCount(); }

    ActivityRegistry registry;
    ActivityRegistryScope* scope = new ActivityRegistryScope(&registry, &window);
};

TEST_F(GroupRenameEditorTest, ValidityCountsCodePointsOfTheTrimmedName)
{
    auto& c = openGroup();
    auto [editor, answer] = open(c);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->field()->text(), u"面料群"_s);
    EXPECT_EQ(editor->field()->selectedText(), u"面料群"_s);
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << "unchanged";
    struct Case {
        QString text;
        bool valid;
    };
    // An emoji outside the basic plane takes two QChars, so 80 of them have a size of 160.
    // Counting QChars would reject the name that is valid here.
    const QString emoji80 = QString(u"😀"_s).repeated(80);
    const std::vector<Case> cases {
        { u"   "_s, false },
        { u"  面料群  "_s, false },
        { u" 新名字 "_s, true },
        { u"  "_s + emoji80 + u" "_s, true },
    };
    for (const auto& k : cases) {
        editor->field()->setText(k.text);
        EXPECT_EQ(editor->saveButton()->isEnabled(), k.valid) << k.text.toStdString();
    }
    // The last case is still in the field, so its blanks are not counted either: 83 code points
    // with them, 80 without.
    EXPECT_EQ(editor->counter()->text(), u"80/80"_s);
    editor->field()->setText(emoji80 + u"a"_s);
    EXPECT_EQ(editor->counter()->text(), u"80/80"_s) << "the 81st code point is refused";
}

TEST_F(GroupRenameEditorTest, DraftLeaseFollowsTheDifferenceFromTheOpeningTitle)
{
    auto& c = openGroup();
    auto [editor, answer] = open(c);
    ASSERT_TRUE(editor);
    EXPECT_EQ(draftLeases(), 0) << "opening takes no lease";
    // The opening title is selected, so x replaces it. The second key changes the draft again but
    // takes no second lease.
    QTest::keyClicks(editor->field(), u"x"_s);
    EXPECT_EQ(draftLeases(), 1);
    QTest::keyClicks(editor->field(), u"y"_s);
    EXPECT_EQ(draftLeases(), 1);
    editor->field()->setText(u" 面料群 "_s);
    EXPECT_EQ(draftLeases(), 0) << "back to the opening title, blanks aside";
    editor->field()->setText(u"新"_s);
    EXPECT_EQ(draftLeases(), 1);
    QTest::keyClick(editor->field(), Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return answer->has_value(); }));
    // Compares the optional itself: an empty slot would not equal false. Escape closes at once
    // here, although the draft differs from the title.
    EXPECT_EQ(*answer, false);
    EXPECT_EQ(draftLeases(), 0);
}

TEST_F(GroupRenameEditorTest, EnterWhileComposingDoesNotSubmit)
{
    auto& c = openGroup();
    auto [editor, answer] = open(c);
    ASSERT_TRUE(editor);
    editor->field()->setText(u"新名"_s);
    editor->field()->setFocus();
    QInputMethodEvent composing(u"zi"_s, {});
    QCoreApplication::sendEvent(editor->field(), &composing);
    // While the composition is open Return belongs to the input method, so no request may go out.
    QTest::keyClick(editor->field(), Qt::Key_Return);
    test::drainEvents();
    EXPECT_EQ(requestsTo(u"/im/room.rename"_s), 0);
    QInputMethodEvent commit;
    // Committing 字 after 新名 completes the name 新名字, and the same key now submits.
    commit.setCommitString(u"字"_s);
    QCoreApplication::sendEvent(editor->field(), &commit);
    http.route("POST", u"/im/room.rename"_s, renameAnswer(u"新名字"_s));
    QTest::keyClick(editor->field(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(*answer, true);
    EXPECT_EQ(c.title(), u"新名字"_s);
}

TEST_F(GroupRenameEditorTest, RetryRepeatsTheSameRequestUntilTheTextChanges)
{
    auto& c = openGroup();
    auto [editor, answer] = open(c);
    ASSERT_TRUE(editor);
    editor->field()->setText(u"新名字"_s);
    // This reply stays in place for the second click as well, so both requests fail and can be
    // compared.
    http.route("POST", u"/im/room.rename"_s, FakeHttpReply::json(429, "{}"));
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return editor->retryArmed(); }));
    EXPECT_EQ(editor->saveButton()->text(), u"重试"_s);
    EXPECT_FALSE(editor->errorText()->isHidden());
    EXPECT_EQ(editor->errorText()->text(), c.managementCommand().message.value_or(u"?"_s));

    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    // Waits for the second request to finish too, since the field is typed into next.
    ASSERT_TRUE(test::runUntil([&] { return requestsTo(u"/im/room.rename"_s) == 2 && !c.managementBusy(); }));
    const auto sent = requestsOf(u"/im/room.rename"_s);
    // A retry carries the id of the first attempt, which marks it as the same rename and not a new
    // one. Changing the text ends that: the button turns back from retry to save.
    EXPECT_EQ(Json::parse(sent[0].body.toStdString())["client_request_id"],
        Json::parse(sent[1].body.toStdString())["client_request_id"]);

    QTest::keyClicks(editor->field(), u"!"_s);
    EXPECT_FALSE(editor->retryArmed());
    EXPECT_EQ(editor->saveButton()->text(), u"保存"_s);
}

TEST_F(GroupRenameEditorTest, NothingClosesWhileTheRenameRuns)
{
    auto& c = openGroup();
    auto [editor, answer] = open(c);
    ASSERT_TRUE(editor);
    editor->field()->setText(u"新名字"_s);
    // The server keeps this reply back until release(), which holds the rename in its running
    // state for the checks between.
    auto held = renameAnswer(u"新名字"_s).held();
    http.route("POST", u"/im/room.rename"_s, held);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return c.managementBusy(); }));
    EXPECT_FALSE(editor->field()->isEnabled());
    EXPECT_FALSE(editor->cancelButton()->isEnabled());
    // Escape, a click near the corner of the route and a direct cancel() are tried in turn; after
    // them the slot must still be empty. Once the reply is let go, the editor closes by itself
    // with true.
    QTest::keyClick(ModalRoute::of(editor), Qt::Key_Escape);
    QTest::mouseClick(ModalRoute::of(editor), Qt::LeftButton, {}, QPoint(2, 2));
    editor->cancel();
    test::drainEvents();
    EXPECT_FALSE(answer->has_value());
    http.release();
    ASSERT_TRUE(test::runUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(*answer, true);
}

} // namespace
} // namespace pelican
