/*
 * Checks the shared agent list by the keys of its rows and by the requests it makes. A row is
 * either an agent, keyed by its id, or a state such as loading, empty, error or load more. Two
 * loaders are used: the test host answers at once from its table, while HeldPages keeps each
 * request open until the test answers it, which makes overlapping loads and failures possible. The
 * fake clock drives the pause before a typed search is sent.
 */
#include "core/completer.h"
#include "core/errors.h"
#include "picker_test_host.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/future_task.h"
#include "ui/im/lent_photos.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/pickers/shared_agent_picker.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using Row = SharedAgentPicker::Row;
using test::PickerTestHost;
using AgentPageLoaderFn = std::function<Task<ImAgentPage>(QString, std::optional<QString>, int)>;

// State rows are included, so comparing the whole list also proves that no loading, error or load
// more row is left over.
QStringList rowKeys(const SharedAgentPicker& picker)
{
    QStringList keys;
    for (const auto& r : picker.rows())
        keys.append(r.key);
    return keys;
}

class SharedAgentPickerTest : public ::testing::Test {
protected:
    // By the time it returns, the first request has been made, and with the host's loader answered
    // as well.
    std::unique_ptr<SharedAgentPicker> open(SharedAgentPickerSpec spec)
    {
        auto picker = std::make_unique<SharedAgentPicker>(std::move(spec));
        picker->resize(480, 600);
        picker->show();
        test::drainEvents();
        return picker;
    }
    // Takes just the agent loader out of the host's inputs. The loader points to the host and
    // onSelect to this fixture, so both must outlive the picker.
    SharedAgentPickerSpec specOf(PickerTestHost& h)
    {
        SharedAgentPickerSpec spec;
        spec.loader = h.inputs(PersonPickerMode::Direct, false).loadSharedAgents;
        spec.onSelect = [this](const ImAgent& a) { chosen.append(a.agentId); };
        return spec;
    }
    void click(SharedAgentPicker& picker, const QString& key)
    {
        // The key must belong to a row in the list now. The click goes to the viewport, whose
        // coordinates the box is in.
        const QRect box = picker.list()->rectOfKey(key);
        ASSERT_FALSE(box.isEmpty()) << key.toStdString();
        QTest::mouseClick(picker.list()->viewport(), Qt::LeftButton, {}, box.center());
        test::drainEvents();
    }

    test::FakeClock clock;
    PickerTestHost host;
    QStringList chosen;
};

// The picker filters by itself: the host returns unshared agents too, so their absence below is
// the picker's work.
TEST_F(SharedAgentPickerTest, OffersOnlySharedAgentsAndMarksTheChosenOne)
{
    host.fillOrganization();
    auto spec = specOf(host);
    spec.selectedAgentId = u"a2"_s;
    auto picker = open(spec);
    ASSERT_EQ(host.agentLoads.size(), 1);
    // The first load asks with an empty query, no cursor and a limit of 20.
    EXPECT_EQ(host.agentLoads[0], std::make_tuple(QString(), std::optional<QString>(), 20));
    // Not shared, the internal test agent: left out.
    EXPECT_EQ(rowKeys(*picker), (QStringList { u"shared-agent:a1"_s, u"shared-agent:a2"_s, u"shared-agent:a4"_s }));
    EXPECT_FALSE(picker->rows()[0].selected);
    EXPECT_TRUE(picker->rows()[1].selected);

    click(*picker, u"shared-agent:a4"_s);
    EXPECT_EQ(chosen, QStringList { u"a4"_s });
    // A disabled picker must ignore the click, so the earlier choice remains the only one.
    picker->setEnabled(false);
    click(*picker, u"shared-agent:a1"_s);
    EXPECT_EQ(chosen, QStringList { u"a4"_s });
}

TEST_F(SharedAgentPickerTest, AnAgentsPhotoIsDrawnInItsRowAndTheGlyphWithoutOne)
{
    const QColor blue(0x20, 0x80, 0xE0);
    // Owns the picker created below, which is why that one is made with new and never deleted
    // here.
    QWidget window;
    test::LentPhotos photos(&window);
    host.fillOrganization();
    ASSERT_GE(host.agents.size(), 2);
    // Only the first agent gets a photo address, so the second row shows what is drawn without
    // one.
    host.agents[0].avatarUrl = photos.serve(u"agent"_s, blue);
    auto* picker = new SharedAgentPicker(specOf(host), &window);
    picker->resize(480, 600);
    window.resize(480, 600);
    window.show();
    test::drainEvents();
    ASSERT_GE(picker->rows().size(), 2);
    const auto faceOf = [&](int row) {
        const QRect box = picker->list()->rectOfKey(picker->rows()[row].key);
        // Samples 34 pixels from the row's left edge at half height: 14 to the face and 20 into
        // it.
        return test::shownColour(picker->list()->viewport(), QPointF(box.left() + 14 + 20, box.center().y()));
    };
    ASSERT_TRUE(test::runUntil([&] { return faceOf(0) == blue; })) << faceOf(0).name().toStdString();
    EXPECT_NE(faceOf(1), blue);
    // One address, one request: repainting the row while waiting must not fetch the photo again.
    EXPECT_EQ(photos.server.requestCount(), 1);
}

// With two agents a page, the host's five come as a1 and a2, then two that are left out, then a4
// without a cursor.
TEST_F(SharedAgentPickerTest, SearchWaitsForThePauseAndPagesOnWithTheCursor)
{
    host.fillOrganization();
    host.agentPageSize = 2;
    auto picker = open(specOf(host));
    EXPECT_EQ(rowKeys(*picker),
        (QStringList { u"shared-agent:a1"_s, u"shared-agent:a2"_s, u"shared-agent-load-more"_s }));
    click(*picker, u"shared-agent-load-more"_s);
    ASSERT_EQ(host.agentLoads.size(), 2);
    EXPECT_EQ(std::get<1>(host.agentLoads[1]), u"2"_s);
    // The second page held only agents left out; the third is still offered.
    EXPECT_EQ(rowKeys(*picker).last(), u"shared-agent-load-more"_s);
    // The third load brings a4 and no cursor, so the load more row goes away.
    click(*picker, u"shared-agent-load-more"_s);
    EXPECT_EQ(rowKeys(*picker),
        (QStringList { u"shared-agent:a1"_s, u"shared-agent:a2"_s, u"shared-agent:a4"_s }));

    // The surrounding spaces are trimmed before the search is sent, as the recorded query below
    // shows.
    picker->searchField()->insert(u" 面料 "_s);
    // One millisecond short of the 300 millisecond pause: the count stays at the three loads made
    // by paging.
    clock.advance(299);
    EXPECT_EQ(host.agentLoads.size(), 3);
    clock.advance(1);
    ASSERT_EQ(host.agentLoads.size(), 4);
    EXPECT_EQ(host.agentLoads[3], std::make_tuple(u"面料"_s, std::optional<QString>(), 20));
    // The search replaces the listed agents instead of adding to them; only a2 has the text in its
    // name.
    EXPECT_EQ(rowKeys(*picker), QStringList { u"shared-agent:a2"_s });

    picker->searchField()->setText(u"没有"_s);
    // Return sends the search without the pause, so the clock is not moved here.
    QTest::keyClick(picker->searchField(), Qt::Key_Return); // at once
    EXPECT_EQ(host.agentLoads.size(), 5);
    EXPECT_EQ(rowKeys(*picker), QStringList { u"shared-agent-empty"_s });
}

/// A loader whose answers the test gives one by one.
struct HeldPages {
    // What one request asked for; the limit is not kept.
    struct Ask {
        QString query;
        std::optional<QString> cursor;
    };
    // Grows together with answers, so asks[i] and answers[i] belong to the same request.
    QList<Ask> asks;
    QList<Completer<ImAgentPage>> answers;

    // The returned loader refers to this object, so the tests declare it before the picker.
    AgentPageLoaderFn loader()
    {
        // Records the request and returns a task that stays open until the completer stored here
        // is answered or failed.
        return [this](QString query, std::optional<QString> cursor, int) {
            asks.append({ query, cursor });
            answers.emplace_back();
            return test::answerOf(answers.back().future());
        };
    }
    // Completes request i, in whatever order the test likes, and lets the picker take the answer
    // in. Each request may be answered once.
    void answer(int i, QList<ImAgent> agents, std::optional<QString> next = std::nullopt)
    {
        ImAgentPage page;
        page.agents = { agents.begin(), agents.end() };
        page.nextCursor = std::move(next);
        answers[i].complete(page);
        test::drainEvents();
    }
    void fail(int i)
    {
        // The error reaches the picker as an exception out of the awaited loader, as a real
        // failing load would.
        answers[i].fail(std::make_exception_ptr(StateError(u"down"_s)));
        test::drainEvents();
    }
    /// Fails what is still asked, so no waiting load outlives the test.
    void failPending()
    {
        for (auto& answer : answers) {
            // Requests already answered or failed are passed over, since a completer takes one
            // result.
            if (!answer.isCompleted())
                answer.fail(std::make_exception_ptr(StateError(u"test over"_s)));
        }
        test::drainEvents();
    }
};

// Request 0 is the first page, request 1 its next page and request 2 a search typed while request
// 1 still runs. Request 1 is answered first and must be ignored, so order of arrival alone does
// not decide what is listed.
TEST_F(SharedAgentPickerTest, ANewSearchKeepsTheListUntilItsAnswerAndDropsOlderAnswers)
{
    HeldPages pages;
    SharedAgentPickerSpec spec;
    spec.loader = pages.loader();
    auto picker = open(spec);
    // Nothing has been answered yet and there are no older agents to keep, so a loading row fills
    // the list.
    EXPECT_EQ(rowKeys(*picker), QStringList { u"shared-agent-loading"_s });
    EXPECT_TRUE(picker->loadingMark()->isVisible());
    EXPECT_EQ(picker->searchField()->placeholderText(), u"搜索 Shared Agent"_s);
    pages.answer(0, { PickerTestHost::agent(u"a1"_s, u"版型助手"_s), PickerTestHost::agent(u"a2"_s, u"面料助手"_s) },
        u"c2"_s);
    EXPECT_FALSE(picker->loadingMark()->isVisible());

    // A next page runs; a search typed meanwhile starts at once after the pause and owns the list.
    picker->loadMore();
    ASSERT_EQ(pages.asks.size(), 2);
    EXPECT_EQ(pages.asks[1].cursor, u"c2"_s);
    picker->searchField()->setText(u" 版型 "_s);
    clock.advance(300);
    ASSERT_EQ(pages.asks.size(), 3);
    EXPECT_EQ(pages.asks[2].query, u"版型"_s);
    // The new search starts from its first page; the cursor c2 belonged to the old query.
    EXPECT_EQ(pages.asks[2].cursor, std::nullopt);
    EXPECT_EQ(rowKeys(*picker), (QStringList { u"shared-agent:a1"_s, u"shared-agent:a2"_s }))
        << "the listed agents stay while the search runs; its reset dropped the next cursor";
    EXPECT_TRUE(picker->loadingMark()->isVisible());
    // Both parts of the late answer are dropped: a9 is not listed, and its cursor c3 does not
    // bring back the load more row.
    pages.answer(1, { PickerTestHost::agent(u"a9"_s, u"旧的一页"_s) }, u"c3"_s);
    EXPECT_EQ(rowKeys(*picker), (QStringList { u"shared-agent:a1"_s, u"shared-agent:a2"_s })) << "stale page dropped";
    // The same id twice: the later copy replaces the earlier in place; a blank cursor is none.
    pages.answer(2,
        { PickerTestHost::agent(u"a1"_s, u"版型助手"_s), PickerTestHost::agent(u"a5"_s, u"版型二号"_s),
            PickerTestHost::agent(u"a1"_s, u"版型助手新版"_s, u"connector"_s) },
        u"   "_s);
    // a2 is gone because the search's first page replaces the old list; a1 keeps its first place
    // although its later copy came last.
    EXPECT_EQ(rowKeys(*picker), (QStringList { u"shared-agent:a1"_s, u"shared-agent:a5"_s }));
    EXPECT_EQ(picker->agents()[0].displayName, u"版型助手新版"_s);
    EXPECT_EQ(picker->nextCursor(), std::nullopt);
    picker->loadMore();
    EXPECT_EQ(pages.asks.size(), 3) << "no next page behind a blank cursor";
    // Screen readers get the name followed by the word Agent, taken from the newer copy.
    EXPECT_EQ(picker->list()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), u"版型助手新版，Agent"_s);
}

TEST_F(SharedAgentPickerTest, FailuresOfTheFirstPageOfferARetryAndOfALaterPageKeepTheList)
{
    HeldPages pages;
    SharedAgentPickerSpec spec;
    spec.loader = pages.loader();
    auto picker = open(spec);
    pages.fail(0);
    EXPECT_EQ(rowKeys(*picker), QStringList { u"shared-agent-error"_s });
    EXPECT_EQ(picker->list()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), u"加载失败，点此重试"_s);
    // The error row is itself the retry: clicking it makes request 1.
    click(*picker, u"shared-agent-error"_s);
    ASSERT_EQ(pages.asks.size(), 2);
    // An empty first page is a valid answer and shows the empty text, not the error.
    pages.answer(1, {});
    EXPECT_EQ(picker->list()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), u"没有可用的 Shared Agent"_s);

    // Starts request 2 at once, without typing or moving the clock.
    picker->searchNow();
    pages.answer(2, { PickerTestHost::agent(u"a1"_s, u"版型助手"_s) }, u"c2"_s);
    click(*picker, u"shared-agent-load-more"_s);
    ASSERT_EQ(pages.asks.size(), 4);
    // The load more row is still there to be clicked while request 3 runs, but the click must not
    // start another.
    click(*picker, u"shared-agent-load-more"_s);
    EXPECT_EQ(pages.asks.size(), 4) << "no second next page while one loads";
    pages.fail(3);
    EXPECT_EQ(rowKeys(*picker), (QStringList { u"shared-agent:a1"_s, u"shared-agent-load-more"_s }))
        << "no message: the list stays and the next page can be asked again";
    click(*picker, u"shared-agent-load-more"_s);
    ASSERT_EQ(pages.asks.size(), 5);
    // The failed page did not use up its cursor, so the retry asks for the same page again.
    EXPECT_EQ(pages.asks[4].cursor, u"c2"_s);
    // Request 4 is still open at this point.
    pages.failPending();
}

TEST_F(SharedAgentPickerTest, ScrollingNearTheEndAsksForTheNextPage)
{
    HeldPages pages;
    SharedAgentPickerSpec spec;
    spec.loader = pages.loader();
    auto picker = open(spec);
    QList<ImAgent> many;
    // Enough rows to overflow the 600 pixel high picker; the assertion on the scroll range below
    // makes sure of it.
    for (int i = 0; i < 20; ++i)
        many.append(PickerTestHost::agent(u"a%1"_s.arg(i), u"助手%1"_s.arg(i)));
    pages.answer(0, many, u"c2"_s);
    QScrollBar* bar = picker->list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), SharedAgentPicker::kEndlessScrollPx);
    // One pixel outside the zone: with a threshold of 160, a maximum of 1000 would put the bar at
    // 839, and the next page is asked for only from 840 on.
    bar->setValue(bar->maximum() - SharedAgentPicker::kEndlessScrollPx - 1);
    test::drainEvents();
    EXPECT_EQ(pages.asks.size(), 1) << "still more than 160 pixels from the end";
    bar->setValue(bar->maximum() - SharedAgentPicker::kEndlessScrollPx);
    test::drainEvents();
    ASSERT_EQ(pages.asks.size(), 2);
    EXPECT_EQ(pages.asks[1].cursor, u"c2"_s);
    // Request 1 is still unanswered, so reaching the very end must not ask again.
    bar->setValue(bar->maximum());
    test::drainEvents();
    EXPECT_EQ(pages.asks.size(), 2) << "one next page at a time";
    pages.failPending();
}

TEST(SharedAgentPickerLabelTest, TheRuntimeLineNamesTheKind)
{
    // The connector kind has a label of its own, other kinds appear as they are, and a blank kind
    // counts as none, leaving the plain label.
    const std::pair<QString, QString> cases[] = {
        { u"connector"_s, u"Beacon · Shared"_s },
        { u"hub-mini"_s, u"hub-mini · Shared"_s },
        { u"codex"_s, u"codex · Shared"_s },
        { u"  "_s, u"Shared Agent"_s },
        { QString(), u"Shared Agent"_s },
    };
    // The kind is added to the failure message because the loop gives each case the same line.
    for (const auto& [kind, label] : cases)
        EXPECT_EQ(SharedAgentPicker::runtimeLabel(kind), label) << kind.toStdString();
}

} // namespace
} // namespace pelican
