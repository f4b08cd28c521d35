/*
 * Drives the model behind a picker that forwards messages to a room: filtering and choosing a
 * target, submitting, and dropping invalid messages before another try. The fixture hands the
 * model callbacks that record their argument and return a pending future, so each test decides
 * when and how a forward or a drop ends. Events are drained after an answer so that the model can
 * resume and publish its outcome.
 */
#include "core/completer.h"
#include "core/errors.h"
#include "state/im/room_forward_picker.h"
#include "support/event_loop.h"
#include "support/future_task.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::answerOf;
// Adapts the bool future to a Task without a result: the value is ignored, while a failure is
// rethrown by co_await and reaches the model.
Task<> doneOf(SharedFuture<bool> future) { co_await future; }

QStringList idsOf(const QList<RoomForwardTarget>& targets)
{
    QStringList out;
    for (const auto& t : targets)
        out.append(t.roomId);
    return out;
}

class RoomForwardPickerTest : public ::testing::Test {
protected:
    QStringList forwards;
    QList<Completer<RoomForwardOutcome>> answers;
    QList<QStringList> drops;
    QList<Completer<bool>> dropAnswers;

    // Ends requests a test left open, so that no coroutine keeps waiting on them. Completers that
    // were already answered are failed again here, so this relies on Completer tolerating a second
    // answer.
    ~RoomForwardPickerTest() override
    {
        for (auto& c : answers)
            c.fail(std::make_exception_ptr(StateError(u"test ended"_s)));
        for (auto& c : dropAnswers)
            c.fail(std::make_exception_ptr(StateError(u"test ended"_s)));
    }

    std::unique_ptr<RoomForwardPickerModel> make(RoomForwardKind kind)
    {
        // r1 has "Fabric" in its title and r2 has it just in the preview, which lets a search tell
        // the two fields apart.
        QList<RoomForwardTarget> targets {
            { u"r-src"_s, u"面料群"_s, {}, true, {}, std::nullopt, {} },
            { u"r1"_s, u"Fabric 群"_s, u"好的"_s, true, { u"王"_s, u"李"_s }, std::nullopt, {} },
            { u"r2"_s, u"王芳"_s, u"fabric"_s, false, {}, std::nullopt, {} },
        };
        RoomForwardPickerModel::DropInvalid drop;
        // For Single the function stays empty, so nothing can reach the drops list.
        if (kind != RoomForwardKind::Single) {
            drop = [this](QStringList ids) {
                drops.append(ids);
                dropAnswers.emplace_back();
                return doneOf(dropAnswers.back().future());
            };
        }
        return std::make_unique<RoomForwardPickerModel>(kind, targets,
            [this](QString roomId) {
                forwards.append(roomId);
                answers.emplace_back();
                return answerOf(answers.back().future());
            },
            u"r-src"_s, drop);
    }
};

TEST_F(RoomForwardPickerTest, SourceRoomHiddenAndTitlesSearchedWithoutCase)
{
    auto m = make(RoomForwardKind::Single);
    EXPECT_EQ(idsOf(m->visibleTargets()), (QStringList { u"r1"_s, u"r2"_s }));
    m->tapTarget(u"r1"_s);
    // The query is trimmed and matched without case, so " FABRIC " finds "Fabric 群".
    m->setQuery(u" FABRIC "_s);
    EXPECT_EQ(idsOf(m->visibleTargets()), QStringList { u"r1"_s }) << "previews are not searched";
    // This text occurs in the hidden source room's title alone. The empty list shows that a search
    // does not bring that room back.
    m->setQuery(u"面料"_s);
    EXPECT_TRUE(m->visibleTargets().isEmpty());
    EXPECT_EQ(m->emptyText(), u"没有找到相关会话"_s);
    m->setQuery({});
    // The choice of r1 outlasts a query that filtered it out, and tapping the source room does not
    // replace it.
    EXPECT_EQ(m->selectedRoomId(), u"r1"_s);
    m->tapTarget(u"r-src"_s);
    EXPECT_EQ(m->selectedRoomId(), u"r1"_s);
    EXPECT_EQ(m->visibleTargets()[0].avatarTilesForRender().size(), 2);
    EXPECT_EQ(m->actionLabel(), u"转发"_s);
}

TEST_F(RoomForwardPickerTest, FailuresKeepTheSelectionAndSingleNeverDrops)
{
    auto m = make(RoomForwardKind::Single);
    EXPECT_FALSE(m->canSubmit());
    m->tapTarget(u"r2"_s);
    m->submit();
    EXPECT_TRUE(m->isSubmitting());
    EXPECT_FALSE(m->canClose());
    // While an answer is outstanding, a tap and a second submit are both ignored: one forward is
    // recorded, and r2 is still selected after the failure.
    m->tapTarget(u"r1"_s);
    m->submit();
    EXPECT_EQ(forwards.size(), 1);
    answers.back().fail(std::make_exception_ptr(StateError(u"down"_s)));
    test::drainEvents();
    EXPECT_EQ(m->lastOutcome()->title, u"转发失败，请重试"_s);
    EXPECT_EQ(m->selectedRoomId(), u"r2"_s);

    m->submit();
    // The same shape of outcome opens the drop step for Bundle in the next test, but Single keeps
    // it closed. A plain submit stays possible.
    answers.back().complete({ false, u"部分失效"_s, {}, { u"m1"_s }, true });
    test::drainEvents();
    EXPECT_FALSE(m->canDropInvalid());
    m->submit();
    answers.back().complete({ true, {}, {}, {}, false });
    test::drainEvents();
    EXPECT_TRUE(m->succeeded());
}

TEST_F(RoomForwardPickerTest, DropInvalidThenForwardToTheSameRoom)
{
    auto m = make(RoomForwardKind::Bundle);
    EXPECT_EQ(m->actionLabel(), u"合并转发"_s);
    m->tapTarget(u"r1"_s);
    m->submit();
    answers.back().complete({ false, u"有消息已失效"_s, {}, { u"m1"_s, u"m2"_s, u"m3"_s }, true });
    test::drainEvents();
    ASSERT_TRUE(m->canDropInvalid());
    m->dropInvalidAndRetry();
    EXPECT_TRUE(m->isSubmitting());
    ASSERT_EQ(drops.size(), 1);
    EXPECT_EQ(drops[0].size(), 3);
    // Completing the drop starts the second forward by itself. No submit happens in between, yet
    // r1 is recorded twice.
    dropAnswers.back().complete(true);
    test::drainEvents();
    EXPECT_EQ(forwards, (QStringList { u"r1"_s, u"r1"_s }));
    answers.back().complete({ true, {}, {}, {}, false });
    test::drainEvents();
    EXPECT_TRUE(m->succeeded());

    // A failing drop is shown instead of leaving the picker busy.
    auto again = make(RoomForwardKind::Separate);
    again->tapTarget(u"r2"_s);
    again->submit();
    // Both pickers share the fixture's lists, so back() is the newest request, which belongs to
    // this one.
    answers.back().complete({ false, u"x"_s, {}, { u"m1"_s }, true });
    test::drainEvents();
    again->dropInvalidAndRetry();
    dropAnswers.back().fail(std::make_exception_ptr(StateError(u"x"_s)));
    test::drainEvents();
    EXPECT_FALSE(again->isSubmitting());
    EXPECT_EQ(again->lastOutcome()->title, u"转发失败，请重试"_s);
}

} // namespace
} // namespace pelican
