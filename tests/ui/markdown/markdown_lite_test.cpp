#include "model/markdown/md_block_parser.h"
#include "support/fake_clock.h"
#include "support/qt_printers.h"
#include "ui/markdown/markdown_code_block.h"
#include "ui/markdown/markdown_lite.h"
#include "ui/markdown/markdown_lite_rules.h"
#include "ui/markdown/markdown_table.h"
#include "ui/markdown/markdown_theme.h"
#include "ui/markdown/mermaid_block.h"
#include "ui/markdown/mermaid_fullscreen.h"

#include <QLabel>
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

struct Recorded {
    QStringList calls;
};

MarkdownLiteOptions interactiveOptions(Recorded& record)
{
    MarkdownLiteOptions options;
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

std::unique_ptr<MarkdownLite> shown(
    MarkdownLiteOptions options, const QString& text, int width = 480)
{
    auto view = std::make_unique<MarkdownLite>(std::move(options));
    view->setText(text);
    view->resize(width, 600);
    view->show();
    QCoreApplication::processEvents();
    return view;
}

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
    const auto gapsOf = [](const QString& text) {
        const auto blocks = parseMdBlocks(text);
        QList<qreal> gaps;
        for (qsizetype i = 1; i < blocks.size(); ++i)
            gaps.append(markdownBlockGap(blocks, i));
        return gaps;
    };
    EXPECT_EQ(gapsOf(u"a\n\nb"_s), (QList<qreal> { 7 }));
    EXPECT_EQ(gapsOf(u"## h\np"_s), (QList<qreal> { 12 }));
    EXPECT_EQ(gapsOf(u"|a|\n|---|\np\n# h"_s), (QList<qreal> { 10, 28 }));
    EXPECT_EQ(gapsOf(u"|a|\n|---|\n\n# h"_s), (QList<qreal> { 24 }));
    EXPECT_EQ(gapsOf(u"### 补充说明 其他\np"_s), (QList<qreal> { 4 }));

    const auto blocks = parseMdBlocks(u"### 补充说明\np\n### 正常\nq"_s);
    const TextStyle big = bodyStyle(16);
    EXPECT_EQ(markdownBlockStyle(blocks, 1, big).color, markdownTokens().muted);
    EXPECT_EQ(markdownBlockStyle(blocks, 1, big).size, 14);
    EXPECT_EQ(markdownBlockStyle(blocks, 3, big).color, big.color);
    const MdHeading h3 { u"t"_s, 3 };
    const MdHeading h1 { u"t"_s, 1 };
    EXPECT_EQ(markdownHeadingStyle(h3, false, bodyStyle(14)).size, 15);
    EXPECT_EQ(markdownHeadingStyle(h1, false, bodyStyle(14)).size, 16);
    EXPECT_EQ(markdownHeadingStyle(h1, true, bodyStyle(16)).size, 14);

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
    const MarkdownLinkDescriptor docs { u"block:0"_s, 4, 34,
        { u"https://a.example/docs"_s, MarkdownLinkKind::Explicit } };
    const QRectF docsRect = text->linkRect(docs);
    ASSERT_FALSE(docsRect.isEmpty());
    EXPECT_EQ(text->linkAt(docsRect.center()), docs);
    EXPECT_EQ(text->linkAt(QPointF(1, docsRect.center().y())), std::nullopt);

    QTest::mouseClick(text, Qt::LeftButton, {}, docsRect.center().toPoint());
    const MarkdownLinkDescriptor bare { u"block:0"_s, 38, 55,
        { u"https://b.example"_s, MarkdownLinkKind::Bare } };
    QTest::mouseClick(text, Qt::LeftButton, {}, text->linkRect(bare).center().toPoint());
    const MarkdownLinkDescriptor page { u"block:0"_s, 60, 81,
        { u"pelican://page/a"_s, MarkdownLinkKind::Explicit } };
    QTest::mouseClick(text, Qt::LeftButton, {}, text->linkRect(page).center().toPoint());
    // A mail link is styled but inert.
    const MarkdownLinkDescriptor mail { u"block:0"_s, 82, 105,
        { u"mailto:x@y.example"_s, MarkdownLinkKind::Explicit } };
    ASSERT_FALSE(text->linkRect(mail).isEmpty());
    EXPECT_EQ(text->linkAt(text->linkRect(mail).center()), std::nullopt);
    QTest::mouseClick(text, Qt::LeftButton, {}, text->linkRect(mail).center().toPoint());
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
    const MarkdownLinkDescriptor b { u"block:0"_s, 23, 45,
        { u"https://b.example"_s, MarkdownLinkKind::Explicit } };
    QTest::mouseMove(text, text->linkRect(a).center().toPoint());
    EXPECT_EQ(lite->hoveredLink(), a);
    TextSpan span;
    span.style.color = markdownTokens().link;
    EXPECT_TRUE(lite->linkLookFor(a, span).underline);
    QTest::mouseMove(text, text->linkRect(b).center().toPoint());
    EXPECT_EQ(lite->hoveredLink(), b);
    EXPECT_FALSE(lite->linkLookFor(a, span).underline);

    // The link moves to another offset: a new descriptor, the old one is gone with its hover.
    lite->setText(u"x [b](https://b.example)"_s);
    EXPECT_FALSE(lite->liveLinks().contains(b));
    EXPECT_EQ(lite->hoveredLink(), std::nullopt);
    lite->activate(b);
    EXPECT_TRUE(record.calls.isEmpty());
}

TEST(MarkdownLite, PressedLinkDarkensTowardInk)
{
    Recorded record;
    MarkdownLiteOptions options = interactiveOptions(record);
    auto lite = shown(std::move(options), u"[a](https://a.example)"_s);
    SpanTextView* text = viewWithText(*lite, u"a"_s);
    const MarkdownLinkDescriptor a { u"block:0"_s, 0, 22,
        { u"https://a.example"_s, MarkdownLinkKind::Explicit } };
    QTest::mousePress(text, Qt::LeftButton, {}, text->linkRect(a).center().toPoint());
    EXPECT_EQ(lite->pressedLink(), a);
    TextSpan span;
    span.style.color = QColor::fromRgba(0xFFC25E3F);
    const QColor pressed = lite->linkLookFor(a, span).color;
    EXPECT_LT(pressed.red(), 0xC2);
    EXPECT_NEAR(pressed.red(), 0xC2 + (0x20 - 0xC2) * 0.18, 1);
    QTest::mouseRelease(text, Qt::LeftButton, {}, text->linkRect(a).center().toPoint());
    EXPECT_EQ(lite->pressedLink(), std::nullopt);
    EXPECT_EQ(record.calls, QStringList { u"web:https://a.example"_s });
}

TEST(MarkdownLite, InertLinksWhenNotInteractive)
{
    MarkdownLiteOptions options;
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
    MarkdownLiteOptions options;
    options.style = bodyStyle();
    auto lite = shown(std::move(options),
        u"call `"_s + QString(60, u'x') + u" yyyyyyyyyyyyyyyyyyyy` now and ``"_s, 200);
    SpanTextView* text = viewWithText(*lite, u"call"_s);
    ASSERT_NE(text, nullptr);
    EXPECT_GE(text->codeBoxes().size(), 2);
    MarkdownLiteOptions plainOptions;
    plainOptions.style = bodyStyle();
    auto plain = shown(std::move(plainOptions), u"no code here"_s);
    EXPECT_TRUE(viewWithText(*plain, u"no code"_s)->codeBoxes().isEmpty());
}

TEST(MarkdownLite, QuickPromptButtonsAndCodeBlocks)
{
    QStringList prompts;
    MarkdownLiteOptions options;
    options.style = bodyStyle();
    options.onQuickPrompt = [&prompts](const QString& text) { prompts.append(text); };
    auto lite = shown(options, u"您可以这样问我：\n- 看 **本月** 销量\n\n```\nprint(1)\n```"_s);
    auto* button
        = lite->findChild<QToolButton*>(markdownQuickPromptActionKey(u"看 **本月** 销量"_s));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(prompts, QStringList { u"看 **本月** 销量"_s });

    options.quickPromptsEnabled = false;
    auto disabled = shown(options, u"你可以这样问我\n- 一"_s);
    EXPECT_FALSE(
        disabled->findChild<QToolButton*>(markdownQuickPromptActionKey(u"一"_s))->isEnabled());
    options.onQuickPrompt = nullptr;
    auto none = shown(options, u"你可以这样问我\n- 一"_s);
    EXPECT_EQ(none->findChild<QToolButton*>(markdownQuickPromptActionKey(u"一"_s)), nullptr);

    auto* code = lite->findChild<MarkdownCodeBlock*>();
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->findChild<QLabel*>(u"markdown-code-language"_s)->text(), u"纯文本"_s);
    test::FakeClock clock;
    code->copy();
    EXPECT_EQ(code->copyLabel(), u"已复制"_s);
    clock.advance(1999);
    EXPECT_EQ(code->copyLabel(), u"已复制"_s);
    clock.advance(1);
    EXPECT_EQ(code->copyLabel(), u"复制"_s);
}

TEST(MermaidBlockView, PendingFallbackAndCard)
{
    MarkdownLiteOptions options;
    options.style = bodyStyle();
    auto pending = shown(options, u"```mermaid\nflowchart TD\nA-->B"_s);
    EXPECT_NE(pending->findChild<QWidget*>(u"mermaid-pending"_s), nullptr);
    EXPECT_NE(pending->findChild<MarkdownCodeBlock*>(), nullptr);

    auto broken = shown(options, u"```Mermaid\nsequenceDiagram\nA->>B: x\n```"_s);
    EXPECT_NE(broken->findChild<QWidget*>(u"mermaid-fallback"_s), nullptr);
    EXPECT_TRUE(broken->findChild<MarkdownCodeBlock*>()->isVisible());

    auto other = shown(options, u"```mermaidx\nflowchart TD\nA-->B\n```"_s);
    EXPECT_EQ(other->findChild<MermaidBlock*>(), nullptr);
    EXPECT_EQ(other->findChild<QLabel*>(u"markdown-code-language"_s)->text(), u"mermaidx"_s);

    auto drawn = shown(options, u"```MERMAID\nflowchart LR\nA[start] --> B{ok?}\n```"_s);
    auto* block = drawn->findChild<MermaidBlock*>();
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->flowchart().has_value());
    EXPECT_NE(drawn->findChild<QWidget*>(u"mermaid-canvas"_s), nullptr);
    EXPECT_NE(drawn->findChild<QToolButton*>(u"mermaid-copy"_s), nullptr);
    EXPECT_NE(drawn->findChild<QToolButton*>(u"mermaid-expand"_s), nullptr);
    EXPECT_FALSE(block->findChild<MarkdownCodeBlock*>()->isVisible());

    // Rebuilding with the same inputs keeps the layout; a darker surface lays out again.
    const int before = block->layoutCount();
    block->rebuild();
    EXPECT_EQ(block->layoutCount(), before);
    QPalette dark = block->palette();
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    block->setPalette(dark);
    EXPECT_EQ(block->layoutCount(), before + 1);
    EXPECT_EQ(block->flowchart()->style.background, QColor::fromRgba(0xff181818));
}

TEST(MermaidBlockView, DrawingBoxScalesAndClamps)
{
    EXPECT_EQ(MermaidBlock::drawingBox(QSizeF(2000, 1000), 500), QSizeF(500, 250));
    EXPECT_EQ(MermaidBlock::drawingBox(QSizeF(300, 50), 600), QSizeF(600, 100));
    EXPECT_EQ(MermaidBlock::drawingBox(QSizeF(300, 2000), 600), QSizeF(600, 520));
    EXPECT_EQ(MermaidBlock::drawingBox(QSizeF(1280, 400), 0), QSizeF(640, 200));
}

TEST(MermaidFullscreenView, FitsZoomsAndClamps)
{
    FlowchartViewData data = layoutMermaidFlowchart(
        u"flowchart TD\nA --> B --> C"_s, mermaidFlowchartStyle(QString(), 14, false));
    MermaidFullscreen viewer(data);
    viewer.zoom(2);
    EXPECT_TRUE(viewer.transform().isIdentity());
    const QSizeF viewport(data.size.width() / 2, data.size.height());
    viewer.fit(viewport);
    viewer.viewportResized(viewport);
    EXPECT_NEAR(viewer.fitScale(), 0.5, 1e-9);
    const QPointF topLeft = viewer.transform().map(QPointF(0, 0));
    const QPointF bottomRight
        = viewer.transform().map(QPointF(data.size.width(), data.size.height()));
    EXPECT_NEAR(topLeft.x(), 0, 1e-6);
    EXPECT_NEAR(topLeft.y() + bottomRight.y(), viewport.height(), 1e-6);
    for (int i = 0; i < 40; ++i)
        viewer.zoom(1.25);
    EXPECT_NEAR(viewer.transform().m11(), 6, 1e-9);
    for (int i = 0; i < 80; ++i)
        viewer.zoom(0.8);
    EXPECT_NEAR(viewer.transform().m11(), viewer.minimumScale(), 1e-9);
    viewer.pan(QPointF(300, 200));
    viewer.fit(*viewer.viewport());
    EXPECT_NEAR(viewer.transform().map(QPointF(data.size.width() / 2, data.size.height() / 2)).x(),
        viewport.width() / 2, 1e-6);
}

TEST(MarkdownTableView, ColumnsCompactFormAndCellLinks)
{
    Recorded record;
    MarkdownLiteOptions options = interactiveOptions(record);
    options.cardTables = true;
    options.wrapTableLinks = true;
    const QString oneColumn = u"| 名称 |\n|---|\n| 甲 |\n| https://a.example/x |"_s;
    auto narrow = shown(options, oneColumn, 420);
    auto* table = narrow->findChild<MarkdownTable*>();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->isCompact());
    EXPECT_EQ(narrow->findChild<QLabel*>(u"markdown-compact-table-count"_s)->text(), u"2 项"_s);
    auto wide = shown(options, oneColumn, 421);
    EXPECT_FALSE(wide->findChild<MarkdownTable*>()->isCompact());
    options.cardTables = false;
    auto plain = shown(options, oneColumn, 300);
    EXPECT_FALSE(plain->findChild<MarkdownTable*>()->isCompact());

    auto two
        = shown(options, u"| a | b |\n|---|---|\n| https://a.example | https://a.example |"_s, 480);
    auto* grid = two->findChild<MarkdownTable*>();
    SpanTextView* left = grid->cell(0, 0);
    SpanTextView* right = grid->cell(0, 1);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    const MarkdownLinkDescriptor leftLink { u"block:0:table:0:0"_s, 0, 17,
        { u"https://a.example"_s, MarkdownLinkKind::Bare } };
    const MarkdownLinkDescriptor rightLink { u"block:0:table:0:1"_s, 0, 17,
        { u"https://a.example"_s, MarkdownLinkKind::Bare } };
    EXPECT_TRUE(two->liveLinks().contains(leftLink));
    EXPECT_TRUE(two->liveLinks().contains(rightLink));
    QTest::mouseClick(right, Qt::LeftButton, {}, right->linkRect(rightLink).center().toPoint());
    EXPECT_EQ(record.calls, QStringList { u"web:https://a.example"_s });
    const auto& columns = grid->columnLayout();
    EXPECT_NEAR(columns.widths[0] + columns.widths[1], 480, 1);
}

} // namespace
} // namespace pelican
