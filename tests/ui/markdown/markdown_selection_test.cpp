/*
 * Tests text selection over rendered Markdown by sending mouse and key events to real widgets and
 * comparing the selected text, the clipboard and the painted pixels with what is expected. The
 * first three tests build a shown window through a shared fixture whose selection area holds one
 * Markdown view; that view exposes its blocks as an ordered list of selectable targets, and the
 * mouse helpers work in global coordinates so that one gesture can span several of them. The last
 * test uses a single span view without a selection area and checks its partial repaints against a
 * full redraw.
 */
#include "support/event_loop.h"
#include "support/gallery.h"
#include "ui/kit/text/selection_area.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/markdown/markdown_table.h"
#include "ui/markdown/span_text_view.h"
#include "support/fake_clock.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Yields five targets in order: two paragraphs, the table as a whole, the code block and the
// closing paragraph. The tests address them by index 0 to 4, so adding or moving a block here
// shifts those indexes.
const QString kAnswer = u"第一段 alpha **粗体** 完\n\n第二段 beta gamma\n\n"
                        u"| 项 | 数量 |\n| --- | --- |\n| 面料 | 1200 |\n\n"
                        u"```\nx = 1\ny = 2\n```\n\n末段 omega"_s;

/// A Markdown answer inside a selection area, shown.
struct Selecting {
    // Must stay the first member: the initializer of area takes its address. The window then owns
    // area and, through it, the view, so the raw pointers need no delete.
    QWidget window;
    SelectionArea* area = new SelectionArea(&window);
    MarkdownLite* view = nullptr;

    explicit Selecting(const QString& text)
    {
        auto* column = new QVBoxLayout(area);
        MarkdownLiteInputs options;
        options.style.size = 14;
        view = new MarkdownLite(options, area);
        view->setText(text);
        column->addWidget(view);
        column->addStretch(1);
        auto* outer = new QVBoxLayout(&window);
        outer->addWidget(area);
        window.resize(520, 700);
        window.show();
        // Callers map widget coordinates as soon as the constructor returns, so the events that
        // follow show() are handled first.
        test::drainEvents();
    }
    QWidget* target(std::size_t i) const { return view->selectableTargets().at(i)->selectableWidget(); }
};

// Delivers one mouse event synchronously, deriving the local position from the global one for
// whichever widget receives it. A move carries no button of its own, only the held ones, as Qt
// requires; a release passes NoButton as held because the left button is already up.
void send(QWidget* to, QEvent::Type type, QPointF global, Qt::MouseButtons held,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier, quint64 timestamp = 0)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, to->mapFromGlobal(global), global, button, held, modifiers);
    event.setTimestamp(timestamp);
    QApplication::sendEvent(to, &event);
}

QPointF leftOf(QWidget* w) { return w->mapToGlobal(QPointF(1, 8)); }
// Close to the bottom right corner, so in a block of several lines it points at the end of the
// last line, not the first.
QPointF rightOf(QWidget* w) { return w->mapToGlobal(QPointF(w->width() - 1, w->height() - 4)); }

// The move and release go to the widget that was pressed, even when the end lies over another one,
// just as Qt's implicit mouse grab does. The modifiers apply to the press alone.
void drag(QWidget* from, QPointF start, QPointF end, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    send(from, QEvent::MouseButtonPress, start, Qt::LeftButton, modifiers);
    send(from, QEvent::MouseMove, end, Qt::LeftButton);
    send(from, QEvent::MouseButtonRelease, end, Qt::NoButton);
}

TEST(MarkdownSelection, ADragAcrossParagraphsTableAndCodeCopiesThemInReadingOrder)
{
    Selecting s(kAnswer);
    ASSERT_EQ(s.view->selectableTargets().size(), 5u);
    EXPECT_NE(dynamic_cast<MarkdownTable*>(s.target(2)), nullptr);
    drag(s.target(0), leftOf(s.target(0)), rightOf(s.target(3)));
    const QString expected = u"第一段 alpha 粗体 完\n第二段 beta gamma\n项\t数量\n面料\t1200\nx = 1\ny = 2"_s;
    EXPECT_EQ(s.area->selectedText(), expected);
    auto* code = qobject_cast<SpanTextView*>(s.target(3));
    ASSERT_NE(code, nullptr);
    // "x = 1", a line break and "y = 2" make 5 + 1 + 5 = 11 characters, so the whole block is
    // selected without its fences. The paragraph after it keeps the empty range (0, 0).
    EXPECT_EQ(code->selectedRange(), std::pair(0, 11));
    EXPECT_EQ(qobject_cast<SpanTextView*>(s.target(4))->selectedRange(), std::pair(0, 0));
    test::renderToGallery(s.window, u"markdown_selection"_s);

    // Emptied first so that earlier clipboard content can't satisfy the checks below.
    QApplication::clipboard()->clear();
    QTest::keyClick(s.area, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), expected);
    EXPECT_TRUE(copied->html().contains(u"<td>1200</td>"_s)) << copied->html().toStdString();

    // Backwards from the last paragraph into the table's body row.
    drag(s.target(4), rightOf(s.target(4)), s.target(2)->mapToGlobal(QPointF(2, s.target(2)->height() - 6)));
    // The end point is 6 pixels above the table's bottom edge, so the header row stays out. The
    // text still comes in reading order although the drag ran upwards.
    EXPECT_EQ(s.area->selectedText(), u"面料\t1200\nx = 1\ny = 2\n末段 omega"_s);
}

TEST(MarkdownSelection, ClicksPickWordsAndParagraphsShiftExtendsAndKeysSelectAllAndClear)
{
    Selecting s(kAnswer);
    QWidget* second = s.target(1);
    auto* view = qobject_cast<SpanTextView*>(second);
    ASSERT_NE(view, nullptr);
    // Just before "beta", the second word of "第二段 beta gamma".
    const int beta = int(view->plainText().indexOf(u"beta"_s));
    QPointF onBeta;
    // Finds the pixel by asking the view, which keeps the test free of font metrics: the first x
    // that maps to index 4, after three characters and a space.
    for (int x = 0; x < second->width(); ++x) {
        if (view->selectablePositionAt(QPointF(x, 8)) == beta) {
            onBeta = second->mapToGlobal(QPointF(x, 8));
            break;
        }
    }
    ASSERT_FALSE(onBeta.isNull());
    // Qt replaces the second press of a double click with a DblClick event, hence this sequence.
    // The timestamps decide how clicks are grouped: presses at 1000, 1100 and 1200 belong
    // together, while the one at 9000 starts anew.
    send(second, QEvent::MouseButtonPress, onBeta, Qt::LeftButton, Qt::NoModifier, 1000);
    send(second, QEvent::MouseButtonRelease, onBeta, Qt::NoButton, Qt::NoModifier, 1010);
    send(second, QEvent::MouseButtonDblClick, onBeta, Qt::LeftButton, Qt::NoModifier, 1100);
    send(second, QEvent::MouseButtonRelease, onBeta, Qt::NoButton, Qt::NoModifier, 1110);
    EXPECT_EQ(s.area->selectedText(), u"beta"_s);
    send(second, QEvent::MouseButtonPress, onBeta, Qt::LeftButton, Qt::NoModifier, 1200);
    send(second, QEvent::MouseButtonRelease, onBeta, Qt::NoButton, Qt::NoModifier, 1210);
    EXPECT_EQ(s.area->selectedText(), u"第二段 beta gamma"_s) << "a third click takes the paragraph";
    // A press long after is a plain click again; Shift+click on the last paragraph extends to it.
    send(second, QEvent::MouseButtonPress, onBeta, Qt::LeftButton, Qt::NoModifier, 9000);
    send(second, QEvent::MouseButtonRelease, onBeta, Qt::NoButton, Qt::NoModifier, 9010);
    EXPECT_FALSE(s.area->hasSelection());
    // Start and end are the same point, so this is a Shift+click. It extends from the position
    // before "beta" that the plain click above left behind.
    drag(s.target(4), rightOf(s.target(4)), rightOf(s.target(4)), Qt::ShiftModifier);
    EXPECT_TRUE(s.area->selectedText().startsWith(u"beta gamma\n项"_s)) << s.area->selectedText().toStdString();
    EXPECT_TRUE(s.area->selectedText().endsWith(u"末段 omega"_s));

    QTest::keyClick(s.area, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(s.area->selectedText().startsWith(u"第一段"_s));
    EXPECT_TRUE(s.area->selectedText().endsWith(u"omega"_s));
    // The standard menu: Copy takes the selection.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(4, 4), s.area->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(s.area, &menuEvent);
    auto* menu = s.area->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QApplication::clipboard()->clear();
    menu->findChild<QAction*>(u"edit-copy"_s)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), s.area->selectedText());
    menu->close();
    QTest::keyClick(s.area, Qt::Key_Escape);
    EXPECT_FALSE(s.area->hasSelection());
}

// Compares the texts computed from the Markdown source alone with those of a built view, block by
// block, so count, order and content must all agree. The cases include a table row with fewer
// cells than its header and a mermaid fence.
TEST(MarkdownSelection, TheTextsKnownWithoutAViewAreThoseTheViewSelects)
{
    const QStringList cases { kAnswer, u"# 标题 `code`\n\n- 一项 [链接](https://x.cn)\n- 二项"_s,
        u"| a | b |\n|---|---|\n| 1 |\n\n```mermaid\nflowchart TD\nA-->B\n```"_s, u"只有一段"_s };
    for (const QString& text : cases) {
        Selecting s(text);
        QStringList shown;
        for (TextSelectable* t : s.view->selectableTargets())
            shown.append(t->selectableText(0, t->selectableLength()));
        EXPECT_EQ(MarkdownLite::selectableTexts(text, false), shown) << text.toStdString();
    }
}

} // namespace
} // namespace pelican

namespace pelican {
namespace {

// A text changed in place repaints only from the line the change moves; what it drew elsewhere
// must still be what it draws afresh.
TEST(MarkdownSelection, AChangeInsideASelectionLeavesNoHighlightAboveIt)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* view = new SpanTextView;
    column->addWidget(view);
    TextStyle body;
    body.color = QColor(0x202020);
    body.size = 14;
    QString text;
    for (int i = 0; i < 8; ++i)
        text += u"第%1行 交期确认\n"_qs.arg(i);
    const auto span = [&](const QString& part) {
        TextSpan s;
        s.text = part;
        s.style = body;
        return s;
    };
    view->setSpans({ span(text) });
    window.resize(360, 320);
    window.show();
    // The comparison below reads pixels from the screen, which needs an exposed window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Returns true when the pixels on screen differ from a fresh rendering of the window. Pending
    // repaints run first, so the screen shows the result of the partial update; grab() then paints
    // everything anew.
    const auto apart = [&] {
        QApplication::processEvents();
        const QImage shown = window.screen()
                                 ->grabWindow(window.winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // QImage comparison also fails on unequal sizes, so the fresh image is cropped to the
        // grabbed one.
        return shown != drawn.copy(shown.rect());
    };
    // Eight lines of 9 characters make 72, so the selection covers 0 to 68 and ends inside the
    // last line.
    view->setSelectedRange(0, int(text.size()) - 4);
    EXPECT_FALSE(apart());

    // The change falls inside the selection, in the last lines: the whole selection goes.
    QList<TextSpan> tail { span(text.left(text.size() - 12)), span(u"已到货\n"_qs) };
    // The list starts again at span 0 with its first 60 characters unchanged. The text therefore
    // first differs at 60, within the seventh line and before the selection's end at 68, while the
    // six highlighted lines above keep their text and must still be repainted.
    view->replaceSpansFrom(0, tail);
    EXPECT_EQ(view->selectedRange(), std::pair(0, 0));
    EXPECT_FALSE(apart()) << "the highlight above the change is drawn away";

    // Same characters in the same look: the code box that now lies under them is drawn.
    QList<TextSpan> boxed = tail;
    boxed[1].code = true;
    view->replaceSpansFrom(0, boxed);
    EXPECT_FALSE(apart());
}

} // namespace
} // namespace pelican
