#include "ui/kit/overlays/modal_route.h"

#include "support/event_loop.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

struct Opened {
    QWidget* content;
    QLabel* text;
};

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

        opened.text->setText(QString(u"一段新状态的较长说明文字，"_s).repeated(12));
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

} // namespace
} // namespace pelican
