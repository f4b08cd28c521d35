/*
 * Drives the image text panel against a scripted channel host, then checks the full-text selection
 * page inside a navigator. In the panel tests the host is given its reply or failure first, open()
 * builds the panel and starts a run, and settle() waits until loading ends. Widgets are then
 * looked up by object name and clicked, and the labels, the copied text and the host's call count
 * show what the panel did.
 */
#include "core/completer.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "ui/image/image_text_panel.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/text/text_select_page.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

CodecValue panelReply(const QString& text, const QString& language)
{
    CodecMap map;
    map.insert(CodecValue(u"text"_s), CodecValue(text));
    map.insert(CodecValue(u"language"_s), CodecValue(language));
    return CodecValue(std::move(map));
}

// The panel is declared last so that it is destroyed first: it holds a pointer to host, and its
// callbacks reach closed, copied and copyWorks through this.
class ImageTextPanelTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::FakeChannelHost host;
    int closed = 0;
    QStringList copied;
    // Read on each copy, so flipping it makes the next click fail without reopening the panel.
    bool copyWorks = true;
    std::unique_ptr<ImageTextPanel> panel;

    QImage picture() const
    {
        QImage image(80, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    }
    void open()
    {
        panel = std::make_unique<ImageTextPanel>(picture(), 0, &host, [this] { ++closed; });
        panel->setCopyText([this](const QString& text) {
            copied.append(text);
            return copyWorks;
        });
        panel->resize(360, 520);
        // Has to be set before show(); the panel then counts as visible for the isVisible() checks
        // without a window appearing.
        panel->setAttribute(Qt::WA_DontShowOnScreen);
        panel->show();
    }
    void settle()
    {
        // A failed ASSERT returns from this helper only, and the calling test runs on. The drain
        // afterwards lets events still queued when loading ended take effect.
        ASSERT_TRUE(test::runUntil([&] { return !panel->isLoading(); }));
        test::drainEvents();
    }
    QWidget* part(const QString& name) const { return panel->findChild<QWidget*>(name); }
    QAbstractButton* button(const QString& name) const
    {
        return panel->findChild<QAbstractButton*>(name);
    }
};

TEST_F(ImageTextPanelTest, ShowsTheTextCopiesItAndRetryResetsTheLabel)
{
    host.answer(ImageTextRecognition::kChannel, u"recognize"_s,
        panelReply(u"第一行\n第二行"_s, u"zh-Hans"_s));
    open();
    EXPECT_TRUE(panel->isLoading());
    EXPECT_FALSE(button(u"image-text-copy"_s)->isEnabled());
    EXPECT_FALSE(button(u"image-text-retry"_s)->isVisible());
    settle();
    EXPECT_TRUE(part(u"image-text-result"_s)->isVisible());
    EXPECT_FALSE(part(u"image-text-warning"_s)->isVisible());
    ASSERT_TRUE(button(u"image-text-copy"_s)->isEnabled());
    QTest::mouseClick(button(u"image-text-copy"_s), Qt::LeftButton);
    EXPECT_EQ(copied, QStringList { u"第一行\n第二行"_s });
    EXPECT_EQ(panel->copyLabel(), u"已复制"_s);
    EXPECT_EQ(button(u"image-text-copy"_s)->text(), u"已复制"_s);

    copyWorks = false;
    QTest::mouseClick(button(u"image-text-copy"_s), Qt::LeftButton);
    // The text is appended before the callback reports failure, so only the label tells the two
    // clicks apart.
    EXPECT_EQ(panel->copyLabel(), u"复制失败，请重试"_s);

    // A reply of nothing but spaces has to count as no text found: warning and message shown, copy
    // disabled.
    host.answer(ImageTextRecognition::kChannel, u"recognize"_s, panelReply(u"   "_s, u"en"_s));
    QTest::mouseClick(button(u"image-text-retry"_s), Qt::LeftButton);
    // Checked before settle(), so the label must reset when retry is pressed and not when the
    // answer arrives.
    EXPECT_EQ(panel->copyLabel(), u"复制全部"_s);
    settle();
    EXPECT_TRUE(part(u"image-text-warning"_s)->isVisible());
    const auto* message = panel->findChild<QLabel*>(u"image-text-message"_s);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), u"未识别到文字，可以尝试旋转图片后重新提取。"_s);
    EXPECT_FALSE(button(u"image-text-copy"_s)->isEnabled());
    EXPECT_EQ(host.callCount(ImageTextRecognition::kChannel, u"recognize"_s), 2);

    QTest::mouseClick(button(u"image-text-close"_s), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(button(u"image-text-close"_s)->toolTip(), u"关闭文字结果"_s);
}

TEST_F(ImageTextPanelTest, ErrorsReplaceTheBodyAndStaleResultsAreDropped)
{
    host.failOnce(ImageTextRecognition::kChannel, u"recognize"_s, PlatformException(u"busy"_s));
    open();
    settle();
    EXPECT_EQ(panel->error(), u"上一张图片仍在识别，请稍后重试"_s);
    EXPECT_EQ(panel->findChild<QLabel*>(u"image-text-message"_s)->text(),
        u"上一张图片仍在识别，请稍后重试"_s);
    EXPECT_TRUE(button(u"image-text-retry"_s)->isVisible());

    // The first of two runs answers last: only the second shows.
    std::vector<Completer<CodecValue>> answers(2);
    // Counts the calls that reached the handler and picks each one's completer: the first retry
    // waits on answers[0], the second on answers[1]. There are two slots, so only two calls may be
    // made under this handler.
    int next = 0;
    host.setNativeHandler(
        ImageTextRecognition::kChannel, [&](QString, CodecValue) -> Task<CodecValue> {
            auto future = answers[next++].future();
            co_return co_await future;
        });
    QTest::mouseClick(button(u"image-text-retry"_s), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return next == 1; }));
    // Retry is hidden while a run is going, so it is shown by hand to start a second run that
    // overlaps the first.
    panel->findChild<QAbstractButton*>(u"image-text-retry"_s)->show();
    panel->findChild<QAbstractButton*>(u"image-text-retry"_s)->click();
    ASSERT_TRUE(test::runUntil([&] { return next == 2; }));
    answers[1].complete(panelReply(u"new"_s, u"zh"_s));
    settle();
    answers[0].complete(panelReply(u"old"_s, u"zh"_s));
    test::drainEvents();
    ASSERT_TRUE(panel->result());
    EXPECT_EQ(panel->result()->text, u"new"_s);

    // A panel that goes while its run waits drops the answer.
    Completer<CodecValue> late;
    host.setNativeHandler(ImageTextRecognition::kChannel,
        [late](QString, CodecValue) -> Task<CodecValue> { co_return co_await late.future(); });
    panel->findChild<QAbstractButton*>(u"image-text-retry"_s)->click();
    // The failed run from open(), the two overlapping retries and this one make four calls.
    ASSERT_TRUE(test::runUntil([&] { return host.calls().size() == 4; }));
    // The panel has to go before the answer is completed; draining afterwards would run whatever
    // still refers to it.
    panel.reset();
    late.complete(panelReply(u"gone"_s, u"zh"_s));
    test::drainEvents();
}

TEST(TextSelectPageTest, ShowsTheWholeTextAndBackPops)
{
    QWidget window;
    auto* navigator = new Navigator(new QLabel(u"session"_s), &window);
    window.resize(360, 400);
    navigator->resize(360, 400);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    QString longText;
    for (int i = 0; i < 200; ++i)
        longText += u"第 %1 行 line\n"_s.arg(i);
    auto* page = new TextSelectPage(longText);
    auto answer = navigator->push(page);
    test::drainEvents();
    // Both sides are trimmed because the built text ends in a newline.
    EXPECT_EQ(page->textView()->toPlainText().trimmed(), longText.trimmed());
    EXPECT_GT(page->textView()->verticalScrollBar()->maximum(), 0);
    page->textView()->selectAll();
    // selectedText() separates paragraphs with U+2029 instead of newlines, so one line is looked
    // for rather than the whole text; 199 is the last index written.
    EXPECT_TRUE(page->textView()->textCursor().selectedText().contains(u"第 199 行"_s));
    QTest::mouseClick(page->findChild<QWidget*>(u"text-select-back"_s), Qt::LeftButton);
    EXPECT_EQ(test::await(std::move(answer)), std::nullopt);
    EXPECT_EQ(navigator->depth(), 1);

    TextSelectPage empty(u""_s);
    EXPECT_TRUE(empty.textView()->toPlainText().isEmpty());
    int backs = 0;
    // This page is on no navigator, so the signal is the only trace Escape leaves.
    QObject::connect(&empty, &TextSelectPage::backRequested, [&] { ++backs; });
    QTest::keyClick(&empty, Qt::Key_Escape);
    EXPECT_EQ(backs, 1);
}

} // namespace
} // namespace pelican
