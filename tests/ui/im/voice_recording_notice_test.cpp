/*
 * Checks the card shown when a voice recording fails: which headline and settings button follow
 * from the notice text, and what a press on that button leads to. The card receives a failure
 * callback and a launcher that answers through a task, and the tests put in launchers that
 * succeed, refuse, throw or wait. While a launch is pending the button is disabled. A failed
 * launch reaches the host through the callback, but only if the card still exists.
 */
#include "core/completer.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/im/voice_recording_notice.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace pelican {
namespace {

// One row of the text table. An empty button or uri means that the card must offer no settings
// button or name no settings page.
struct VoiceNoticeCase {
    QString notice;
    QString headline;
    std::optional<QString> button;
    std::optional<QString> uri;
};

TEST(VoiceRecordingNoticeTest, HeadlineAndButtonByNoticeText)
{
    // The first two notices get a shorter headline and a button, and the next two are shown
    // unchanged. Text that is not known, such as the one with 500 in it, is replaced by a general
    // headline, so service details do not reach the user.
    const QList<VoiceNoticeCase> cases = {
        { QStringLiteral("需要麦克风权限，请到系统设置开启"), QStringLiteral("请开启麦克风权限"),
            QStringLiteral("打开麦克风权限设置"), QStringLiteral("ms-settings:privacy-microphone") },
        { QStringLiteral("未检测到麦克风，请连接耳机或麦克风后重试"), QStringLiteral("未检测到麦克风设备"),
            QStringLiteral("打开声音设置"), QStringLiteral("ms-settings:sound") },
        { QStringLiteral("说话时间太短"), QStringLiteral("说话时间太短"), std::nullopt, std::nullopt },
        { QStringLiteral("请在系统设置中检查麦克风设备和权限"), QStringLiteral("请在系统设置中检查麦克风设备和权限"),
            std::nullopt, std::nullopt },
        { QStringLiteral("转写服务返回 500"), QStringLiteral("录音失败，请重试"), std::nullopt, std::nullopt },
        { QString(), QStringLiteral("录音失败，请重试"), std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice.toStdString());
        VoiceRecordingNotice card(c.notice, {}, [](QUrl) -> Task<bool> { co_return true; });
        card.show();
        EXPECT_EQ(card.objectName(), QStringLiteral("voice-recording-notice"));
        EXPECT_EQ(card.width(), int(theme().voiceNotice.width));
        EXPECT_EQ(card.accessibleName(), c.headline);
        const auto* headline = card.findChild<QLabel*>(QStringLiteral("voice-recording-notice-headline"));
        ASSERT_NE(headline, nullptr);
        EXPECT_EQ(headline->text(), c.headline);
        EXPECT_EQ(card.content().settingsUri, c.uri);
        // Both branches check the pointer, as settingsButton() is null for a card without a button
        // and must be tested before use.
        if (c.button) {
            ASSERT_NE(card.settingsButton(), nullptr);
            EXPECT_EQ(card.settingsButton()->text(), *c.button);
        } else {
            EXPECT_EQ(card.settingsButton(), nullptr);
        }
    }
    EXPECT_EQ(voiceRecordingSettingsUri(true), QStringLiteral("ms-settings:privacy-microphone"));
    EXPECT_EQ(voiceRecordingSettingsUri(false), QStringLiteral("ms-settings:sound"));
}

/// A launcher whose answer the test gives.
struct HeldVoiceLauncher {
    QList<QUrl> urls;
    std::shared_ptr<Completer<bool>> answer = std::make_shared<Completer<bool>>();

    // Ends a launch that still waits, so no coroutine stays suspended after the test. It also runs
    // after a test has given the answer, so it counts on fail() being accepted then.
    ~HeldVoiceLauncher() { answer->fail(std::make_exception_ptr(std::runtime_error("test over"))); }

    ExternalUrlLauncher fn()
    {
        // Holds this object's address, so the launcher must outlive the card and must not be moved
        // after fn() is called.
        return [this](QUrl url) -> Task<bool> {
            urls.append(url);
            // Taken before the wait begins. After the co_await the coroutine uses only this local,
            // not the lambda's captured pointer.
            auto pending = answer->future();
            co_return co_await pending;
        };
    }
};

TEST(VoiceRecordingNoticeTest, OneLaunchAtATimeAndFailureOnlyWhileShown)
{
    // Declared before the card, so the card is destroyed first and cannot call a launcher that is
    // gone.
    HeldVoiceLauncher launcher;
    int failures = 0;
    auto card = std::make_unique<VoiceRecordingNotice>(
        QStringLiteral("需要麦克风权限，请到系统设置开启"), [&] { ++failures; }, launcher.fn());
    card->show();
    auto* button = card->settingsButton();
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(card->isLaunching());
    EXPECT_FALSE(button->isEnabled());
    // The button is disabled now, so this click must not add a second address to the list.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(launcher.urls.size(), 1);
    EXPECT_EQ(launcher.urls[0].toString(), QStringLiteral("ms-settings:privacy-microphone"));

    // Gone before the system answered: nothing more happens.
    card.reset();
    // False would count as a failure if the card were still there, which is what makes the zero
    // below meaningful.
    launcher.answer->complete(false);
    EXPECT_EQ(failures, 0);
}

TEST(VoiceRecordingNoticeTest, FailedLaunchLetsTheHostShowTheCheckNotice)
{
    struct Outcome {
        const char* name;
        ExternalUrlLauncher launcher;
        bool fails;
    };
    const QList<Outcome> outcomes = {
        { "opened", [](QUrl) -> Task<bool> { co_return true; }, false },
        { "not opened", [](QUrl) -> Task<bool> { co_return false; }, true },
        { "throws in the task", [](QUrl) -> Task<bool> {
             // The co_return after it makes this lambda a coroutine, so the exception travels in
             // the task. The lambda in the next entry has no co_return and throws from the call
             // itself; the card has to handle both.
             throw std::runtime_error("no handler");
             co_return true;
         },
            true },
        { "throws at once", [](QUrl) -> Task<bool> { throw std::runtime_error("no handler"); }, true },
    };
    for (const auto& o : outcomes) {
        SCOPED_TRACE(o.name);
        // The host keys the card by its text: a failure replaces it with a fresh one.
        QWidget host;
        QPointer<VoiceRecordingNotice> card;
        // A std::function, because the failure callback calls it again by reference to show the
        // next card.
        std::function<void(QString)> showNotice = [&](QString text) {
            // On a failure this runs inside the old card's own callback, so that card is only
            // scheduled for deletion and not deleted at once.
            if (card)
                card->deleteLater();
            card = new VoiceRecordingNotice(
                text, [&] { showNotice(QStringLiteral("请在系统设置中检查麦克风设备和权限")); }, o.launcher, &host);
            card->show();
        };
        host.show();
        showNotice(QStringLiteral("未检测到麦克风，请连接耳机或麦克风后重试"));
        // None of these launchers waits, so the outcome can be read as soon as the click returns.
        QTest::mouseClick(card->settingsButton(), Qt::LeftButton);
        if (o.fails) {
            // The pointer now refers to the replacement card, whose text brings no button, so a
            // failed launch cannot be repeated from it.
            EXPECT_EQ(card->content().headline, QStringLiteral("请在系统设置中检查麦克风设备和权限"));
            EXPECT_EQ(card->settingsButton(), nullptr);
        } else {
            // No replacement took place: the same card stays and its button can be pressed again.
            EXPECT_EQ(card->content().headline, QStringLiteral("未检测到麦克风设备"));
            EXPECT_FALSE(card->isLaunching());
            EXPECT_TRUE(card->settingsButton()->isEnabled());
        }
    }
}

} // namespace
} // namespace pelican
