// Roads of a message on its way: whatever happens between the press and the server's copy (a
// dropped socket, another room, a restart), the message is stored once, and the person sees it
// either sent or failed with its retry.

#include "core/files.h"
#include "core/json_file.h"
#include "assembly/home_im_runtime.h"
#include "assembly/home_page.h"
#include "core/platform_paths.h"
#include "road_harness.h"
#include "state/room/room_chat_controller.h"
#include "ui/composer/chat_composer.h"
#include "ui/desktop/desktop_account_menu.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/im/inline_image_text_edit.h"
#include "ui/room/message/room_view_contract.h"
#include "ui/room/page/room_composer_host.h"
#include "ui/room/page/room_page.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QDirIterator>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace road_sends {

using test::composer;
using test::openRoom;
using test::Road;
using test::myRowsWith;
using test::roomController;
using test::roomPage;
using test::typeText;

int storedCopies(Road& road, const QString& roomId, const QString& text)
{
    int n = 0;
    for (const test::StandInMessage& m : road.server().messages(roomId))
        n += m.text == text;
    return n;
}

/// The texts the person's kept-send file holds now, read as it lies on the disk.
QStringList keptTexts()
{
    QStringList out;
    for (QDirIterator it(PlatformPaths::documentsDir(), { u"im_failed_sends.json"_s }, QDir::Files,
             QDirIterator::Subdirectories);
         it.hasNext();) {
        const JsonFileRead read = readJsonFile(it.next(), 16 * 1024 * 1024, JsonFileType::Object);
        if (!read.ok() || !read.document.contains("sends"))
            continue;
        for (const Json& s : read.document["sends"])
            out << QString::fromStdString(s.value("text", std::string()));
    }
    return out;
}

void signInAndOpenTheFabricRoom(Road& road)
{
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, 60000)) << road.describe();
}

void typeAndSend(Road& road, const QString& text)
{
    RoomComposerHost* host = composer(road);
    ASSERT_NE(host, nullptr);
    typeText(host->composer()->editor(), text);
    QTest::keyClick(host->composer()->editor(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !myRowsWith(road, text).isEmpty(); })) << road.describe();
}

/// The one row of `text` is failed and offers "重发"; gives the button.
QAbstractButton* failedRowsRetry(Road& road, const QString& text)
{
    QAbstractButton* retry = nullptr;
    const bool shown = test::runUntil([&] {
        const auto rows = myRowsWith(road, text);
        if (rows.size() != 1 || rows[0].state != RoomRowState::Failed || !rows[0].pendingId)
            return false;
        retry = roomPage(road)->findChild<QAbstractButton*>(roomRetryKey(*rows[0].pendingId));
        return retry && retry->isVisible() && retry->isEnabled();
    }, 60000);
    EXPECT_TRUE(shown) << road.describe();
    if (retry) {
        EXPECT_EQ(retry->text(), u"重发"_s);
    }
    return shown ? retry : nullptr;
}

/// Presses "重发" and waits for the one row of `text` to be sent.
void retryUntilSent(Road& road, const QString& text)
{
    QAbstractButton* retry = failedRowsRetry(road, text);
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] {
        const auto rows = myRowsWith(road, text);
        return rows.size() == 1 && rows[0].state == RoomRowState::Sent && rows[0].seq;
    }, 60000)) << road.describe();
}

TEST(RoadSendsTest, ASendTheServerDroppedIsKeptFromThePressAndComesBackFailedAfterAnotherRoomOrARestart)
{
    for (const bool restart : { false, true }) {
        SCOPED_TRACE(restart ? "restart" : "another room");
        Road road;
        ASSERT_NO_FATAL_FAILURE(signInAndOpenTheFabricRoom(road));
        const QString text = restart ? u"色卡今晚寄出"_s : u"样衣周三到"_s;
        road.server().failNextSend(test::StandInServer::SendFault::DropBeforeStore);
        ASSERT_NO_FATAL_FAILURE(typeAndSend(road, text));
        EXPECT_EQ(myRowsWith(road, text)[0].state, RoomRowState::Pending);
        // On the disk while it is on its way: a kill from now on cannot lose it.
        ASSERT_TRUE(test::runUntil([&] { return keptTexts() == QStringList { text }; })) << road.describe();

        if (restart) {
            ASSERT_NO_FATAL_FAILURE(road.restart());
            ASSERT_NO_FATAL_FAILURE(road.waitForShell());
        } else {
            road.clock().advance(5000);
            ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-wang"_s));
            road.clock().advance(140000);
            test::drainEvents();
            road.shot(u"sends_other_room"_s);
        }
        ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
        ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, 60000)) << road.describe();
        ASSERT_NE(failedRowsRetry(road, text), nullptr);
        EXPECT_EQ(storedCopies(road, u"r-fabric"_s, text), 0);
        road.shot(restart ? u"sends_pending_after_restart"_s : u"sends_pending_after_room_switch"_s);

        ASSERT_NO_FATAL_FAILURE(retryUntilSent(road, text));
        EXPECT_EQ(storedCopies(road, u"r-fabric"_s, text), 1);
        ASSERT_TRUE(test::runUntil([&] { return keptTexts().isEmpty(); })) << "settled, nothing kept";
        EXPECT_EQ(myRowsWith(road, text).size(), 1);
    }
}

TEST(RoadSendsTest, ARetryOfASendStoredBeyondTheFirstHistoryPageSettlesItWithoutASecondCopy)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheFabricRoom(road));
    const QString text = u"下周一统一发货"_s;
    // Stored, then the socket drops before the copy goes out, and the reconnect waits past the
    // echo's time-out.
    road.server().failNextSend(test::StandInServer::SendFault::DropAfterStore);
    ASSERT_NO_FATAL_FAILURE(typeAndSend(road, text));
    ASSERT_TRUE(test::runUntil([&] { return !roomController(road)->connected(); })) << road.describe();
    road.server().setStalled(true);
    ASSERT_TRUE(road.advanceUntil([&] {
        const auto rows = myRowsWith(road, text);
        return rows.size() == 1 && rows[0].state == RoomRowState::Failed;
    }, RoomChatController::kEchoTimeoutMs + 10000, 10000)) << road.describe();
    EXPECT_EQ(storedCopies(road, u"r-fabric"_s, text), 1);
    // The others talk on: the stored copy falls off the first page of history.
    for (int i = 1; i <= 60; ++i)
        road.server().postFromPeer(u"r-fabric"_s, i % 2 ? 1002 : 1003, u"第%1箱已装车"_s.arg(i));

    ASSERT_NO_FATAL_FAILURE(road.restart());
    road.server().setStalled(false);
    ASSERT_NO_FATAL_FAILURE(road.waitForShell());
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, 60000)) << road.describe();
    ASSERT_NE(failedRowsRetry(road, text), nullptr);
    road.shot(u"sends_stored_beyond_first_page"_s);

    ASSERT_NO_FATAL_FAILURE(retryUntilSent(road, text));
    EXPECT_EQ(storedCopies(road, u"r-fabric"_s, text), 1) << "the server matched the same client id";
    ASSERT_TRUE(test::runUntil([&] { return keptTexts().isEmpty(); }));
    road.expectNoSecretInTheLogs();
}

/// The IM server refuses the session at the next room list; the messages pane offers its way on.
void imSessionRefused(Road& road)
{
    road.server().setFault(u"im"_s, test::StandInServer::Fault::Unauthorized);
    ASSERT_TRUE(road.advanceUntil([&] { return !road.home()->imRuntime()->hasSession(); },
        HomeImRuntimeInputs::kPollIntervalMs * 4, HomeImRuntimeInputs::kPollIntervalMs / 2))
        << road.describe();
    ASSERT_TRUE(test::runUntil([&] {
        return test::shownInWindow<QAbstractButton>(road, u"desktop-messages-sign-out"_s) != nullptr;
    })) << road.describe();
    road.server().setFault(u"im"_s, test::StandInServer::Fault::None);
}

/// The sign-out question shows and says `words`; gives its confirming button.
void expectQuestion(Road& road, const QString& words, QAbstractButton*& confirm)
{
    ASSERT_TRUE(test::runUntil([&] {
        confirm = test::shownInWindow<QAbstractButton>(road, u"dialog-confirm"_s);
        return confirm != nullptr;
    })) << road.describe();
    QWidget* dialog = ModalRoute::of(confirm);
    ASSERT_NE(dialog, nullptr);
    QStringList said;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        said << label->text();
    EXPECT_TRUE(said.join(u'\n').contains(words)) << said.join(u'\n').toStdString();
}

TEST(RoadSendsTest, AfterARefusedImSessionDraftsSurviveAReconnectAndUnsentMessagesASignInAgain)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(signInAndOpenTheFabricRoom(road));
    const QString unsent = u"这条还没发出去"_s;
    road.server().failNextSend(test::StandInServer::SendFault::DropBeforeStore);
    ASSERT_NO_FATAL_FAILURE(typeAndSend(road, unsent));
    ASSERT_TRUE(test::runUntil([&] { return keptTexts() == QStringList { unsent }; }));
    // A draft typed in another room, not sent.
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-wang"_s));
    const QString draft = u"明天再确认"_s;
    typeText(composer(road)->composer()->editor(), draft);

    // Refused, then "重新连接": the draft is still in its room's composer.
    ASSERT_NO_FATAL_FAILURE(imSessionRefused(road));
    QAbstractButton* reconnect = test::shownInWindow<QAbstractButton>(road, u"desktop-messages-reconnect"_s);
    ASSERT_NE(reconnect, nullptr);
    QTest::mouseClick(reconnect, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return road.home()->imRuntime()->hasSession(); }, 60000)) << road.describe();
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-wang"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return composer(road) && composer(road)->composer()->editor()->toPlainText() == draft;
    })) << "the draft survives the reconnect";

    // Refused again, then "退出并重新登录": the question says the unsent message stays.
    ASSERT_NO_FATAL_FAILURE(imSessionRefused(road));
    QTest::mouseClick(test::shownInWindow<QAbstractButton>(road, u"desktop-messages-sign-out"_s), Qt::LeftButton);
    QAbstractButton* confirm = nullptr;
    ASSERT_NO_FATAL_FAILURE(expectQuestion(road, u"未发出的 1 条消息会保留，重新登录后可重发"_s, confirm));
    road.shot(u"sends_sign_in_again_question"_s);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return road.loginPage() != nullptr; }, 60000)) << road.describe();
    EXPECT_EQ(keptTexts(), QStringList { unsent }) << "kept in the person's folder";

    // The same person signs in again: the unsent message is back with its retry, and goes once.
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForShell());
    ASSERT_NO_FATAL_FAILURE(openRoom(road, u"r-fabric"_s));
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->connected(); }, 60000)) << road.describe();
    ASSERT_NO_FATAL_FAILURE(retryUntilSent(road, unsent));
    EXPECT_EQ(storedCopies(road, u"r-fabric"_s, unsent), 1);

    // Another that fails, then "退出登录" from the account menu: its question says it goes.
    road.server().failNextSend(test::StandInServer::SendFault::DropBeforeStore);
    const QString later = u"下班前发"_s;
    ASSERT_NO_FATAL_FAILURE(typeAndSend(road, later));
    ASSERT_TRUE(test::runUntil([&] { return keptTexts() == QStringList { later }; }));
    ASSERT_NO_FATAL_FAILURE(test::pressAccountMenuEntry(road, u"退出登录"_s));
    ASSERT_NO_FATAL_FAILURE(expectQuestion(road, u"未发出的 1 条消息将被删除"_s, confirm));
    road.shot(u"sends_sign_out_question"_s);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return road.loginPage() != nullptr; }, 60000)) << road.describe();
    ASSERT_TRUE(test::runUntil([&] { return keptTexts().isEmpty(); })) << "gone with the sign-out";
}

TEST(RoadSendsTest, AtStartTheCopiesOfKilledWritesGoAndAFreshOneStays)
{
    Road road;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto place = [&](const QString& path, qint64 ageMs) {
        ASSERT_TRUE(writeFileDirect(path, QByteArray(4096, 'x')));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(now - ageMs), QFileDevice::FileModificationTime));
    };
    // A kill two days ago in the kept sends, one in the cache last week; one write going on now.
    const QString killed = PlatformPaths::documentsDir() + u"/crm/staff_1001/im_failed_sends.json.0123456789abcdef.tmp"_s;
    const QString older = PlatformPaths::cacheDir() + u"/uploads.json.fedcba9876543210.tmp"_s;
    const QString live = PlatformPaths::documentsDir() + u"/crm/staff_1001/im_read_cursors.json.00000000000000ff.tmp"_s;
    ASSERT_NO_FATAL_FAILURE(place(killed, 2LL * 24 * 60 * 60 * 1000));
    ASSERT_NO_FATAL_FAILURE(place(older, 7LL * 24 * 60 * 60 * 1000));
    ASSERT_NO_FATAL_FAILURE(place(live, 5000));
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_TRUE(test::runUntil([&] { return !QFile::exists(killed) && !QFile::exists(older); })) << road.describe();
    EXPECT_TRUE(QFile::exists(live)) << "a live writer's temporary is left alone";
    ASSERT_TRUE(test::runUntil([&] {
        return road.logLines().filter(u"stale temporaries removed count=2"_s).size() == 1;
    })) << road.describe();
}

} // namespace road_sends
} // namespace pelican
