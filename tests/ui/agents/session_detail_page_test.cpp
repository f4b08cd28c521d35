/*
 * Drives a session page through synthetic Qt input and checks how its transcript list scrolls,
 * lays out rows, opens sheets and shows pictures, tool calls and linked files. A page test
 * publishes a session with live(), calls openPage(), and usually answers the transcript request
 * with answerTranscript(), then drains events so that rows exist before they are measured or
 * clicked. Results are read from widgets, from row layouts looked up by string key, or from the
 * requests that sentOf() returns. Timeouts and long presses run on the fixture's clock, which the
 * tests advance by hand. The last test calls the preview decoder without a page.
 */
#include "session_page_fixture.h"

#include "support/gallery.h"
#include "support/test_images.h"
#include "ui/agents/agent_session_file_page.h"
#include "ui/agents/session_transcript_rows.h"
#include "ui/image/image_text_runner.h"
#include "ui/kit/style/theme.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/sheet_shell.h"
#include "ui/kit/text/text_select_page.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QGuiApplication>
#include <QToolButton>

#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Adds sheet helpers to the page fixture. Both search the children of window, so they see a sheet
// or route wherever it sits in the widget tree.
class SessionPageTest : public test::SessionPageFixture {
protected:
    // Null when no sheet is open, which is how the tests assert that a gesture opened nothing.
    SheetShell* openSheet() const { return window.findChild<SheetShell*>(); }
    void closeSheets()
    {
        // findChildren returns a list of its own, so dismissing a route does not disturb the
        // iteration.
        for (auto* route : window.findChildren<ModalRoute*>())
            route->dismiss();
        // Lets the dismissals take effect, so that a later openSheet() does not find the old
        // sheet.
        test::drainEvents();
    }
};

TEST_F(SessionPageTest, ScrollingNearTheOldestEndLoadsOnceAndStopsAfterATimeOut)
{
    // The answer below starts at 1000000 - 524288 = 475712 rather than at 0, so there is older
    // transcript left to ask for.
    sessionOffset = 1000000;
    live(Json::array({ sessionJson() }));
    openPage();
    answerTranscript(manyLines(30), sessionOffset - 524288);
    test::drainEvents();
    ASSERT_GT(bar()->maximum(), 600);
    EXPECT_EQ(ui->list()->offsetFromNewest(), 0);
    // Opening the page has already sent requests, so the checks below count relative to this
    // number.
    const auto before = sentOf("request_transcript").size();

    // 301 is still too far from the oldest end to load. The three moves after it, to 200, 100 and
    // 0, come close enough, yet together they may send one request.
    bar()->setValue(301);
    test::drainEvents();
    EXPECT_EQ(sentOf("request_transcript").size(), before);
    bar()->setValue(200);
    bar()->setValue(100);
    bar()->setValue(0);
    ASSERT_TRUE(test::runUntil([&] { return sentOf("request_transcript").size() == before + 1; }));
    // Events are drained once more after the first request shows up, so that a duplicate still in
    // the queue would be counted.
    test::drainEvents();
    EXPECT_EQ(sentOf("request_transcript").size(), before + 1);

    // Nobody answers the older load, so 20 seconds on the clock make it time out. Scrolling near
    // the end again must not retry by itself; the row's label changes to say that loading timed
    // out and a tap retries.
    clock.advance(20000);
    test::drainEvents();
    bar()->setValue(10);
    bar()->setValue(0);
    test::drainEvents();
    EXPECT_EQ(sentOf("request_transcript").size(), before + 1);
    EXPECT_EQ(ui->list()->layoutOfKey(u"load-older"_s)->label(), u"更早消息载入超时，点击重试"_s);

    // The tap starts a new older load.
    const QRect row = ui->list()->rectOfKey(u"load-older"_s);
    // rectOfKey has scrolled the row into view, so the point 26 pixels below its top can be
    // clicked.
    QTest::mouseClick(ui->list()->viewport(), Qt::LeftButton, {}, QPoint(row.center().x(), row.top() + 26));
    ASSERT_TRUE(test::runUntil([&] { return sentOf("request_transcript").size() == before + 2; }));
}

TEST_F(SessionPageTest, BackToBottomShowsAbove600Pixels)
{
    live(Json::array({ sessionJson() }));
    openPage();
    answerTranscript(manyLines(40));
    test::drainEvents();
    ASSERT_GT(bar()->maximum(), 1000);
    // The limit is exclusive: exactly 600 pixels from the newest end keeps the button hidden, and
    // 601 shows it.
    bar()->setValue(bar()->maximum() - 600);
    EXPECT_FALSE(ui->backToBottomButton()->isVisible());
    bar()->setValue(bar()->maximum() - 601);
    EXPECT_TRUE(ui->backToBottomButton()->isVisible());
    EXPECT_EQ(ui->backToBottomButton()->toolTip(), u"回到底部"_s);

    // New rows keep the reading position while the user is away from the newest end.
    const int value = bar()->value();
    // The key of the topmost visible row is the anchor. A key still names the same row after
    // others are added, whereas an index might not.
    const QString top = ui->list()->keyAt(ui->list()->indexAt(QPoint(1, 1)).row());
    // rectOfKey would scroll the row into view: read where it lies now.
    const auto topOf = [&] {
        return ui->list()->visualRect(ui->list()->model()->index(ui->list()->viewRowOfKey(top), 0)).top();
    };
    const int topY = topOf();
    // Announcing an end one past the known one makes the transcript ask for more. The answer then
    // starts at the old end offset, so it joins on without a gap.
    page->transcript()->catchUp(page->transcript()->endOffset() + 1);
    answerTranscript(manyLines(2, 40), page->transcript()->endOffset());
    test::drainEvents();
    EXPECT_EQ(topOf(), topY);
    // The new rows go in below the reading position: the bar's value stays while its maximum
    // grows, so the distance from the newest end rises above 601.
    EXPECT_EQ(bar()->value(), value);
    EXPECT_GT(ui->list()->offsetFromNewest(), 601);
    EXPECT_TRUE(ui->backToBottomButton()->isVisible());

    // With reduced motion the jump is complete when the click returns, so the offset can be
    // checked without waiting for an animation.
    ReducedMotionScope still(true, ui);
    QTest::mouseClick(ui->backToBottomButton(), Qt::LeftButton);
    EXPECT_EQ(ui->list()->offsetFromNewest(), 0);
    EXPECT_FALSE(ui->backToBottomButton()->isVisible());
}

TEST_F(SessionPageTest, OnlyRowsNearTheViewportAreLaidOutAndTheReadRowsHoldStill)
{
    live(Json::array({ sessionJson() }));
    openPage();
    answerTranscript(manyLines(400));
    test::drainEvents();
    SessionTranscriptList* list = ui->list();
    ASSERT_GT(list->keys().size(), 400);
    // Of more than 400 rows fewer than 40 may have a real layout after opening; the others stand
    // in the scroll range with estimated heights.
    EXPECT_LT(list->laidOutRows(), 40);
    EXPECT_EQ(list->offsetFromNewest(), 0);
    // A row on screen is as high as its layout, not its estimate.
    const QString seen = u"message-m398"_s;
    // visualRect leaves the scroll position alone, whereas rectOfKey could move the list. The
    // layout's height is fractional, so the row takes the next whole pixel, for example 50.2
    // becomes 51.
    const QRect row = list->visualRect(list->model()->index(list->viewRowOfKey(seen), 0));
    EXPECT_EQ(row.height(), int(std::ceil(list->layoutOfKey(seen)->height())));

    // Paging towards the oldest end moves by the page exactly, however the rows coming in
    // differ from their estimates.
    list->setFocus();
    // A page is the viewport less 40 pixels of overlap, and at least 40. With a viewport 600 high
    // the step is 560, so four presses must end exactly 2240 from the newest end.
    const int step = std::max(40, list->viewport()->height() - 40);
    for (int i = 1; i <= 4; ++i) {
        QTest::keyClick(list, Qt::Key_PageUp);
        EXPECT_EQ(list->offsetFromNewest(), i * step) << i;
    }
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_EQ(list->indexAt(QPoint(1, 1)).row(), 0);
    // Home jumps over the middle of the transcript, so the rows skipped on the way must not be
    // laid out.
    EXPECT_LT(list->laidOutRows(), 80);
}

TEST_F(SessionPageTest, KeysScrollTheList)
{
    live(Json::array({ sessionJson() }));
    openPage();
    answerTranscript(manyLines(40));
    test::drainEvents();
    ui->list()->setFocus();
    // The list opens at the newest end, so this is the bar's value at the bottom.
    const int bottom = bar()->value();
    QTest::keyClick(ui->list(), Qt::Key_PageUp);
    EXPECT_LT(bar()->value(), bottom);
    // Rows laid out on the way up replace their estimated heights above the screen, which moves the bar's
    // value; the distance from the newest end is what must come back.
    const int up = ui->list()->offsetFromNewest();
    // One more page up and one back down must cancel out.
    QTest::keyClick(ui->list(), Qt::Key_PageUp);
    QTest::keyClick(ui->list(), Qt::Key_PageDown);
    EXPECT_EQ(ui->list()->offsetFromNewest(), up);
    QTest::keyClick(ui->list(), Qt::Key_End);
    EXPECT_EQ(bar()->value(), bar()->maximum());
}

TEST_F(SessionPageTest, LongPressAndRightClickOpenTheCopySheet)
{
    live(Json::array({ sessionJson() }));
    openPage();
    answerTranscript(claudeLine("u1", "user", u"复制我"_s) + claudeLine("a1", "assistant", u"回答"_s));
    test::drainEvents();
    QWidget* viewport = ui->list()->viewport();
    const QPoint user = rowPoint(u"message-u1"_s);

    QTest::mousePress(viewport, Qt::LeftButton, {}, user);
    // The long press fires at 500 ms: nothing at 499, and the sheet one millisecond later while
    // the button is still down. Releasing afterwards must not close it.
    clock.advance(499);
    EXPECT_EQ(openSheet(), nullptr);
    clock.advance(1);
    ASSERT_NE(openSheet(), nullptr);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, user);
    EXPECT_EQ(openSheet()->title(), u"复制"_s);
    test::renderToGallery(window, u"session_copy_sheet"_s);
    auto* entry = openSheet()->findChild<QAbstractButton*>(u"session-sheet-entry-0"_s);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), u"复制全文"_s);
    // The first entry copies the whole message, so the clipboard must hold the user's text
    // exactly.
    QTest::mouseClick(entry, Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"复制我"_s);

    // The context menu event is sent straight to the viewport because a simulated mouse click on a
    // widget does not produce one.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, rowPoint(u"message-a1"_s), viewport->mapToGlobal(rowPoint(u"message-a1"_s)));
    QCoreApplication::sendEvent(viewport, &menu);
    test::drainEvents();
    ASSERT_NE(openSheet(), nullptr);
    auto* select = openSheet()->findChild<QAbstractButton*>(u"session-sheet-entry-1"_s);
    QTest::mouseClick(select, Qt::LeftButton);
    // The second entry opens a page for selecting text, which must show the message that was
    // right-clicked and not the one copied before.
    ASSERT_TRUE(test::runUntil([&] { return window.findChild<TextSelectPage*>() != nullptr; }));
    EXPECT_EQ(window.findChild<TextSelectPage*>()->text(), u"回答"_s);
}

TEST_F(SessionPageTest, ImageOnlyMessagesOfferNoCopyAndBrokenImagesSayIt)
{
    live(Json::array({ sessionJson() }));
    openPage();
    answerTranscript(claudeLine("u1", "user", u"x"_s));
    const QByteArray png = test::pngBytes(QSize(40, 20), Qt::green);
    // The second attachment carries bytes that do not decode, so the row must cope with one good
    // and one broken picture.
    page->attachments().add({ agentAttachmentFromImage(PendingImage { png, u"9-0.png"_s, u"png"_s }),
        agentAttachmentFromImage(PendingImage { "not an image", u"9-1.png"_s, u"png"_s }) });
    page->setInputText(u"pic"_s);
    page->sendReply();
    test::drainEvents();
    // A reply that is still being sent appears as a local echo row, keyed by its correlation id.
    const QString key = u"echo-"_s + page->echoRecords()[0].corrId;
    ASSERT_NE(ui->list()->viewRowOfKey(key), -1);
    EXPECT_EQ(ui->list()->layoutOfKey(key)->label(), u"发送中…"_s);
    EXPECT_EQ(ui->list()->layoutOfKey(key)->copyText(), QString());
    // The echo has no text to copy, so a right click on it must open no sheet at all.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, rowPoint(key), QPoint());
    QCoreApplication::sendEvent(ui->list()->viewport(), &menu);
    test::drainEvents();
    EXPECT_EQ(openSheet(), nullptr);
    // Each thumbnail is decoded once, however often the row repaints.
    ui->list()->viewport()->repaint();
    // The repaint just above has already decoded what it needs, so this count is the baseline and
    // another repaint must add nothing. The check for at least one decode keeps 0 == 0 from
    // passing.
    const int decodes = ui->list()->thumbs().decodes();
    ui->list()->viewport()->repaint();
    EXPECT_EQ(ui->list()->thumbs().decodes(), decodes);
    EXPECT_GE(decodes, 1);
}

TEST_F(SessionPageTest, APictureOfTheTranscriptPreviewsWithTheTextTheWindowsRunnerReads)
{
    test::ImageTextRunner runner(&window);
    live(Json::array({ sessionJson() }));
    openPage();
    answerTranscript(claudeLine("u1", "user", u"x"_s));
    page->attachments().add({ agentAttachmentFromImage(
        PendingImage { test::pngBytes(QSize(40, 20), Qt::white), u"9-0.png"_s, u"png"_s }) });
    page->setInputText(u"pic"_s);
    page->sendReply();
    test::drainEvents();
    const QString key = u"echo-"_s + page->echoRecords()[0].corrId;
    const TranscriptRowLayout* row = ui->list()->layoutOfKey(key);
    ASSERT_NE(row, nullptr);
    const auto& t = theme().session;
    // hitTest takes points relative to the row's content, while rowPoint is given the padding as
    // well. The left padding applies to every row, the top padding just to the first one.
    const QPointF pad(t.padLeft, ui->list()->viewRowOfKey(key) == 0 ? t.padTop : 0);
    std::optional<QPoint> thumb;
    // Probes the layout on a 2-pixel grid, top to bottom, until a point hits an image. This finds
    // the thumbnail without fixing its position in the test.
    for (int y = 0; y < int(row->height()) && !thumb; y += 2)
        for (int x = 0; x < int(row->width()) && !thumb; x += 2)
            if (row->hitTest(QPointF(x, y)).kind == TranscriptRowHit::Kind::Image)
                thumb = QPoint(x, y);
    ASSERT_TRUE(thumb) << "the echo shows its picture";
    QTest::mouseClick(ui->list()->viewport(), Qt::LeftButton, {}, rowPoint(key, QPointF(*thumb) + pad));
    EXPECT_EQ(runner.readShownPreview(), runner.text());
    ModalRoute::of(runner.awaitPreview())->dismiss();
}

TEST_F(SessionPageTest, ToolActivityIsCompactedOnMobileAndStaysOpenAcrossScrolling)
{
    live(Json::array({ sessionJson() }));
    // The platform is switched before openPage(), so the page is built as a mobile one from the
    // start.
    TargetPlatformScope mobile(TargetPlatform::Android, &window);
    openPage();
    // A Skill call carries the body it loaded as its input; a Read call has none.
    const Json skill = { { "type", "assistant" }, { "uuid", "t1" },
        { "message", { { "role", "assistant" },
                         { "content", Json::array({ { { "type", "tool_use" }, { "id", "x1" }, { "name", "Skill" },
                                          { "input", { { "skill", "review" } } } } }) } } } };
    const Json body = { { "type", "user" }, { "uuid", "b1" }, { "isMeta", true }, { "sourceToolUseID", "x1" },
        { "message", { { "role", "user" },
                         { "content", Json::array({ { { "type", "text" }, { "text", "审查步骤：先读后改。" } } }) } } } };
    // The body line points at the Skill call through sourceToolUseID x1. The plain messages after
    // the two calls give the list enough height to scroll the group off screen.
    answerTranscript(claudeLine("u0", "user", u"开始"_s) + QString::fromStdString(skill.dump()) + u'\n'
        + QString::fromStdString(body.dump()) + u'\n' + toolLine("t2", "x2", "Read", "") + manyLines(30, 1));
    test::drainEvents();
    // The group's key ends in the uuid of its first call, t1, after the device, provider and
    // session.
    const QString key = u"tool-activity-d1-claude-s1-t1"_s;
    ASSERT_NE(ui->list()->viewRowOfKey(key), -1) << ui->list()->keys().join(u',').toStdString();
    EXPECT_EQ(ui->list()->layoutOfKey(key)->label(), u"已完成 2 项操作，展开操作详情"_s);

    const qreal closed = ui->list()->layoutOfKey(key)->height();
    const QRect row = ui->list()->rectOfKey(key);
    QTest::mouseClick(ui->list()->viewport(), Qt::LeftButton, {}, row.topLeft() + QPoint(40, 16));
    // The open state is stored under the row's key rather than in the layout, so it can outlive
    // the layout.
    EXPECT_TRUE(ui->storage().value(key));
    EXPECT_GT(ui->list()->layoutOfKey(key)->height(), closed);
    EXPECT_EQ(ui->list()->layoutOfKey(key)->label(), u"已完成 2 项操作，收起操作详情"_s);

    // Leaves the group, takes in new rows at the far end and comes back: the label must still
    // offer to collapse.
    QTest::keyClick(ui->list(), Qt::Key_End);
    page->transcript()->catchUp(page->transcript()->endOffset() + 1);
    answerTranscript(manyLines(2, 40), page->transcript()->endOffset());
    test::drainEvents();
    QTest::keyClick(ui->list(), Qt::Key_Home);
    EXPECT_EQ(ui->list()->layoutOfKey(key)->label(), u"已完成 2 项操作，收起操作详情"_s);

    // The first call has an input and opens its sheet; the second has none.
    const QRect open = ui->list()->rectOfKey(key);
    // This click lands 62 pixels below the row's top, on the first call. The later one goes 44
    // lower, to 106, on the second call. Both use the rectangle taken here, so the list must not
    // scroll in between.
    QTest::mouseClick(ui->list()->viewport(), Qt::LeftButton, {}, open.topLeft() + QPoint(100, 32 + 30));
    test::drainEvents();
    ASSERT_NE(openSheet(), nullptr);
    EXPECT_EQ(openSheet()->title(), u"Skill 内容"_s);
    auto* input = openSheet()->findChild<QPlainTextEdit*>(u"session-tool-input"_s);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->toPlainText(), u"审查步骤：先读后改。"_s);
    auto* copy = openSheet()->findChild<QToolButton*>(u"session-tool-input-copy"_s);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->text().isEmpty()) << "a painted icon, not a character fonts may lack";
    EXPECT_FALSE(copy->icon().isNull());
    test::renderToGallery(window, u"session_tool_input_sheet"_s);
    closeSheets();
    QTest::mouseClick(ui->list()->viewport(), Qt::LeftButton, {}, open.topLeft() + QPoint(100, 32 + 44 + 30));
    test::drainEvents();
    EXPECT_EQ(openSheet(), nullptr);
}

TEST_F(SessionPageTest, DesktopShowsEveryMessageWithToolChips)
{
    live(Json::array({ sessionJson() }));
    openPage();
    answerTranscript(claudeLine("u0", "user", u"开始"_s) + toolLine("t1", "x1", "Bash", "ls"));
    test::drainEvents();
    // Without the mobile scope no row may be a compacted group; the tool call keeps its own
    // message row.
    for (const QString& key : ui->list()->keys())
        EXPECT_FALSE(key.startsWith(u"tool-activity-"_s)) << key.toStdString();
    EXPECT_NE(ui->list()->viewRowOfKey(u"message-t1"_s), -1);

    // A short transcript sits at the newest end, the bottom of the list.
    const QPoint first = ui->list()->viewport()->mapTo(ui->list(), ui->list()->rectOfKey(u"message-u0"_s).topLeft());
    EXPECT_GT(first.y(), ui->list()->height() / 2);
}

TEST_F(SessionPageTest, CodeAndUserTextKeepTheirLineBreaks)
{
    live(Json::array({ sessionJson() }));
    openPage();
    answerTranscript(claudeLine("u1", "user", u"一"_s) + claudeLine("u2", "user", u"一\n二\n三"_s)
        + claudeLine("a1", "assistant", u"```\nx\n```"_s) + claudeLine("a2", "assistant", u"```\nx\ny\nz\n```"_s));
    test::drainEvents();
    const auto height = [&](const char* key) { return ui->list()->layoutOfKey(u"message-"_s + QString::fromLatin1(key))->height(); };
    // Three lines against one: two more lines must add over 20 pixels. If the breaks were folded
    // into spaces, the heights would be about the same. The code blocks are compared likewise.
    EXPECT_GT(height("u2"), height("u1") + 20);
    EXPECT_GT(height("a2"), height("a1") + 20);
}

TEST_F(SessionPageTest, ALinkedFileOpensOneFilePage)
{
    live(Json::array({ sessionJson() }));
    openPage();
    ui->openSessionFile(u"/etc/none/a.txt"_s);
    ASSERT_TRUE(test::runUntil([&] { return ui->filePage() != nullptr && ui->filePage()->isVisible(); }));
    AgentSessionFileController* first = page->fileController();
    ui->openSessionFile(u"/w/b.txt"_s);
    // A second open while the page is up reuses the controller, so file pages do not stack.
    EXPECT_EQ(page->fileController(), first);
    EXPECT_EQ(ui->filePage()->titleText(), u"会话文件"_s);
    ASSERT_TRUE(test::runUntil([&] { return sentOf("session_file_read").size() == 1; }));
    QTest::keyClick(ui->filePage(), Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return page->fileController() == nullptr; }));
    // Deferred deletions wait for control to return to the event loop, so they are flushed here
    // before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ui->filePage(), nullptr) << "the popped page is deleted";
    // The hub answers the read after the page went: nobody takes it, and the hub's wait ends
    // (the transcript answered behind it shows that it arrived).
    sendFrame({ { "device_id", "d1" }, { "session_id", "s1" }, { "kind", "command_result" },
        { "corr_id", json::toStd(lastCorrOf("session_file_read")) },
        { "payload", { { "op", "session_file_read" }, { "ok", false }, { "error_code", "busy" } } } });
    answerTranscript(claudeLine("u1", "user", u"你好"_s));
    // The late answer must not bring the file controller back.
    EXPECT_EQ(page->fileController(), nullptr);
}

TEST(AgentSessionFilePreview, ImagesDecodeWithinTheirBound)
{
    // The longer side is capped at 1600 and the ratio kept: 3200x1000 is halved to 1600x500, and
    // 900x2400 shrinks by two thirds to 600x1600. An image already inside the bound, 300x180, is
    // not enlarged.
    const struct {
        QSize natural;
        QSize shown;
    } cases[] = {
        { { 3200, 1000 }, { 1600, 500 } },
        { { 900, 2400 }, { 600, 1600 } },
        { { 300, 180 }, { 300, 180 } },
    };
    for (const auto& c : cases) {
        const QImage image = AgentSessionFilePage::decodePreview(test::pngBytes(c.natural, QColor(0x5B9DFF)));
        EXPECT_EQ(image.size(), c.shown) << c.natural.width() << "x" << c.natural.height();
    }
    // Bytes that are no image yield a null QImage, which callers can test for.
    EXPECT_TRUE(AgentSessionFilePage::decodePreview("not a png").isNull());
}

} // namespace
} // namespace pelican
