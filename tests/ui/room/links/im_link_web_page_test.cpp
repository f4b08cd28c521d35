/*
 * Tests the in-app web page with a fake view in place of a browser engine. The first test gives
 * the page a close callback and checks that its buttons reach the view and that address changes
 * reach the title, clipboard and menu. The second gives none and pushes the page on a navigator,
 * so that closing has to pop it.
 */
#include "core/spawn.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/room/links/im_link_web_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class FakeWebView final : public InAppWebView {
public:
    using InAppWebView::InAppWebView;
    // Records the address without emitting urlChanged, so the first title has to come from the
    // link itself.
    void load(const QUrl& url) override { loaded.append(url); }
    void goBack() override { ++backs; }
    void reload() override { ++reloads; }
    // Stands for the user moving to another address inside the view.
    void navigate(const QUrl& url) { Q_EMIT urlChanged(url); }

    QList<QUrl> loaded;
    int backs = 0;
    int reloads = 0;
};

ImLinkPresentation webPageLink()
{
    return *ImLinkPresentation::tryParse(QStringLiteral("https://news.example.com/a/1"));
}

TEST(ImLinkWebPageTest, EmbeddedPageDrivesItsViewAndCloses)
{
    FakeWebView* view = nullptr;
    int closes = 0;
    // The factory also stores the view it returns, so the test can reach it. The view's parent
    // owns it.
    ImLinkWebPage page(webPageLink(), [&] { ++closes; }, [&](QWidget* parent) { return view = new FakeWebView(parent); },
        [](QUrl) -> Task<bool> { co_return true; });
    page.resize(400, 600);
    page.show();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->loaded.size(), 1);
    EXPECT_EQ(view->loaded.front().toString(), u"https://news.example.com/a/1"_s);
    EXPECT_EQ(page.title()->text(), u"news.example.com"_s);
    ASSERT_NE(page.backButton(), nullptr);
    EXPECT_EQ(page.backButton()->toolTip(), u"后退"_s);
    QTest::mouseClick(page.backButton(), Qt::LeftButton);
    QTest::mouseClick(page.reloadButton(), Qt::LeftButton);
    EXPECT_EQ(view->backs, 1);
    EXPECT_EQ(view->reloads, 1);

    view->navigate(QUrl(QStringLiteral("https://other.example.org/b")));
    EXPECT_EQ(page.currentUrl(), u"https://other.example.org/b"_s);
    EXPECT_EQ(page.title()->text(), u"other.example.org"_s);
    page.copyCurrent();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"https://other.example.org/b"_s);
    const auto actions = page.menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), u"复制链接"_s);
    EXPECT_EQ(actions[1]->text(), u"在浏览器中打开"_s);

    QTest::mouseClick(page.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
}

TEST(ImLinkWebPageTest, ARoutePageOpensExternallyAndPopsItselfOnce)
{
    // The navigator owns its root.
    Navigator navigator(new QWidget);
    navigator.resize(400, 600);
    navigator.show();
    QList<QUrl> launched;
    // The empty close callback makes this a route page, which also has no back button of its own.
    auto* page = new ImLinkWebPage(webPageLink(), {}, [](QWidget* parent) { return new FakeWebView(parent); },
        [&](QUrl url) -> Task<bool> {
            launched.append(url);
            throw std::runtime_error("no browser");
            co_return true;
        });
    EXPECT_EQ(page->backButton(), nullptr);
    bool popped = false;
    // The push completes when the page is popped, so popped turning true shows that the page has
    // left.
    spawn([](Navigator* n, QWidget* p, bool* done) -> Task<> {
        co_await n->push(p);
        *done = true;
    }(&navigator, page, &popped));
    test::drainEvents();
    // The launcher throws after recording the address, and the page keeps that failure to itself.
    page->openExternal();
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched.front().toString(), u"https://news.example.com/a/1"_s);

    page->close();
    EXPECT_TRUE(page->isClosing());
    // A second close while the first is under way must do nothing. The final depth of 1 is the
    // root alone.
    page->close();
    ASSERT_TRUE(test::runUntil([&] { return popped; }));
    EXPECT_EQ(navigator.depth(), 1);
}

} // namespace
} // namespace pelican
