/*
 * Tests the Markdown view from its pure rules up to whole pictures of it. Text is parsed into
 * blocks that become text views, tables, code blocks or Mermaid blocks. A link is known by a
 * descriptor of block key, source range and target, and a click passes the target to one of the
 * callbacks in the options. Flowcharts are laid out on a worker behind a shared service with a
 * cache, so tests clear that cache where a fresh layout matters and run the event loop until it
 * arrives.
 */
#include "model/markdown/md_block_parser.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "support/fake_clock.h"
#include "support/qt_printers.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/markdown/markdown_code_block.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/markdown/markdown_lite_rules.h"
#include "ui/markdown/markdown_table.h"
#include "ui/markdown/markdown_theme.h"
#include "ui/markdown/mermaid_block.h"
#include "ui/markdown/mermaid_fullscreen.h"
#include "ui/markdown/mermaid_layout_service.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TextStyle bodyStyle(qreal size = 14)
{
    TextStyle style;
    style.size = size;
    style.color = QColor::fromRgba(0xFF383838);
    return style;
}

// Collects what the link callbacks receive, in order, with a prefix that tells which of them was
// called.
struct Recorded {
    QStringList calls;
};

// Builds options in which links are live and bare addresses are found too. The callbacks keep a
// reference to the record, so it must outlive the view; the tests declare it first.
MarkdownLiteInputs interactiveOptions(Recorded& record)
{
    MarkdownLiteInputs options;
    options.style = bodyStyle();
    options.linksInteractive = true;
    options.detectBareLinks = true;
    options.onOpenLink
        = [&record](const MarkdownLinkActivation& a) { record.calls.append(u"web:"_s + a.url); };
    options.onOpenWorkbenchLink
        = [&record](const QString& url) { record.calls.append(u"page:"_s + url); };
    options.openExternal
        = [&record](const QString& url) { record.calls.append(u"external:"_s + url); };
    return options;
}

// Takes the options by value, so a test can change its own copy and build another view from it.
// One round of events settles the view at its width, but does not wait for a flowchart still on
// the worker; that needs waitForLayout.
std::unique_ptr<MarkdownLite> shown(
    MarkdownLiteInputs options, const QString& text, int width = 480)
{
    auto view = std::make_unique<MarkdownLite>(std::move(options));
    view->setText(text);
    view->resize(width, 600);
    view->show();
    QCoreApplication::processEvents();
    return view;
}

// Runs the event loop until the block's layout comes back from the worker (bounded).
bool waitForLayout(MermaidBlock& block)
{
    // A layout found in the cache sends no later signal, so waiting for one would run into the
    // time limit.
    if (!block.isLayingOut())
        return true;
    // The spy is connected before the loop runs, so the arrival is counted even if it is the first
    // event handled.
    QSignalSpy arrived(&block, &MermaidBlock::layoutArrived);
    return test::runUntil([&] { return arrived.count() > 0; });
}

// The live link of one block or cell.
std::optional<MarkdownLinkDescriptor> liveLinkIn(const MarkdownLite& lite, const QString& blockKey)
{
    for (const MarkdownLinkDescriptor& link : lite.liveLinks()) {
        if (link.blockKey == blockKey)
            return link;
    }
    // Says that the block has no live link, as when links are not interactive; with several, the
    // first is returned.
    return std::nullopt;
}

// A view with `text` whose events have not run yet: a layout it started is still under way.
std::unique_ptr<MarkdownLite> unshown(MarkdownLiteInputs options, const QString& text)
{
    auto view = std::make_unique<MarkdownLite>(std::move(options));
    view->setText(text);
    view->resize(480, 600);
    return view;
}

// Returns the first text view that contains the part, or null. The view stays the property of the
// MarkdownLite.
SpanTextView* viewWithText(MarkdownLite& lite, const QString& part)
{
    for (SpanTextView* view : lite.textViews()) {
        if (view->plainText().contains(part))
            return view;
    }
    return nullptr;
}

TEST(MarkdownLiteRules, GapsStylesAndQuickPrompts)
{
    // Gives the gap above each block from the second on, so the list is one shorter than the
    // blocks.
    const auto gapsOf = [](const QString& text) {
        const auto blocks = parseMdBlocks(text);
        QList<qreal> gaps;
        for (qsizetype i = 1; i < blocks.size(); ++i)
            gaps.append(markdownBlockGap(blocks, i));
        return gaps;
    };
    EXPECT_EQ(gapsOf(u"a\n\nb"_s), (QList<qreal> { 7 }));
    // A paragraph stands 12 below its heading, against 7 between two paragraphs.
    EXPECT_EQ(gapsOf(u"## h\np"_s), (QList<qreal> { 12 }));
    // Three blocks give two gaps: 10 from table to paragraph and 28 from paragraph to heading. A
    // heading directly after a table takes 24, as the next line shows.
    EXPECT_EQ(gapsOf(u"|a|\n|---|\np\n# h"_s), (QList<qreal> { 10, 28 }));
    EXPECT_EQ(gapsOf(u"|a|\n|---|\n\n# h"_s), (QList<qreal> { 24 }));
    // A third-level heading that begins with 补充说明 draws its paragraph closer, 4 in place of 12,
    // even with more words after it.
    EXPECT_EQ(gapsOf(u"### 补充说明 其他\np"_s), (QList<qreal> { 4 }));

    const auto blocks = parseMdBlocks(u"### 补充说明\np\n### 正常\nq"_s);
    const TextStyle big = bodyStyle(16);
    // Block 1 stands under the 补充说明 heading and becomes muted, its size going from 16 to 14. Block
    // 3 stands under an ordinary heading and keeps its colour.
    EXPECT_EQ(markdownBlockStyle(blocks, 1, big).color, markdownTokens().muted);
    EXPECT_EQ(markdownBlockStyle(blocks, 1, big).size, 14);
    EXPECT_EQ(markdownBlockStyle(blocks, 3, big).color, big.color);
    const MdHeading h3 { u"t"_s, 3 };
    const MdHeading h1 { u"t"_s, 1 };
    // With a body of 14, level 3 gets 15 and level 1 gets 16. With the flag set, level 1 comes
    // down to 14 even though the body is 16.
    EXPECT_EQ(markdownHeadingStyle(h3, false, bodyStyle(14)).size, 15);
    EXPECT_EQ(markdownHeadingStyle(h1, false, bodyStyle(14)).size, 16);
    EXPECT_EQ(markdownHeadingStyle(h1, true, bodyStyle(16)).size, 14);

    // Parses into nine blocks. A bullet is a prompt while its list follows the asking sentence, so
    // 一, 二 and 五 count. The bullet 三 comes after a heading and 四 after an ordinary paragraph, so
    // they do not. Both forms of address are accepted, with the colon or without.
    const auto prompts = parseMdBlocks(
        u"您可以这样问我：\n- 一\n- 二\n\n# h\n- 三\n\n普通\n- 四\n\n你可以这样问我\n- 五"_s);
    QList<bool> flags;
    for (qsizetype i = 0; i < prompts.size(); ++i)
        flags.append(isMarkdownQuickPromptBullet(prompts, i));
    EXPECT_EQ(flags, (QList<bool> { false, true, true, false, false, false, false, false, true }));
}

TEST(MarkdownLite, HitTestsLinksAndRoutesTaps)
{
    Recorded record;
    auto lite = shown(interactiveOptions(record),
        u"see [docs](https://a.example/docs) or https://b.example and [w](pelican://page/a) [m](mailto:x@y.example)"_s);
    SpanTextView* text = viewWithText(*lite, u"docs"_s);
    ASSERT_NE(text, nullptr);
    // The range counts characters of the source, markup included, with the end left out: "see "
    // takes 0 to 3, and the 30 characters of the link then run from 4 up to 34.
    const MarkdownLinkDescriptor docs { u"block:0"_s, 4, 34,
        { u"https://a.example/docs"_s, MarkdownLinkKind::Explicit } };
    const QRectF docsRect = text->linkRect(docs);
    ASSERT_FALSE(docsRect.isEmpty());
    EXPECT_EQ(text->linkAt(docsRect.center()), docs);
    // The same height but over the word "see": the hit test follows the link's own box and not the
    // whole line.
    EXPECT_EQ(text->linkAt(QPointF(1, docsRect.center().y())), std::nullopt);

    QTest::mouseClick(text, Qt::LeftButton, {}, docsRect.center().toPoint());
    const MarkdownLinkDescriptor bare { u"block:0"_s, 38, 55,
        { u"https://b.example"_s, MarkdownLinkKind::Bare } };
    QTest::mouseClick(text, Qt::LeftButton, {}, text->linkRect(bare).center().toPoint());
    // The pelican scheme goes to the callback for pages, while the two https links go to the web
    // callback.
    const MarkdownLinkDescriptor page { u"block:0"_s, 60, 81,
        { u"pelican://page/a"_s, MarkdownLinkKind::Explicit } };
    QTest::mouseClick(text, Qt::LeftButton, {}, text->linkRect(page).center().toPoint());
    // A mail link is styled but inert.
    const MarkdownLinkDescriptor mail { u"block:0"_s, 82, 105,
        { u"mailto:x@y.example"_s, MarkdownLinkKind::Explicit } };
    // linkRect finds the mail link because it is laid out like the others; linkAt leaves it out
    // because nothing would open it.
    ASSERT_FALSE(text->linkRect(mail).isEmpty());
    EXPECT_EQ(text->linkAt(text->linkRect(mail).center()), std::nullopt);
    QTest::mouseClick(text, Qt::LeftButton, {}, text->linkRect(mail).center().toPoint());
    // Three entries for four clicks, in the order of the clicks; the mail link added none.
    EXPECT_EQ(record.calls,
        (QStringList { u"web:https://a.example/docs"_s, u"web:https://b.example"_s,
            u"page:pelican://page/a"_s }));
}

TEST(MarkdownLite, HoverMovesBetweenLinksAndEditsRenewDescriptors)
{
    Recorded record;
    auto lite
        = shown(interactiveOptions(record), u"[a](https://a.example) [b](https://b.example)"_s);
    SpanTextView* text = viewWithText(*lite, u"a"_s);
    ASSERT_NE(text, nullptr);
    const MarkdownLinkDescriptor a { u"block:0"_s, 0, 22,
        { u"https://a.example"_s, MarkdownLinkKind::Explicit } };
    // The first link takes 22 characters and a space follows, so the second starts at 23.
    const MarkdownLinkDescriptor b { u"block:0"_s, 23, 45,
        { u"https://b.example"_s, MarkdownLinkKind::Explicit } };
    QTest::mouseMove(text, text->linkRect(a).center().toPoint());
    EXPECT_EQ(lite->hoveredLink(), a);
    // The look is worked out from a span's own style, so a bare span with the link colour is
    // enough to ask for it.
    TextSpan span;
    span.style.color = markdownTokens().link;
    EXPECT_TRUE(lite->linkLookFor(a, span).underline);
    QTest::mouseMove(text, text->linkRect(b).center().toPoint());
    EXPECT_EQ(lite->hoveredLink(), b);
    // The underline belongs to the hovered link, so it leaves the first as soon as the pointer is
    // on the second.
    EXPECT_FALSE(lite->linkLookFor(a, span).underline);

    // The link moves to another offset: a new descriptor, the old one is gone with its hover.
    lite->setText(u"x [b](https://b.example)"_s);
    EXPECT_FALSE(lite->liveLinks().contains(b));
    EXPECT_EQ(lite->hoveredLink(), std::nullopt);
    // Activating a descriptor that is no longer live does nothing, so a tap that arrives after an
    // edit cannot open a link that has gone.
    lite->activate(b);
    EXPECT_TRUE(record.calls.isEmpty());
}

TEST(MarkdownLite, PressedLinkDarkensTowardInk)
{
    Recorded record;
    MarkdownLiteInputs options = interactiveOptions(record);
    auto lite = shown(std::move(options), u"[a](https://a.example)"_s);
    SpanTextView* text = viewWithText(*lite, u"a"_s);
    const MarkdownLinkDescriptor a { u"block:0"_s, 0, 22,
        { u"https://a.example"_s, MarkdownLinkKind::Explicit } };
    QTest::mousePress(text, Qt::LeftButton, {}, text->linkRect(a).center().toPoint());
    EXPECT_EQ(lite->pressedLink(), a);
    // A known colour is set here so that the darkening can be calculated.
    TextSpan span;
    span.style.color = QColor::fromRgba(0xFFC25E3F);
    const QColor pressed = lite->linkLookFor(a, span).color;
    EXPECT_LT(pressed.red(), 0xC2);
    // The red channel moves 18 percent of the way from 0xC2 to 0x20: 194 - 162 * 0.18 is about
    // 164.8, with 1 allowed for rounding.
    EXPECT_NEAR(pressed.red(), 0xC2 + (0x20 - 0xC2) * 0.18, 1);
    QTest::mouseRelease(text, Qt::LeftButton, {}, text->linkRect(a).center().toPoint());
    EXPECT_EQ(lite->pressedLink(), std::nullopt);
    // The release on the same link completes the tap, so there is one call and the press itself
    // adds none.
    EXPECT_EQ(record.calls, QStringList { u"web:https://a.example"_s });
}

TEST(MarkdownLite, InertLinksWhenNotInteractive)
{
    // linksInteractive keeps its default here. Links still have a box, but none is live and the
    // hit test finds nothing.
    MarkdownLiteInputs options;
    options.style = bodyStyle();
    options.detectBareLinks = true;
    auto lite = shown(std::move(options), u"[a](https://a.example) https://b.example"_s);
    EXPECT_TRUE(lite->liveLinks().isEmpty());
    SpanTextView* text = viewWithText(*lite, u"a"_s);
    const MarkdownLinkDescriptor a { u"block:0"_s, 0, 22,
        { u"https://a.example"_s, MarkdownLinkKind::Explicit } };
    EXPECT_EQ(text->linkAt(text->linkRect(a).center()), std::nullopt);
}

TEST(MarkdownLite, InlineCodeGetsABoxPerLine)
{
    MarkdownLiteInputs options;
    options.style = bodyStyle();
    // At a width of 200 the 60 x and 20 y cannot share a line, so the code breaks and needs at
    // least two boxes.
    auto lite = shown(std::move(options),
        u"call `"_s + QString(60, u'x') + u" yyyyyyyyyyyyyyyyyyyy` now and ``"_s, 200);
    SpanTextView* text = viewWithText(*lite, u"call"_s);
    ASSERT_NE(text, nullptr);
    EXPECT_GE(text->codeBoxes().size(), 2);
    MarkdownLiteInputs plainOptions;
    plainOptions.style = bodyStyle();
    auto plain = shown(std::move(plainOptions), u"no code here"_s);
    EXPECT_TRUE(viewWithText(*plain, u"no code"_s)->codeBoxes().isEmpty());
}

TEST(SpanTextView, KeptHeightFollowsTextLineHeightAndScale)
{
    QWidget host;
    host.resize(300, 200);
    auto* view = new SpanTextView(&host);
    TextSpan span;
    span.text = u"一行"_s;
    span.style = bodyStyle();
    view->setSpans({ span });
    const int one = view->heightForWidth(300);
    // The second call may answer from the kept height and must agree with the first.
    EXPECT_EQ(view->heightForWidth(300), one);
    // New text, a line height and a scope above are each seen despite the kept height.
    span.text = u"一行"_s + QChar::LineSeparator + u"二行"_s;
    // The line separator forces a second line inside the same span, so the kept height of one line
    // no longer holds.
    view->setSpans({ span });
    EXPECT_GT(view->heightForWidth(300), one);
    view->setLineHeight(22);
    // Two lines of 22 give 44, whatever height the font itself would ask for.
    EXPECT_EQ(view->heightForWidth(300), 44);
    QWidget scaled;
    new TextScaleScope(std::make_shared<LinearTextScaler>(2), &scaled);
    // The new parent brings a scope with factor 2, and a set line height is scaled with the text:
    // 2 * 22 * 2 = 88. The view now belongs to this widget, which deletes it.
    view->setParent(&scaled);
    EXPECT_EQ(view->heightForWidth(300), 88);
    EXPECT_GT(view->naturalWidth(), 0);
}

TEST(MarkdownLite, QuickPromptButtonsAndCodeBlocks)
{
    QStringList prompts;
    MarkdownLiteInputs options;
    options.style = bodyStyle();
    options.onQuickPrompt = [&prompts](const QString& text) { prompts.append(text); };
    auto lite = shown(options, u"您可以这样问我：\n- 看 **本月** 销量\n\n```\nprint(1)\n```"_s);
    // The button's object name is derived from the prompt's source text, with the asterisks still
    // in it; the callback receives that same text.
    auto* button
        = lite->findChild<QToolButton*>(markdownQuickPromptActionKey(u"看 **本月** 销量"_s));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(prompts, QStringList { u"看 **本月** 销量"_s });

    // Switched off, the prompt still has a button but a disabled one. Without a callback, as
    // tested next, no button is made at all.
    options.quickPromptsEnabled = false;
    auto disabled = shown(options, u"你可以这样问我\n- 一"_s);
    EXPECT_FALSE(
        disabled->findChild<QToolButton*>(markdownQuickPromptActionKey(u"一"_s))->isEnabled());
    options.onQuickPrompt = nullptr;
    auto none = shown(options, u"你可以这样问我\n- 一"_s);
    EXPECT_EQ(none->findChild<QToolButton*>(markdownQuickPromptActionKey(u"一"_s)), nullptr);

    auto* code = lite->findChild<MarkdownCodeBlock*>();
    ASSERT_NE(code, nullptr);
    // The fence names no language, so the label falls back to 纯文本.
    EXPECT_EQ(code->findChild<QLabel*>(u"markdown-code-language"_s)->text(), u"纯文本"_s);
    // The clock is replaced before copying, so that the label's return can be tested without real
    // waiting.
    test::FakeClock clock;
    code->copy();
    EXPECT_EQ(code->copyLabel(), u"已复制"_s);
    // The confirmation lasts 2000 milliseconds: it still stands at 1999 and is gone one later.
    clock.advance(1999);
    EXPECT_EQ(code->copyLabel(), u"已复制"_s);
    clock.advance(1);
    EXPECT_EQ(code->copyLabel(), u"复制"_s);
}

TEST(MermaidBlockView, PendingFallbackAndCard)
{
    MarkdownLiteInputs options;
    options.style = bodyStyle();
    // The fence is not closed, as while an answer is still streaming in, so the source is shown as
    // pending and is not taken for a broken chart.
    auto pending = shown(options, u"```mermaid\nflowchart TD\nA-->B"_s);
    EXPECT_NE(pending->findChild<QWidget*>(u"mermaid-pending"_s), nullptr);
    EXPECT_NE(pending->findChild<MarkdownCodeBlock*>(), nullptr);

    // A closed fence with a kind of diagram other than a flowchart falls back to its source. The
    // capital letter in the language does not matter.
    auto broken = shown(options, u"```Mermaid\nsequenceDiagram\nA->>B: x\n```"_s);
    EXPECT_NE(broken->findChild<QWidget*>(u"mermaid-fallback"_s), nullptr);
    EXPECT_TRUE(broken->findChild<MarkdownCodeBlock*>()->isVisible());

    // The language must match as a whole: "mermaidx" only begins with the name and is shown as
    // ordinary code.
    auto other = shown(options, u"```mermaidx\nflowchart TD\nA-->B\n```"_s);
    EXPECT_EQ(other->findChild<MermaidBlock*>(), nullptr);
    EXPECT_EQ(other->findChild<QLabel*>(u"markdown-code-language"_s)->text(), u"mermaidx"_s);

    // The service is shared by the whole process, so a layout kept from another test could
    // otherwise answer at once.
    MermaidLayoutService::instance().clearCache();
    auto drawn = shown(options, u"```MERMAID\nflowchart LR\nA[start] --> B{ok?}\n```"_s);
    auto* block = drawn->findChild<MermaidBlock*>();
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(waitForLayout(*block));
    ASSERT_TRUE(block->flowchart().has_value());
    EXPECT_NE(drawn->findChild<QWidget*>(u"mermaid-canvas"_s), nullptr);
    EXPECT_NE(drawn->findChild<QToolButton*>(u"mermaid-copy"_s), nullptr);
    EXPECT_NE(drawn->findChild<QToolButton*>(u"mermaid-expand"_s), nullptr);
    // The code block with the source still exists once the chart is drawn, but it is hidden.
    EXPECT_FALSE(block->findChild<MarkdownCodeBlock*>()->isVisible());

    // Rebuilding with the same inputs keeps the layout; a darker surface recolours it only.
    const int before = block->layoutCount();
    // The inputs are unchanged, so a rebuild must not count another layout.
    block->rebuild();
    EXPECT_EQ(block->layoutCount(), before);
    // Copied now, so that it can show below that the change of colours moved no node.
    const QRectF nodeRect = block->flowchart()->diagram.nodes[1].rect;
    QPalette dark = block->palette();
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    // The block answers the new palette at once: the colours are right without running the event
    // loop, and no layout is under way.
    block->setPalette(dark);
    EXPECT_EQ(block->layoutCount(), before);
    EXPECT_FALSE(block->isLayingOut());
    EXPECT_EQ(block->flowchart()->style.background, QColor::fromRgba(0xff181818));
    EXPECT_EQ(block->flowchart()->diagram.nodes[1].rect, nodeRect);
}

TEST(MermaidBlockView, TheHeadersCopyAndExpandIconsArePaintedNotFontGlyphs)
{
    MarkdownLiteInputs options;
    options.style = bodyStyle();
    MermaidLayoutService::instance().clearCache();
    auto drawn = shown(options, u"```mermaid\nflowchart LR\nA[打样] --> B{通过?}\nB --> C[下单]\n```"_s, 520);
    auto* block = drawn->findChild<MermaidBlock*>();
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(waitForLayout(*block));
    QCoreApplication::processEvents();
    for (const char* key : { "mermaid-copy", "mermaid-expand" }) {
        auto* button = drawn->findChild<QToolButton*>(QString::fromLatin1(key));
        ASSERT_NE(button, nullptr) << key;
        EXPECT_TRUE(button->text().isEmpty()) << key << " draws no character a font may lack";
        EXPECT_EQ(button->iconSize(), QSize(18, 18));
        // The button has no text, so a screen reader depends on this name.
        EXPECT_FALSE(button->accessibleName().isEmpty());
        const QImage icon = button->icon().pixmap(QSize(18, 18)).toImage();
        int inked = 0;
        // Only pixels with an alpha above 64 count, so faint edges alone do not make an icon pass.
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                inked += qAlpha(icon.pixel(x, y)) > 64;
        EXPECT_GT(inked, 12) << key << " shows its strokes";
    }
    test::renderToGallery(*drawn, u"mermaid_card_header"_s);
}

// The viewer is a page over the window the answer lies in: closed by "关闭" and by Escape, its
// actions painted icons, and a second press of expand while it is up opens nothing more.
TEST(MermaidFullscreenView, OpensAsAPageOfTheWindowWithAWayOut)
{
    MarkdownLiteInputs options;
    options.style = bodyStyle();
    MermaidLayoutService::instance().clearCache();
    QWidget window;
    window.resize(720, 520);
    // The window goes through showing and layout as usual but does not appear on the screen.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* lite = new MarkdownLite(options, &window);
    lite->setText(u"```mermaid\nflowchart LR\nA[打样] --> B{通过?}\nB --> C[下单]\n```"_s);
    lite->resize(520, 480);
    window.show();
    QCoreApplication::processEvents();
    auto* block = lite->findChild<MermaidBlock*>();
    ASSERT_NE(block, nullptr);
    // The expand button is used after the layout has arrived, so that there is a chart for the
    // viewer to show.
    ASSERT_TRUE(waitForLayout(*block));
    QCoreApplication::processEvents();
    auto* expand = lite->findChild<QToolButton*>(u"mermaid-expand"_s);
    ASSERT_NE(expand, nullptr);
    // Counted after the window is shown, so that a viewer opened as a window of its own would
    // raise the number.
    const auto topLevels = QApplication::topLevelWidgets().size();

    // Presses expand and looks for the viewer among the window's descendants; a viewer without
    // that parent would come back as null.
    const auto open = [&] {
        expand->click();
        QCoreApplication::processEvents();
        return window.findChild<MermaidFullscreen*>();
    };
    MermaidFullscreen* viewer = open();
    ASSERT_NE(viewer, nullptr) << "the viewer is a page of the window, not a window of its own";
    EXPECT_EQ(QApplication::topLevelWidgets().size(), topLevels);
    EXPECT_EQ(viewer->window(), &window);
    // The viewer covers the whole window of 720 by 520 and not just the 520 by 480 of the answer.
    EXPECT_EQ(viewer->geometry(), window.rect());
    auto* title = viewer->findChild<QLabel*>(u"mermaid-fullscreen-title"_s);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), u"流程图"_s);
    for (const char* key : { "mermaid-zoom-out", "mermaid-zoom-in", "mermaid-fit" }) {
        auto* button = viewer->findChild<QToolButton*>(QString::fromLatin1(key));
        ASSERT_NE(button, nullptr) << key;
        EXPECT_TRUE(button->text().isEmpty()) << key << " is drawn, not a character a font may lack";
        EXPECT_FALSE(button->icon().isNull()) << key;
        EXPECT_FALSE(button->accessibleName().isEmpty()) << key;
    }
    test::renderToGallery(window, u"mermaid_fullscreen_viewer"_s);

    // The result is not needed: this press happens while a viewer is up and must add no second
    // one.
    open();
    EXPECT_EQ(window.findChildren<MermaidFullscreen*>().size(), 1) << "one viewer per press";
    auto* close = viewer->findChild<QToolButton*>(u"mermaid-close"_s);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), u"关闭"_s);
    close->click();
    // Runs the pending events before looking again, so that a deferred deletion is carried out
    // too.
    test::drainEvents();
    ASSERT_EQ(window.findChild<MermaidFullscreen*>(), nullptr);

    // The pointer from the first opening is no longer valid, so it is taken anew.
    viewer = open();
    ASSERT_NE(viewer, nullptr);
    QTest::keyClick(viewer, Qt::Key_Escape);
    test::drainEvents();
    EXPECT_EQ(window.findChild<MermaidFullscreen*>(), nullptr) << "Escape closes the viewer";
}

TEST(MermaidBlockView, DrawingBoxScalesAndClamps)
{
    // The chart is scaled to the width and keeps its proportions: 2000 by 1000 at 500 becomes 500
    // by 250. The next case shows that a small chart is enlarged as well.
    EXPECT_EQ(MermaidBlock::drawingBox(QSizeF(2000, 1000), 500), QSizeF(500, 250));
    EXPECT_EQ(MermaidBlock::drawingBox(QSizeF(300, 50), 600), QSizeF(600, 100));
    // Scaled to 600 the height would be 4000, so it is held at 520 while the width stays.
    EXPECT_EQ(MermaidBlock::drawingBox(QSizeF(300, 2000), 600), QSizeF(600, 520));
    // A width of 0 gives a box 640 wide: 1280 is halved, and so the height of 400 becomes 200.
    EXPECT_EQ(MermaidBlock::drawingBox(QSizeF(1280, 400), 0), QSizeF(640, 200));
}

TEST(MermaidFullscreenView, FitsZoomsAndClamps)
{
    // The layout is called directly here, without service or worker, so the data is ready at once.
    FlowchartViewData data = layoutMermaidFlowchart(
        u"flowchart TD\nA --> B --> C"_s, mermaidFlowchartStyle(QString(), 14, false));
    MermaidFullscreen viewer(data);
    // With no viewport known yet, zooming must leave the transform as it is.
    viewer.zoom(2);
    EXPECT_TRUE(viewer.transform().isIdentity());
    // Half the chart's width at its full height makes the width the tighter side, so the fitted
    // scale is 0.5.
    const QSizeF viewport(data.size.width() / 2, data.size.height());
    viewer.fit(viewport);
    // The same size reported once more must not disturb the fit.
    viewer.viewportResized(viewport);
    EXPECT_NEAR(viewer.fitScale(), 0.5, 1e-9);
    const QPointF topLeft = viewer.transform().map(QPointF(0, 0));
    const QPointF bottomRight
        = viewer.transform().map(QPointF(data.size.width(), data.size.height()));
    EXPECT_NEAR(topLeft.x(), 0, 1e-6);
    // Top and bottom together equal the viewport's height, which holds when the spare room is
    // split evenly and the chart stands in the middle.
    EXPECT_NEAR(topLeft.y() + bottomRight.y(), viewport.height(), 1e-6);
    // Forty steps of 1.25 would enlarge the chart several thousand times, so the scale has to stop
    // at its limit of 6.
    for (int i = 0; i < 40; ++i)
        viewer.zoom(1.25);
    EXPECT_NEAR(viewer.transform().m11(), 6, 1e-9);
    // Eighty steps of 0.8 would go far below any useful scale and must stop at the minimum the
    // viewer reports.
    for (int i = 0; i < 80; ++i)
        viewer.zoom(0.8);
    EXPECT_NEAR(viewer.transform().m11(), viewer.minimumScale(), 1e-9);
    viewer.pan(QPointF(300, 200));
    // Fitting again undoes the pan: the middle of the chart is back at the middle of the viewport.
    viewer.fit(*viewer.viewport());
    EXPECT_NEAR(viewer.transform().map(QPointF(data.size.width() / 2, data.size.height() / 2)).x(),
        viewport.width() / 2, 1e-6);
}

TEST(MarkdownTableView, ColumnsCompactFormAndCellLinks)
{
    Recorded record;
    MarkdownLiteInputs options = interactiveOptions(record);
    options.cardTables = true;
    options.wrapTableLinks = true;
    const QString oneColumn = u"| 名称 |\n|---|\n| 甲 |\n| https://a.example/x |"_s;
    // The compact form needs cardTables and, for this one-column table, a width of at most 420;
    // one pixel more gives the ordinary table.
    auto narrow = shown(options, oneColumn, 420);
    auto* table = narrow->findChild<MarkdownTable*>();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->isCompact());
    // The header is not counted, only the two rows below it.
    EXPECT_EQ(table->countText(), u"2 项"_s);
    auto wide = shown(options, oneColumn, 421);
    EXPECT_FALSE(wide->findChild<MarkdownTable*>()->isCompact());
    // With cardTables off, even a width of 300 keeps the ordinary form.
    options.cardTables = false;
    auto plain = shown(options, oneColumn, 300);
    EXPECT_FALSE(plain->findChild<MarkdownTable*>()->isCompact());

    auto two
        = shown(options, u"| a | b |\n|---|---|\n| https://a.example | https://a.example |"_s, 480);
    auto* grid = two->findChild<MarkdownTable*>();
    ASSERT_NE(grid->cell(0, 0), nullptr);
    ASSERT_NE(grid->cell(0, 1), nullptr);
    // A cell's key adds table, row and column to that of its block, and the range starts anew in
    // each cell. The same address in two cells therefore gives two descriptors.
    const MarkdownLinkDescriptor leftLink { u"block:0:table:0:0"_s, 0, 17,
        { u"https://a.example"_s, MarkdownLinkKind::Bare } };
    const MarkdownLinkDescriptor rightLink { u"block:0:table:0:1"_s, 0, 17,
        { u"https://a.example"_s, MarkdownLinkKind::Bare } };
    EXPECT_TRUE(two->liveLinks().contains(leftLink));
    EXPECT_TRUE(two->liveLinks().contains(rightLink));
    // Clicks the right one of two equal links; the single call shows that its twin does not answer
    // too.
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->linkRect(rightLink).center().toPoint());
    EXPECT_EQ(record.calls, QStringList { u"web:https://a.example"_s });
    const auto& columns = grid->columnLayout();
    // The columns fill the view's width between them, with one pixel allowed for rounding.
    EXPECT_NEAR(columns.widths[0] + columns.widths[1], 480, 1);
}

TEST(MarkdownTableView, PaintsEveryCellInOneWidget)
{
    Recorded record;
    MarkdownLiteInputs options = interactiveOptions(record);
    auto lite = shown(options,
        u"| 名称 | 说明 | 链接 |\n|:---|:---:|---:|\n"
        "| 甲 | 一段很长很长的说明文字，足够让这一列在窄处换行显示出好几行，而且还要再长一些才行 | "
        "[看板](https://a.example/b) |\n"
        "| 乙 | 短 | — |"_s,
        360);
    auto* table = lite->findChild<MarkdownTable*>();
    ASSERT_NE(table, nullptr);
    // The table paints its cells itself, so no text view may exist for them and positions have to
    // be asked of the table.
    EXPECT_TRUE(table->findChildren<SpanTextView*>().isEmpty());
    EXPECT_TRUE(table->horizontalScrollBar()->isHidden());

    // Cells tile the table: columns side by side filling the width, rows stacked to its height.
    const auto& columns = table->columnLayout();
    ASSERT_EQ(columns.widths.size(), 3);
    EXPECT_NEAR(columns.widths[0] + columns.widths[1] + columns.widths[2], 360, 1);
    EXPECT_TRUE(columns.wraps[1]);
    qreal top = 0;
    // Row -1 is the header; the two body rows follow as 0 and 1.
    for (qsizetype r = -1; r < 2; ++r) {
        qreal left = 0;
        for (qsizetype c = 0; c < 3; ++c) {
            const QRectF box = table->cellRect(r, c);
            EXPECT_NEAR(box.left(), left, 1e-6) << r << "," << c;
            EXPECT_NEAR(box.top(), top, 1e-6) << r << "," << c;
            EXPECT_NEAR(box.width(), columns.widths[c], 1e-6);
            // The cells of a row share one height, that of its tallest, so the row can be stacked
            // by its first cell alone.
            EXPECT_EQ(box.height(), table->cellRect(r, 0).height());
            EXPECT_TRUE(box.contains(table->cellTextRect(r, c))) << r << "," << c;
            left = box.right();
        }
        top = table->cellRect(r, 0).bottom();
    }
    // Row heights may be fractions while a widget's height is whole, so it is rounded up and the
    // last row is not cut off.
    EXPECT_EQ(table->height(), int(std::ceil(top)));
    // A row past the end gives an empty rectangle.
    EXPECT_EQ(table->cellRect(2, 0), QRectF());

    // The narrowed column wraps into several lines and its row grows with it.
    const QRectF wrapped = table->cellTextRect(0, 1);
    const QRectF single = table->cellTextRect(1, 1);
    // Both cells are in the same column, so the difference comes from the wrapped text and not
    // from the width.
    EXPECT_GT(wrapped.height(), 1.5 * single.height());
    EXPECT_LE(wrapped.width(), columns.textWidths[1] + 1e-6);

    // The link is hit where it is painted, hovers and taps like a paragraph link.
    const MarkdownLinkDescriptor link { u"block:0:table:0:2"_s, 0, 25,
        { u"https://a.example/b"_s, MarkdownLinkKind::Explicit } };
    ASSERT_TRUE(lite->liveLinks().contains(link));
    const QRectF linkBox = table->linkRect(link);
    ASSERT_FALSE(linkBox.isEmpty());
    EXPECT_TRUE(table->cellTextRect(0, 2).contains(linkBox));
    EXPECT_EQ(table->linkAt(linkBox.center()), link);
    // Two pixels in from the corner is still the cell's padding, where no link may be hit.
    EXPECT_EQ(table->linkAt(table->cellRect(0, 2).topLeft() + QPointF(2, 2)), std::nullopt);
    // Qt drops a move to where the pointer already is, so come from elsewhere.
    QTest::mouseMove(table, table->cellRect(1, 0).center().toPoint());
    EXPECT_EQ(lite->hoveredLink(), std::nullopt);
    QTest::mouseMove(table, linkBox.center().toPoint());
    EXPECT_EQ(lite->hoveredLink(), link);
    EXPECT_EQ(table->cursor().shape(), Qt::PointingHandCursor);
    // A click in a cell without a link must call nothing.
    QTest::mouseClick(table, Qt::LeftButton, {}, (table->cellRect(1, 1).center()).toPoint());
    EXPECT_TRUE(record.calls.isEmpty());
    QTest::mouseClick(table, Qt::LeftButton, {}, linkBox.center().toPoint());
    EXPECT_EQ(record.calls, QStringList { u"web:https://a.example/b"_s });
}

TEST(MarkdownTableView, ScrollsWideTablesSideways)
{
    Recorded record;
    MarkdownLiteInputs options = interactiveOptions(record);
    QString text = u"|"_s;
    QString separator = u"|"_s;
    // Five headers too wide for 300 pixels together, with the separator row built alongside so
    // that the column counts agree.
    for (int c = 0; c < 5; ++c) {
        text += u" 一列足够宽的表头文字 |"_s;
        separator += u"---|"_s;
    }
    text += u'\n' + separator + u"\n| a | b | c | d | https://e.example |"_s;
    auto lite = shown(options, text, 300);
    auto* table = lite->findChild<MarkdownTable*>();
    ASSERT_NE(table, nullptr);
    QScrollBar* bar = table->horizontalScrollBar();
    ASSERT_FALSE(bar->isHidden());
    // A table that scrolls sideways keeps its columns at full width and does not wrap them as
    // well.
    EXPECT_FALSE(table->columnLayout().wraps.contains(true));
    const qreal bottom = table->cellRect(0, 0).bottom();
    // The scroll bar lies below the last row and adds its height to the table, so it hides no
    // text.
    EXPECT_EQ(table->height(), int(std::ceil(bottom)) + bar->height());
    EXPECT_EQ(bar->geometry().top(), int(std::ceil(bottom)));

    const MarkdownLinkDescriptor link { u"block:0:table:0:4"_s, 0, 17,
        { u"https://e.example"_s, MarkdownLinkKind::Bare } };
    const QRectF before = table->linkRect(link);
    // The link starts beyond the right edge of the view, so it cannot be clicked before scrolling.
    EXPECT_GT(before.left(), 300);
    bar->setValue(bar->maximum());
    const QRectF after = table->linkRect(link);
    // Link boxes are given as currently scrolled: they move left by the bar's value, and a click
    // can use them directly.
    EXPECT_NEAR(after.left(), before.left() - bar->maximum(), 1e-6);
    ASSERT_LT(after.right(), 300);
    QTest::mouseClick(table, Qt::LeftButton, {}, after.center().toPoint());
    EXPECT_EQ(record.calls, QStringList { u"web:https://e.example"_s });
}

TEST(MarkdownTableView, CompactListStacksItems)
{
    Recorded record;
    MarkdownLiteInputs options = interactiveOptions(record);
    options.cardTables = true;
    options.wrapTableLinks = true;
    auto lite = shown(options,
        u"| 门店 |\n|:---:|\n| 甲 |\n| 乙 https://a.example/a-rather-long-path/that/wraps/onto/more/lines |\n| 丙 |"_s,
        320);
    auto* table = lite->findChild<MarkdownTable*>();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->isCompact());
    EXPECT_EQ(table->countText(), u"3 项"_s);
    // The items begin right below the header, and each further one starts where the last ended.
    qreal top = table->cellRect(-1, 0).bottom();
    for (qsizetype r = 0; r < 3; ++r) {
        const QRectF box = table->cellRect(r, 0);
        EXPECT_NEAR(box.top(), top, 1e-6);
        EXPECT_EQ(box.width(), 320);
        // An item is at least 22 + 16 = 38 pixels high, even with a single short word in it.
        EXPECT_GE(box.height(), 22 + 16);
        EXPECT_TRUE(box.contains(table->cellTextRect(r, 0)));
        top = box.bottom();
    }
    EXPECT_EQ(table->height(), int(std::ceil(top)));
    // The linked item wraps, the others keep one line.
    EXPECT_GT(table->cellTextRect(1, 0).height(), table->cellTextRect(0, 0).height() * 1.5);
    const auto link = liveLinkIn(*lite, u"block:0:table:1:0"_s);
    ASSERT_TRUE(link.has_value());
    // The item's first character and the space after it come before the address, so the range
    // starts at 2.
    EXPECT_EQ(link->start, 2);
    // The link runs over several lines, and its box must still lie within the item's text.
    EXPECT_TRUE(table->cellTextRect(1, 0).contains(table->linkRect(*link)));
    QTest::mouseClick(table, Qt::LeftButton, {}, table->linkRect(*link).center().toPoint());
    EXPECT_EQ(record.calls,
        QStringList { u"web:https://a.example/a-rather-long-path/that/wraps/onto/more/lines"_s });
}

TEST(MarkdownTableView, HugeTableStaysBoundedAndOneWidget)
{
    MarkdownLiteInputs options;
    options.style = bodyStyle();
    QString text = u"| 序号 | 值 |\n|---|---|\n"_s;
    // 3000 rows of two cells go well past the table's cell budget, so the end of the list has to
    // appear in some other way.
    for (int r = 0; r < 3000; ++r)
        text += u"| "_s + QString::number(r) + u" | v |\n"_s;
    // Inside a scroller, as answers are shown: only the visible part is painted.
    QScrollArea page;
    page.setWidgetResizable(true);
    // Created without a parent; setWidget hands it to the scroll area, which then owns it.
    auto* lite = new MarkdownLite(options);
    lite->setText(text);
    page.setWidget(lite);
    page.resize(480, 600);
    page.show();
    QCoreApplication::processEvents();
    const auto tables = lite->findChildren<MarkdownTable*>();
    ASSERT_EQ(tables.size(), 1);
    // The budget includes the header. With a budget of 10, two columns would leave 5 rows, of
    // which 4 are body rows numbered 0 to 3; the last is therefore 10 / 2 - 2, and the row after
    // it has no cell.
    EXPECT_EQ(tables[0]->cell(kMdTableMaxCells / 2 - 2, 1)->plainText(), u"v"_s);
    EXPECT_EQ(tables[0]->cell(kMdTableMaxCells / 2 - 1, 0), nullptr);
    // The rows past the cell budget read as text.
    EXPECT_NE(viewWithText(*lite, u"| 2999 | v |"_s), nullptr);
    // The number of widgets must not grow with the rows.
    EXPECT_LT(lite->findChildren<QWidget*>().size(), 10);
}

class MermaidAsync : public ::testing::Test {
protected:
    // The service and its cache outlive a single test, so each one starts from an empty cache. The
    // count of layouts is not relied on to start at 0: the tests note it first and compare with
    // that.
    void SetUp() override { MermaidLayoutService::instance().clearCache(); }
    MarkdownLiteInputs options() const
    {
        MarkdownLiteInputs o;
        o.style = bodyStyle();
        return o;
    }
};

TEST_F(MermaidAsync, LaysOutOnTheWorkerWhileTheSourceShows)
{
    MermaidLayoutService& service = MermaidLayoutService::instance();
    const int runs = service.layoutsRun();
    // No events have run yet, so the block is certain to be seen while its layout is under way.
    auto lite = unshown(options(), u"```mermaid\nflowchart TD\nA[开始] -->|是| B{检查}\n```"_s);
    auto* block = lite->findChild<MermaidBlock*>();
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->isLayingOut());
    EXPECT_FALSE(block->flowchart().has_value());
    auto* source = block->findChild<MarkdownCodeBlock*>();
    // The view is not shown, so isVisible would be false in any case; isVisibleTo asks whether the
    // block itself hides the source.
    EXPECT_TRUE(source->isVisibleTo(block));
    EXPECT_EQ(source->palette().color(QPalette::WindowText), markdownTokens().muted);
    // Waiting is not failing: the fallback must not show while a result may still come.
    EXPECT_EQ(block->findChild<QWidget*>(u"mermaid-fallback"_s), nullptr);

    ASSERT_TRUE(waitForLayout(*block));
    ASSERT_TRUE(block->flowchart().has_value());
    EXPECT_EQ(block->flowchart()->diagram.nodes.size(), 2);
    EXPECT_FALSE(source->isVisibleTo(block));
    EXPECT_NE(block->findChild<QWidget*>(u"mermaid-canvas"_s), nullptr);
    EXPECT_EQ(service.layoutsRun(), runs + 1);

    // A rebuilt view of the same text (a streamed answer growing) finds the layout kept.
    lite->setText(lite->text() + u"\n\n后续文字"_s);
    // Setting the text may replace the blocks, so the block is looked up again.
    auto* again = lite->findChild<MermaidBlock*>();
    EXPECT_FALSE(again->isLayingOut());
    EXPECT_TRUE(again->flowchart().has_value());
    // The new block took the kept layout and asked for none itself, so it is ready without running
    // the event loop.
    EXPECT_EQ(again->layoutCount(), 0);
    EXPECT_EQ(service.layoutsRun(), runs + 1);
}

TEST_F(MermaidAsync, ThemeAndTextSizeChangesReuseKeptLayouts)
{
    MermaidLayoutService& service = MermaidLayoutService::instance();
    QWidget host;
    // The scope sits on the host, above the view, and is kept at hand because the test changes its
    // scaler later.
    auto* scope = new TextScaleScope(LinearTextScaler::noScaling(), &host);
    auto* lite = new MarkdownLite(options(), &host);
    lite->setText(
        u"```mermaid\ngraph LR\nA[收到订单并核对] --> B[安排发货与通知] --> C[完成]\n```"_s);
    host.resize(480, 600);
    host.show();
    auto* block = lite->findChild<MermaidBlock*>();
    ASSERT_TRUE(waitForLayout(*block));
    const int runs = service.layoutsRun();
    // A copy, since the block's own data changes with the palette and the text size below.
    const FlowchartViewData light = *block->flowchart();

    // Dark and back: colours change, the geometry is the kept one, nothing is laid out.
    QPalette dark = block->palette();
    dark.setColor(QPalette::Window, QColor(24, 24, 24));
    block->setPalette(dark);
    EXPECT_FALSE(block->isLayingOut());
    EXPECT_EQ(block->flowchart()->style, mermaidFlowchartStyle(QString(), 14, true));
    EXPECT_EQ(block->flowchart()->size, light.size);
    EXPECT_EQ(block->flowchart()->diagram.nodes[2].rect, light.diagram.nodes[2].rect);
    // An empty palette removes the override, and the style must come back exactly as it was.
    block->setPalette(QPalette());
    EXPECT_EQ(block->flowchart()->style, light.style);

    // A larger text size is a new layout; going back finds the first one kept.
    scope->setScaler(std::make_shared<LinearTextScaler>(1.5));
    // The rebuild after the change of scaler makes the block read the new text size.
    block->rebuild();
    EXPECT_TRUE(block->isLayingOut());
    ASSERT_TRUE(waitForLayout(*block));
    // The scaled size goes into the layout itself: 14 * 1.5 = 21, which also makes the chart
    // wider.
    EXPECT_EQ(block->flowchart()->style.fontSize, 21);
    EXPECT_GT(block->flowchart()->size.width(), light.size.width());
    EXPECT_EQ(service.layoutsRun(), runs + 1);
    scope->setScaler(LinearTextScaler::noScaling());
    // The first size is still in the cache, so the chart is back at once and the service runs
    // nothing.
    block->rebuild();
    EXPECT_FALSE(block->isLayingOut());
    EXPECT_EQ(block->flowchart()->size, light.size);
    EXPECT_EQ(service.layoutsRun(), runs + 1);
    // The two are the first size and the larger one; the return to the first was not a layout.
    EXPECT_EQ(block->layoutCount(), 2);
}

TEST_F(MermaidAsync, LateResultsSkipDestroyedViewsAndSharedJobsRunOnce)
{
    MermaidLayoutService& service = MermaidLayoutService::instance();
    const int runs = service.layoutsRun();
    const QString text = u"```mermaid\nflowchart TD\nX --> Y\nY --> Z\n```"_s;
    // Two views ask for the same chart before either has its result, so both wait on one job.
    auto first = unshown(options(), text);
    auto second = unshown(options(), text);
    auto* waiting = second->findChild<MermaidBlock*>();
    ASSERT_TRUE(first->findChild<MermaidBlock*>()->isLayingOut());
    ASSERT_TRUE(waiting->isLayingOut());
    // Destroying one of them must not take the job away from the other.
    first.reset();
    ASSERT_TRUE(waitForLayout(*waiting));
    EXPECT_TRUE(waiting->flowchart().has_value());
    EXPECT_EQ(service.layoutsRun(), runs + 1);

    // A receiver that is gone when its result lands is never called.
    bool called = false;
    auto receiver = std::make_unique<QObject>();
    const MermaidLayoutKey key { u"flowchart TD\nP --> Q"_s, QString(), 14 };
    service.request(key, receiver.get(), [&called](const MermaidLayoutResult&) { called = true; });
    // A second receiver for the same key proves that the result did land; without it, the missing
    // call could just mean that nothing had happened yet.
    QObject witness;
    bool witnessed = false;
    service.request(
        key, &witness, [&witnessed](const MermaidLayoutResult& r) { witnessed = bool(r); });
    // Destroyed after both requests but before the loop runs, so the result finds it gone.
    receiver.reset();
    ASSERT_TRUE(test::runUntil([&] { return witnessed; }));
    EXPECT_FALSE(called);

    // A view destroyed before its job starts leaves nothing behind to call.
    auto gone = unshown(options(), u"```mermaid\nflowchart TD\nM --> N\n```"_s);
    ASSERT_TRUE(gone->findChild<MermaidBlock*>()->isLayingOut());
    gone.reset();
    // The service has to come to rest even though nobody waits for this chart.
    ASSERT_TRUE(test::runUntil([&] { return service.isIdle(); }));
}

TEST_F(MermaidAsync, SmallerChartsGoBeforeLargerOnesQueued)
{
    MermaidLayoutService& service = MermaidLayoutService::instance();
    // Makes a chart of the given size. The variant goes into a comment line, so two charts of one
    // shape still have different keys and do not share a job. A step above 1 adds a second edge
    // per node: 80 nodes then give 160 edges, while step 1 gives a plain ring.
    const auto chart = [](int variant, int nodes, int step) {
        QString source = u"flowchart TD\n%% "_s + QString::number(variant) + u'\n';
        for (int i = 0; i < nodes; ++i) {
            source += u"N"_s + QString::number(i) + u" --> N"_s
                + QString::number((i * step + 1) % nodes) + u'\n';
            if (step > 1)
                source += u"N"_s + QString::number(i) + u" -->|否| N"_s
                    + QString::number((i * 53 + 29) % nodes) + u'\n';
        }
        return MermaidLayoutKey { source, QString(), 14 };
    };
    QObject receiver;
    QStringList order;
    // Makes a callback that notes the name when its result arrives, or "failed" for an empty one.
    // The name is captured by value because the callback outlives this call.
    const auto note = [&order](QString name) {
        return [&order, name](const MermaidLayoutResult& r) { order.append(r ? name : u"failed"_s); };
    };
    // The first keeps the worker busy (80 nodes, 160 edges) while the others queue.
    service.request(chart(0, 80, 37), &receiver, note(u"busy"_s));
    // As large as the one the worker already has, and asked for before the smaller ones, yet
    // expected last.
    service.request(chart(1, 80, 37), &receiver, note(u"busy"_s));
    service.request(chart(2, 30, 1), &receiver, note(u"large"_s));
    service.request(chart(3, 2, 1), &receiver, note(u"small"_s));
    ASSERT_TRUE(test::runUntil([&] { return order.size() == 4; }, 60000));
    // The first was already under way and is not interrupted. The queue then goes by size and not
    // by arrival: 2 nodes, 30 nodes, 80 nodes.
    EXPECT_EQ(order, (QStringList { u"busy"_s, u"small"_s, u"large"_s, u"busy"_s }))
        << order.join(u' ').toStdString();
}

TEST(MarkdownGallery, TableAndFlowchart)
{
    MermaidLayoutService::instance().clearCache();
    MarkdownLiteInputs options;
    options.style = bodyStyle();
    options.linksInteractive = true;
    options.detectBareLinks = true;
    const QString text
        = u"## 本月销售\n\n"
          "| 区域 | 销量 | 环比 | 说明 |\n|:---|---:|:---:|:---|\n"
          "| 华东 | 1204 | +12% | 新店开业带动，`sales.monthly()` 可查明细 |\n"
          "| 华南 | 986 | -3% | 详见 [看板](https://bi.example.com/s) |\n"
          "| 华北 | 703 | +1% | 库存周转 32 天，补货周期偏长，需要关注 |\n\n"
          "```mermaid\nflowchart TD\nA[收到订单] --> B{库存充足?}\n"
          "B -->|是| C[安排发货]\nB -->|否| D[生成采购单]\nD --> E[供应商确认] --> C\n"
          "C --> F([完成])\n```"_s;
    auto plain = std::make_unique<MarkdownLite>(options);
    plain->setAttribute(Qt::WA_DontShowOnScreen);
    // Fills the view with its background colour, so the picture has a ground behind the text.
    plain->setAutoFillBackground(true);
    plain->setText(text);
    plain->resize(520, 900);
    plain->show();
    auto* block = plain->findChild<MermaidBlock*>();
    // The height is asked for after this, because the chart's size is known only once its layout
    // has come.
    ASSERT_TRUE(waitForLayout(*block));
    test::drainEvents();
    // The width stays and the height becomes what the content asks for, so the picture shows all
    // of it without empty space. The events run again so that the new size has taken effect.
    plain->resize(520, plain->sizeHint().height());
    test::drainEvents();

    options.cardTables = true;
    auto card = std::make_unique<MarkdownLite>(options);
    card->setAttribute(Qt::WA_DontShowOnScreen);
    card->setAutoFillBackground(true);
    card->setText(u"| 区域 | 销量 | 环比 |\n|:---|---:|:---:|\n| 华东 | 1204 | +12% |\n"
                  "| 华南 | 986 | -3% |\n| 华北 | 703 | https://bi.example.com/n |\n\n"
                  "| 待办 |\n|---|\n| 核对库存 |\n| 联系供应商 |\n| 安排发货 |"_s);
    // At 400 the one-column table is narrow enough for the compact form, so the picture shows both
    // kinds of card table.
    card->resize(400, 600);
    card->show();
    test::drainEvents();
    card->resize(400, card->sizeHint().height());
    test::drainEvents();

    // Without this variable the pictures are still grabbed and checked, but not saved.
    const QString dir = qEnvironmentVariable("PELICAN_GALLERY_DIR");
    for (const auto& [view, name] : { std::pair { plain.get(), u"markdown_table_flowchart"_s },
             std::pair { card.get(), u"markdown_card_tables"_s } }) {
        const QImage image = view->grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(image.height(), 100);
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            EXPECT_TRUE(image.save(QDir(dir).filePath(name + u".png"_s)));
        }
    }
}

} // namespace
} // namespace pelican
