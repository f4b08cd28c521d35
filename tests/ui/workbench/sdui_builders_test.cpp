/*
 * Turns small JSON nodes into Qt widgets and checks them by object name, geometry, accessible name
 * and recorded events rather than by pixels. A test hands JSON to the fixture, which parses it,
 * expands it to one view, swaps that view into a shown window and runs the event loop so that
 * layout has settled before anything is measured. Page opens are read back from the rig's event
 * list, file opens from its opener, and pictures come from a fake HTTP server through an image
 * cache. The host outlives the single build, so what a user did to one view can be looked for in
 * the next. Each build deletes the view before it, so widget pointers must be looked up again
 * afterwards.
 */
#include "core/json_object.h"
#include "media/file_cache/network_image_cache.h"
#include "media/file_cache/network_image_cache_scope.h"
#include "core/http_client.h"
#include "state/workbench/sdui_host.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/json_test_helpers.h"
#include "support/test_images.h"
#include "ui/workbench/sdui_node_registry.h"
#include "ui/workbench/widgets/sdui_builders.h"
#include "ui/workbench/widgets/sdui_icon_badge.h"
#include "ui/workbench/widgets/sdui_widget_kit.h"
#include "../../state/workbench/sdui_fakes.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::parse;

/// Builds fixture nodes into a shown window over a host whose page events are recorded.
class SduiBuildersTest : public ::testing::Test {
protected:
    SduiBuildersTest()
    {
        // The registry is reached through static calls and is not part of the fixture, so the
        // built-in builders are put back before a test relies on them.
        SduiNodeRegistry::restoreBuiltins();
        window.resize(800, 600);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Hung on the window, above where the views are added, and given the fixture's own cache,
        // so that picture requests end at a server whose requests can be counted.
        new NetworkImageCacheScope(&cache, &window);
        // The window has to be shown, because isVisible() is false for every child of a hidden
        // window and the card test depends on it.
        window.show();
    }

    /// The one view of `json` in the window, at `width`.
    QWidget* build(const char* json, bool desktopHome = false, const Json& data = Json::object(), int width = 800)
    {
        // The new view is built before the old one goes, as a page rebuild does.
        QPointer<QWidget> old = current;
        // Set on each call, so a width passed to one build does not leak into the next, which goes
        // back to 800 unless told otherwise.
        window.resize(width, 600);
        const SduiRenderContext rc(SduiScope(SduiJson(data)), SduiPalette::light(), rig.host.get(), desktopHome);
        const auto node = SduiNode::parse(parse(json));
        // The slot path is the same for every build. That lets a rebuilt view be matched with the
        // one before it, which the tabs, collapse and step strip tests need.
        const auto views = sduiExpandNode(&window, node, rc.withSlot(u"/t"_s));
        EXPECT_EQ(views.size(), 1);
        current = views.value(0);
        // The old view must go before the lookups below, or find() could return a widget of the
        // previous build. On the first call the pointer is null and the delete does nothing.
        delete old;
        window.layout()->addWidget(current);
        // Layout and posted events run here, so sizes and visibility are final when the caller
        // gets the view.
        test::drainEvents();
        return current;
    }
    template <typename W = QWidget>
    W* find(const QString& name) const
    {
        // Searches the whole tree under the window, so unlike findChild() on a built view it can
        // also return that view itself. The result is null when no widget has the name and type.
        return window.findChild<W*>(name);
    }
    void click(QWidget* w)
    {
        // A fatal assertion leaves only this helper. The test goes on after a missing widget,
        // though it is marked as failed.
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        test::drainEvents();
    }

    // Order matters: members are destroyed from the last to the first, so the window and its views
    // go while the cache, the HTTP client, the host rig and the server still exist.
    test::FakeHttpServer server;
    test::HostRig rig { server };
    HttpClient http;
    NetworkImageCache cache { &http };
    QWidget window;
    QPointer<QWidget> current;
};

TEST_F(SduiBuildersTest, EveryKnownTypeHasABuilder)
{
    for (const QString& type : SduiNodeRegistry::knownTypes()) {
        // "header" is a known type, but this test does not ask for a builder for it.
        if (type == u"header"_s)
            continue;
        EXPECT_NE(SduiNodeRegistry::builder(type), nullptr) << type.toStdString();
    }
    // The unknown type sits beside a valid one: it becomes a visible placeholder that names the
    // type, instead of being dropped.
    build(R"({"w": "column", "c": [{"w": "text"}, {"w": "nope"}]})");
    EXPECT_EQ(find<QWidget>(u"sdui-unknown-widget"_s)->property("text").toString(), u"暂不支持的内容：nope"_s);
}

TEST_F(SduiBuildersTest, GapsAndClamps)
{
    // No blank for a gap of zero or less; a single child never gets one.
    for (const char* json : { R"({"w": "column", "a": {"gap": -4}, "c": [{"w": "spacer"}, {"w": "spacer"}]})",
             R"({"w": "column", "a": {"gap": 6}, "c": [{"w": "spacer"}]})" }) {
        QWidget* column = build(json);
        int spacers = 0;
        // A gap could sit in a nested layout, so all box layouts below the column are searched.
        // Items with a height hint of zero, such as plain stretches, are not counted.
        for (auto* layout : column->findChildren<QBoxLayout*>()) {
            for (int i = 0; i < layout->count(); ++i)
                spacers += layout->itemAt(i)->spacerItem() && layout->itemAt(i)->spacerItem()->sizeHint().height() > 0 ? 1 : 0;
        }
        EXPECT_EQ(spacers, 0) << json;
    }
    // Column counts are clamped: 0 becomes 1 and 20 becomes 12 for a grid, while 9 becomes 4 for
    // fields. One child still gives 12 columns, so the count follows the attribute and not the
    // filled cells. Five children in 2 columns need 3 rows.
    const struct {
        const char* json;
        int columns;
        int rows;
        // A pair is read as vertical first, then horizontal: [12, 6] gives 12 between rows and 6
        // between columns. A grid without a gap uses 8 for both, and fields use 0.
        int hGap;
        int vGap;
    } grids[] = {
        { R"({"w": "grid", "a": {"cols": 0}, "c": [{"w": "spacer"}, {"w": "spacer"}]})", 1, 2, 8, 8 },
        { R"({"w": "grid", "a": {"cols": 20}, "c": [{"w": "spacer"}]})", 12, 1, 8, 8 },
        { R"({"w": "grid", "a": {"cols": 2, "gap": [12, 6]}, "c": [{"w": "spacer"}, {"w": "spacer"}, {"w": "spacer"}, {"w": "spacer"}, {"w": "spacer"}]})", 2, 3, 6, 12 },
        { R"({"w": "fields", "a": {"cols": 9}, "c": [{"w": "field"}]})", 4, 1, 0, 0 },
    };
    for (const auto& g : grids) {
        auto* grid = build(g.json)->findChild<QGridLayout*>();
        ASSERT_NE(grid, nullptr) << g.json;
        EXPECT_EQ(grid->columnCount(), g.columns) << g.json;
        EXPECT_EQ(grid->rowCount(), g.rows) << g.json;
        EXPECT_EQ(grid->horizontalSpacing(), g.hGap) << g.json;
        EXPECT_EQ(grid->verticalSpacing(), g.vGap) << g.json;
    }
    // "spacer" reads numeric text; a list divider stands between children only.
    EXPECT_EQ(build(R"({"w": "spacer", "a": {"size": "12"}})")->size(), QSize(12, 12));
    EXPECT_EQ(build(R"({"w": "list", "c": [{"w": "text"}]})")->findChildren<QWidget*>(u"sdui-divider"_s).size(), 0);
    EXPECT_EQ(build(R"({"w": "list", "c": [{"w": "text"}, {"w": "text"}, {"w": "text"}]})")->findChildren<QWidget*>(u"sdui-divider"_s).size(), 2);
    EXPECT_EQ(build(R"({"w": "list", "a": {"divider": false}, "c": [{"w": "text"}, {"w": "text"}]})")->findChildren<QWidget*>(u"sdui-divider"_s).size(), 0);
}

TEST_F(SduiBuildersTest, TheTwoPaneCardNeedsA720WideContent)
{
    const char* card = R"({"w": "card", "c": [
        {"w": "row", "c": [{"w": "icon_tile"}, {"w": "text", "a": {"text": "工作台"}}]},
        {"w": "divider"},
        {"w": "column", "c": [{"w": "column", "c": [{"w": "text", "a": {"text": "右侧"}}]}]}]})";
    // The card's padding is 24 on each side on desktop home.
    build(card, true, Json::object(), 719 + 48);
    // Both separators exist in the tree and only their visibility changes. With 719 of content the
    // horizontal divider shows; one pixel more swaps it for the vertical rule.
    EXPECT_FALSE(find(u"sdui-card-rule"_s)->isVisible());
    EXPECT_TRUE(find(u"sdui-divider"_s)->isVisible());
    build(card, true, Json::object(), 720 + 48);
    EXPECT_TRUE(find(u"sdui-card-rule"_s)->isVisible());
    EXPECT_FALSE(find(u"sdui-divider"_s)->isVisible());
    // Off the desktop home the same card is a plain column.
    build(card, false);
    // The default width of 800 is more than the 768 that gave two panes above, so the flag and not
    // the width decides here.
    EXPECT_EQ(find(u"sdui-card-two-pane"_s), nullptr);
}

TEST_F(SduiBuildersTest, StickyBarSharesOnPhonesAndNaturalWidthsOnTheDesktop)
{
    // Both buttons ask for a block layout, one with true and one with the text "yes". The second
    // has no "flex" and is expected to weigh 1.
    const char* bar = R"({"w": "sticky_bottom", "a": {"gap": 0}, "c": [
        {"w": "button", "a": {"text": "甲", "block": true, "flex": 2}},
        {"w": "button", "a": {"text": "乙", "block": "yes"}}]})";
    test::HostRig phone { server };
    rig.host.reset();
    // The host is replaced by one whose wiring sets only the layout flag. That is enough here,
    // since this test measures and never taps.
    SduiHost::Wiring wiring;
    wiring.desktopLayout = false;
    rig.host = std::make_unique<SduiHost>(std::move(wiring));
    build(bar);
    auto buttons = window.findChildren<QWidget*>(u"sdui-button"_s);
    ASSERT_EQ(buttons.size(), 2);
    // With 16 off each side, 768 is left to share 2 to 1, which is about 512 and 256. The
    // tolerance of 2 absorbs rounding.
    EXPECT_NEAR(buttons[0]->width(), 2 * buttons[1]->width(), 2);
    EXPECT_NEAR(buttons[0]->width() + buttons[1]->width(), 800 - 32, 2);

    rig.host.reset();
    SduiHost::Wiring desktop;
    desktop.desktopLayout = true;
    rig.host = std::make_unique<SduiHost>(std::move(desktop));
    build(bar, false, Json::object(), 1200);
    buttons = window.findChildren<QWidget*>(u"sdui-button"_s);
    ASSERT_EQ(buttons.size(), 2);
    // The same JSON asks for block and flex 2, yet on the desktop the button keeps the width of
    // its size hint.
    EXPECT_EQ(buttons[0]->width(), buttons[0]->sizeHint().width());
    // The line is at most 820 wide, centred; the buttons end at its right.
    QWidget* line = find(u"sdui-sticky-line"_s);
    EXPECT_LE(line->width(), 820);
    const int right = buttons[1]->mapTo(&window, QPoint(buttons[1]->width(), 0)).x();
    // A centred line of 820 in 1200 runs from 190 to 1010. The tolerance of 34 accepts a right
    // edge from 976 to 1044, so buttons inset by 32 still pass.
    EXPECT_NEAR(right, (1200 + 820) / 2 - 32 + 32, 34);
}

TEST_F(SduiBuildersTest, SegmentedShowsThePendingSwitchAndIgnoresTheSelectedItem)
{
    // Two items claim to be on, so the test can tell the flags in the data from the choice made by
    // a pending page.
    const char* segmented = R"({"w": "segmented", "a": {"items": {"lit": [
        {"label": "全部", "on": true, "count": 0, "tap": {"open": "wb.all", "nav": "replace"}},
        {"label": "待办", "on": true, "count": "7", "tap": {"open": "wb.todo", "nav": "replace"}},
        {"label": "已办", "tap": {"open": "wb.done"}}]}}})";
    build(segmented);
    // With no page pending, the "on" flags are followed as they stand, even for two items at once.
    EXPECT_NE(find(u"sdui-segment-on:全部"_s), nullptr);
    EXPECT_NE(find(u"sdui-segment-on:待办"_s), nullptr);
    // The count 0 is not drawn, while the count "7" is drawn although it is text.
    EXPECT_EQ(find<QWidget>(u"sdui-segmented"_s)->findChildren<SduiTextView*>().size(), 4); // three labels, one count
    click(find(u"sdui-segment-on:全部"_s));
    // The click helper has already drained the event loop, so a tap that led to an event would
    // normally be visible by now.
    EXPECT_TRUE(rig.events.isEmpty());
    // A pending page overrides the flags: only the item whose tap opens that page is on after the
    // rebuild.
    rig.host->setPendingPageId(u"wb.todo"_s);
    build(segmented);
    EXPECT_EQ(find(u"sdui-segment-on:全部"_s), nullptr);
    EXPECT_NE(find(u"sdui-segment-on:待办"_s), nullptr);
    // The first item lost its selection to the pending one, so it is tappable again and comes
    // first in the tree.
    click(window.findChildren<QWidget*>(u"sdui-tappable"_s).value(0));
    ASSERT_TRUE(test::runUntil([&] { return !rig.events.isEmpty(); }));
    // The recorded entry carries the "nav" mode as a third part. A tap without one is recorded as
    // two parts, as in "open:wb.next".
    EXPECT_EQ(rig.events, QStringList { u"open:wb.all:replace"_s });
}

TEST_F(SduiBuildersTest, TabsAndCollapseKeepTheirStateAcrossRebuilds)
{
    // Four children give three tabs: the titled one, the "tab" whose condition is false, which
    // keeps its place, and the repeated text, whose three copies share one page. Untitled tabs are
    // named by position, hence 标签2 and 标签3.
    const char* page = R"({"w": "column", "c": [
        {"w": "tabs", "a": {"selected": 5}, "c": [
            {"w": "tab", "a": {"title": "甲"}, "c": [{"w": "text", "a": {"text": "一"}}]},
            {"w": "text", "if": false},
            {"w": "tab", "if": false, "c": [{"w": "text", "a": {"text": "二"}}]},
            {"w": "text", "each": {"as": "x", "in": {"lit": [1, 2, 3]}}, "a": {"text": {"p": ["x"]}}}]},
        {"w": "collapse", "a": {"title": "详情", "open": true}, "c": [{"w": "text", "a": {"text": "内"}}]}]})";
    build(page);
    // "selected" 5 of three tabs shows the last; the hidden non-tab child makes no tab.
    QStringList titles;
    for (auto* view : find(u"sdui-tabs"_s)->findChildren<QWidget*>()) {
        if (view->objectName().startsWith(u"sdui-tab-title-"_s))
            titles.append(view->accessibleName());
    }
    EXPECT_EQ(titles, (QStringList { u"甲"_s, u"标签2"_s, u"标签3"_s }));
    auto* tabPage = find(u"sdui-tab-page"_s);
    // The three texts are the copies made by "each", which proves that the last tab, and not the
    // first, is showing.
    EXPECT_EQ(tabPage->findChildren<SduiTextView*>().size(), 3);
    click(find(u"sdui-tab-title-0"_s));
    click(find(u"sdui-collapse-header"_s));
    // Closing takes the body out of the tree rather than hiding it, so the lookup finds nothing.
    EXPECT_EQ(find(u"sdui-collapse-body"_s), nullptr);

    // The JSON still says "selected" 5 and "open" true, so the first tab and the closed header can
    // only come from the clicks made before the rebuild.
    build(page);
    EXPECT_TRUE(find(u"sdui-tab-title-0"_s)->property("sduiSelected").toBool());
    EXPECT_EQ(find(u"sdui-tab-page"_s)->findChildren<SduiTextView*>().value(0)->text(), u"一"_s);
    EXPECT_FALSE(find(u"sdui-collapse-header"_s)->property("sduiOpen").toBool());
    EXPECT_EQ(find(u"sdui-collapse-body"_s), nullptr);
}

TEST_F(SduiBuildersTest, TapsRunThroughTheHostAndDisabledOnesDoNot)
{
    build(R"({"w": "column", "c": [
        {"w": "button", "a": {"text": "打开", "on_tap": {"open": "wb.next"}}},
        {"w": "button", "a": {"text": "禁用", "disabled": true, "on_tap": {"open": "wb.never"}}},
        {"w": "app_icon", "a": {"name": "停用", "disabled": true, "on_tap": {"open": "wb.never"}}},
        {"w": "attachments", "a": {"items": {"lit": [{"name": "无地址"}, {"url": "https://files.example/a.pdf", "size": 1572864}]}}}]})");
    const auto buttons = window.findChildren<QWidget*>(u"sdui-button"_s);
    ASSERT_EQ(buttons.size(), 2);
    click(buttons[1]);
    click(find(u"sdui-app-icon"_s));
    QWidget* files = find(u"sdui-attachments"_s);
    // The list is clicked by position: y 10 falls on the first entry, which has no address, and y
    // 40 on the second.
    QTest::mouseClick(files, Qt::LeftButton, {}, QPoint(40, 10));
    test::drainEvents();
    // Checked once for three taps that must lead nowhere: the disabled button, the disabled icon
    // and the entry without an address.
    EXPECT_TRUE(rig.events.isEmpty());
    EXPECT_TRUE(rig.opener->opened.isEmpty());
    QTest::mouseClick(files, Qt::LeftButton, {}, QPoint(40, 40));
    ASSERT_TRUE(test::runUntil([&] { return !rig.opener->opened.isEmpty(); }));
    // Attachments go to the opener and not to the page events, which is why the next check still
    // finds a list with one entry.
    EXPECT_EQ(rig.opener->opened, QList<QUrl> { QUrl(u"https://files.example/a.pdf"_s) });
    buttons[0]->setFocus();
    // The enabled button is worked by the keyboard, so focus plus Return has to lead to the same
    // action as a click.
    QTest::keyClick(buttons[0], Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !rig.events.isEmpty(); }));
    EXPECT_EQ(rig.events, QStringList { u"open:wb.next"_s });
}

TEST_F(SduiBuildersTest, FailedPicturesBecomePlaceholders)
{
    server.route("GET", u"/ok.png"_s, FakeHttpReply::text(200, test::pngBytes(QSize(40, 20), Qt::red), "image/png"));
    server.route("GET", u"/gone.png"_s, FakeHttpReply::text(404, "no", "text/plain"));
    // The server's address is known only at run time, so it travels as page data and the nodes
    // reach it through "p" paths.
    const Json data = Json { { "ok", server.url(u"/ok.png"_s).toString().toStdString() },
        { "gone", server.url(u"/gone.png"_s).toString().toStdString() } };
    build(R"({"w": "column", "c": [
        {"w": "image", "a": {"src": {"p": ["gone"]}}},
        {"w": "avatar", "a": {"src": {"p": ["gone"]}, "name": "王芳"}},
        {"w": "icon_tile", "a": {"icon": {"lit": {"url": "file:///etc/passwd"}}}},
        {"w": "image", "a": {"src": {"p": ["ok"]}}},
        {"w": "image", "a": {"src": ""}}]})", false, data);
    // Lookups follow the order of the nodes: 0 is the missing image, 1 the avatar, 2 the icon tile
    // and 3 the good image.
    const auto images = window.findChildren<SduiNetworkImage*>();
    ASSERT_EQ(images.size(), 4);
    ASSERT_TRUE(test::runUntil([&] { return images[0]->hasFailed() && images[1]->hasFailed() && images[3]->isLoaded(); }));
    EXPECT_EQ(images[0]->height(), 80);
    // The avatar falls back to the first character of the name.
    EXPECT_EQ(images[1]->accessibleName(), u"王"_s);
    // A local address is never fetched.
    EXPECT_TRUE(images[2]->hasFailed());
    // Failures are not kept, so both views asked for the missing picture; nothing else was asked.
    EXPECT_EQ(server.requestCount(), 3);
}

TEST_F(SduiBuildersTest, PathIconsKeepOnlyDrawingMarkup)
{
    // Allowed and disallowed parts are mixed on purpose. A path loses its extra attributes but
    // stays, a group keeps its circle and loses its "use", and the path inside foreignObject must
    // vanish with its parent.
    const QString hostile = uR"svg(<path d="M1 1L23 23" onload="x()" style="fill:url(#a)"/>)svg"
                            uR"svg(<image href="file:///etc/passwd" width="24" height="24"/>)svg"
                            uR"svg(<g transform="scale(2)"><circle cx="12" cy="12" r="4" fill="url(#p)"/><use href="#x"/></g>)svg"
                            uR"svg(<script>alert(1)</script><text>文字</text><foreignObject><path d="M0 0"/></foreignObject>)svg"_s;
    const QString svg = QString::fromUtf8(sduiSafePathSvg(hostile, QColor::fromRgba(0xFFC25E3F)));
    EXPECT_TRUE(svg.contains(uR"svg(<path d="M1 1L23 23"/>)svg"_s)) << svg.toStdString();
    EXPECT_TRUE(svg.contains(uR"svg(<g transform="scale(2)"><circle cx="12" cy="12" r="4"/></g>)svg"_s)) << svg.toStdString();
    // The colour passed in becomes the stroke, with the alpha byte left out.
    EXPECT_TRUE(svg.contains(u"stroke=\"#c25e3f\""_s));
    for (const char* gone : { "image", "passwd", "script", "alert", "text>", "use", "onload", "style", "url(", "M0 0" })
        EXPECT_FALSE(svg.contains(QString::fromLatin1(gone))) << gone;
    // The result is empty as a whole when the input has a document type, holds nothing drawable or
    // is not well-formed.
    EXPECT_TRUE(sduiSafePathSvg(u"<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><path d='&e;'/>"_s, Qt::black).isEmpty());
    EXPECT_TRUE(sduiSafePathSvg(u"<image href='a.png'/>"_s, Qt::black).isEmpty());
    EXPECT_TRUE(sduiSafePathSvg(u"<path d='M0 0'"_s, Qt::black).isEmpty());
    EXPECT_FALSE(sduiSafePathSvg(sduiBuiltinIconPaths(u"scribe"_s), Qt::black).isEmpty());

    // A bare string or an object without "lit" gives the placeholder. Under "lit", "search"
    // resolves to an icon and "scribe" to built-in path markup.
    const struct {
        const char* icon;
        const char* badge;
    } badges[] = {
        { R"("search")", "sdui-icon-badge-placeholder" },
        { R"({"lit": {"name": "search"}})", "sdui-icon-badge-icon" },
        { R"({"lit": {"name": "scribe"}})", "sdui-icon-badge-paths" },
        { R"({"lit": {"glyph": ""}})", "sdui-icon-badge-placeholder" },
        { R"({"lit": {"glyph": "👍🏽x"}})", "sdui-icon-badge-glyph" },
        { R"({"name": "search"})", "sdui-icon-badge-placeholder" },
    };
    for (const auto& b : badges) {
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid for the whole call to build().
        QWidget* tile = build((u"{\"w\": \"icon_tile\", \"a\": {\"icon\": "_s + QString::fromUtf8(b.icon) + u"}}"_s).toUtf8().constData());
        EXPECT_EQ(tile->objectName(), QString::fromLatin1(b.badge)) << b.icon;
        if (tile->objectName() == u"sdui-icon-badge-glyph"_s) {
            // The hand and its skin tone are two code points but one visible character, so the cut
            // must keep both and drop the "x".
            EXPECT_EQ(tile->accessibleName(), u"👍🏽"_s);
        }
    }
}

TEST_F(SduiBuildersTest, ContentNodesReadTheirAttributes)
{
    // The weight counts only as text: the number 600 leaves it at 400. A "max_lines" of -1 becomes
    // 0. Line height drops to 1.0 for "num" text between sizes 18 and 19, and to 1.15 for other
    // text between 23 and 24.
    const struct {
        const char* json;
        qreal size;
        qreal height;
        int maxLines;
        int weight;
    } texts[] = {
        { R"({"w": "text", "a": {"weight": 600}})", 14, 1.35, 0, 400 },
        { R"({"w": "text", "a": {"weight": "600", "max_lines": "2"}})", 14, 1.35, 2, 600 },
        { R"({"w": "text", "a": {"num": true, "size": 19, "max_lines": -1}})", 19, 1.0, 0, 400 },
        { R"({"w": "text", "a": {"num": true, "size": 18}})", 18, 1.2, 0, 400 },
        { R"({"w": "text", "a": {"size": 24}})", 24, 1.15, 0, 400 },
        { R"({"w": "text", "a": {"size": 23, "max_lines": 0}})", 23, 1.35, 0, 400 },
    };
    for (const auto& t : texts) {
        // The cast is unchecked and holds only while the "text" builder returns the text view
        // itself, without a wrapper.
        auto* view = static_cast<SduiTextView*>(build(t.json));
        EXPECT_EQ(view->spec().size, t.size) << t.json;
        EXPECT_EQ(view->spec().height, t.height) << t.json;
        EXPECT_EQ(view->spec().maxLines, t.maxLines) << t.json;
        EXPECT_EQ(view->spec().weight, t.weight) << t.json;
    }
    // A width of -1 means that only the height is compared, because the width of a labelled button
    // depends on the font.
    const struct {
        const char* json;
        QSize size;
    } buttons[] = {
        { R"({"w": "button", "a": {"icon": "search", "size": "sm"}})", { 30, 30 } },
        { R"({"w": "button", "a": {"round": true, "size": "xl"}})", { 38, 38 } },
        { R"({"w": "button", "a": {"text": "好", "size": "huge"}})", { -1, 40 } },
    };
    for (const auto& b : buttons) {
        build(b.json);
        QWidget* button = find(u"sdui-button"_s);
        if (b.size.width() > 0) {
            EXPECT_EQ(button->size(), b.size) << b.json;
        }
        EXPECT_EQ(button->height(), b.size.height()) << b.json;
    }
    const struct {
        const char* badge;
        const char* shown;
    } counts[] = { { "99", "99" }, { "100", "99+" }, { "0", "" }, { "-3", "" } };
    for (const auto& c : counts) {
        build((u"{\"w\": \"app_icon\", \"a\": {\"badge\": "_s + QString::fromLatin1(c.badge) + u"}}"_s).toUtf8().constData());
        QWidget* pill = find(u"sdui-app-badge"_s);
        // A missing pill reads as an empty string, so counts that show nothing fit the same table.
        // 99 is the last number shown in full.
        EXPECT_EQ(pill ? pill->accessibleName() : QString(), QString::fromLatin1(c.shown)) << c.badge;
    }
    build(R"({"w": "avatar", "a": {"name": "张三丰"}})");
    EXPECT_EQ(current->accessibleName(), u"张"_s);
    build(R"({"w": "avatar"})");
    EXPECT_EQ(current->accessibleName(), u"·"_s);
    EXPECT_EQ(build(R"({"w": "empty"})")->findChild<SduiTextView*>()->text(), u"暂无内容"_s);
    // The tone "warning" is found under the object name ending in "error"; without a tone the name
    // ends in "info".
    EXPECT_NE(build(R"({"w": "note", "a": {"tone": "warning", "text": "注意"}})")->findChild<QWidget*>(u"sdui-note-error"_s), nullptr);
    EXPECT_NE(build(R"({"w": "note"})")->findChild<QWidget*>(u"sdui-note-info"_s), nullptr);
    // Only a note that names a tone gets a border.
    EXPECT_EQ(static_cast<SduiBox*>(build(R"({"w": "note"})"))->style().border, std::nullopt);
    EXPECT_TRUE(static_cast<SduiBox*>(build(R"({"w": "note", "a": {"tone": "primary"}})"))->style().border.has_value());
    auto* stat = build(R"({"w": "stat", "a": {"value": "12", "tone": "success"}})")->findChild<SduiTextView*>(u"sdui-stat-value"_s);
    EXPECT_EQ(stat->spec().color, SduiPalette::light().success);
}

TEST_F(SduiBuildersTest, DataNodesCountShareAndMeasure)
{
    // The unit is picked before rounding, so 1023.6 shows as 1024 B and 1048575 as 1024.0 KB. MB
    // is the largest unit: 5e9 / 1048576 is about 4768.4.
    const struct {
        double bytes;
        const char* text;
    } sizes[] = { { 1023, "1023 B" }, { 1023.6, "1024 B" }, { 1024, "1.0 KB" }, { 1048575, "1024.0 KB" },
        { 1048576, "1.0 MB" }, { 5e9, "4768.4 MB" } };
    for (const auto& s : sizes)
        EXPECT_EQ(sduiReadableSize(Json(s.bytes)), QString::fromLatin1(s.text)) << s.bytes;
    // Values that are not numbers are passed through as their text.
    EXPECT_EQ(sduiReadableSize(Json("abc")), u"abc"_s);
    EXPECT_EQ(sduiReadableSize(Json(true)), u"true"_s);

    // The current step counts along with the done ones, 2 + 1 of 4, while a failed step does not,
    // 1 of 2.
    const struct {
        const char* states;
        const char* counter;
    } bars[] = { { R"("done", "done", "current", "todo")", "3 / 4" }, { R"("done", "failed")", "1 / 2" } };
    for (const auto& b : bars) {
        const QString json = u"{\"w\": \"steps\", \"a\": {\"variant\": \"bar\", \"direction\": \"v\", \"items\": {\"lit\": ["_s;
        QStringList items;
        // The states already carry their quotes, so each piece goes into the JSON as it is.
        for (const QString& state : QString::fromLatin1(b.states).split(u", "_s))
            items.append(u"{\"state\": "_s + state + u'}');
        EXPECT_EQ(build((json + items.join(u',') + u"]}}}"_s).toUtf8().constData())->accessibleName(), QString::fromLatin1(b.counter));
    }
    EXPECT_EQ(build(R"({"w": "steps", "a": {"variant": "bar", "items": {"lit": [{}, {}]}}})")->accessibleName(), u"0 / 2"_s);
    // Nodes with nothing to draw still yield one view, as build() requires, but it takes no room.
    // A pie with no value above zero belongs here too.
    for (const char* empty : { R"({"w": "steps"})", R"({"w": "people", "a": {"label": "抄送"}})", R"({"w": "timeline", "a": {"items": "x"}})",
             R"({"w": "chart", "a": {"labels": ["a"]}})", R"({"w": "chart", "a": {"kind": "pie", "series": {"lit": [{"values": [-5, 0]}]}}})" })
        EXPECT_EQ(build(empty)->size(), QSize(0, 0)) << empty;

    // Values are clamped to 0 to 1 and then rounded: "0.335" is 33.5 and shows as 34%. Text that
    // is not a number counts as 0.
    const struct {
        const char* value;
        const char* percent;
    } progress[] = { { "1.7", "100%" }, { "-0.2", "0%" }, { R"("0.335")", "34%" }, { R"("abc")", "0%" } };
    for (const auto& p : progress) {
        build((u"{\"w\": \"progress\", \"a\": {\"label\": \"进度\", \"value\": "_s + QString::fromLatin1(p.value) + u"}}"_s).toUtf8().constData());
        EXPECT_EQ(find<SduiTextView>(u"sdui-progress-percent"_s)->text(), QString::fromLatin1(p.percent)) << p.value;
    }
    build(R"({"w": "progress", "a": {"value": 0.5}})");
    // The percentage appears only with a label.
    EXPECT_EQ(find(u"sdui-progress-percent"_s), nullptr);

    build(R"({"w": "chart", "a": {"kind": "pie", "labels": ["a", "b", "c"], "series": {"lit": [{"values": [1, 1, 2]}]}}})");
    EXPECT_EQ(current->accessibleName(), u"a 25%\nb 25%\nc 50%"_s);
    build(R"({"w": "chart", "a": {"kind": "pie", "series": {"lit": [{"values": [-5, "0", 10]}]}}})");
    // The negative value counts as 0, so the total is 10 and the last slice is the whole pie.
    // Missing labels leave nothing before the space.
    EXPECT_EQ(current->accessibleName(), u" 0%\n 0%\n 100%"_s);

    // Slots share the width down to 54; more points scroll sideways.
    window.resize(600, 400);
    auto* few = static_cast<QScrollArea*>(build(R"({"w": "chart", "a": {"labels": [1, 2, 3], "series": {"lit": [{"values": [1, 2, 3]}]}}})", false, Json::object(), 600));
    EXPECT_NEAR(few->widget()->width(), 600, 2);
    auto* many = static_cast<QScrollArea*>(build(R"({"w": "chart", "a": {"series": {"lit": [{"values": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]}]}}})", false, Json::object(), 600));
    // Sharing 600 among 20 points would give 30 each, below the minimum, so the content grows to
    // 1080 and scrolls.
    EXPECT_EQ(many->widget()->width(), 20 * 54);
    EXPECT_GT(many->horizontalScrollBar()->maximum(), 0);
}

TEST_F(SduiBuildersTest, TheStepStripCentresItsAnchorAfterLayout)
{
    QStringList items;
    for (int i = 0; i < 30; ++i)
        items.append(i < 20 ? u"{\"state\": \"done\", \"title\": \"步骤\"}"_s : u"{\"state\": \"todo\"}"_s);
    auto* strip = static_cast<QScrollArea*>(build((u"{\"w\": \"steps\", \"a\": {\"items\": {\"lit\": ["_s + items.join(u',') + u"]}}}"_s).toUtf8().constData(), false, Json::object(), 400));
    ASSERT_EQ(strip->objectName(), u"sdui-steps-scroll"_s);
    test::drainEvents();
    const QWidget* row = strip->widget();
    // Assumes steps of equal width, whether or not they have a title.
    const qreal step = row->width() / 30.0;
    // The last "done" step (index 19) stands in the middle.
    EXPECT_NEAR(strip->horizontalScrollBar()->value(), 19.5 * step - strip->viewport()->width() / 2.0, 2);
    // A rebuild keeps where the user scrolled.
    strip->horizontalScrollBar()->setValue(10);
    // The strip must be fetched again, because build() deleted the old one. Position 10 is far
    // from the centred one, so finding it again shows that the anchor was not applied a second
    // time.
    strip = static_cast<QScrollArea*>(build((u"{\"w\": \"steps\", \"a\": {\"items\": {\"lit\": ["_s + items.join(u',') + u"]}}}"_s).toUtf8().constData(), false, Json::object(), 400));
    test::drainEvents();
    EXPECT_EQ(strip->horizontalScrollBar()->value(), 10);
}

} // namespace
} // namespace pelican
