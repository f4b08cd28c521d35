// The workbench on the main road: after the SMS sign-in the rail's workbench entry shows the
// workbench home of the stand-in, whose meeting card opens the meeting page and whose back
// returns to the home, kept as it was; whose apps open the sample orders (filter, pages, one
// order and its actions) and the sample request form (refused, then submitted and shown); and
// whose pages open from a room's notice card and from an answer's link laid out as from the
// workbench.

#include "core/json_write.h"
#include "app/home_page_view.h"
#include "road_harness.h"
#include "scribe/scribe_list_model.h"
#include "scribe/scribe_recorder.h"
#include "scribe/scribe_runtime.h"
#include "scribe/scribe_qa.h"
#include "scribe/scribe_qa_controller.h"
#include "stand_in/stand_in_samples.h"
#include "stand_in/stand_in_workbench.h"
#include "state/workbench/sdui_page_controller.h"
#include "state/room/room_chat_controller.h"
#include "support/fake_http_server.h"
#include "ui/assistant/assistant_conversation_view.h"
#include "ui/desktop/desktop_assistant_panel.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/desktop/desktop_navigation_rail.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/scribe/detail/scribe_detail_page.h"
#include "ui/scribe/list/scribe_page.h"
#include "ui/scribe/list/scribe_list_card.h"
#include "ui/scribe/booking/scribe_meeting_form_page.h"
#include "support/fake_http_server.h"
#include "ui/scribe/qa/scribe_qa_page.h"
#include "ui/room/message/system_notice_card.h"
#include "ui/room/message/room_card_text.h"
#include "ui/room/page/room_page.h"
#include "ui/scribe/common/scribe_touch.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/sdui_glyph.h"
#include "ui/workbench/sdui_page.h"
#include "ui/workbench/widgets/sdui_widget_kit.h"
#include "ui/workbench/workbench_page_header.h"
#include "core/json_read.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::Road;
using test::typeText;
using test::StandInWorkbench;

constexpr int kGuardMs = 60000;

/// The meeting pages find their environment by the gateway's host: the stand-in's gateway
/// stands for the test environment while a road runs.
class StandInScribeEnvironment {
public:
    StandInScribeEnvironment()
    {
        ScribeRuntimeConfig config;
        config.hosts.testGatewayHost = u"127.0.0.1"_s;
        ScribeRuntime::configure(std::move(config));
    }
    ~StandInScribeEnvironment()
    {
        if (const auto runtime = ScribeRuntime::current()) {
            const SharedFuture<> closed = runtime->close();
            test::runUntil([&] { return closed.isFinished(); });
        }
        ScribeRuntime::configure({});
    }
};

int homeRequests(Road& road)
{
    int count = 0;
    for (const auto& request : road.server().http().requests())
        count += request.path == u"/wf/api/wb/apps"_s;
    return count;
}

SduiPage* workbenchPage(Road& road)
{
    QWidget* holder = road.shell() ? road.shell()->inputs().workbenchPage : nullptr;
    return holder ? holder->findChild<SduiPage*>() : nullptr;
}

/// The shown text view of `in` that reads `text`.
QWidget* shownText(QWidget* in, const QString& text)
{
    for (auto* label : in->findChildren<SduiTextView*>()) {
        if (label->text() == text && label->isVisible())
            return label;
    }
    return nullptr;
}

/// The text view of the shown workbench home that reads `text`.
QWidget* homeText(Road& road, const QString& text)
{
    SduiPage* page = workbenchPage(road);
    return page ? shownText(page, text) : nullptr;
}

/// What the workbench home shows, for a failure's message.
std::string homeState(Road& road)
{
    SduiPage* page = workbenchPage(road);
    if (!page)
        return "no page";
    const SduiPageController* controller = page->controller();
    if (const auto& error = controller->errorMessage())
        return "error: " + error->toStdString();
    if (!controller->payload())
        return controller->isLoading() ? "loading" : "no payload";
    return "data: " + json::writeCompact(controller->payload()->data.get()).toStdString()
        + (page->isVisible() ? " (shown)" : " (hidden)");
}

Navigator* rootNavigator(Road& road) { return Navigator::of(road.shell()); }

/// Clicks the workbench's back of the page on top.
void clickBack(Road& road)
{
    QWidget* top = rootNavigator(road)->currentPage();
    ASSERT_NE(top, nullptr);
    for (auto* header : top->findChildren<WorkbenchPageHeader*>()) {
        if (header->backButton() && header->backButton()->isVisible()) {
            QTest::mouseClick(header->backButton(), Qt::LeftButton);
            return;
        }
    }
    FAIL() << "no back on the page";
}

TEST(WorkbenchRoadTest, TheRailOpensTheWorkbenchHomeWhoseMeetingCardOpensTheMeetingPageAndBackReturns)
{
    StandInScribeEnvironment scribe;
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.chooseCrmSignIn());
    ASSERT_NO_FATAL_FAILURE(road.requestCode());
    ASSERT_NO_FATAL_FAILURE(road.enterCodeAndSignIn());
    ASSERT_NO_FATAL_FAILURE(road.waitForShell());
    DesktopAssistantShell* shell = road.shell();
    ASSERT_TRUE(test::runUntil([&] { return shell->imSidebar() && shell->imSidebar()->shownRows().size() == 3; }, kGuardMs))
        << road.describe();

    // A CRM person whose app tabs hold the apps: the rail offers the workbench, whose page is
    // not made (nor asked for) before its first visit.
    ASSERT_TRUE(test::runUntil([&] { return shell->inputs().workbenchPage != nullptr; }, kGuardMs)) << road.describe();
    DesktopRailItem* entry = shell->rail()->item(DesktopWorkspaceMode::Workbench);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isVisible());
    EXPECT_EQ(workbenchPage(road), nullptr);
    EXPECT_EQ(homeRequests(road), 0);
    road.shot(u"workbench_01_shell"_s);

    QTest::mouseClick(entry, Qt::LeftButton);
    ASSERT_EQ(shell->frame().mode(), DesktopWorkspaceMode::Workbench);
    EXPECT_EQ(shell->currentPane()->findChild<SduiPage*>(), workbenchPage(road));
    ASSERT_NE(workbenchPage(road), nullptr);
    SduiPage* home = workbenchPage(road);
    EXPECT_EQ(home->controller()->config().pageId, u"wb.home"_s);
    EXPECT_TRUE(home->controller()->isDesktopHome());
    const QString title = QString::fromUtf16(StandInWorkbench::kMeetingTitle);
    // The home shows the meeting minutes' card of the latest unread minutes, and its to-do
    // count reaches the rail's badge.
    ASSERT_TRUE(test::runUntil([&] { return homeText(road, title) != nullptr; }, kGuardMs))
        << homeState(road) << "\n" << road.describe();
    EXPECT_EQ(home->controller()->title(), u"工作台"_s);
    ASSERT_TRUE(test::runUntil([&] { return entry->badgeCount() == StandInWorkbench::kPendingTodos; }));
    EXPECT_EQ(shell->inputs().workbenchPendingCount, StandInWorkbench::kPendingTodos);
    EXPECT_EQ(entry->badgeText(), std::optional<QString>(QString::number(StandInWorkbench::kPendingTodos)));
    road.shot(u"workbench_02_home"_s);

    // The card's tap opens the meeting's own page over the shell.
    Navigator* navigator = rootNavigator(road);
    ASSERT_NE(navigator, nullptr);
    const int depth = navigator->depth();
    QTest::mouseClick(homeText(road, title), Qt::LeftButton);
    const QString route = u"/native/scribe/detail/"_s + QString::number(StandInWorkbench::kMeetingId);
    ASSERT_TRUE(test::runUntil([&] { return navigator->currentName() == route; }, kGuardMs)) << road.describe();
    ScribeDetailPage* meeting = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        meeting = navigator->currentPage()->findChild<ScribeDetailPage*>();
        return meeting && meeting->view() == u"done"_s;
    }, kGuardMs)) << road.describe() << " view=" << (meeting ? meeting->view().toStdString() : "none");
    EXPECT_EQ(meeting->titleText(), title);
    test::drainEvents();
    road.shot(u"workbench_03_meeting"_s);

    // "问问这场会议": a question typed and sent; the answer streams in with its citations.
    auto* ask = meeting->findChild<QWidget*>(u"scribe-detail-ask"_s);
    ASSERT_NE(ask, nullptr);
    QTest::mouseClick(ask, Qt::LeftButton, {}, ask->rect().center());
    ScribeQaPage* qa = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        qa = qobject_cast<ScribeQaPage*>(navigator->currentPage());
        return qa && qa->isVisible() && !qa->controller()->isLoading();
    }, kGuardMs)) << road.describe();
    qa->input()->setFocus();
    test::typeText(qa->input(), u"府绸追加了多少？"_s);
    QTest::keyClick(qa->input(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] {
        const QList<ScribeQaEntry>& entries = qa->controller()->entries();
        return !qa->controller()->isSending() && entries.size() == 2 && !entries[1].question;
    }, kGuardMs)) << road.describe() << " error: " << qa->controller()->error().value_or(QString()).toStdString();
    EXPECT_FALSE(qa->controller()->error());
    const ScribeQaEntry answer = qa->controller()->entries()[1];
    EXPECT_TRUE(answer.content.contains(u"800 米"_s)) << answer.content.toStdString();
    EXPECT_EQ(answer.citations.size(), 2);
    qa->flush();
    road.shot(u"workbench_03b_meeting_questions"_s);
    QTest::keyClick(navigator, Qt::Key_Back);
    ASSERT_TRUE(test::runUntil([&] { return navigator->currentName() == route; }, kGuardMs)) << road.describe();

    // The runner's "recordingCommand" reaches the meeting minutes' runtime through the home page's
    // channel; with nothing recording, "toggle" pauses nothing.
    ASSERT_TRUE(ScribeRuntime::current());
    ASSERT_TRUE(road.channels().hasAppHandler(ScribeRuntime::kChannel));
    const CodecValue toggled
        = test::await(road.channels().invokeOnApp(ScribeRuntime::kChannel, u"recordingCommand"_s, CodecValue(u"toggle"_s)));
    EXPECT_TRUE(toggled.isNull());
    EXPECT_FALSE(ScribeRuntime::current()->recorder().isPaused());

    // Back: the shell shows the same home, still loaded.
    ASSERT_NO_FATAL_FAILURE(clickBack(road));
    ASSERT_TRUE(test::runUntil([&] { return navigator->depth() == depth; }, kGuardMs));
    EXPECT_EQ(workbenchPage(road), home);
    EXPECT_EQ(shell->frame().mode(), DesktopWorkspaceMode::Workbench);
    EXPECT_TRUE(home->isVisible());
    EXPECT_NE(homeText(road, title), nullptr);
    road.shot(u"workbench_04_back"_s);

    // The meeting minutes' app opens their list; the system back returns.
    QTest::mouseClick(homeText(road, u"奥贝笔录"_s), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return navigator->currentName() == u"/native/scribe"_s; }, kGuardMs))
        << road.describe();
    ScribePage* list = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        QWidget* top = navigator->currentPage();
        list = qobject_cast<ScribePage*>(top) ? qobject_cast<ScribePage*>(top) : top->findChild<ScribePage*>();
        return list && list->model() && !list->model()->rows().isEmpty();
    }, kGuardMs)) << (!list ? "no list page"
                      : list->model()->error() ? list->model()->error()->toStdString()
                                              : "no rows")
                  << "\n" << road.describe();
    test::drainEvents();
    road.shot(u"workbench_05_meeting_list"_s);
    QTest::keyClick(navigator, Qt::Key_Back);
    ASSERT_TRUE(test::runUntil([&] { return navigator->depth() == depth; }, kGuardMs));

    // Away and back again: the page is the one made at the first visit.
    QTest::mouseClick(shell->rail()->item(DesktopWorkspaceMode::Messages), Qt::LeftButton);
    EXPECT_EQ(shell->frame().mode(), DesktopWorkspaceMode::Messages);
    QTest::mouseClick(entry, Qt::LeftButton);
    EXPECT_EQ(shell->frame().mode(), DesktopWorkspaceMode::Workbench);
    EXPECT_EQ(workbenchPage(road), home);
    EXPECT_TRUE(home->isVisible());
}

/// The meeting-minutes gateway calls of `operation` the stand-in took, their "params" in order.
QList<Json> gatewayCalls(Road& road, const QString& operation)
{
    QList<Json> out;
    for (const test::FakeHttpRecord& r : road.server().http().requests()) {
        if (r.path != u"/vantor/api.do"_s)
            continue;
        const QUrlQuery form(QString::fromUtf8(r.body).replace(u'+', u' '));
        const Json param
            = Json::parse(form.queryItemValue(u"jsonParam"_s, QUrl::FullyDecoded).toStdString(), nullptr, false);
        if (param.is_object() && param.value("operation", std::string()) == operation.toStdString())
            out.append(param["params"]);
    }
    return out;
}

// A meeting booked with 王芳 is edited from its page and saved as it is: the detail's
// participants go back with the update, and the page shows the meeting again.
TEST(WorkbenchRoadTest, ABookedMeetingIsEditedFromItsPageAndSavedWithItsParticipants)
{
    StandInScribeEnvironment scribe;
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    const QString booked = u"春季订货复盘"_s;
    const qint64 id = road.server().bookMeeting(road.server().signInPerson().staffId,
        Json { { "title", json::toStd(booked) }, { "location", "3F 大会议室" }, { "meetingTime", "2026-12-20 10:00:00" },
            { "meetingEndTime", "2026-12-20 11:00:00" }, { "autoSend", true }, { "participantStaffIds", Json::array({ 1002 }) } });
    ASSERT_GT(id, 0);

    DesktopAssistantShell* shell = road.shell();
    ASSERT_TRUE(test::runUntil([&] { return shell->inputs().workbenchPage != nullptr; }, kGuardMs)) << road.describe();
    QTest::mouseClick(shell->rail()->item(DesktopWorkspaceMode::Workbench), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return homeText(road, u"奥贝笔录"_s) != nullptr; }, kGuardMs)) << homeState(road);
    QTest::mouseClick(homeText(road, u"奥贝笔录"_s), Qt::LeftButton);
    Navigator* navigator = rootNavigator(road);
    ScribeListCard* card = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        QWidget* top = navigator->currentPage();
        for (ScribeListCard* c : top ? top->findChildren<ScribeListCard*>() : QList<ScribeListCard*>())
            if (c->isVisible() && c->row().title == booked)
                card = c;
        return card != nullptr;
    }, kGuardMs)) << road.describe();
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());

    // "编辑会议" on the meeting's page opens the form on the record; "保存" saves it unchanged.
    QWidget* edit = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        QWidget* top = navigator->currentPage();
        edit = top ? top->findChild<QWidget*>(u"scribe-detail-edit"_s) : nullptr;
        return edit && edit->isVisible();
    }, kGuardMs)) << road.describe();
    road.shot(u"workbench_10_booked_meeting"_s);
    QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
    ScribeMeetingForm* form = nullptr;
    QAbstractButton* save = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        QWidget* top = navigator->currentPage();
        form = top ? (qobject_cast<ScribeMeetingForm*>(top) ? qobject_cast<ScribeMeetingForm*>(top) : top->findChild<ScribeMeetingForm*>())
                   : nullptr;
        save = nullptr;
        for (QAbstractButton* b : form ? form->findChildren<QAbstractButton*>() : QList<QAbstractButton*>())
            if (b->isVisible() && b->accessibleName() == u"保存"_s && !save)
                save = b;
        return save != nullptr;
    }, kGuardMs)) << road.describe();
    road.shot(u"workbench_11_edit_form"_s);
    QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
    ASSERT_TRUE(test::runUntil([&] { return !gatewayCalls(road, u"update"_s).isEmpty(); }, kGuardMs)) << road.describe();
    const Json update = gatewayCalls(road, u"update"_s).last();
    EXPECT_EQ(update["meetingRecordId"], id);
    EXPECT_EQ(update["title"], json::toStd(booked));
    EXPECT_EQ(update["participantStaffIds"], Json::array({ 1002 })) << update.dump();
    ASSERT_TRUE(test::runUntil([&] {
        QWidget* top = navigator->currentPage();
        return top && !top->findChild<ScribeMeetingForm*>() && !qobject_cast<ScribeMeetingForm*>(top)
            && top->findChild<QWidget*>(u"scribe-detail-edit"_s);
    }, kGuardMs)) << "the saved form gives way to the meeting's page\n" << road.describe();
}

// ---- the garment trade's pages ----

/// The workbench page on top of the navigator, whatever frames it.
SduiPage* topPage(Road& road)
{
    QWidget* route = rootNavigator(road)->currentPage();
    if (auto* page = qobject_cast<SduiPage*>(route))
        return page;
    return route ? route->findChild<SduiPage*>() : nullptr;
}

/// Waits until the page on top shows `pageId` (query included) loaded.
SduiPage* waitForPage(Road& road, const QString& pageId)
{
    SduiPage* page = nullptr;
    const bool shown = test::runUntil([&] {
        page = topPage(road);
        const SduiPageController* c = page ? page->controller() : nullptr;
        return c && c->currentPageId() == pageId && c->payload() && !c->host()->pendingPageId() && page->isVisible();
    }, kGuardMs);
    EXPECT_TRUE(shown) << "waiting for " << pageId.toStdString() << ": "
                       << (page ? page->controller()->currentPageId().toStdString() + " "
                                   + page->controller()->errorMessage().value_or(QString()).toStdString()
                                : std::string("no page"))
                       << "\n" << road.describe();
    test::drainEvents();
    return shown ? page : nullptr;
}

/// The shown widget of `in` named `name` whose accessible name is `label`.
QWidget* shownNamed(QWidget* in, const QString& name, const QString& label)
{
    for (QWidget* w : in->findChildren<QWidget*>(name)) {
        if (w->accessibleName() == label && w->isVisible())
            return w;
    }
    return nullptr;
}

QWidget* shownButton(QWidget* in, const QString& label) { return shownNamed(in, u"sdui-button"_s, label); }

void click(QWidget* w)
{
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

/// The message of the toast now shown over `page`; empty when none.
QString toastText(SduiPage* page)
{
    QWidget* toast = page ? sduiCurrentToast(page) : nullptr;
    return toast ? toast->accessibleName() : QString();
}

/// Signed in, the workbench home shown with its apps.
void openWorkbenchHome(Road& road)
{
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    DesktopAssistantShell* shell = road.shell();
    ASSERT_TRUE(test::runUntil([&] { return shell->inputs().workbenchPage != nullptr; }, kGuardMs)) << road.describe();
    QTest::mouseClick(shell->rail()->item(DesktopWorkspaceMode::Workbench), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return homeText(road, u"样衣订单"_s) != nullptr; }, kGuardMs))
        << homeState(road) << "\n" << road.describe();
}

/// Signed in, the workbench app `app` opened from the home: its page `pageId`, loaded.
void openApp(Road& road, const QString& app, const QString& pageId, SduiPage*& page)
{
    ASSERT_NO_FATAL_FAILURE(openWorkbenchHome(road));
    click(homeText(road, app));
    page = waitForPage(road, pageId);
    ASSERT_NE(page, nullptr);
}

/// Where the page's column lies in the page.
QRect columnOf(SduiPage* page)
{
    QWidget* column = page->findChild<QWidget*>(u"sdui-page-column"_s);
    return column ? QRect(column->mapTo(page, QPoint(0, 0)), column->size()) : QRect();
}

TEST(WorkbenchRoadTest, TheOrdersAreFilteredAndPagedAndAnOrdersActionsRunAgainstTheServer)
{
    Road road;
    SduiPage* orders = nullptr;
    ASSERT_NO_FATAL_FAILURE(openApp(road, u"样衣订单"_s, u"orders"_s, orders));
    EXPECT_EQ(rootNavigator(road)->currentName(), u"/page/orders"_s);
    EXPECT_TRUE(orders->controller()->config().desktopLayout);
    ASSERT_NE(shownText(orders, u"FC-2041 春季府绸衬衫"_s), nullptr);
    road.shot(u"workbench_orders"_s);

    // The filter switches the page in place: only the overdue orders.
    click(shownNamed(orders, u"sdui-segment"_s, u"已逾期"_s));
    ASSERT_EQ(waitForPage(road, u"orders?status=late"_s), orders);
    EXPECT_NE(shownText(orders, u"KN-1180 羊毛开衫"_s), nullptr);
    EXPECT_EQ(shownText(orders, u"FC-2041 春季府绸衬衫"_s), nullptr);
    EXPECT_EQ(orders->controller()->payload()->data.get()["rows"].size(), 3u);

    // All of them, on the next page.
    click(shownNamed(orders, u"sdui-segment"_s, u"全部"_s));
    ASSERT_EQ(waitForPage(road, u"orders?status=all"_s), orders);
    click(shownButton(orders, u"下一页"_s));
    ASSERT_EQ(waitForPage(road, u"orders?status=all&page=2"_s), orders);
    EXPECT_NE(shownText(orders, u"FC-2038 亚麻衬衫"_s), nullptr);
    EXPECT_NE(shownText(orders, u"第 2 / 3 页"_s), nullptr);
    road.shot(u"workbench_orders_page_2"_s);

    // An overdue order: "催办" asks first, the server counts the reminder and the page shows it.
    click(shownButton(orders, u"上一页"_s));
    ASSERT_EQ(waitForPage(road, u"orders?status=all&page=1"_s), orders);
    click(shownText(orders, u"KN-1180 羊毛开衫"_s));
    SduiPage* order = waitForPage(road, u"order/detail?id=1026"_s);
    ASSERT_NE(order, nullptr);
    road.shot(u"workbench_order"_s);
    click(shownButton(order, u"催办"_s));
    QWidget* ok = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (ok = shownInWindow(road, u"sdui-confirm-ok"_s)) != nullptr; }));
    road.shot(u"workbench_order_confirm"_s);
    click(ok);
    const qint64 me = road.server().signInPerson().staffId;
    ASSERT_TRUE(test::runUntil([&] { return shownText(order, u"已提醒工厂 1 次"_s) != nullptr; }, kGuardMs))
        << toastText(order).toStdString();
    EXPECT_EQ(road.server().workbench().reminders(me, 1026), 1);
    EXPECT_EQ(toastText(order), u"已提醒工厂"_s);

    // "记录跟进": the sheet refuses an empty note, then sends what was chosen and typed.
    click(shownButton(order, u"记录跟进"_s));
    QWidget* submit = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (submit = shownInWindow(road, u"sdui-input-submit"_s)) != nullptr; }));
    click(submit);
    test::drainEvents();
    auto* noteError = shownInWindow<QLabel>(road, u"sdui-error-note"_s);
    ASSERT_NE(noteError, nullptr);
    EXPECT_EQ(noteError->text(), u"跟进内容不能为空"_s);
    auto* kind = shownInWindow<QComboBox>(road, u"sdui-action-kind"_s);
    ASSERT_NE(kind, nullptr);
    kind->setCurrentIndex(1);
    Q_EMIT kind->activated(1);
    click(shownInWindow(road, u"sdui-suggestion-note-1"_s));
    road.shot(u"workbench_order_follow_up"_s);
    const quint64 shown = order->controller()->revision();
    click(submit);
    ASSERT_TRUE(test::runUntil([&] { return road.server().workbench().followUps().size() == 1; }, kGuardMs))
        << toastText(order).toStdString();
    const Json sent = road.server().workbench().followUps().front();
    EXPECT_EQ(sent["kind"], "visit");
    EXPECT_EQ(sent["note"], "面料未到，交期顺延");
    EXPECT_TRUE(sent["date"].is_string());
    EXPECT_EQ(sent["watchers"], Json::array());
    ASSERT_TRUE(test::runUntil([&] { return toastText(order) == u"跟进已记录"_s; }, kGuardMs));
    // The page reloads after the follow-up; the menu is used on the page as reloaded.
    ASSERT_TRUE(test::runUntil([&] { return order->controller()->revision() > shown; }, kGuardMs));
    test::drainEvents();

    // The menu: "发起打样申请" opens the request form for this order's style.
    click(shownButton(order, u"更多"_s));
    QWidget* menu = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (menu = shownInWindow(road, u"sdui-menu-sheet"_s)) != nullptr; }));
    road.shot(u"workbench_order_menu"_s);
    click(menu->findChild<QWidget*>(u"sdui-menu-item-0"_s));
    SduiPage* form = waitForPage(road, u"sample/new?style=KN-1180"_s);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->findChild<QLineEdit*>(u"sdui-form-input-style"_s)->text(), u"KN-1180"_s);
    // Back on the order, which refreshes itself on return.
    const quint64 before = order->controller()->revision();
    rootNavigator(road)->pop();
    ASSERT_TRUE(test::runUntil([&] { return topPage(road) == order && order->controller()->revision() > before; }, kGuardMs));
    test::drainEvents();

    // "撤回订单": confirmed as a danger, denied by the server with its reason; the page stays.
    click(shownButton(order, u"更多"_s));
    ASSERT_TRUE(test::runUntil([&] { return (menu = shownInWindow(road, u"sdui-menu-sheet"_s)) != nullptr; }));
    click(menu->findChild<QWidget*>(u"sdui-menu-item-3"_s));
    QWidget* danger = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (danger = shownInWindow(road, u"sdui-confirm-ok"_s)) != nullptr; }));
    road.shot(u"workbench_order_withdraw"_s);
    click(danger);
    ASSERT_TRUE(test::runUntil([&] { return toastText(order) == u"工厂已开始打样，订单不能撤回"_s; }, kGuardMs))
        << toastText(order).toStdString();
    EXPECT_EQ(road.server().http().requests().back().method, "DELETE");
    EXPECT_EQ(topPage(road), order);
}

TEST(WorkbenchRoadTest, TheSampleRequestFormIsCheckedRefusedByTheServerThenSubmittedAndShown)
{
    Road road;
    SduiPage* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(openApp(road, u"打样申请"_s, u"sample/new"_s, page));
    const auto input = [&](const QString& name) { return page->findChild<QLineEdit*>(u"sdui-form-input-"_s + name); };
    ASSERT_NE(input(u"name"_s), nullptr);
    road.shot(u"workbench_sample_form"_s);

    // Required fields left empty: the form says so and nothing is sent.
    input(u"name"_s)->setFocus();
    typeText(input(u"name"_s), u"亚麻衬衫"_s);
    click(shownButton(page, u"提交申请"_s));
    test::drainEvents();
    auto* styleError = page->findChild<SduiTextView*>(u"sdui-form-error-style"_s);
    ASSERT_NE(styleError, nullptr);
    EXPECT_TRUE(styleError->isVisible());
    EXPECT_EQ(styleError->text(), u"款号不能为空"_s);
    EXPECT_EQ(page->findChild<SduiTextView*>(u"sdui-form-error-fabric"_s)->text(), u"面料不能为空"_s);
    const auto posts = [&] {
        int n = 0;
        for (const auto& r : road.server().http().requests())
            n += r.path == u"/wf/api/wb/samples"_s;
        return n;
    };
    EXPECT_EQ(posts(), 0);

    // A style still being sampled: the server refuses it and the page shows its message.
    input(u"style"_s)->setFocus();
    typeText(input(u"style"_s), QString::fromLatin1(StandInWorkbench::kOrderStyle));
    click(page->findChild<QWidget*>(u"sdui-form-chip-fabric-tencel"_s));
    page->findChild<QPlainTextEdit*>(u"sdui-form-input-remark"_s)->setPlainText(u"领口改小半码"_s);
    click(shownButton(page, u"提交申请"_s));
    ASSERT_TRUE(test::runUntil([&] { return toastText(page).contains(u"已有进行中的打样"_s); }, kGuardMs))
        << toastText(page).toStdString();
    EXPECT_EQ(posts(), 1);
    EXPECT_TRUE(road.server().workbench().sampleRequests(road.server().signInPerson().staffId).isEmpty());
    EXPECT_EQ(page->controller()->currentPageId(), u"sample/new"_s);
    road.shot(u"workbench_sample_refused"_s);

    // Another style while the workbench server fails: its failure shows and the form stays.
    input(u"style"_s)->selectAll();
    typeText(input(u"style"_s), u"FC-2050"_s);
    road.server().setFault(u"workbench"_s, test::StandInServer::Fault::ServerError);
    click(shownButton(page, u"提交申请"_s));
    ASSERT_TRUE(test::runUntil([&] { return toastText(page) == u"请求失败（503）"_s; }, kGuardMs))
        << toastText(page).toStdString();
    EXPECT_EQ(page->controller()->currentPageId(), u"sample/new"_s);
    EXPECT_EQ(input(u"style"_s)->text(), u"FC-2050"_s);

    // Once it answers again: stored with the fields as entered, and the page turns into the request.
    road.server().setFault(u"workbench"_s, test::StandInServer::Fault::None);
    click(shownButton(page, u"提交申请"_s));
    ASSERT_EQ(waitForPage(road, u"sample/request?id=1"_s), page);
    const QList<Json> stored = road.server().workbench().sampleRequests(road.server().signInPerson().staffId);
    ASSERT_EQ(stored.size(), 1);
    const Json& form = stored.front()["value"];
    EXPECT_EQ(form["style"], "FC-2050");
    EXPECT_EQ(form["name"], "亚麻衬衫");
    EXPECT_EQ(form["fabric"], "tencel");
    EXPECT_EQ(form["quantity"], 3);
    EXPECT_EQ(form["sizes"], Json::array({ "M" }));
    EXPECT_EQ(form["remark"], "领口改小半码");
    EXPECT_EQ(toastText(page), u"打样申请已提交"_s);
    auto* header = qobject_cast<WorkbenchPageHeader*>(page->headerView());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->titleLabel()->text(), u"打样申请 SR-0001"_s);
    EXPECT_NE(shownText(page, u"亚麻衬衫"_s), nullptr);
    road.shot(u"workbench_sample_request"_s);
}

TEST(WorkbenchRoadTest, ANoticeCardsActionAndAnAnswersLinkOpenThePageLaidOutAsFromTheWorkbench)
{
    Road road;
    SduiPage* orders = nullptr;
    ASSERT_NO_FATAL_FAILURE(openApp(road, u"样衣订单"_s, u"orders"_s, orders));
    Navigator* navigator = rootNavigator(road);
    const int depth = navigator->depth() - 1;

    // From the workbench: the order's page, where its column lies.
    click(shownText(orders, u"FC-2041 春季府绸衬衫"_s));
    SduiPage* fromWorkbench = waitForPage(road, u"order/detail?id=1024"_s);
    ASSERT_NE(fromWorkbench, nullptr);
    const QRect column = columnOf(fromWorkbench);
    ASSERT_TRUE(column.isValid());
    // Centred in the page, not flush left.
    EXPECT_NEAR(column.center().x(), fromWorkbench->width() / 2, 2);
    navigator->pop();
    navigator->pop();
    ASSERT_TRUE(test::runUntil([&] { return navigator->depth() == depth; }));

    // In a room: the workbench's notice card, whose "查看订单" opens the same page.
    QTest::mouseClick(road.shell()->rail()->item(DesktopWorkspaceMode::Messages), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(test::openRoom(road, u"r-sample"_s));
    ASSERT_TRUE(test::runUntil([&] { return test::roomController(road)->connected(); }, kGuardMs)) << road.describe();
    road.server().postFromAgent(u"r-sample"_s, QString::fromLatin1(test::StandInSamples::kNoticeAgent),
        test::StandInSamples::workbenchNotice());
    SystemNoticeCard* card = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (SystemNoticeCard* c : test::roomPage(road)->findChildren<SystemNoticeCard*>())
            if (c->isVisible() && c->actionButtons().size() == 2)
                card = c;
        return card != nullptr;
    }, kGuardMs)) << road.describe();
    road.shot(u"workbench_notice_card"_s);
    RoomCardButton* open = card->actionButtons().first();
    EXPECT_EQ(open->text(), u"查看订单"_s);
    click(open);
    SduiPage* fromNotice = waitForPage(road, u"order/detail?id=1024"_s);
    ASSERT_NE(fromNotice, nullptr);
    EXPECT_EQ(navigator->currentName(), u"/page/order/detail?id=1024"_s);
    EXPECT_NE(shownText(fromNotice, u"春季府绸衬衫"_s), nullptr);
    EXPECT_TRUE(fromNotice->controller()->config().desktopLayout);
    EXPECT_EQ(columnOf(fromNotice), column);
    road.shot(u"workbench_order_from_notice"_s);
    navigator->pop();
    ASSERT_TRUE(test::runUntil([&] { return navigator->depth() == depth; }));

    // An answer's workbench link: the same page, laid out the same.
    DesktopAssistantPanel* panel = nullptr;
    ASSERT_NO_FATAL_FAILURE(test::openAssistant(road, panel));
    ASSERT_TRUE(panel->inputs().openWorkbenchLink);
    QWidget* conversation = panel->conversationView();
    ASSERT_NE(conversation, nullptr);
    panel->inputs().openWorkbenchLink(conversation, QString::fromLatin1(StandInWorkbench::kOrderLink));
    SduiPage* fromAnswer = waitForPage(road, u"order/detail?id=1024"_s);
    ASSERT_NE(fromAnswer, nullptr);
    EXPECT_TRUE(fromAnswer->controller()->config().desktopLayout);
    EXPECT_EQ(columnOf(fromAnswer), column);
    road.shot(u"workbench_order_from_answer"_s);
}

} // namespace
} // namespace pelican
