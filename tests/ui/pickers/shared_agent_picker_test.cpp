#include "core/completer.h"
#include "core/errors.h"
#include "picker_test_host.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/future_task.h"
#include "ui/kit/painted_list_view.h"
#include "ui/pickers/shared_agent_picker.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using Row = SharedAgentPicker::Row;
using test::PickerTestHost;

QStringList rowKeys(const SharedAgentPicker& picker)
{
    QStringList keys;
    for (const auto& r : picker.rows())
        keys.append(r.key);
    return keys;
}

class SharedAgentPickerTest : public ::testing::Test {
protected:
    std::unique_ptr<SharedAgentPicker> open(SharedAgentPickerSpec spec)
    {
        auto picker = std::make_unique<SharedAgentPicker>(std::move(spec));
        picker->resize(480, 600);
        picker->show();
        test::drainEvents();
        return picker;
    }
    SharedAgentPickerSpec specOf(PickerTestHost& h)
    {
        SharedAgentPickerSpec spec;
        spec.loader = h.inputs(PersonPickerMode::Direct, false).loadSharedAgents;
        spec.onSelect = [this](const ImAgent& a) { chosen.append(a.agentId); };
        return spec;
    }
    void click(SharedAgentPicker& picker, const QString& key)
    {
        const QRect box = picker.list()->rectOfKey(key);
        ASSERT_FALSE(box.isEmpty()) << key.toStdString();
        QTest::mouseClick(picker.list()->viewport(), Qt::LeftButton, {}, box.center());
        test::drainEvents();
    }

    test::FakeClock clock;
    PickerTestHost host;
    QStringList chosen;
};

TEST_F(SharedAgentPickerTest, OffersOnlySharedAgentsAndMarksTheChosenOne)
{
    host.fillOrganization();
    auto spec = specOf(host);
    spec.selectedAgentId = u"a2"_s;
    auto picker = open(spec);
    ASSERT_EQ(host.agentLoads.size(), 1);
    EXPECT_EQ(host.agentLoads[0], std::make_tuple(QString(), std::optional<QString>(), 20));
    // Not shared, the internal test agent: left out.
    EXPECT_EQ(rowKeys(*picker), (QStringList { u"shared-agent:a1"_s, u"shared-agent:a2"_s, u"shared-agent:a4"_s }));
    EXPECT_FALSE(picker->rows()[0].selected);
    EXPECT_TRUE(picker->rows()[1].selected);

    click(*picker, u"shared-agent:a4"_s);
    EXPECT_EQ(chosen, QStringList { u"a4"_s });
    picker->setEnabled(false);
    click(*picker, u"shared-agent:a1"_s);
    EXPECT_EQ(chosen, QStringList { u"a4"_s });
}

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
    click(*picker, u"shared-agent-load-more"_s);
    EXPECT_EQ(rowKeys(*picker),
        (QStringList { u"shared-agent:a1"_s, u"shared-agent:a2"_s, u"shared-agent:a4"_s }));

    picker->searchField()->insert(u" 面料 "_s);
    clock.advance(299);
    EXPECT_EQ(host.agentLoads.size(), 3);
    clock.advance(1);
    ASSERT_EQ(host.agentLoads.size(), 4);
    EXPECT_EQ(host.agentLoads[3], std::make_tuple(u"面料"_s, std::optional<QString>(), 20));
    EXPECT_EQ(rowKeys(*picker), QStringList { u"shared-agent:a2"_s });

    picker->searchField()->setText(u"没有"_s);
    QTest::keyClick(picker->searchField(), Qt::Key_Return); // at once
    EXPECT_EQ(host.agentLoads.size(), 5);
    EXPECT_EQ(rowKeys(*picker), QStringList { u"shared-agent-empty"_s });
}

TEST_F(SharedAgentPickerTest, DropsStaleAnswersAndRetriesAFailure)
{
    QList<Completer<ImAgentPage>> answers;
    QStringList queries;
    SharedAgentPickerSpec spec;
    spec.loader = [&](QString query, std::optional<QString>, int) {
        queries.append(query);
        answers.emplace_back();
        return test::answerOf(answers.back().future());
    };
    auto picker = open(spec);
    EXPECT_EQ(rowKeys(*picker), QStringList { u"shared-agent-loading"_s });
    picker->searchField()->setText(u"版型"_s);
    clock.advance(300);
    ASSERT_EQ(queries.size(), 2);
    ImAgentPage fresh;
    fresh.agents = { PickerTestHost::agent(u"a1"_s, u"版型助手"_s) };
    answers[1].complete(fresh);
    test::drainEvents();
    ImAgentPage stale;
    stale.agents = { PickerTestHost::agent(u"a9"_s, u"旧答案"_s) };
    stale.nextCursor = u"c2"_s;
    answers[0].complete(stale);
    test::drainEvents();
    EXPECT_EQ(rowKeys(*picker), QStringList { u"shared-agent:a1"_s });

    picker->searchNow();
    answers.back().fail(std::make_exception_ptr(StateError(u"down"_s)));
    test::drainEvents();
    EXPECT_EQ(rowKeys(*picker), QStringList { u"shared-agent-error"_s });
    click(*picker, u"shared-agent-error"_s);
    EXPECT_EQ(queries.size(), 4);
    answers.back().complete(fresh);
    test::drainEvents();
    EXPECT_EQ(rowKeys(*picker), QStringList { u"shared-agent:a1"_s });
}

} // namespace
} // namespace pelican
