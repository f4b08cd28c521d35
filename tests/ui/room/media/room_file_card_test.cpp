/*
 * Drives one file card through download, open, failure, a change of file, the upload states and
 * the spreadsheet variant, and checks its status line, progress and what gets launched. A tap
 * starts an open. The test then waits until the request shows up in the scripted transport,
 * answers it with a head, chunks and an end, and waits for opening() to turn false. The file cache
 * under the card is a real one, so a finished download leaves a file on disk that a later card for
 * the same document finds.
 */
#include "support/fake_clock.h"
#include "ui/kit/overlays/notice_pill.h"
#include "ui/room/media/room_file_card.h"
#include "ui/room/media/room_media_fakes.h"
#include "ui/room/message/room_view_contract.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;

class RoomFileCardTest : public ::testing::Test {
protected:
    // The window owns the card through Qt's parent link, so no test deletes one. The resize to the
    // size hint gives it real geometry, which click() needs to aim at its centre.
    RoomFileCard* card(RoomFileCardInputs in)
    {
        auto* c = new RoomFileCard(std::move(in), &window);
        c->resize(c->sizeHint());
        window.resize(400, 200);
        window.show();
        return c;
    }
    // Sets only the file and the cache; own files, send states and preview handlers are added by
    // the tests that need them.
    RoomFileCardInputs incoming(ImFileMeta meta)
    {
        RoomFileCardInputs in;
        in.meta = std::move(meta);
        in.fileCache = &files.access;
        return in;
    }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    // Empty both when no notice exists and when the one that exists has no message, so callers
    // need not tell the two apart.
    std::optional<QString> notice()
    {
        auto* n = ToastHost::of(&window)->notice();
        return n ? n->message() : std::nullopt;
    }

    test::FakeClock clock;
    test::TempDir dir;
    test::ScriptedFileCache files { dir.path() };
    // Declared last, so it is destroyed first: the cards go while the cache, its folder and the
    // clock they use still exist.
    QWidget window;
};

TEST_F(RoomFileCardTest, AnIncomingDocumentDownloadsWithItsProgressThenOpensAndReadsOpenable)
{
    auto* c = card(incoming(test::scriptedDocument(u"d1"_s, u"报价单.pdf"_s, 10)));
    EXPECT_EQ(c->statusLine(), u"10 B · 点击下载"_s);
    EXPECT_FALSE(c->showsProgressBar());

    click(c);
    ASSERT_TRUE(test::runUntil([&] { return files.transport->exchanges.size() == 1; }));
    EXPECT_TRUE(c->opening());
    // Before the head arrives the card already reads 0%; only a head without a length takes the
    // percentage away, as the next test shows.
    EXPECT_EQ(c->statusLine(), u"10 B · 下载中 0%"_s);
    // A second tap while the open runs starts nothing.
    click(c);
    // Gives a wrongly started second request the chance to reach the transport before the count is
    // checked.
    test::drainEvents();
    EXPECT_EQ(files.transport->exchanges.size(), 1u);

    files.transport->head(200, 10);
    files.transport->chunk("hello");
    // 5 of the 10 announced bytes have arrived.
    EXPECT_EQ(c->downloadProgress(), 50);
    EXPECT_EQ(c->statusLine(), u"10 B · 下载中 50%"_s);
    EXPECT_TRUE(c->showsProgressBar());
    files.transport->chunk("world");
    files.transport->finish();
    ASSERT_TRUE(test::runUntil([&] { return !c->opening(); }));
    ASSERT_EQ(files.platform->launched.size(), 1);
    // The launched URL must point at the complete local file: "hello" and "world" make 10 bytes.
    EXPECT_EQ(QFile(files.platform->launched[0].toLocalFile()).size(), 10);
    EXPECT_EQ(c->statusLine(), u"10 B · 点击打开"_s);
    EXPECT_FALSE(c->showsProgressBar());
    EXPECT_FALSE(notice());

    // A card made again for the same file finds the cached copy at once.
    auto* again = card(incoming(test::scriptedDocument(u"d1"_s, u"报价单.pdf"_s, 10)));
    EXPECT_EQ(again->statusLine(), u"10 B · 点击打开"_s);
}

TEST_F(RoomFileCardTest, ADownloadWithoutATotalShowsNoPercentageAndNoBar)
{
    auto* c = card(incoming(test::scriptedDocument(u"d2"_s, u"a.pdf"_s, 4)));
    c->openLocally();
    ASSERT_TRUE(test::runUntil([&] { return !files.transport->exchanges.empty(); }));
    // -1 says that the length is unknown. The 4 bytes named in the metadata do not stand in as the
    // total, so progress stays empty even though chunks arrive.
    files.transport->head(200, -1);
    files.transport->chunk("ab");
    EXPECT_EQ(c->downloadProgress(), std::nullopt);
    EXPECT_EQ(c->statusLine(), u"4 B · 下载中"_s);
    EXPECT_FALSE(c->showsProgressBar());
    files.transport->chunk("cd");
    files.transport->finish();
    ASSERT_TRUE(test::runUntil([&] { return !c->opening(); }));
    EXPECT_EQ(files.platform->launched.size(), 1);
}

TEST_F(RoomFileCardTest, EveryFailedOpenShowsTheNotice)
{
    struct Case {
        const char* name;
        std::function<void(test::ScriptedFileTransport&)> answer;
        bool launchAnswer;
    };
    // The first two cases fail in the transport, so nothing reaches the launcher. The third
    // delivers all 3 bytes and fails only because the launch answers false.
    const Case cases[] = {
        { "connection fails", [](auto& t) { t.fail(); }, true },
        { "no path (refused)", [](auto& t) { t.head(404, -1); }, true },
        { "the system cannot open it", [](auto& t) { t.head(200, 3); t.chunk("abc"); t.finish(); }, false },
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Without this the notice of the case before, which has the same text, could satisfy the
        // check below.
        if (auto* n = ToastHost::of(&window)->notice())
            n->clear();
        files.platform->launchAnswer = k.launchAnswer;
        // Each case gets its own id, f0 to f2, so none finds a file cached by another. After the
        // increment n is also the number of requests made so far, which the wait below compares
        // with.
        auto* c = card(incoming(test::scriptedDocument(u"f%1"_s.arg(n++), u"a.pdf"_s, 3)));
        QSignalSpy failed(c, &RoomFileCard::openFailed);
        c->tap();
        ASSERT_TRUE(test::runUntil([&] { return files.transport->exchanges.size() == std::size_t(n); }));
        k.answer(*files.transport);
        ASSERT_TRUE(test::runUntil([&] { return !c->opening(); }));
        EXPECT_EQ(failed.count(), 1);
        EXPECT_EQ(notice(), u"无法打开文件，请重试；如已自定义保存位置，请检查文件夹权限或重新选择。"_s);
        EXPECT_FALSE(c->downloading());
    }
    // The notice lasts 4 s.
    clock.advance(RoomFileCard::kOpenFailureNoticeMs);
    EXPECT_FALSE(notice());
}

TEST_F(RoomFileCardTest, AFileChangedMidDownloadDropsTheResult)
{
    auto* c = card(incoming(test::scriptedDocument(u"old"_s, u"old.pdf"_s, 3)));
    QSignalSpy failed(c, &RoomFileCard::openFailed);
    c->tap();
    ASSERT_TRUE(test::runUntil([&] { return files.transport->exchanges.size() == 1; }));
    files.transport->head(200, 3);
    files.transport->chunk("a");

    // The old download stands at 1 of 3 bytes. The card must be idle and show the new file at
    // once, while the old exchange is still open.
    c->setInputs(incoming(test::scriptedDocument(u"new"_s, u"new.pdf"_s, 7)));
    EXPECT_FALSE(c->downloading());
    EXPECT_FALSE(c->opening());
    EXPECT_EQ(c->statusLine(), u"7 B · 点击下载"_s);
    EXPECT_EQ(c->objectName(), roomFileCardKey(u"new"_s));

    // The new inputs started no request, so the newest exchange is still that of the old file. It
    // now ends with success, and its result must neither launch, nor report a failure, nor leave a
    // path on the card.
    files.transport->chunk("bc");
    files.transport->finish();
    test::drainEvents();
    EXPECT_TRUE(files.platform->launched.isEmpty());
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(c->statusLine(), u"7 B · 点击下载"_s);
    EXPECT_EQ(c->localPath(), std::nullopt);
}

TEST_F(RoomFileCardTest, OwnFilesOpenOnlyOnceSent)
{
    auto in = incoming(test::scriptedDocument(u"u1"_s, u"mine.pdf"_s, 2048));
    in.mine = true;
    in.rowState = RoomRowState::Pending;
    // The card takes whole percents, while the message row in the gallery is given a fraction such
    // as 0.42.
    in.uploadProgress = 42;
    auto* c = card(in);
    EXPECT_EQ(c->statusLine(), u"2.0 KB · 上传中 42%"_s);
    EXPECT_TRUE(c->showsProgressBar());
    click(c);
    test::drainEvents();
    EXPECT_TRUE(files.transport->exchanges.empty());

    in.rowState = RoomRowState::Failed;
    in.uploadProgress.reset();
    // The reason given by the sender takes the place of a general failure text in the status line.
    in.sendError = u"文件超过 100MB 限制"_s;
    c->setInputs(in);
    EXPECT_EQ(c->statusLine(), u"2.0 KB · 文件超过 100MB 限制"_s);
    c->tap();
    test::drainEvents();
    EXPECT_TRUE(files.transport->exchanges.empty());

    in.rowState = RoomRowState::Sent;
    in.sendError.reset();
    c->setInputs(in);
    EXPECT_EQ(c->statusLine(), u"2.0 KB · 已发送"_s);
}

TEST_F(RoomFileCardTest, APreviewableSpreadsheetOffersPreviewAndLocalOpen)
{
    int previews = 0;
    auto in = incoming(test::scriptedDocument(u"x1"_s, u"库存.xlsx"_s, 4,
        u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"_s));
    in.onPreview = [&] { ++previews; };
    auto* c = card(in);
    ASSERT_TRUE(c->spreadsheetVariant());
    ASSERT_TRUE(c->previewAction() && c->openAction());
    EXPECT_EQ(c->previewAction()->objectName(), u"room-file-preview-x1"_s);
    EXPECT_EQ(c->openAction()->text(), u"本地打开"_s);

    click(c->previewAction());
    EXPECT_EQ(previews, 1);
    // The card's body opens the preview too.
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(20, c->height() / 2));
    EXPECT_EQ(previews, 2);

    click(c->openAction());
    ASSERT_TRUE(test::runUntil([&] { return !files.transport->exchanges.empty(); }));
    files.transport->head(200, 4);
    files.transport->chunk("ab");
    // 2 of 4 bytes; in this variant the progress shows in the button's text.
    EXPECT_EQ(c->openAction()->text(), u"下载中 50%"_s);
    // Inactive while the open runs, it still takes the tap: nothing reaches the card.
    click(c->openAction());
    EXPECT_EQ(previews, 2);
    EXPECT_EQ(files.transport->exchanges.size(), 1u);
    files.transport->chunk("cd");
    files.transport->finish();
    ASSERT_TRUE(test::runUntil([&] { return !c->opening(); }));
    EXPECT_EQ(files.platform->launched.size(), 1);
    EXPECT_EQ(c->openAction()->text(), u"本地打开"_s);

    // Without a file cache nothing opens and the plain status line shows.
    in.fileCache = nullptr;
    c->setInputs(in);
    EXPECT_FALSE(c->spreadsheetVariant());
    c->tap();
    // The inputs still carry onPreview, so an unchanged count shows that the missing cache alone
    // turns the preview off.
    EXPECT_EQ(previews, 2);
}

} // namespace
} // namespace pelican
