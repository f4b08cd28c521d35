/*
 * Opens modal routes over a real window and checks their geometry and their hold on the keyboard
 * focus. The content is built first and handed to ModalRoute::open, then events are processed so
 * that the route is laid out before anything is measured or focused. The geometry tests change the
 * content or the window and expect the route to follow; the focus tests send keys and look at
 * where the focus lands, which needs an active window.
 */
#include "ui/kit/overlays/modal_route.h"

#include "support/event_loop.h"

#include <QCoreApplication>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

struct Opened {
    QWidget* content;
    QLabel* text;
};

// The fixed width of 240 makes longer text grow only downwards, so a change of text becomes a
// request for more height.
Opened wrappedContent()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* text = new QLabel(u"短"_s, content);
    text->setWordWrap(true);
    column->addWidget(text);
    content->setFixedWidth(240);
    return { content, text };
}

TEST(ModalRoute, ContentThatAsksForMoreRoomIsPlacedAgain)
{
    for (const ModalPresentation presentation : { ModalPresentation::Dialog, ModalPresentation::BottomSheet }) {
        QWidget window;
        window.resize(640, 480);
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        const Opened opened = wrappedContent();
        ModalOptions options;
        options.presentation = presentation;
        ModalRoute* route = ModalRoute::open(&window, opened.content, options);
        QCoreApplication::processEvents();

        // Twelve repeats cannot fit on one line at this width, so the label needs far more height
        // than the single character the route was first sized for.
        opened.text->setText(QString(u"一段新状态的较长说明文字，"_s).repeated(12));
        // Qt posts layout changes as events, so the new geometry can be read only after the queue
        // has run.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_GE(opened.text->height(), opened.text->heightForWidth(opened.text->width()))
            << "the text is cut in its route";
        EXPECT_TRUE(route->rect().contains(opened.content->geometry()));
        route->dismiss();
    }
}

TEST(ModalRoute, FullScreenPageCoversTheWholeWindowAndFollowsIt)
{
    QWidget window;
    window.resize(640, 480);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    auto* page = new QLabel(u"页"_s);
    ModalOptions options;
    options.presentation = ModalPresentation::FullScreen;
    ModalRoute* route = ModalRoute::open(&window, page, options);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->geometry(), QRect(0, 0, 640, 480));
    window.resize(800, 520);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->geometry(), QRect(0, 0, 800, 520));
    route->dismiss();
}

TEST(ModalRoute, TabGoesRoundTheRoutesOwnControls)
{
    QWidget window;
    window.resize(640, 480);
    // The control that Tab would reach if the focus escaped from the route into the window under
    // it.
    auto* below = new QPushButton(u"下面"_s, &window);
    window.show();
    window.activateWindow();
    // Without an active window QApplication::focusWidget() is null, and the key clicks below would
    // have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    auto* first = new QPushButton(u"取消"_s, content);
    auto* second = new QPushButton(u"确定"_s, content);
    row->addWidget(first);
    row->addWidget(second);
    ModalRoute* route = ModalRoute::open(&window, content);
    QCoreApplication::processEvents();
    first->setFocus();
    QStringList visited;
    for (int i = 0; i < 4; ++i) {
        // Sent to whatever holds the focus now, since it moves on every turn. Starting from the
        // first button, four presses visit second, first, second, first: two full rounds,
        // including the wrap at the end.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_NE(focus, below) << "Tab left the dialog for the screen under it";
        // Anything but a button adds an empty string, which makes the comparison after the loop
        // fail.
        visited.append(qobject_cast<QPushButton*>(focus) ? qobject_cast<QPushButton*>(focus)->text() : QString());
    }
    EXPECT_EQ(visited, QStringList({ u"确定"_s, u"取消"_s, u"确定"_s, u"取消"_s }));
    // The focus is on the first button again, so going backwards has to wrap round to the second.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), second);
    route->dismiss();
}

// Closing a route puts the focus back where the person was: on the control that opened it, or
// on its window when that control has gone meanwhile, however the route closes.
TEST(ModalRoute, ClosingGivesTheFocusBackToWhatOpenedIt)
{
    enum class How { Escape, Answer };
    struct Case {
        How how;
        bool openerGoes;
    };
    for (const Case c : { Case { How::Escape, false }, Case { How::Answer, false }, Case { How::Escape, true } }) {
        SCOPED_TRACE(testing::Message() << "answer " << (c.how == How::Answer) << " opener goes " << c.openerGoes);
        QWidget window;
        window.resize(640, 480);
        auto* column = new QVBoxLayout(&window);
        // Comes before the opener in the window, so giving the focus back to the first control
        // instead of the opener would be noticed.
        auto* other = new QPushButton(u"别处"_s, &window);
        auto* opener = new QPushButton(u"打开"_s, &window);
        column->addWidget(other);
        column->addWidget(opener);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        opener->setFocus();
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        auto* done = new QPushButton(u"确定"_s, content);
        row->addWidget(done);
        ModalRoute* route = ModalRoute::open(&window, content);
        QCoreApplication::processEvents();
        // Moves the focus into the route, so that closing it really has a focus to give back.
        done->setFocus();
        // A hidden widget cannot take the focus, which makes the opener unusable while its pointer
        // stays valid for the comparison below.
        if (c.openerGoes)
            opener->hide();
        if (c.how == How::Escape)
            QTest::keyClick(done, Qt::Key_Escape);
        else
            route->close(QVariant(true));
        QCoreApplication::processEvents();
        // Asks the window for its own focus widget. With the opener hidden the window itself is
        // expected, not the other button.
        EXPECT_EQ(window.focusWidget(), c.openerGoes ? static_cast<QWidget*>(&window) : opener);
    }
}

} // namespace
} // namespace pelican
