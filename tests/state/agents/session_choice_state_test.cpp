/*
 * Checks the pure logic behind approval and choice cards, with no hub, store or event loop.
 * Approval input goes through approvalSummary for display and approvalDecisionPayload for the
 * answer. ChoiceWizardState takes taps and free text for one question at a time, and commit()
 * yields the formatted text only on the last step. The payload builders then fix which JSON keys
 * an answer carries.
 */
#include "state/agents/session_choice_state.h"

#include "core/json_object.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

QuestionDTO question(QString header, QString text, QStringList options, bool multi = false)
{
    return QuestionDTO { std::move(header), std::move(text), std::move(options), multi };
}

TEST(ApprovalSummary, PicksTheFirstNonEmptyMemberAndCutsAt80Units)
{
    const QString longCommand = QString(200, u'x');
    struct Case {
        QString input;
        QString expected;
    };
    // Non-empty strings win: "command" beats "description" though it comes later in the input,
    // while an empty "command" or the number 3 gives way to "path" or "url". With no usable
    // member, or input that is no JSON object, the raw input is shown. The 80-unit cut holds there
    // too, so 200 characters give 80.
    const Case cases[] = {
        { uR"({"description":"d","command":"ls -la"})"_s, u"ls -la"_s },
        { uR"({"command":")"_s + longCommand + uR"("})"_s, longCommand.left(80) },
        { uR"({"command":"","path":"/w/a.txt"})"_s, u"/w/a.txt"_s },
        { uR"({"command":3,"url":"https://x"})"_s, u"https://x"_s },
        { uR"({"other":"v"})"_s, uR"({"other":"v"})"_s },
        { longCommand, longCommand.left(80) },
        { u"[1,2]"_s, u"[1,2]"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(approvalSummary(c.input), c.expected) << c.input.toStdString();
}

TEST(ApprovalSummary, DecisionPayloadFallsBackToTheApprovalId)
{
    Pending withUse;
    withUse.id = u"p1"_s;
    withUse.toolUseId = u"toolu_1"_s;
    Pending without;
    without.id = u"p2"_s;
    EXPECT_EQ(approvalDecisionPayload(withUse, true), (Json { { "tool_use_id", "toolu_1" }, { "decision", "allow" } }));
    EXPECT_EQ(approvalDecisionPayload(without, false), (Json { { "tool_use_id", "p2" }, { "decision", "deny" } }));
}

// Ticks arrive as 2 then 0 but read 红、蓝, so the answer follows option positions. The typed text is
// trimmed and comes last. With a single question commit() returns the answer at once.
TEST(ChoiceWizard, MultiSelectJoinsTicksInPositionOrderThenTheText)
{
    ChoiceWizardState wizard({ question(u"颜色"_s, u"选哪些？"_s, { u"红"_s, u"绿"_s, u"蓝"_s }, true) });
    wizard.tapOption(2);
    wizard.tapOption(0);
    wizard.setFreeText(u"  再加黑色 "_s);
    EXPECT_EQ(wizard.currentAnswerText(), u"红、蓝、再加黑色"_s);
    EXPECT_FALSE(wizard.isWizard());
    EXPECT_EQ(wizard.commit(), u"颜色：红、蓝、再加黑色"_s);
}

TEST(ChoiceWizard, SingleSelectKeepsOptionAndTextExclusive)
{
    ChoiceWizardState wizard({ question({}, u"缓存？"_s, { u"内存"_s, u"磁盘"_s }) });
    wizard.setFreeText(u"都不要"_s);
    // A tap drops the typed text and typing drops the tap, so a single-select answer has one
    // source. Tapping the chosen option again clears it.
    wizard.tapOption(1);
    EXPECT_EQ(wizard.choice(), 1);
    EXPECT_EQ(wizard.freeText(), QString());
    wizard.setFreeText(u"自己写"_s);
    EXPECT_FALSE(wizard.choice().has_value());
    EXPECT_EQ(wizard.currentAnswerText(), u"自己写"_s);
    wizard.setFreeText(u"   "_s);
    EXPECT_FALSE(wizard.canCommit());
    wizard.tapOption(0);
    wizard.tapOption(0);
    EXPECT_FALSE(wizard.choice().has_value());
    EXPECT_FALSE(wizard.canCommit());
    EXPECT_FALSE(wizard.commit().has_value());
}

TEST(ChoiceWizard, StepsThroughQuestionsAndFormatsTheAnswers)
{
    ChoiceWizardState wizard({ question(u"方案"_s, u"用哪种？"_s, { u"A"_s, u"B"_s }),
        question({}, u"何时上线？"_s, { u"今天"_s }), question(u"备注"_s, u"还有吗？"_s, {}) });
    EXPECT_TRUE(wizard.isWizard());
    // A commit before the last step returns nullopt yet moves on, so nullopt alone does not mean
    // refusal; check index(). The next step starts with no choice of its own.
    wizard.tapOption(1);
    EXPECT_FALSE(wizard.commit().has_value());
    EXPECT_EQ(wizard.index(), 1);
    EXPECT_FALSE(wizard.choice().has_value());
    wizard.setFreeText(u" 明天 "_s);
    EXPECT_FALSE(wizard.commit().has_value());
    EXPECT_TRUE(wizard.isLast());
    wizard.setFreeText(u"无"_s);
    EXPECT_EQ(wizard.commit(), u"方案：B；何时上线？：明天；备注：无"_s);
    // A failed send keeps the last step as it was, for another press.
    EXPECT_EQ(wizard.index(), 2);
    EXPECT_EQ(wizard.freeText(), u"无"_s);
}

TEST(ChoiceWizard, FormatSkipsEmptyAnswersAndPayloadsOmitEmptyText)
{
    const std::vector<QuestionDTO> qs = { question(u"H"_s, u"Q1"_s, {}), question({}, u"Q2"_s, {}) };
    // Blank answers are skipped, and a list shorter than the questions is accepted: the second
    // call has no entry for Q2. The label is the header, or the question text when the header is
    // empty.
    EXPECT_EQ(formatChoiceAnswers(qs, { u" "_s, u"b"_s }), u"Q2：b"_s);
    EXPECT_EQ(formatChoiceAnswers(qs, { u"a"_s }), u"H：a"_s);
    EXPECT_EQ(choiceTextPayload({}, true), (Json { { "mode", "single" }, { "is_plan", true } }));
    EXPECT_EQ(choiceTextPayload(u"改"_s, false), (Json { { "mode", "single" }, { "free_text", "改" }, { "is_plan", false } }));
    EXPECT_EQ(planApprovePayload(), (Json { { "mode", "single" }, { "is_plan", true }, { "plan_approve", true } }));
}

} // namespace
} // namespace pelican
