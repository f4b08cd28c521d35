/*
 * Tests the dialog that names a new conversation group, using the real controller and HTTP client
 * against a loopback server. Each test opens it with a show function, whose task finishes when the
 * dialog closes, and finds the widget through the window's overlay layer. It then works the field
 * and buttons and awaits that task. The recorded request bodies show what was sent, and the toast
 * shows how a failure was reported.
 */
#include "ui/im/conversation_group_dialog.h"

#include "auth/tokens/service_token_cache.h"
#include "core/http_client.h"
#include "net/im/im_client.h"
#include "net/im/im_conversation_group_client.h"
#include "state/im/conversation_group_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/notice_pill.h"
#include "ui/kit/overlays/overlay_layer.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

class ConversationGroupDialogTest : public ::testing::Test {
protected:
    // New group ids contain this clock's time, which is what lets a test work out the id it
    // expects.
    test::FakeClock fakeClock;
    test::FakeHttpServer server;
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    // Hands out a fixed token without any HTTP call, so the server's request count covers only the
    // IM calls.
    std::shared_ptr<ServiceTokenCache> tokens
        = std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
              co_return ServiceToken { u"tok"_s, audience, 3600, {} };
          });
    // Built from the server, tokens and client above, so it has to be declared after them.
    ConversationGroupController controller { std::make_shared<ImConversationGroupClient>(
        ImClient::bearer(server.url(u"/im"_s).toString(), std::nullopt, tokens, http)) };
    QWidget window;

    void SetUp() override
    {
        window.resize(800, 600);
        window.show();
    }

    // Finds the dialog in the first modal route that is still open. Closed routes may linger among
    // the entries and are skipped, which matters when a test opens a second dialog. Returns null
    // if none is open or the content is another type.
    ConversationGroupDialog* openDialog() const
    {
        for (auto* entry : OverlayLayer::of(const_cast<QWidget*>(&window))->entries()) {
            auto* route = qobject_cast<ModalRoute*>(entry);
            if (route && !route->isClosed())
                return qobject_cast<ConversationGroupDialog*>(route->content());
        }
        return nullptr;
    }
    // An empty result means that no notice is showing, so EXPECT_FALSE(toast()) checks for
    // silence.
    std::optional<QString> toast() const
    {
        const auto* notice = ToastHost::of(const_cast<QWidget*>(&window))->notice();
        return notice ? notice->message() : std::nullopt;
    }
    // Bodies of the writing calls only, in the order they arrived; reads such as
    // conversation.group.get are left out.
    QList<QByteArray> setBodies() const
    {
        QList<QByteArray> bodies;
        for (const auto& r : server.requests()) {
            if (r.path.endsWith(u".set"_s))
                bodies.append(r.body);
        }
        return bodies;
    }
};

TEST_F(ConversationGroupDialogTest, NameLimitCounterAndSubmitState)
{
    // The task is kept, not awaited, because it ends only when the dialog closes; awaiting it here
    // would block the test.
    auto shown = showCreateConversationGroup(&window, &controller);
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), u"create-conversation-group"_s);
    EXPECT_EQ(dialog->field()->objectName(), u"create-conversation-group-field"_s);
    EXPECT_EQ(dialog->field()->placeholderText(), u"分组名称"_s);
    EXPECT_LE(dialog->width(), 380);
    EXPECT_EQ(dialog->closeButton()->toolTip(), u"关闭"_s);

    // The counter appears from 15 characters. Blanks are counted but cannot be submitted alone.
    // The family emoji is 8 UTF-16 units yet one character, so 14 + 1 = 15, and 25 characters are
    // cut to 20.
    struct Case {
        QString text;
        bool counter;
        QString counterText;
        bool submit;
    } const cases[] = {
        { u"   "_s, false, u"3 / 20"_s, false },
        { QString(14, u'面'), false, u"14 / 20"_s, true },
        { QString(15, u'面'), true, u"15 / 20"_s, true },
        { QString(14, u'面') + u"👩‍👩‍👧"_s, true, u"15 / 20"_s, true },
        { QString(25, u'面'), true, u"20 / 20"_s, true },
    };
    for (const auto& c : cases) {
        dialog->field()->setText(c.text);
        // isVisibleTo() asks about the counter relative to the dialog, so the answer does not
        // depend on whether the dialog itself is on screen.
        EXPECT_EQ(dialog->counter()->isVisibleTo(dialog), c.counter) << c.counterText.toStdString();
        EXPECT_EQ(dialog->counter()->text(), c.counterText);
        EXPECT_EQ(dialog->submitButton()->isEnabled(), c.submit) << c.counterText.toStdString();
    }
    EXPECT_EQ(dialog->field()->text(), QString(20, u'面')) << "the name holds at most 20 characters";

    dialog->field()->setText(u"   "_s);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    test::drainEvents();
    EXPECT_EQ(server.requestCount(), 0) << "Enter on a blank name does nothing";
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    test::await(std::move(shown));
}

TEST_F(ConversationGroupDialogTest, CreatesTheGroupWithTheNextOrderAndCloses)
{
    server.route("POST", u"/im/conversation.group.get"_s,
        FakeHttpReply::json(200, R"({"revision":2,"groups":[{"id":"a","name":"A","order":0},{"id":"b","name":"B","order":5}]})"));
    // Loads revision 2 and orders 0 and 5 first, because the request checked below is built from
    // both.
    test::await(controller.load());
    server.route("POST", u"/im/conversation.group.set"_s, FakeHttpReply::json(200, R"({"revision":3})"));
    auto shown = showCreateConversationGroup(&window, &controller);
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->field()->setText(u"  供应商 "_s);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // The reply needs the event loop, which has not run since the key press, so the dialog is
    // still seen in flight with its buttons locked.
    EXPECT_TRUE(dialog->submitting());
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    EXPECT_FALSE(dialog->submitButton()->isEnabled());
    test::await(std::move(shown));
    ASSERT_EQ(setBodies().size(), 1);
    // The name is trimmed, the revision is the loaded one, and the order is the highest plus one,
    // 5 + 1 = 6, not the number of groups.
    EXPECT_EQ(setBodies()[0],
        QByteArray(R"({"expected_revision":2,"upsert":{"id":"grp-)") + QByteArray::number(fakeClock.nowMicros())
            + R"(","name":"供应商","order":6}})");
    EXPECT_FALSE(toast());
}

TEST_F(ConversationGroupDialogTest, AddToNewGroupOutcomes)
{
    // The group is made but the conversation could not join it: the dialog closes with a notice.
    server.routeSequence("POST", u"/im/conversation.group.set"_s,
        { FakeHttpReply::json(200, R"({"revision":1,"groups":[{"id":"x","name":"X"}]})"), FakeHttpReply::json(500, "{}") });
    server.route("POST", u"/im/conversation.group.get"_s, FakeHttpReply::json(200, R"({"revision":1})"));
    auto shown = showAddConversationToNewGroup(&window, &controller, u"im:r1"_s);
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->submitButton()->objectName(), u"add-to-new-group-submit"_s);
    dialog->field()->setText(u"面料"_s);
    QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
    test::await(std::move(shown));
    EXPECT_EQ(toast(), u"分组已建好，但加入会话失败，请重试"_s);
    ASSERT_EQ(setBodies().size(), 2);
    // The second request assigns the conversation to the id made on the client, which starts with
    // "grp-", and not to the "x" listed in the first reply.
    EXPECT_TRUE(setBodies()[1].contains(R"("assign":{"room_id":"im:r1","group_id":"grp-)"));

    // The group itself fails: the dialog stays open with the typed name.
    server.route("POST", u"/im/conversation.group.set"_s, FakeHttpReply::json(500, "{}"));
    auto again = showAddConversationToNewGroup(&window, &controller, u"im:r1"_s);
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->field()->setText(u"面料"_s);
    // Awaits the submission itself: the dialog stays open after this failure, so awaiting `again`
    // here would not return.
    test::await(dialog->submit());
    EXPECT_EQ(toast(), u"新建分组失败，请重试"_s);
    // The same pointer shows that the dialog stayed open and was not closed and replaced by a new
    // one.
    ASSERT_EQ(openDialog(), dialog);
    EXPECT_EQ(dialog->field()->text(), u"面料"_s);
    // The button is enabled again, so the user can retry with the name still in the field.
    EXPECT_TRUE(dialog->submitButton()->isEnabled());
    // Closing the dialog is what lets the pending task finish.
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    test::await(std::move(again));
}

} // namespace
} // namespace pelican
