/*
 * Runs the real conversation view and controller against a test back end and a fake clock, to
 * check scrolling, row building, selection, retry and prompts. A test usually fills the cache,
 * calls open(), sends a question through the controller, has the back end answer or fail it, and
 * calls settle() before looking at the scroll bar or at a message's view. Whether history finishes
 * loading before or after the view is created matters: only a load that ends under an open view
 * scrolls to the bottom. Row views may be replaced when messages change, so tests look them up
 * again by message id.
 */
#include "ui/assistant/assistant_conversation_view.h"

#include "assistant_view_fixture.h"
#include "core/spawn.h"
#include "ui/assistant/assistant_button.h"
#include "ui/assistant/assistant_message_view.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/assistant/assistant_view_rules.h"
#include "ui/kit/lists/virtual_widget_list.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/text/selection_area.h"
#include "ui/markdown/markdown_lite.h"

#include <QAbstractButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The members are destroyed in reverse order: the view first, then the controller it points to,
// then the back end.
struct ConversationViewTest : ::testing::Test {
    test::AssistantViewBackEnd backEnd;
    std::unique_ptr<AssistantController> controller;
    std::unique_ptr<AssistantConversationView> view;
    bool skeletonAtStart = false;
    QString skeletonLabel;

    // Questions left unanswered end with the back end, before the controller goes.
    void TearDown() override { test::await(backEnd.service->close()); }

    // With loaded false the view is created while the history is still loading, and the test
    // itself awaits initialization() later. An assertion that fails in here ends only this helper,
    // not the calling test.
    void open(AssistantConversationViewInputs options = {}, bool loaded = true)
    {
        controller = backEnd.controller();
        if (loaded)
            test::await(controller->initialization());
        view = std::make_unique<AssistantConversationView>(controller.get(), std::move(options));
        // Read before any event runs, because the skeleton is gone once loading ends. If there is
        // none, the two fields keep their defaults.
        if (auto* skeleton = view->findChild<QWidget*>(u"assistant-history-skeleton"_s)) {
            skeletonAtStart = isAssistantLiveRegion(skeleton);
            skeletonLabel = skeleton->accessibleName();
        }
        view->resize(640, 420);
        view->show();
        // Focus and key checks need an active window, so the helper waits for activation instead
        // of assuming it.
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        settle();
    }

    /// Lets frames paint and the follow animations run to their end on the fake clock.
    void settle()
    {
        // Six rounds move the fake clock by 600 ms in total. Events run before each step so that
        // an animation started by the previous one is in place to receive the time, and the drain
        // after the loop handles what the last step caused.
        for (int i = 0; i < 6; ++i) {
            test::drainEvents();
            QCoreApplication::processEvents();
            backEnd.clock.advance(100);
        }
        test::drainEvents();
    }

    QScrollBar* bar() { return view->scrollBar(); }
    // Distance left to the bottom, 0 when there. It is also 0 when everything fits, so tests check
    // maximum() first where that could hide a failure.
    int gap() { return bar()->maximum() - bar()->value(); }

    // Returns once the back end holds the question, so the caller can answer or fail it straight
    // away. The wait only looks for a non-empty queue and would end at once if an older question
    // were still pending.
    void send(const QString& text)
    {
        auto sending = controller->send(text);
        ASSERT_TRUE(test::runUntil([&] { return !backEnd.service->pending.isEmpty(); }));
        // The task finishes only after the answer, which the test has yet to give; awaiting it
        // here would block, so it is handed over to run by itself.
        spawn(std::move(sending));
    }
};

TEST_F(ConversationViewTest, TheEndOfTheInitialLoadFollowsToTheBottom)
{
    backEnd.cache({ test::AssistantViewBackEnd::conversation(u"c1"_s, 10 * test::AssistantViewBackEnd::kSecond, 30) });
    open({}, false);
    EXPECT_TRUE(skeletonAtStart);
    EXPECT_EQ(skeletonLabel, u"正在加载历史"_s);

    test::await(controller->initialization());
    settle();
    EXPECT_EQ(view->findChild<QWidget*>(u"assistant-history-skeleton"_s), nullptr);
    // Guards the next check: a list that fits its window would have a gap of 0 without any
    // scrolling.
    ASSERT_GT(bar()->maximum(), 400);
    EXPECT_EQ(gap(), 0);
    EXPECT_FALSE(view->backToBottomShown());
}

// Answers far taller than the row estimate: the end is only known once the rows there are
// built, and both the end of the load and the button must reach it.
TEST_F(ConversationViewTest, LongAnswersOpenAtTheRealBottom)
{
    QStringList paragraphs;
    for (int p = 0; p < 40; ++p)
        paragraphs.append(u"第 %1 段：本月各门店的销售额与上月相比有所变化，详见下表与说明。"_s.arg(p));
    QList<AssistantMessage> list;
    for (int i = 0; i < 30; ++i)
        list.append(test::AssistantViewBackEnd::message(u"c1"_s, i, paragraphs.join(u"\n\n"_s)));
    backEnd.cache({ AssistantConversation::make(u"c1"_s, u"t"_s, test::AssistantViewBackEnd::kSecond,
        10 * test::AssistantViewBackEnd::kSecond, std::move(list), {}) });
    open({}, false);
    // A new width while still loading, so the rows are first laid out at 900 and not at the 640
    // set by open().
    view->resize(900, 700);
    settle();

    test::await(controller->initialization());
    settle();
    // Requires over 12000 pixels, an average of 400 for each of the 30 messages, so the content
    // really is tall.
    ASSERT_GT(bar()->maximum(), 30 * 400);
    EXPECT_EQ(gap(), 0);
    EXPECT_FALSE(view->backToBottomShown());

    // Goes back to the top so that the button has to cover the whole distance, past rows that may
    // need building again on the way.
    bar()->setValue(0);
    settle();
    ASSERT_TRUE(view->backToBottomShown());
    QTest::mouseClick(view->backToBottomButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(gap(), 0);
    EXPECT_FALSE(view->backToBottomShown());
}

TEST_F(ConversationViewTest, NewContentFollowsWithin80AndShowsTheButtonBeyond)
{
    backEnd.cache({ test::AssistantViewBackEnd::conversation(u"c1"_s, 10 * test::AssistantViewBackEnd::kSecond, 30) });
    open({}, false);
    test::await(controller->initialization());
    settle();
    ASSERT_EQ(gap(), 0);

    // 79 away: the question and its pending answer are followed.
    bar()->setValue(bar()->maximum() - 79);
    // Checked without settling: moving the scroll bar updates the button at once. At 79 the list
    // still counts as being at the bottom.
    EXPECT_FALSE(view->backToBottomShown());
    send(u"本周销售如何"_s);
    settle();
    EXPECT_EQ(gap(), 0);
    EXPECT_FALSE(view->backToBottomShown());

    // 80 away: the answer arrives without moving the list, and the button shows.
    bar()->setValue(bar()->maximum() - 80);
    EXPECT_TRUE(view->backToBottomShown());
    // The absolute position is kept, not the gap, because the gap grows when a taller answer
    // arrives below.
    const int kept = bar()->value();
    backEnd.answerLast(u"销售额上升。\n\n第二段文字，让回答比等待时更高。\n\n第三段。"_s);
    settle();
    EXPECT_EQ(bar()->value(), kept);
    EXPECT_TRUE(view->backToBottomShown());
    AssistantButton* button = view->backToBottomButton();
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->toolTip(), u"回到底部"_s);
    EXPECT_GE(button->width(), 44);
    // Centred, its face 4 above the bottom edge.
    EXPECT_EQ(button->x() + button->width() / 2, view->width() / 2);
    EXPECT_NEAR(button->mapTo(view.get(), button->faceRect().bottomLeft().toPoint()).y(), view->height() - 4, 1);

    // Keyboard: Tab reaches the button, the ring shows, Space runs the follow step.
    button->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(button->showsFocusRing());
    QTest::keyClick(button, Qt::Key_Space);
    settle();
    EXPECT_EQ(gap(), 0);
    EXPECT_FALSE(view->backToBottomShown());
}

TEST_F(ConversationViewTest, ASwitchRefreshesTheButtonOnlyAndReducedMotionJumps)
{
    // The first conversation carries the later time; the check after open() confirms that it is
    // the current one.
    backEnd.cache({ test::AssistantViewBackEnd::conversation(u"c1"_s, 20 * test::AssistantViewBackEnd::kSecond, 30),
        test::AssistantViewBackEnd::conversation(u"c2"_s, 10 * test::AssistantViewBackEnd::kSecond, 30) });
    open();
    ASSERT_EQ(controller->currentConversationId(), u"c1"_s);
    // The view opened on a loaded history, so nothing has scrolled yet. Both conversations are
    // equally long, and selecting the other must not be mistaken for new content to follow.
    bar()->setValue(0);
    ASSERT_TRUE(controller->selectConversation(u"c2"_s));
    settle();
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_TRUE(view->backToBottomShown());

    // With motion reduced the follow is a jump: no clock time needed.
    ReducedMotionScope reduced(true, view.get());
    bar()->setValue(bar()->maximum() - 10);
    send(u"问题"_s);
    // Only events are run, unlike in settle(). An animated follow would stay where it was, since
    // the fake clock does not move.
    for (int i = 0; i < 4; ++i) {
        test::drainEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(gap(), 0);
    EXPECT_FALSE(view->following());
}

TEST_F(ConversationViewTest, OnlyRowsOnScreenAreBuiltAndAChangedAnswerRebuildsAlone)
{
    // The history keeps 100 messages a conversation.
    backEnd.cache({ test::AssistantViewBackEnd::conversation(u"c1"_s, 10 * test::AssistantViewBackEnd::kSecond, 100) });
    open();
    // Copies the ids now, as the messages sent later push the oldest ones out; after that the test
    // asks the controller again.
    const auto ids = [&] {
        QStringList out;
        for (const AssistantMessage& m : controller->currentAssistantMessages())
            out.append(m.id);
        return out;
    }();
    ASSERT_EQ(ids.size(), 100);
    VirtualWidgetList* list = view->list();
    EXPECT_EQ(list->objectName(), u"assistant-conversation-list"_s);
    // A conversation loaded before the view opens at the top; the button's step goes down.
    EXPECT_EQ(bar()->value(), 0);
    view->followToBottom();
    settle();
    EXPECT_EQ(gap(), 0);
    // A small bound against 100 messages, leaving room for rows built a little beyond the 420
    // pixel window.
    EXPECT_LT(list->builtItems().size(), 20u);
    EXPECT_NE(view->messageView(ids.last()), nullptr);
    EXPECT_EQ(view->messageView(ids.first()), nullptr);

    send(u"再问一次"_s);
    settle();
    // The result is dropped on purpose: taking the count clears it, so the builds caused by the
    // question are not added to those of the answer.
    list->takeBuildCount();
    backEnd.answerLast(u"回答"_s);
    settle();
    EXPECT_EQ(list->takeBuildCount(), 1) << "only the answer's row is built again";
    EXPECT_EQ(gap(), 0);

    // At the top the oldest rows exist and the newest are gone.
    bar()->setValue(0);
    test::drainEvents();
    // (the two new messages pushed the oldest out of the 100 kept)
    EXPECT_NE(view->messageView(controller->currentAssistantMessages().first().id), nullptr);
    EXPECT_EQ(view->messageView(controller->currentAssistantMessages().last().id), nullptr);
    EXPECT_LT(list->builtItems().size(), 20u);
    EXPECT_EQ(bar()->value(), 0);
}

// Select All in the selection around the conversation, as the desktop panel puts it: the copy
// is every message's text in reading order, whether its row is built or not, and for rows that
// are built it is what their views select.
TEST_F(ConversationViewTest, SelectAllTakesEveryMessageBuiltOrNotInReadingOrder)
{
    const QString rich = u"## 到货\n\n| 面料 | 米 |\n|---|---|\n| 府绸 | 1200 |\n\n检验见[规范](https://example.com/a)。"_s;
    // The window height decides the case: four messages in 2400 pixels are all built, while 100 in
    // 420 leave most rows without a widget.
    const struct {
        const char* name;
        int count;
        QString answer;
    } cases[] = { { "all built", 4, rich }, { "most not built", 100, u"第 %1 条\n\n一行说明，一行说明。"_s } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<AssistantMessage> list;
        for (int i = 0; i < c.count; ++i)
            list.append(test::AssistantViewBackEnd::message(u"c1"_s, i, c.answer.contains(u"%1"_s) ? c.answer.arg(i) : c.answer));
        backEnd.cache({ AssistantConversation::make(u"c1"_s, u"t"_s, test::AssistantViewBackEnd::kSecond,
            10 * test::AssistantViewBackEnd::kSecond, list, {}) });
        controller = backEnd.controller();
        test::await(controller->initialization());
        SelectionArea area;
        // Texts are ordered by where they stand and not by when they were added, which matters
        // because scrolling builds rows in changing order.
        area.setOrderByPosition(true);
        auto* column = new QVBoxLayout(&area);
        column->setContentsMargins(0, 0, 0, 0);
        auto* conversation = new AssistantConversationView(controller.get(), {}, &area);
        column->addWidget(conversation);
        area.resize(640, c.count == 4 ? 2400 : 420);
        area.show();
        settle();
        conversation->followToBottom();
        settle();

        // What the built views offer is gathered before selecting, as the expected text for the
        // case where every row is built.
        QStringList built;
        for (TextSelectable* t : area.texts())
            built.append(t->selectableText(0, t->selectableLength()));
        area.selectAll();
        ASSERT_TRUE(area.hasSelection());
        if (c.count == 4) {
            ASSERT_EQ(conversation->list()->builtItems().size(), 4u);
            EXPECT_EQ(area.selectedText(), built.join(u'\n'));
            // Table cells are separated by a tab in the copied text.
            EXPECT_TRUE(area.selectedText().contains(u"府绸\t1200"_s));
        } else {
            ASSERT_LT(conversation->list()->builtItems().size(), 20u);
            // The person's text as typed; an answer's Markdown as its paragraphs.
            QStringList expected;
            // Even indexes are the person's messages and odd ones are answers. Message 0 keeps its
            // typed blank line, while message 1 becomes two paragraphs joined by a single line
            // break.
            for (int i = 0; i < c.count; ++i)
                expected.append(u"第 %1 条"_s.arg(i) + (i % 2 == 0 ? u"\n\n"_s : u"\n"_s) + u"一行说明，一行说明。"_s);
            EXPECT_EQ(area.selectedText(), expected.join(u'\n'));
        }
        // A press starts a new selection: the whole conversation is no longer taken.
        QWidget* text = area.texts().back()->selectableWidget();
        QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(1, text->height() / 2));
        EXPECT_LT(area.selectedText().size(), 40);
        // The view is a child of the area, which lives until the end of this round. Without this
        // line it would outlast the controller it points to, reset just below.
        delete conversation;
        controller.reset();
    }
}

TEST_F(ConversationViewTest, SameLengthEditsDoNotFollow)
{
    open();
    send(u"甲"_s);
    backEnd.answerLast(u"一二三"_s);
    settle();
    // Only copies are edited below; the controller's own messages stay as they are, so this
    // compares fingerprints and not the view's reaction.
    const QString before = assistantMessageFingerprint(controller->currentAssistantMessages());
    EXPECT_FALSE(view->following());
    // The view compares fingerprints: an answer of the same length leaves it unchanged.
    AssistantMessage edited = controller->currentAssistantMessages().last();
    edited.markdown = u"四五六"_s;
    QList<AssistantMessage> list = controller->currentAssistantMessages();
    // Both answers have three characters and everything else is the same, so a fingerprint built
    // on length cannot tell them apart.
    list.last() = edited;
    EXPECT_EQ(assistantMessageFingerprint(list), before);
}

TEST_F(ConversationViewTest, RetryOnlyForRetriableFailures)
{
    open();
    send(u"一"_s);
    // The last argument says whether the failure can be retried, and it alone decides whether the
    // button exists.
    backEnd.service->failWith(backEnd.service->requests.last().clientMessageId, AssistantErrorKind::Timeout, true);
    settle();
    send(u"二"_s);
    backEnd.service->failWith(backEnd.service->requests.last().clientMessageId, AssistantErrorKind::Forbidden, false);
    settle();
    const QList<AssistantMessage>& messages = controller->currentAssistantMessages();
    // Questions and failed answers alternate, so the failures are at 1 and 3.
    ASSERT_EQ(messages.size(), 4);
    AssistantMessageView* retriable = view->messageView(messages[1].id);
    AssistantMessageView* final = view->messageView(messages[3].id);
    ASSERT_TRUE(retriable && final);
    EXPECT_EQ(final->retryButton(), nullptr);
    ASSERT_NE(retriable->retryButton(), nullptr);
    EXPECT_EQ(retriable->retryButton()->toolTip(), u"重试回答"_s);
    EXPECT_TRUE(isAssistantLiveRegion(retriable));
    EXPECT_EQ(retriable->accessibleName(), u"鹈鹕AI 回答失败"_s);
    EXPECT_NE(retriable->findChild<QWidget*>(u"assistant-failure-card-"_s + messages[1].id), nullptr);

    // Counted before the key press, so one more request proves that the retry went out. It is left
    // unanswered for TearDown to end.
    const qsizetype asked = backEnd.service->requests.size();
    retriable->retryButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(retriable->retryButton(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return backEnd.service->requests.size() == asked + 1; }));
}

TEST_F(ConversationViewTest, QuickPromptsAreDroppedWhileSending)
{
    open();
    send(u"一"_s);
    backEnd.answerLast(u"你可以这样问我：\n\n- 本周销售\n- 库存情况"_s);
    settle();
    const QString answerId = controller->currentAssistantMessages().last().id;
    AssistantMessageView* answer = view->messageView(answerId);
    ASSERT_TRUE(answer && answer->markdown());
    EXPECT_EQ(answer->accessibleName(), u"鹈鹕AI 回答"_s);
    EXPECT_FALSE(isAssistantLiveRegion(answer));
    // The answer's list items become buttons, each named after its own text.
    auto* prompt = answer->findChild<QAbstractButton*>(u"markdown-quick-prompt-本周销售"_s);
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isEnabled());

    send(u"二"_s);
    settle();
    // Sending can rebuild this row, which would leave the earlier pointers dangling, so both are
    // fetched anew.
    answer = view->messageView(answerId);
    prompt = answer->findChild<QAbstractButton*>(u"markdown-quick-prompt-本周销售"_s);
    ASSERT_NE(prompt, nullptr);
    EXPECT_FALSE(prompt->isEnabled());
    const qsizetype asked = backEnd.service->requests.size();
    // Calls the handler directly, since a click on a disabled button would never reach it. The
    // handler has to refuse by itself while a question is pending.
    answer->markdown()->options().onQuickPrompt(u"本周销售"_s);
    test::drainEvents();
    EXPECT_EQ(backEnd.service->requests.size(), asked);

    // Answering the second question ends the sending state, after which the same prompt must work
    // again.
    backEnd.answerLast();
    settle();
    answer = view->messageView(answerId);
    prompt = answer->findChild<QAbstractButton*>(u"markdown-quick-prompt-本周销售"_s);
    ASSERT_TRUE(prompt && prompt->isEnabled());
    QTest::mouseClick(prompt, Qt::LeftButton);
    // The count was taken after the second question went out, so this one more is the prompt and
    // nothing else.
    ASSERT_TRUE(test::runUntil([&] { return backEnd.service->requests.size() == asked + 1; }));
    EXPECT_EQ(backEnd.service->requests.last().text, u"本周销售"_s);
}

TEST_F(ConversationViewTest, EmptyStatesFadeAndButtonPlacement)
{
    // The history is empty here, so the view shows an empty state; these options choose the
    // version with prompt cards, a fade and a button on the right.
    AssistantConversationViewInputs options;
    options.showSuggestions = true;
    options.prompts = { AssistantPrompt { u"p1"_s, u"销售"_s, u"本周销售如何"_s, AssistantPromptTier::Primary } };
    options.bottomFadeColor = QColor::fromRgba(0xFFFCFCFC);
    options.centerBackToBottom = false;
    open(options);
    EXPECT_NE(view->findChild<QWidget*>(u"assistant-empty-state"_s), nullptr);
    {
        // Without suggestions, and with no fade colour, the plain empty state shows.
        AssistantConversationView plain(controller.get(), {});
        EXPECT_NE(plain.findChild<QWidget*>(u"assistant-conversation-empty"_s), nullptr);
        EXPECT_EQ(plain.findChild<QWidget*>(u"assistant-conversation-bottom-fade"_s), nullptr);
    }
    auto* fade = view->findChild<QWidget*>(u"assistant-conversation-bottom-fade"_s);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->height(), 64);
    // The fade lies over the list, so it has to let clicks through to the rows beneath.
    EXPECT_TRUE(fade->testAttribute(Qt::WA_TransparentForMouseEvents));
    // QRect::right() is x + width - 1, so 1 is added to get the true edge, which must be 16 from
    // the view's right side.
    EXPECT_EQ(view->backToBottomButton()->geometry().right() + 1, view->width() - 16);

    auto* card = view->findChild<AssistantButton*>(u"assistant-prompt-p1"_s);
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return !backEnd.service->requests.isEmpty(); }));
    // The card sends its full question, not the short title shown as 销售.
    EXPECT_EQ(backEnd.service->requests.last().text, u"本周销售如何"_s);

}

} // namespace
} // namespace pelican
