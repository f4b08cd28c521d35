/*
 * Runs the Scribe list page, its cards, the recording pill and the detail page against a fake HTTP
 * server, fake clock and fake uploader. The fixtures push a page on a real Navigator, and a test
 * then sets the next server answer, acts by mouse, key or clock, and waits until the model
 * settles. All gateway operations share one route, so an answer has to be set before the action
 * that fetches it. Request counts tell whether an action reached the server, and widget pointers
 * compared before and after a reload tell whether views were rebuilt. The last class reuses these
 * fixtures to draw pictures.
 */
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "scribe/scribe_detail_model.h"
#include "scribe/scribe_list_model.h"
#include "support/gallery.h"
#include "ui/kit/lists/virtual_widget_list.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/scribe/detail/detail_transcript.h"
#include "ui/scribe/detail/scribe_detail_page.h"
#include "ui/scribe/list/scribe_detail_entry.h"
#include "ui/scribe/list/scribe_list_card.h"
#include "ui/scribe/list/scribe_page.h"
#include "ui/scribe/list/scribe_recording_pill.h"
#include "ui/scribe/recording/scribe_recording_panel.h"

#include "ui/scribe/recording/scribe_ui_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

/// Meeting rows created on the fake clock's day (2026-01-02) unless told otherwise.
Json meetingRows(int from, int count, const char* created = "2026-01-02 02:00:00", int status = 1)
{
    // Ids run from `from` to from + count - 1; callers overwrite single fields for special cases.
    Json rows = Json::array();
    for (int id = from; id < from + count; ++id) {
        Json row = Json::object();
        row["id"] = id;
        row["title"] = "会议 " + std::to_string(id);
        row["createdDate"] = created;
        row["processStatus"] = status;
        rows.push_back(std::move(row));
    }
    return rows;
}

// `total` is given apart from the rows, so an answer can claim that more rows are waiting than it
// carries.
QByteArray listAnswer(const Json& rows, qint64 total)
{
    Json data = Json::object();
    data["rows"] = rows;
    data["total"] = total;
    return QByteArray::fromStdString(data.dump());
}

// A failed ASSERT leaves just this helper, not the calling test. Draining the events afterwards
// lets what the click posted take effect before the caller checks it.
void click(QWidget* widget)
{
    ASSERT_TRUE(widget);
    QTest::mouseClick(widget, Qt::LeftButton);
    test::drainEvents();
}

// Puts a visible navigator with an empty root page on top of the Scribe fixture. That root counts
// in depth(), so a single pushed page means a depth of 2.
class ScribePagesTest : public test::ScribeUiFixture {
protected:
    ScribePagesTest()
    {
        navigator = std::make_unique<Navigator>(new QWidget);
        navigator->resize(900, 720);
        navigator->show();
    }
    ~ScribePagesTest() override
    {
        // The floating pill sits on the window and is not one of the navigator's pages, so it is
        // removed by itself before the window goes. The last drain runs what the teardown posted
        // while the base fixture still exists.
        removeScribeFloatingPill();
        navigator.reset();
        test::drainEvents();
    }

    // Replaces the answer for every operation on the gateway path, be it list, detail, delete or
    // share, until the next call.
    void answer(const QByteArray& data) { server.route("POST", test::kScribeGatewayPath, test::scribeOk(data)); }

    /// A list page pushed on the navigator, loaded.
    ScribePage* listPage(bool reopen = false)
    {
        ScribePage::Inputs in;
        in.session = test::scribeSession(server.url(test::kScribeGatewayPath));
        // Read through the fixture on each call, so a test can switch `current` while the page is
        // open.
        in.isCurrent = [this] { return current; };
        in.reopenRecording = reopen;
        in.picker = picker;
        auto* page = new ScribePage(std::move(in));
        spawn(navigator->push(page));
        // Waits for the first load to end, so callers can check rows at once and need to set the
        // answer beforehand. An EXPECT lets the page be returned even when the wait fails.
        EXPECT_TRUE(test::runUntil([&] { return page->model()->isReady() && !page->model()->isLoading(); }));
        test::drainEvents();
        return page;
    }
    QStringList rowKeys(const ScribePage& page) const
    {
        QStringList keys;
        for (const QString& key : page.itemKeys()) {
            if (!key.startsWith(u"row:"))
                keys.append(key);
            else if (keys.isEmpty() || keys.last() != u"rows")
                keys.append(u"rows"_s);
        }
        return keys;
    }
    // Counts over all requests since the server started, so tests compare with an earlier count
    // instead of expecting an absolute one.
    int operations(const QString& name) const { return int(test::scribeGatewayOperations(server).count(name)); }
    template<typename T>
    T* inWindow(const QString& name) const
    {
        // Searches from the window instead of a page, so dialogs and other overlays are found too.
        // Returns null when there is no match.
        return navigator->window()->findChild<T*>(name);
    }

    std::unique_ptr<Navigator> navigator;
    bool current = true;
};

TEST_F(ScribePagesTest, ListLoadsMoreOnScrollAndRefreshesQuietly)
{
    // Thirty rows fill page 1 while the total of 45 announces more. Status 2 marks them, so the
    // refresh at the end can be seen changing one row alone.
    answer(listAnswer(meetingRows(1, 30, "2026-01-02 02:00:00", 2), 45));
    ScribePage* page = listPage();
    ASSERT_EQ(page->model()->rows().size(), 30);
    // The subtitle counts the rows loaded so far, not the announced total.
    EXPECT_EQ(page->subtitleLabel()->text(), u"30 条录音"_s);
    const Json first = test::scribeGatewayParam(server.requests().last());
    EXPECT_EQ(first["operation"], "list");
    EXPECT_EQ(first["params"].dump(), R"({"pageNo":1,"pageSize":30})");

    // Page 2 repeats row 30: a row already shown keeps its one place.
    answer(listAnswer(meetingRows(30, 16), 45));
    page->list()->jumpTo(page->list()->maxExtent());
    // The answer carries 16 rows, ids 30 to 45. With 30 already present, 15 are added and 30 + 15
    // makes 45.
    ASSERT_TRUE(test::runUntil([&] { return page->model()->rows().size() == 45; }));
    EXPECT_EQ(test::scribeGatewayParam(server.requests().last())["params"]["pageNo"], 2);
    EXPECT_EQ(page->model()->pageNumber(), 2);
    // All 45 rows are loaded now, so another trip to the end of the list must not ask for a page
    // 3.
    const int lists = operations(u"list"_s);
    page->list()->jumpTo(0);
    page->list()->jumpTo(page->list()->maxExtent());
    test::drainEvents();
    EXPECT_EQ(operations(u"list"_s), lists);

    // The quiet refresh every 10 s updates loaded rows in place and adds none.
    Json fresh = meetingRows(1, 1, "2026-01-02 02:00:00", 1);
    // Id 999 is unknown to the list; the refresh has to ignore it although the total goes up to
    // 46.
    fresh.push_back(meetingRows(999, 1)[0]);
    answer(listAnswer(fresh, 46));
    clock.advance(10000);
    ASSERT_TRUE(test::runUntil([&] { return operations(u"list"_s) == lists + 1 && !page->model()->isLoading(); }));
    ASSERT_EQ(page->model()->rows().size(), 45);
    // Row 1 was in the refresh and takes its new status 1; row 2 was absent from it and keeps
    // status 2. The page number also stays at 2, so a refresh of the first page does not undo the
    // paging.
    EXPECT_EQ(page->model()->rows()[0].processStatus, 1);
    EXPECT_EQ(page->model()->rows()[1].processStatus, 2);
    EXPECT_EQ(page->model()->pageNumber(), 2);
}

TEST_F(ScribePagesTest, SectionsSearchAndTheEmptyHint)
{
    // The rows are sent oldest first, while the page shows today, then yesterday, then earlier.
    // Today is 2026-01-02 on the fake clock, which makes 1月1日 yesterday.
    Json rows = meetingRows(1, 1, "2025-12-01 09:00:00");
    rows.push_back(meetingRows(2, 1, "2026-01-01 09:00:00")[0]);
    rows.push_back(meetingRows(3, 1, "2026-01-02 01:00:00")[0]);
    rows[2]["title"] = "周会";
    rows[2]["todoCount"] = 3;
    answer(listAnswer(rows, 3));
    ScribePage* page = listPage();
    EXPECT_EQ(page->itemKeys(), (QStringList { u"section:今天 · 1月2日"_s, u"row:3"_s, u"section:1月1日 · 昨天"_s,
                                    u"row:2"_s, u"section:更早"_s, u"row:1"_s }));
    EXPECT_EQ(page->subtitleLabel()->text(), u"3 条录音 · 3 项待办"_s);

    const int requests = server.requestCount();
    // The blanks around the word are ignored. Searching filters the loaded rows without a request,
    // and the subtitle goes on counting the whole list.
    page->searchField()->setText(u" 周会 "_s);
    test::drainEvents();
    EXPECT_EQ(page->itemKeys(), (QStringList { u"section:今天 · 1月2日"_s, u"row:3"_s }));
    EXPECT_EQ(page->subtitleLabel()->text(), u"3 条录音 · 3 项待办"_s);
    page->searchField()->clear();
    test::drainEvents();
    EXPECT_EQ(page->itemKeys().size(), 6);
    EXPECT_EQ(server.requestCount(), requests);

    // Only older rows: one section without heading. Nothing at all: the hint.
    answer(listAnswer(meetingRows(5, 2, "2025-11-01 09:00:00"), 2));
    // F5 loads page 1 anew and replaces the rows, where the timed refresh merges into them.
    QTest::keyClick(page, Qt::Key_F5);
    ASSERT_TRUE(test::runUntil([&] { return page->model()->rows().size() == 2 && !page->model()->isLoading(); }));
    EXPECT_EQ(page->itemKeys(), (QStringList { u"row:5"_s, u"row:6"_s }));
    answer(listAnswer(Json::array(), 0));
    spawn(page->model()->reload());
    ASSERT_TRUE(test::runUntil([&] { return page->model()->rows().isEmpty() && !page->model()->isLoading(); }));
    EXPECT_EQ(page->itemKeys(), QStringList { u"empty"_s });
}

TEST_F(ScribePagesTest, QueuedRecordingsShowProgressFailureAndReloadWhenDone)
{
    answer(listAnswer(Json::array(), 0));
    // The draft's fields are set by hand to reach each card state without a real upload. They have
    // to be set before the page is built, as it reads them for its first drawing.
    ScribeDraftPtr uploading = test::await(runtime->queue().prepare(u"上传中的"_s, std::nullopt));
    uploading->uploading = true;
    uploading->progress = 0.426;
    ScribeDraftPtr failed = test::await(runtime->queue().prepare(u"失败的"_s, std::nullopt));
    failed->message = u"网络不可用"_s;
    failed->durationSec = 75;
    ScribeDraftPtr waiting = test::await(runtime->queue().prepare(u"等待的"_s, std::nullopt));
    // A draft still being staged is in the queue but gets no card: it is absent from the keys
    // expected below.
    ScribeDraftPtr staging = test::await(runtime->queue().prepare(u"复制中"_s, std::nullopt, { .staging = true }));
    ScribePage* page = listPage();
    EXPECT_EQ(page->itemKeys(), (QStringList { u"pending-head"_s, u"draft:"_s + uploading->key,
                                    u"draft:"_s + failed->key, u"draft:"_s + waiting->key }));
    // Gives the status line of a draft's card, or an empty text when the list has no widget for
    // that key.
    const auto lineOf = [&](const ScribeDraftPtr& draft) {
        QWidget* card = page->itemWidget(u"draft:"_s + draft->key);
        return card ? card->findChild<QLabel*>(u"scribe-pending-line"_s)->text() : QString();
    };
    // 0.426 is rounded to whole percent.
    EXPECT_EQ(lineOf(uploading), u"正在上传 43%…"_s);
    EXPECT_EQ(lineOf(failed), u"上传失败，已存本地：网络不可用"_s);
    EXPECT_EQ(lineOf(waiting), u"已存本地，等待上传"_s);
    EXPECT_FALSE(page->itemWidget(u"draft:"_s + uploading->key)->findChild<QWidget*>(u"scribe-pending-retry"_s));
    QWidget* failedCard = page->itemWidget(u"draft:"_s + failed->key);
    EXPECT_TRUE(failedCard->findChild<QWidget*>(u"scribe-pending-retry"_s));
    EXPECT_TRUE(failedCard->findChild<QWidget*>(u"scribe-pending-delete"_s));

    // A long press on an uploading card does nothing; on a waiting one it opens its audio.
    QTest::mousePress(page->itemWidget(u"draft:"_s + uploading->key), Qt::LeftButton);
    // The press is timed by the fake clock, so 600 ms pass at once and the button is still down
    // when the long press is due.
    clock.advance(600);
    QTest::mouseRelease(page->itemWidget(u"draft:"_s + uploading->key), Qt::LeftButton);
    EXPECT_FALSE(inWindow<QWidget>(u"scribe-export"_s));
    QTest::mousePress(page->itemWidget(u"draft:"_s + waiting->key), Qt::LeftButton);
    clock.advance(600);
    test::drainEvents();
    ASSERT_TRUE(inWindow<QWidget>(u"scribe-export"_s));
    // The export sheet is closed again so that it does not lie over the retry button clicked
    // below.
    ModalRoute::of(inWindow<QWidget>(u"scribe-export"_s))->dismiss();
    test::drainEvents();

    // "重试" uploads the failed one; the queue shrinks and page 1 is loaded again.
    const int lists = operations(u"list"_s);
    // Takes back the flag set by hand above, as no upload stands behind it.
    uploading->uploading = false;
    // Gives the failed draft a file with content for the retry to send.
    test::writeBytes(failed->path, 4096);
    // One answer for two calls: the id serves the upload's registration, the rows and the total
    // serve the list load that follows.
    answer(R"({"id":9,"rows":[],"total":0})");
    click(page->itemWidget(u"draft:"_s + failed->key)->findChild<QWidget*>(u"scribe-pending-retry"_s));
    ASSERT_TRUE(test::runUntil([&] { return operations(u"list"_s) > lists; }));
    EXPECT_FALSE(page->itemKeys().contains(u"draft:"_s + failed->key));
    (void)staging;
}

TEST_F(ScribePagesTest, DeletingABookedMeetingAsksFirst)
{
    // Two booked meetings, ids 7 and 8. The first id is turned into a string to see that its type
    // survives the round trip, while the item key is still row:7.
    Json rows = meetingRows(7, 2, "2026-01-02 02:00:00", 4);
    rows[0]["id"] = "7";
    answer(listAnswer(rows, 2));
    ScribePage* page = listPage();
    auto* card = qobject_cast<ScribeListCard*>(page->itemWidget(u"row:7"_s));
    ASSERT_TRUE(card && card->canSwipe());

    // Spawned, because deleteRow() waits for an answer to the dialog and the test itself has to
    // click it.
    spawn(page->deleteRow(card->row()));
    ASSERT_TRUE(test::runUntil([&] { return inWindow<QWidget>(u"scribe-confirm-cancel"_s) != nullptr; }));
    click(inWindow<QWidget>(u"scribe-confirm-cancel"_s));
    test::drainEvents();
    // Cancelling sends no request and keeps both rows.
    EXPECT_EQ(operations(u"delete"_s), 0);
    EXPECT_EQ(page->model()->rows().size(), 2);

    // Set before the second attempt, since the delete request goes out as soon as the dialog is
    // confirmed.
    answer("{}");
    spawn(page->deleteRow(card->row()));
    ASSERT_TRUE(test::runUntil([&] { return inWindow<QWidget>(u"scribe-confirm-delete"_s) != nullptr; }));
    click(inWindow<QWidget>(u"scribe-confirm-delete"_s));
    ASSERT_TRUE(test::runUntil([&] { return page->model()->rows().size() == 1; }));
    // The id goes back as the gateway gave it.
    EXPECT_EQ(test::scribeGatewayParam(server.requests().last())["params"].dump(), R"({"meetingRecordId":"7"})");
    EXPECT_EQ(page->itemKeys(), (QStringList { u"section:今天 · 1月2日"_s, u"row:8"_s }));
}

TEST_F(ScribePagesTest, BookedCardSwipesOpenOnlyPastTheSnapOrWhenFlung)
{
    int opened = 0;
    int deleted = 0;
    // Builds a card outside any page. The first action counts openings and the third deletions;
    // the second is left empty because these cases do not trigger it.
    const auto card = [&](const char* row) {
        auto made = std::make_unique<ScribeListCard>(ScribeMeetingRecord::fromJson(Json::parse(row)),
            ScribeListCard::Actions { [&] { ++opened; }, {}, [&] { ++deleted; } });
        // The height follows from the width, so the card is asked for it at the 400 px used here.
        made->resize(400, made->heightForWidth(400));
        made->show();
        return made;
    };
    // Drags left in steps of 10 px with `stepMs` between them, so distance and speed can be chosen
    // separately: 30 px at 100 ms a step is 0.1 px per ms.
    const auto drag = [&](ScribeListCard& c, int dx, qint64 stepMs) {
        QPoint at(300, 20);
        QTest::mousePress(&c, Qt::LeftButton, {}, at);
        for (int moved = 0; moved < dx; moved += 10) {
            clock.advance(stepMs);
            at.rx() -= 10;
            QTest::mouseMove(&c, at);
        }
        QTest::mouseRelease(&c, Qt::LeftButton, {}, at);
        // Lets the slide after the release run out, with a little to spare, so that offset() is
        // read at rest.
        clock.advance(ScribeSwipe::kSlideMs + 32);
    };
    auto booked = card(R"({"id":1,"processStatus":4,"title":"评审"})");
    // Slow drags are decided by distance: 30 px falls back to closed, 50 px snaps open.
    drag(*booked, 30, 100);
    EXPECT_EQ(booked->offset(), 0);
    drag(*booked, 50, 100);
    EXPECT_EQ(booked->offset(), ScribeSwipe::kOpen);
    EXPECT_TRUE(booked->deleteButton()->isVisible());
    // A tap on the open card closes it instead of opening the meeting.
    QTest::mouseClick(booked.get(), Qt::LeftButton, {}, QPoint(100, 20));
    clock.advance(ScribeSwipe::kSlideMs + 32);
    EXPECT_EQ(booked->offset(), 0);
    EXPECT_EQ(opened, 0);
    QTest::mouseClick(booked.get(), Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(opened, 1);
    // 20 px in 20 ms is a fling.
    drag(*booked, 20, 10);
    EXPECT_EQ(booked->offset(), ScribeSwipe::kOpen);
    // With the card moved by 76 px its right edge is at 324, so x = 390 hits the uncovered delete
    // area. Moved by 30 px the edge is at 370, and x = 350 is still on the card.
    EXPECT_EQ(ScribeSwipe::hitTest(ScribeSwipe::layout(QSizeF(400, 80), -76), QPointF(390, 40)), ScribeSwipe::Hit::Delete);
    EXPECT_EQ(ScribeSwipe::hitTest(ScribeSwipe::layout(QSizeF(400, 80), -30), QPointF(350, 40)), ScribeSwipe::Hit::Card);

    // Rights: the bool wins over the role; a finished recording does not swipe.
    auto viewer = card(R"({"id":2,"processStatus":4,"canEdit":false,"canDelete":false,"role":1})");
    EXPECT_FALSE(viewer->recordButton());
    EXPECT_FALSE(viewer->canSwipe());
    EXPECT_TRUE(card(R"({"id":3,"processStatus":4})")->recordButton());
    auto done = card(R"({"id":4,"processStatus":1,"title":""})");
    // 60 px is beyond the distance that opened the booked card, so it is the status that keeps
    // this one shut.
    drag(*done, 60, 100);
    EXPECT_EQ(done->offset(), 0);
    EXPECT_EQ(done->badgeText(), u"已生成"_s);
    // None of the drags may delete by itself; opening the card just uncovers the button.
    EXPECT_EQ(deleted, 0);
}

TEST_F(ScribePagesTest, LeavingWhileRecordingFloatsThePillThatReopensTheRecording)
{
    answer(listAnswer(Json::array(), 0));
    ScribePage* page = listPage();
    test::await(runtime->recorder().start());
    test::drainEvents();
    ASSERT_TRUE(page->pill());
    // The pill's time follows the fake clock: 2000 ms give 00:02.
    clock.advance(2000);
    EXPECT_EQ(page->pill()->timeText(), u"00:02"_s);

    // maybePop() returns false, yet the page leaves shortly afterwards; the wait is for depth 1,
    // the root page alone.
    EXPECT_FALSE(navigator->maybePop());
    ASSERT_TRUE(test::runUntil([&] { return navigator->depth() == 1; }));
    auto* floating = qobject_cast<ScribeFloatingPill*>(scribeFloatingPill());
    ASSERT_TRUE(floating);
    EXPECT_TRUE(floating->pill()->isVisible());
    const QSize host = floating->parentWidget()->size();
    // The pill first appears with its corner 256 px from the right edge and 136 px from the bottom
    // of its host.
    EXPECT_EQ(floating->geometry().topLeft(), QPoint(host.width() - 256, host.height() - 136));
    // A drag far past the corner is held inside the host: x stops at width - 240, which is 16 px
    // further right than the starting place, and y stops at 0.
    floating->dragBy(host, QPoint(5000, -5000));
    EXPECT_EQ(floating->geometry().topLeft(), QPoint(host.width() - 240, 0));

    click(floating->pill()->timeButton());
    EXPECT_FALSE(scribeFloatingPill());
    // Root, list and recording page: tapping the time brings the list back underneath the
    // recording instead of the recording alone.
    ASSERT_TRUE(test::runUntil([&] { return navigator->depth() == 3; }));
    EXPECT_TRUE(qobject_cast<ScribeRecordingPage*>(navigator->currentPage()));
}

// Adds a helper that opens one detail page from a given record; all tests of the detail page go
// through it.
class ScribeDetailPageTest : public ScribePagesTest {
protected:
    // `detail` is taken by value, so the id added here does not reach the caller's copy. With
    // `withRuntime` off the page gets the client, directory and environment but no recording
    // runtime.
    ScribeDetailPage* detailPage(Json detail, ScribeDetailPage::Inputs in = {}, bool withRuntime = true)
    {
        detail["id"] = 5;
        answer(QByteArray::fromStdString(detail.dump()));
        in.recordId = 5;
        if (withRuntime)
            in.runtime = runtime;
        in.picker = picker;
        auto* page = new ScribeDetailPage(runtime->client(), runtime->directory(), runtime->environment(), std::move(in));
        spawn(navigator->push(page));
        // Waits until a record is present, so this helper does not suit answers that are errors.
        // On a timeout the model's error goes into the message.
        EXPECT_TRUE(test::runUntil([&] { return page->model()->detail() && !page->model()->isLoading(); }))
            << page->model()->error().value_or(u"-"_s).toStdString();
        test::drainEvents();
        return page;
    }
};

TEST_F(ScribeDetailPageTest, ViewsAndPollingFollowStatusAndRole)
{
    struct Case {
        const char* detail;
        const char16_t* view;
        bool polled;
    };
    // Each row gives a record, its view and whether a poll follows. A booked meeting is polled for
    // role 2 but not without a role; a finished one with empty minutes shows processing yet is not
    // polled; a null processStatus falls back to status, and a record with neither counts as
    // processing.
    const Case cases[] = {
        { R"({"processStatus":4,"role":2,"title":"周会"})", u"waiting", true },
        { R"({"processStatus":4,"title":"周会"})", u"waiting", false },
        { R"({"processStatus":1,"summaryHtml":""})", u"processing", false },
        { R"({"processStatus":null,"status":2})", u"processing", true },
        { R"({"title":"x"})", u"processing", true },
        { R"({"processStatus":3,"error":"音频损坏"})", u"failed", false },
        { R"({"processStatus":1,"summaryHtml":"<div id=\"p-brief\"><p>结论</p></div>"})", u"done", false },
    };
    for (const Case& c : cases) {
        ScribeDetailPage* page = detailPage(Json::parse(c.detail));
        EXPECT_EQ(page->view(), QString::fromUtf16(c.view)) << c.detail;
        // A poll starts a load at once; the loopback answer may end it within the same step.
        bool polled = false;
        // Watches the changed signal during one poll interval, so a load that begins and ends
        // inside advance() is still noticed.
        const auto link = QObject::connect(page->model(), &ScribeDetailModel::changed, page,
            [&] { polled = polled || page->model()->isLoading(); });
        clock.advance(ScribeDetailModel::kPollMs);
        // The slot writes to the local `polled`, so it is cut off before that variable goes out of
        // scope; the load may still report changes afterwards.
        QObject::disconnect(link);
        EXPECT_EQ(polled, c.polled) << c.detail;
        // A poll still under way is allowed to end before its page is popped.
        EXPECT_TRUE(test::runUntil([&] { return !page->model()->isLoading(); }));
        navigator->popPage(page);
        test::drainEvents();
    }
}

TEST_F(ScribeDetailPageTest, AQueuedRecordingWaitsThenReturnsAfterAFailedUpload)
{
    // A booked meeting that the user may edit: the page carries the recording panel itself, and
    // the header shows a general title instead of the record's.
    ScribeDetailPage* page = detailPage(Json::parse(R"({"processStatus":4,"title":"评审","canEdit":true})"));
    ASSERT_EQ(page->view(), u"waiting"_s);
    EXPECT_EQ(page->titleText(), u"会议详情"_s);
    EXPECT_TRUE(page->findChild<QWidget*>(u"scribe-detail-edit"_s));
    ASSERT_TRUE(page->recordingPanel());

    // Set before the recording starts, so that the upload following the stop button is the one
    // that fails.
    uploader->failNext = true;
    click(page->recordingPanel()->startButton());
    // The draft is in once the queue has stored its index.
    ASSERT_TRUE(test::runUntil([&] { return runtime->recorder().draft() && !runtime->recorder().isBusy(); }));
    click(page->recordingPanel()->stopButton());
    // The page passes through its queued state while uploading. After the failure it is back at
    // waiting, and the draft stays in the queue with its message, so the recording can be sent
    // again.
    ASSERT_TRUE(test::runUntil([&] { return page->view() == u"waiting" && !page->model()->isQueued()
                                         && runtime->queue().drafts().size() == 1 && runtime->queue().drafts().front()->message; }));
    ASSERT_TRUE(page->recordingPanel());

    // Queued again: processing (polled) while it uploads; confirmed: reload, the status moves on.
    uploader->hold = true;
    // markQueued() switches the view at once, without an answer from the server.
    page->model()->markQueued();
    test::drainEvents();
    EXPECT_EQ(page->view(), u"processing"_s);
    const int loads = operations(u"detail"_s);
    clock.advance(ScribeDetailModel::kPollMs);
    ASSERT_TRUE(test::runUntil([&] { return operations(u"detail"_s) == loads + 1 && !page->model()->isLoading(); }));
    // The same answer serves the upload's registration and the reload.
    answer(R"({"id":9,"processStatus":2,"title":"评审"})");
    // The draft left over from the failed upload is sent again. `hold` stops it halfway, so the
    // confirmation comes when the test gives it.
    spawn(runtime->queue().send(runtime->queue().drafts().front()));
    ASSERT_TRUE(test::runUntil([&] { return bool(uploader->held); }));
    uploader->held->complete(true);
    ASSERT_TRUE(test::runUntil([&] { return runtime->queue().drafts().isEmpty() && page->model()->status() == 2; }))
        << runtime->queue().drafts().size() << " " << page->model()->status() << " " << runtime->queue().isSending();
    // The queued mark is gone, but the view is still processing, now because the server reports
    // status 2.
    EXPECT_FALSE(page->model()->isQueued());
    EXPECT_EQ(page->view(), u"processing"_s);
}

TEST_F(ScribeDetailPageTest, TabsShareAndTheCompactQuestionEntry)
{
    server.route("POST", test::kScribeAiPath + u"items"_s, test::scribeOk(R"({"items":"none"})"));
    QString html = uR"(<div class="hero"><div class="hero-title">季度复盘</div></div><div id="p-brief"><p>结论</p>)"_s;
    // Forty paragraphs make the page taller than its window, which the scroll checks need.
    for (int i = 0; i < 40; ++i)
        html += u"<p>第 %1 段</p>"_s.arg(i);
    html += uR"(</div><div id="p-todo"><div class="zrk-todo"><span class="zrk-todo-tx">一</span></div><div class="zrk-todo"><span class="zrk-todo-tx">二</span></div><div class="zrk-todo"><span class="zrk-todo-tx">三</span></div></div>)"_s;
    Json detail = Json::object();
    detail["processStatus"] = 1;
    detail["canShare"] = true;
    detail["summaryHtml"] = html.toStdString();
    detail["transcript"] = "[00:01] 张三：开始";
    int picks = 0;
    std::optional<QList<ScribeParticipant>> chosen;
    ScribeDetailPage::Inputs in;
    // Counts the calls and returns whatever `chosen` holds at that time. It starts out empty,
    // which stands for a cancelled picker.
    in.pickShare = [&]() -> Task<std::optional<QList<ScribeParticipant>>> {
        ++picks;
        co_return chosen;
    };
    ScribeDetailPage* page = detailPage(detail, in);
    ASSERT_EQ(page->view(), u"done"_s);
    // The title comes from the hero block of the minutes, as the record itself has none.
    EXPECT_EQ(page->titleText(), u"季度复盘"_s);
    QStringList labels;
    for (const auto& tab : page->tabs())
        labels.append(tab.label);
    EXPECT_EQ(labels, (QStringList { u"AI 纪要"_s, u"全文"_s, u"待办 3"_s }));

    // Tabs by mouse and by keyboard; each starts at the top.
    page->resize(700, 500);
    test::drainEvents();
    // Scrolled down first, so that the return to 0 after the tab click is a real change.
    page->scrollArea()->verticalScrollBar()->setValue(200);
    click(page->findChild<QWidget*>(u"scribe-detail-tab-1"_s));
    EXPECT_EQ(page->tab(), 1);
    EXPECT_EQ(page->scrollArea()->verticalScrollBar()->value(), 0);
    // Right goes from tab 1 to tab 2, and two steps left lead back to tab 0.
    QTest::keyClick(page, Qt::Key_Right);
    EXPECT_EQ(page->tab(), 2);
    QTest::keyClick(page, Qt::Key_Left);
    QTest::keyClick(page, Qt::Key_Left);
    EXPECT_EQ(page->tab(), 0);

    // Scrolling down turns the entry into the round button; back near the top restores it.
    test::drainEvents();
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    // The way back has some play: at 30 the entry is compact and a small move up to 28 leaves it
    // so, while 20 restores it. The jump from 40 to 5 then shows that a single large step restores
    // it too.
    bar->setValue(30);
    EXPECT_TRUE(page->isCompact());
    bar->setValue(28);
    EXPECT_TRUE(page->isCompact());
    bar->setValue(20);
    EXPECT_FALSE(page->isCompact());
    bar->setValue(40);
    bar->setValue(5);
    EXPECT_FALSE(page->isCompact());

    // Share: cancelled sends nothing; chosen people are sent by id.
    click(page->findChild<QWidget*>(u"scribe-detail-share"_s));
    // Waits for the picker to have been asked, so the zero share count below means cancelled and
    // not merely not yet reached.
    ASSERT_TRUE(test::runUntil([&] { return picks == 1 && !page->model()->isSharing(); }));
    EXPECT_EQ(operations(u"share"_s), 0);
    chosen = QList<ScribeParticipant> { { 11, u"甲"_s }, { 12, u"乙"_s } };
    answer("{}");
    click(page->findChild<QWidget*>(u"scribe-detail-share"_s));
    ASSERT_TRUE(test::runUntil([&] { return operations(u"share"_s) == 1 && !page->model()->isSharing(); }));
    // The staff ids are sent in the order they were picked, without the names.
    EXPECT_EQ(test::scribeGatewayParam(server.requests().last())["params"].dump(),
        R"({"meetingRecordId":5,"staffIds":[11,12]})");
}

TEST_F(ScribeDetailPageTest, ItemsLabelTheThirdTabAndOnlyTheLatestAnswerCounts)
{
    // Fourteen entries: the first twelve have the ids 1 to 12, the last two carry a text as id and
    // are dropped, which leaves 事项 12.
    Json items = Json::array();
    for (int i = 0; i < 14; ++i)
        items.push_back(Json::parse(i < 12 ? R"({"item_id":)" + std::to_string(i + 1) + "}" : R"({"item_id":"x"})"));
    // Set before the page is opened, because the page asks for the items by itself.
    server.route("POST", test::kScribeAiPath + u"items"_s, test::scribeOk(QByteArray::fromStdString(Json { { "items", items } }.dump())));
    ScribeDetailPage* page = detailPage(Json::parse(R"({"processStatus":1,"summaryHtml":"<div id=\"p-brief\"><p>a</p></div>"})"));
    ASSERT_TRUE(test::runUntil([&] { return page->model()->items().size() == 12; }));
    test::drainEvents();
    EXPECT_EQ(page->tabs().last().label, u"事项 12"_s);
    // An answer that is no list leaves the items as they are.
    server.route("POST", test::kScribeAiPath + u"items"_s, test::scribeOk(R"({"items":{}})"));
    // An empty object in place of the list counts as no answer, so the twelve items stay instead
    // of being cleared.
    test::await(page->model()->loadItems());
    EXPECT_EQ(page->model()->items().size(), 12);
}

TEST_F(ScribeDetailPageTest, ItemsAndReloadsKeepTheOffsetTheTabAndTheSelection)
{
    // Keeps the items out at first, so the relabelling further down comes from the second answer
    // alone.
    server.route("POST", test::kScribeAiPath + u"items"_s, test::scribeOk(R"({"items":"none"})"));
    QString html = uR"(<div id="p-brief">)"_s;
    for (int i = 0; i < 60; ++i)
        html += u"<p>第 %1 段</p>"_s.arg(i);
    html += uR"(</div><div id="p-todo"><div class="zrk-todo"><span class="zrk-todo-tx">一</span></div></div>)"_s;
    std::string transcript;
    // Eighty short lines with alternating speakers, long enough to scroll to 700 on the transcript
    // tab.
    for (int i = 0; i < 80; ++i)
        transcript += "[说话人" + std::to_string(i % 2) + "][" + std::to_string(i) + ".0s - 1.0s] 第 " + std::to_string(i) + " 句\n";
    Json detail = Json::object();
    detail["processStatus"] = 1;
    detail["summaryHtml"] = html.toStdString();
    detail["transcript"] = transcript;
    ScribeDetailPage* page = detailPage(detail);
    page->resize(700, 500);
    test::drainEvents();
    QScrollArea* scroll = page->scrollArea();
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 600);
    bar->setValue(450);
    // Pointers to the scroll area and the tab content are kept: the same pointer afterwards means
    // that the views were reused and not rebuilt in the same place.
    QWidget* minutes = page->tabContent();

    // The items' answer relabels the third tab and moves nothing.
    server.route("POST", test::kScribeAiPath + u"items"_s, test::scribeOk(R"({"items":[{"item_id":1},{"item_id":2}]})"));
    // Loads the items a second time while the page is scrolled, the moment at which a rebuild
    // would lose the offset.
    test::await(page->model()->loadItems());
    test::drainEvents();
    EXPECT_EQ(page->tabs().last().label, u"事项 2"_s);
    // The text is read from the tab widget as well, since tabs() alone would not show that the
    // visible label was updated.
    auto* third = page->findChild<QWidget*>(u"scribe-detail-tab-2"_s);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->findChild<QLabel*>()->text(), u"事项 2"_s);
    EXPECT_EQ(page->scrollArea(), scroll);
    EXPECT_EQ(page->tabContent(), minutes);
    EXPECT_EQ(bar->value(), 450);

    // Only a tap on a tab jumps to the top.
    click(page->findChild<QWidget*>(u"scribe-detail-tab-1"_s));
    EXPECT_EQ(bar->value(), 0);
    auto* text = qobject_cast<DetailTranscript*>(page->tabContent());
    ASSERT_TRUE(text);
    test::drainEvents();
    bar->setValue(700);
    // Selects from row 3, character 1, to row 5, character 2. The expected text below is thus the
    // rest of row 3, all of row 4 and the first two characters of row 5.
    text->select({ 3, 1, 5, 2 });

    // F5 with the same record keeps the views, the offset and the selection; with a changed
    // one the tab and the offset stay.
    const int loads = operations(u"detail"_s);
    // The server still gives the same record, so the reload finishes without touching the views.
    QTest::keyClick(page, Qt::Key_F5);
    ASSERT_TRUE(test::runUntil([&] { return operations(u"detail"_s) == loads + 1 && !page->model()->isLoading(); }));
    test::drainEvents();
    EXPECT_EQ(page->scrollArea(), scroll);
    EXPECT_EQ(page->tabContent(), text);
    EXPECT_EQ(page->tab(), 1);
    EXPECT_EQ(bar->value(), 700);
    EXPECT_EQ(text->selectedText(), text->currentLayout().rows[3].turn.text.mid(1) + u'\n'
            + text->currentLayout().rows[4].turn.text + u'\n' + text->currentLayout().rows[5].turn.text.left(2));

    // One more line changes the record, so the transcript widget has to be rebuilt.
    detail["transcript"] = transcript + "[说话人1][90.0s - 91.0s] 补充\n";
    // detailPage() put the id into its own copy, so it is added here by hand before the answer is
    // reused.
    detail["id"] = 5;
    answer(QByteArray::fromStdString(detail.dump()));
    QTest::keyClick(page, Qt::Key_F5);
    ASSERT_TRUE(test::runUntil([&] { return operations(u"detail"_s) == loads + 2 && !page->model()->isLoading(); }));
    test::drainEvents();
    EXPECT_EQ(page->scrollArea(), scroll);
    EXPECT_EQ(page->tab(), 1);
    // A new content widget proves that the rebuild took place; the old selection goes with the old
    // widget, while tab 1 and the offset of 700 are carried over.
    EXPECT_NE(page->tabContent(), text);
    EXPECT_EQ(bar->value(), 700);
}

TEST_F(ScribePagesTest, DetailEntryOpensTheSharedRuntimeOrOffersARetry)
{
    ScribeDetailEntry::Inputs in;
    in.session = test::scribeSession(server.url(test::kScribeGatewayPath));
    in.isCurrent = [] { return true; };
    in.recordId = 5;
    answer(R"({"id":5,"processStatus":2})");
    // Two entries with the same session have to end up on the fixture's runtime instead of
    // starting one each.
    ScribeDetailEntry entry(in);
    ScribeDetailEntry twin(in);
    ASSERT_TRUE(test::runUntil([&] { return entry.state() == u"page" && twin.state() == u"page"; }));
    EXPECT_EQ(entry.page()->model()->runtime(), runtime);
    EXPECT_EQ(twin.page()->model()->runtime(), runtime);

    // Just the identity address differs from the working session, and that is enough to end in the
    // failed state.
    StoredAppSession unreachable = test::scribeSession(server.url(test::kScribeGatewayPath));
    unreachable.identityApiUrl = u"http://127.0.0.1/vantor/api.do"_s;
    in.session = unreachable;
    ScribeDetailEntry broken(in);
    ASSERT_TRUE(test::runUntil([&] { return broken.state() == u"failed"; }));
    // isVisible() is true only once the parent is shown, so the entry is shown before its retry
    // button is checked.
    broken.show();
    EXPECT_TRUE(broken.retryButton()->isVisible());

    // An id is accepted when it is a positive decimal number without leading zeros or trailing
    // letters that fits into 64 bits, right after the exact prefix. The long row of nines exceeds
    // the largest qint64, about 9.2e18.
    const std::pair<const char*, std::optional<qint64>> routes[] = { { "scribe/detail/12", 12 },
        { "scribe/detail/0", std::nullopt }, { "scribe/detail/012", std::nullopt }, { "scribe/detail/1a", std::nullopt },
        { "scribe/detail/", std::nullopt }, { "scribe/detail/99999999999999999999", std::nullopt },
        { "xscribe/detail/1", std::nullopt } };
    for (const auto& [route, id] : routes)
        EXPECT_EQ(scribeDetailRouteId(QString::fromLatin1(route)), id) << route;
    // The list has no native page behind a route; this lookup gives nothing for it.
    EXPECT_FALSE(scribeNativeRoutePage(u"scribe/list"_s, {}));
}

} // namespace
} // namespace pelican

namespace pelican {
namespace {

// Draws the whole navigator, so each picture shows the page together with the overlays inside it.
class ScribePagesGallery : public ScribeDetailPageTest {
protected:
    void shoot(const QString& name)
    {
        // Posted layout and update events have to run first, or the picture would show the state
        // before the last step.
        test::drainEvents();
        test::renderToGallery(*navigator, name);
    }
};

TEST_F(ScribePagesGallery, ListCardsAndQueuedRecordings)
{
    Json rows = Json::array();
    // Six rows with six statuses, spread over today, yesterday and earlier. They include an empty
    // title, a duration under a minute and the unlisted status 9.
    const char* samples[] = {
        R"({"id":1,"title":"产品周会","processStatus":1,"createdDate":"2026-01-02 02:00:00","summaryBrief":"确定了灰度节奏，支付回调需要预案，下周三前完成设计走查与埋点补齐。","todoCount":3,"speakerCount":4,"audioDuration":2710})",
        R"({"id":2,"title":"客户访谈","processStatus":2,"createdDate":"2026-01-02 03:00:00","audioDuration":1200,"speakerCount":2})",
        R"({"id":3,"title":"季度评审","processStatus":4,"sourceType":1,"meetingTime":"2026-01-03 14:00:00","meetingEndTime":"2026-01-03 15:30:00","participantCount":6,"location":"3F 大会议室","createdDate":"2026-01-01 10:00:00"})",
        R"({"id":4,"title":"","processStatus":3,"createdDate":"2026-01-01 09:00:00","audioDuration":59})",
        R"({"id":5,"title":"面料选型","processStatus":0,"createdDate":"2025-12-20 09:00:00"})",
        R"({"id":6,"title":"旧会议","processStatus":9,"createdDate":"2025-11-20 09:00:00"})",
    };
    for (const char* sample : samples)
        rows.push_back(Json::parse(sample));
    answer(listAnswer(rows, 6));
    // The failed card is made by setting fields, the uploading one by a real send() that the
    // uploader holds, so both kinds of pending card are in the picture.
    ScribeDraftPtr failed = test::await(runtime->queue().prepare(u"工厂巡检录音"_s, std::nullopt));
    failed->message = u"网络不可用"_s;
    failed->durationSec = 1830;
    ScribeDraftPtr uploading = test::await(runtime->queue().prepare(u"早会"_s, std::nullopt));
    test::writeBytes(uploading->path, 4096);
    uploader->hold = true;
    spawn(runtime->queue().send(uploading));
    ASSERT_TRUE(test::runUntil([&] { return bool(uploader->held); }));
    // Taller than the fixture's usual 720 px, to give the pending cards and the sections more
    // room.
    navigator->resize(900, 1180);
    listPage();
    shoot(u"scribe-list-loaded"_s);
    auto* card = qobject_cast<ScribeListCard*>(qobject_cast<ScribePage*>(navigator->currentPage())->itemWidget(u"row:3"_s));
    ASSERT_TRUE(card);
    // 100 px to the left within 16 ms, beyond both the distance and the speed that open a booked
    // card.
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(300, 20));
    clock.advance(16);
    QTest::mouseMove(card, QPoint(200, 20));
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(200, 20));
    clock.advance(ScribeSwipe::kSlideMs + 32);
    shoot(u"scribe-list-swiped"_s);
    test::await(runtime->recorder().start());
    clock.advance(65000);
    shoot(u"scribe-list-recording"_s);
    // Spawned, as deleteRow() stays suspended while its dialog is drawn. The dialog is then
    // dismissed, so no delete is confirmed.
    spawn(qobject_cast<ScribePage*>(navigator->currentPage())->deleteRow(card->row()));
    ASSERT_TRUE(test::runUntil([&] { return inWindow<QWidget>(u"scribe-confirm-delete"_s) != nullptr; }));
    shoot(u"scribe-list-confirm-delete"_s);
    ModalRoute::of(inWindow<QWidget>(u"scribe-confirm-delete"_s))->dismiss();
    // Ends the held upload as a failure, so it is not left waiting when the fixture is torn down.
    uploader->held->complete(false);
}

TEST_F(ScribePagesGallery, ListEmptyErrorAndSwitched)
{
    answer(listAnswer(Json::array(), 0));
    ScribePage* page = listPage();
    shoot(u"scribe-list-empty"_s);
    // The HTTP status is 200; it is the code inside the body that makes this an error for the
    // model.
    server.route("POST", test::kScribeGatewayPath, test::FakeHttpReply::json(200, R"({"code":7,"msg":"服务繁忙，请稍后再试"})"));
    spawn(page->model()->reload());
    ASSERT_TRUE(test::runUntil([&] { return page->model()->error().has_value(); }));
    shoot(u"scribe-list-error"_s);
    // The page asks isCurrent through the fixture, so the change takes effect with the next
    // refresh, which 10 s on the clock bring about.
    current = false;
    clock.advance(10000);
    shoot(u"scribe-list-switched"_s);
}

TEST_F(ScribePagesGallery, DetailViews)
{
    const std::pair<const char*, const char16_t*> states[] = {
        { R"({"processStatus":4,"title":"季度评审","canEdit":true,"meetingTime":"2026-01-03 14:00:00","meetingEndTime":"2026-01-03 15:30:00","location":"3F 大会议室","participants":[{"name":"张三","depName":"设计部"},{"staffId":12}]})", u"scribe-detail-waiting" },
        { R"({"processStatus":4,"title":"季度评审","role":2,"location":"3F"})", u"scribe-detail-waiting-viewer" },
        { R"({"processStatus":2,"title":"客户访谈","canShare":true})", u"scribe-detail-processing" },
        { R"({"processStatus":3,"title":"客户访谈","error":"音频损坏"})", u"scribe-detail-failed" },
    };
    // Each page is popped after its picture, so the next one opens on the bare root page again.
    for (const auto& [detail, name] : states) {
        ScribeDetailPage* page = detailPage(Json::parse(detail));
        // Stops every pulse at one phase; otherwise the picture would depend on the moment it was
        // taken.
        for (DetailPulse* pulse : page->findChildren<DetailPulse*>())
            pulse->setFixedValue(0.3);
        shoot(QString::fromUtf16(name));
        navigator->popPage(page);
    }
    // The same kind of booked record, but without a runtime, so the waiting view is drawn where no
    // recording can be started.
    ScribeDetailPage* noRuntime = detailPage(Json::parse(R"({"processStatus":4,"title":"季度评审"})"), {}, false);
    for (DetailPulse* pulse : noRuntime->findChildren<DetailPulse*>())
        pulse->setFixedValue(0.3);
    shoot(u"scribe-detail-waiting-no-runtime"_s);
    navigator->popPage(noRuntime);

    server.route("POST", test::kScribeAiPath + u"items"_s, test::scribeOk(R"({"items":[]})"));
    // The record supplies what the placeholders in the minutes ask for: the creation time becomes
    // 01-02 02:00, and 1830 s, or 30.5 min, are rounded to 31 minutes.
    Json done = Json::parse(R"({"processStatus":1,"canShare":true,"docId":"doc-1","audioDuration":1830,"createdDate":"2026-01-02 02:00:00","speakerCount":3})");
    done["summaryHtml"] = R"(<div class="hero"><div class="hero-title">产品周会</div><div class="metas"><span class="meta">__ZRK_M_TIME__</span><span class="meta">__ZRK_M_DUR__</span></div></div><div id="p-brief"><div class="tldr"><div class="lb">一句话总结</div><div class="tx">本周完成登录流程改版，下周进入灰度。</div></div><div class="sec"><div class="sec-t">关键进展</div></div><div class="bul"><span class="stat">完成</span><span class="txt">接口联调与回归测试</span></div></div><div id="p-todo"><div class="zrk-todo"><span class="zrk-todo-tx">写周报</span></div></div>)";
    done["transcript"] = "[00:01] 张三：开始";
    ScribeDetailPage* page = detailPage(done);
    shoot(u"scribe-detail-done"_s);
    page->selectTab(1);
    shoot(u"scribe-detail-done-transcript"_s);
    navigator->popPage(page);

    server.route("POST", test::kScribeGatewayPath, test::FakeHttpReply::json(200, R"({"code":7,"msg":"记录不存在"})"));
    ScribeDetailPage::Inputs in;
    in.recordId = 5;
    // Built by hand, because detailPage() waits for a record, and with this answer none arrives.
    auto* failing = new ScribeDetailPage(runtime->client(), runtime->directory(), runtime->environment(), in);
    spawn(navigator->push(failing));
    ASSERT_TRUE(test::runUntil([&] { return failing->view() == u"error"; }));
    shoot(u"scribe-detail-error"_s);
}

} // namespace
} // namespace pelican
