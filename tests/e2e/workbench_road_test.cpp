// The workbench on the main road: after the SMS sign-in the rail's workbench entry shows the
// workbench home of the stand-in, whose meeting card opens the meeting page and whose back
// returns to the home, kept as it was.

#include "core/json_write.h"
#include "app/home_page_view.h"
#include "road_harness.h"
#include "scribe/scribe_list_model.h"
#include "scribe/scribe_recorder.h"
#include "scribe/scribe_runtime.h"
#include "scribe/scribe_qa.h"
#include "scribe/scribe_qa_controller.h"
#include "stand_in/stand_in_workbench.h"
#include "state/workbench/sdui_page_controller.h"
#include "support/fake_http_server.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/desktop/desktop_navigation_rail.h"
#include "ui/kit/navigator.h"
#include "ui/scribe/scribe_detail_page.h"
#include "ui/scribe/scribe_page.h"
#include "ui/scribe/scribe_qa_page.h"
#include "ui/scribe/scribe_touch.h"
#include "ui/workbench/sdui_glyph.h"
#include "ui/workbench/sdui_page.h"
#include "ui/workbench/widgets/sdui_widget_kit.h"
#include "ui/workbench/workbench_page_header.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::Road;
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

/// The text view of the shown workbench home that reads `text`.
QWidget* homeText(Road& road, const QString& text)
{
    SduiPage* page = workbenchPage(road);
    if (!page)
        return nullptr;
    for (QWidget* view : page->findChildren<QWidget*>()) {
        auto* label = dynamic_cast<SduiTextView*>(view);
        if (label && label->text() == text && label->isVisible())
            return label;
    }
    return nullptr;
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

} // namespace
} // namespace pelican
