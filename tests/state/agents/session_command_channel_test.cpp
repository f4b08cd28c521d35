/*
 * Tests how a command leaves a session page and how its one answer comes back. openChannel()
 * builds the channel on the fixture's page, sendOne() starts a send and hands back a slot, and
 * result() plays the server's receipt. A wait can end by matching receipt, by the 30 s timeout or
 * by disposal of the page, and whichever comes first stays. The clock is moved by hand, so no test
 * really waits.
 */
#include "session_detail_fixture.h"

#include "state/agents/session_command_channel.h"
#include "core/spawn.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class CommandChannelTest : public test::SessionDetailFixture {
protected:
    using Answer = SessionCommandChannel::Answer;

    // The order matters: the session must be in the live list before the page opens, and the
    // channel is built on that page.
    void openChannel(bool controllable = true)
    {
        live(Json::array({ sessionJson() }), controllable);
        open();
        channel = std::make_unique<SessionCommandChannel>(page);
    }
    // The slot stays empty while the command is open. The payload is the same for each kind, as
    // these tests look at the envelope and the answer only.
    std::shared_ptr<std::optional<Answer>> sendOne(const char* kind = "approval_decision")
    {
        auto out = std::make_shared<std::optional<Answer>>();
        spawnInto(out, channel->send(QString::fromLatin1(kind), Json { { "tool_use_id", "t1" }, { "decision", "allow" } }));
        return out;
    }
    static Task<> intoSlot(Task<Answer> task, std::shared_ptr<std::optional<Answer>> out)
    {
        *out = co_await std::move(task);
    }
    static void spawnInto(std::shared_ptr<std::optional<Answer>> out, Task<Answer> task)
    {
        spawn(intoSlot(std::move(task), std::move(out)));
    }
    // Takes the correlation id from the caller, so a test can also send a foreign or a late
    // receipt.
    void result(const QString& corr, Json payload)
    {
        sendFrame({ { "device_id", "d1" }, { "session_id", "s1" }, { "kind", "command_result" },
            { "corr_id", json::toStd(corr) }, { "payload", std::move(payload) } });
    }
    // The channel works on the page, so it goes before the base fixture takes down what it set up.
    void TearDown() override
    {
        channel.reset();
        test::SessionDetailFixture::TearDown();
    }

    std::unique_ptr<SessionCommandChannel> channel;
};

TEST_F(CommandChannelTest, SendsTheCardsEnvelopeAndAnswersByCorrelationId)
{
    openChannel();
    // The clock counts microseconds and "ts" carries whole seconds: 1700000000123456 becomes
    // 1700000000, with the fraction dropped.
    clock.setNowMicros(1700000000123456);
    const auto answer = sendOne();
    ASSERT_TRUE(test::runUntil([&] { return !sentOf("approval_decision").isEmpty(); }));
    const Json sent = sentOf("approval_decision").last();
    EXPECT_EQ(sent["device_id"], "d1");
    EXPECT_EQ(sent["session_id"], "s1");
    EXPECT_EQ(sent["seq"], 0);
    EXPECT_EQ(sent["ts"], 1700000000);
    EXPECT_EQ(sent["payload"], (Json { { "tool_use_id", "t1" }, { "decision", "allow" } }));
    const QString corr = json::stringText(sent["corr_id"]);
    EXPECT_TRUE(QRegularExpression(u"^cmd-[0-9a-z]+-[0-9a-f]{1,4}$"_s).match(corr).hasMatch()) << corr.toStdString();

    // Another id leaves the waiter alone; the own one answers; ok true may carry a text.
    result(u"cmd-other"_s, { { "ok", false } });
    // Lets the foreign receipt be handled first; without this the check below could pass just
    // because nothing had arrived yet.
    test::drainEvents();
    EXPECT_FALSE(answer->has_value());
    // A text next to ok true is kept, so callers cannot take the presence of a text as a sign of
    // failure.
    result(corr, { { "ok", true }, { "error", "已处理" } });
    ASSERT_TRUE(test::runUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, (Answer { true, u"已处理"_s }));
}

TEST_F(CommandChannelTest, ResultsKeepOnlyNonEmptyErrorTexts)
{
    struct Case {
        Json payload;
        Answer expected;
    };
    // An empty text and the number 7 both become nullopt, so a caller can show a text without
    // checking it for emptiness. Only a boolean true is a success; the text "true" is not.
    const Case cases[] = {
        { { { "ok", false }, { "error", "" } }, { false, std::nullopt } },
        { { { "ok", false }, { "error", 7 } }, { false, std::nullopt } },
        { { { "ok", "true" } }, { false, std::nullopt } },
        { { { "ok", false }, { "error", "拒绝" } }, { false, u"拒绝"_s } },
    };
    openChannel();
    for (const auto& c : cases) {
        // Frames pile up over the loop, so wait for one more than before, or lastCorrOf() could
        // return the id of the previous case.
        const auto before = sentOf("choice_answer").size();
        const auto answer = sendOne("choice_answer");
        ASSERT_TRUE(test::runUntil([&] { return sentOf("choice_answer").size() > before; }));
        result(lastCorrOf("choice_answer"), c.payload);
        ASSERT_TRUE(test::runUntil([&] { return answer->has_value(); })) << c.payload.dump();
        EXPECT_EQ(**answer, c.expected) << c.payload.dump();
    }
}

TEST_F(CommandChannelTest, TimesOutAfter30SecondsAndIgnoresTheLateResult)
{
    openChannel();
    const auto answer = sendOne();
    ASSERT_TRUE(test::runUntil([&] { return !sentOf("approval_decision").isEmpty(); }));
    const QString corr = lastCorrOf("approval_decision");
    // 29999 ms leaves the command open and one more makes 30000. The answer is there as soon as
    // advance() returns, with no event loop run in between.
    clock.advance(29999);
    EXPECT_FALSE(answer->has_value());
    clock.advance(1);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, (Answer { false, u"等待回执超时"_s }));
    // This receipt has the right id but comes after the wait ended, so the success must not
    // replace the timeout.
    result(corr, { { "ok", true } });
    test::drainEvents();
    EXPECT_EQ(**answer, (Answer { false, u"等待回执超时"_s }));
}

TEST_F(CommandChannelTest, ReadOnlyAnswersAtOnceAndDisposalAnswersOpenWaiters)
{
    openChannel(false);
    const auto refused = sendOne();
    // The slot is filled before any event is processed: a read-only device is refused without
    // sending or waiting.
    ASSERT_TRUE(refused->has_value());
    EXPECT_EQ(**refused, (Answer { false, u"只读设备不可操作"_s }));
    EXPECT_TRUE(sentOf("approval_decision").isEmpty());

    // The same channel may send once the device is controllable, so the right is checked at each
    // send and not when the channel is built.
    live(Json::array({ sessionJson() }), true);
    const auto open = sendOne();
    ASSERT_TRUE(test::runUntil([&] { return !sentOf("approval_decision").isEmpty(); }));
    page->dispose();
    ASSERT_TRUE(test::runUntil([&] { return open->has_value(); }));
    EXPECT_EQ(**open, (Answer { false, u"页面已关闭"_s }));
    // Passes the point where the timeout would have fired; the disposed wait must keep its first
    // answer.
    clock.advance(30000);
    EXPECT_EQ(**open, (Answer { false, u"页面已关闭"_s }));
}

} // namespace
} // namespace pelican
