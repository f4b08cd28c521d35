// Text selection on the real home page: an assistant answer is selected with the mouse across
// its paragraphs and table, and the question with it, and copied as plain text.
#include "road_harness.h"
#include "state/assistant/assistant_controller.h"
#include "state/room/room_chat_controller.h"
#include "support/event_loop.h"
#include "ui/assistant/assistant_conversation_view.h"
#include "ui/desktop/desktop_assistant_composer.h"
#include "ui/desktop/desktop_assistant_panel.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/kit/text/selection_area.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/markdown/markdown_table.h"
#include "ui/markdown/mermaid_block.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(SelectionRoadTest, AnAssistantAnswerDraggedOverItsParagraphsAndTableIsCopied)
{
    test::Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    // The assistant's hub credential comes over the IM runtime's live channel.
    ASSERT_NO_FATAL_FAILURE(test::openRoom(road, u"r-fabric"_s));
    ASSERT_TRUE(test::runUntil([&] { return test::roomController(road)->connected(); }, 60000)) << road.describe();
    ASSERT_NO_FATAL_FAILURE(road.focusWindow());
    DesktopAssistantShell* shell = road.shell();
    QTest::mouseClick(shell->findChild<QAbstractButton*>(u"desktop-workspace-assistant-segment"_s), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return shell->frame().mode() == DesktopWorkspaceMode::Assistant; }));
    auto* panel = dynamic_cast<DesktopAssistantPanel*>(shell->inputs().assistant);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return panel->composer() && panel->composer()->isVisible(); })) << road.describe();
    QPlainTextEdit* field = panel->composer()->field();
    // The history loads once the hub credential is there, which the assistant polls for on the clock.
    ASSERT_TRUE(test::runUntil([&] {
        road.clock().advance(100);
        return field->isEnabled();
    }, 30000)) << road.describe();
    test::typeText(panel->composer()->field(), u"本周面料采购怎么安排？"_s);
    ASSERT_EQ(panel->composer()->field()->toPlainText(), u"本周面料采购怎么安排？"_s);
    QTest::keyClick(panel->composer()->field(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return road.server().assistantTurns() == 1; }, 15000)) << road.describe();
    QWidget* view = panel->conversationView();
    MarkdownLite* answer = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (MarkdownLite* md : view->findChildren<MarkdownLite*>())
            if (md->findChild<MarkdownTable*>() && md->findChild<MermaidBlock*>())
                answer = md;
        return answer && answer->findChild<MermaidBlock*>()->flowchart().has_value();
    }, 60000)) << road.describe();
    test::drainEvents();
    auto* area = road.window().findChild<SelectionArea*>(u"desktop-assistant-selection-area"_s);
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(area->isAncestorOf(answer));

    // From the first paragraph's start to the last one's end: the drawn flowchart takes no part.
    const auto targets = answer->selectableTargets();
    ASSERT_EQ(targets.size(), 4u);
    QWidget* first = targets.front()->selectableWidget();
    QWidget* last = targets.back()->selectableWidget();
    QTest::mousePress(first, Qt::LeftButton, {}, QPoint(1, first->height() / 2));
    QTest::mouseMove(last, QPoint(last->width() - 1, last->height() - 2));
    QTest::mouseRelease(last, Qt::LeftButton, {}, QPoint(last->width() - 1, last->height() - 2));
    QApplication::clipboard()->clear();
    // The keys go where the press put the keyboard (the conversation's list): copying still
    // reaches the selection around it.
    QWidget* keys = QApplication::focusWidget();
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(area->isAncestorOf(keys));
    QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier);
    const QString expected = u"以下是本周三种面料的到货情况：\n"
                             u"面料\t到货量（米）\t状态\n府绸\t1200\t已入库\n天丝\t800\t待检验\n雪纺\t450\t运输中\n"
                             u"检验标准见面料检验规范，到货汇总在工作台。\n"
                             u"以上是对“本周面料采购怎么安排？”的回答。"_s;
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    const QMimeData* rich = QApplication::clipboard()->mimeData();
    ASSERT_NE(rich, nullptr);
    EXPECT_TRUE(rich->html().contains(u"<td>天丝</td>"_s));

    // The person's question selects with the answer below it.
    QWidget* question = view->findChild<QWidget*>(u"assistant-user-text"_s);
    ASSERT_NE(question, nullptr);
    QTest::mousePress(question, Qt::LeftButton, {}, QPoint(1, question->height() / 2));
    QTest::mouseMove(first, QPoint(first->width() - 1, first->height() - 2));
    QTest::mouseRelease(first, Qt::LeftButton, {}, QPoint(first->width() - 1, first->height() - 2));
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"本周面料采购怎么安排？\n以下是本周三种面料的到货情况："_s);
}

} // namespace
} // namespace pelican
