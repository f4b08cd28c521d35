/*
 * Checks the path of a picture through ImageTextRecognition: bounded in size, turned, flattened on
 * white, encoded as PNG, sent over the channel and read back as text with an optional warning.
 * FakeChannelHost plays the native side, so a test scripts a reply, an error or silence. The
 * failures tested must reach the caller as an ImageTextException with a message for the user,
 * which outcome() turns into a string to compare. Timeouts are driven by the fake clock, and call
 * counts show when a run stopped before the channel.
 */
#include "core/completer.h"
#include "media/files/image_text_recognition.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/test_images.h"
#include "support/thread_pool_hold.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

const QString kOcrChannel = ImageTextRecognition::kChannel;

QImage ocrDecode(const QByteArray& png)
{
    QImage image;
    image.loadFromData(png, "PNG");
    return image;
}

// An absent argument leaves its key out, whereas CodecValue() puts the key in with a null value;
// the language cases below test the two apart.
CodecValue ocrReply(
    std::optional<CodecValue> text, std::optional<CodecValue> language = std::nullopt)
{
    CodecMap map;
    if (text)
        map.insert(CodecValue(u"text"_s), *text);
    if (language)
        map.insert(CodecValue(u"language"_s), *language);
    return CodecValue(std::move(map));
}

class ImageTextRecognitionTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::FakeChannelHost host;
    ImageTextRecognition recognition { &host };
    QImage picture = [] {
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(Qt::black);
        return image;
    }();

    /// The message of the failure, or "ok".
    QString outcome(std::function<bool()> isCurrent = {})
    {
        // Another exception type is not caught here, so it fails the test instead of turning into
        // a message.
        try {
            test::await(recognition.recognize(picture, std::move(isCurrent), 0));
            return u"ok"_s;
        } catch (const ImageTextException& e) {
            return e.message();
        }
    }
};

TEST(ImageTextPlanTest, BoundsSideAndAreaAndTurns)
{
    struct Case {
        QSize in;
        int turns;
        QSize out;
    };
    // Two limits apply. 8000 x 6000 would be 4096 x 3072 by the side limit alone, but comes out as
    // 4000 x 3000, which is 12,000,000 pixels. 5000 x 1000 meets the side limit: 1000 x 4096 /
    // 5000 = 819.2, so 819. Five quarter turns act like one and swap the sides, and in the last
    // case the width stays 1 instead of shrinking to 0.
    const Case cases[] = {
        { { 8000, 6000 }, 0, { 4000, 3000 } },
        { { 5000, 1000 }, 0, { 4096, 819 } },
        { { 100, 50 }, 0, { 100, 50 } },
        { { 4000, 3000 }, 1, { 3000, 4000 } },
        { { 4000, 3000 }, 5, { 3000, 4000 } },
        { { 4000, 3000 }, 2, { 4000, 3000 } },
        { { 1, 100000 }, 0, { 1, 4096 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(planImageText(c.in, c.turns).output, c.out)
            << c.in.width() << "x" << c.in.height();
}

TEST_F(ImageTextRecognitionTest, PrepareTurnsAndFlattensOnWhite)
{
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 20; ++y)
        image.setPixel(0, y, qRgba(255, 0, 0, 255));
    const QImage once = ocrDecode(test::await(ImageTextRecognition::prepareImage(image, 1)));
    ASSERT_EQ(once.size(), QSize(20, 40));
    // The PNG may come back with or without an alpha channel; this fails only if there is one and
    // the pixel is not opaque.
    EXPECT_FALSE(once.hasAlphaChannel() && once.pixelColor(10, 30).alpha() < 255);
    EXPECT_EQ(once.pixelColor(10, 30), QColor(Qt::white));
    // The left column, turned a quarter clockwise, becomes the top row.
    EXPECT_GT(once.pixelColor(10, 0).red(), 200);
    EXPECT_LT(once.pixelColor(10, 0).green(), 60);

    const QImage fromBytes = ocrDecode(
        test::await(ImageTextRecognition::prepareImage(test::pngBytes({ 100, 50 }, Qt::blue), 0)));
    EXPECT_EQ(fromBytes.size(), QSize(100, 50));
}

TEST_F(ImageTextRecognitionTest, SendsThePngAndReadsTextAndLanguage)
{
    struct Case {
        std::optional<CodecValue> language;
        bool warned;
    };
    // en-US brings a warning and zh-Hans does not; a missing or null language is no ground for
    // one.
    const Case cases[] = {
        { CodecValue(u"en-US"_s), true },
        { CodecValue(u"zh-Hans"_s), false },
        { std::nullopt, false },
        { CodecValue(), false },
    };
    for (const auto& c : cases) {
        host.answerOnce(
            kOcrChannel, u"recognize"_s, ocrReply(CodecValue(u"  Hello 你好 \n"_s), c.language));
        const auto result = test::await(recognition.recognize(
            picture, [] { return true; }, 0));
        EXPECT_EQ(result.text, u"Hello 你好"_s);
        EXPECT_EQ(result.warning.has_value(), c.warned);
    }
    // Each round sends the same picture, so the first recorded call stands for them.
    const auto call = host.calls(kOcrChannel, u"recognize"_s).value(0);
    const CodecValue* bytes = call.args.toMap().find(CodecValue(u"bytes"_s));
    ASSERT_TRUE(bytes && bytes->isBytes());
    EXPECT_EQ(ocrDecode(bytes->toBytes()).size(), QSize(60, 40));
}

TEST_F(ImageTextRecognitionTest, EveryFailureBecomesItsMessage)
{
    // No reply has been set up yet, so the call counts as unsupported and the user is told to
    // update the client.
    EXPECT_EQ(outcome(), u"当前版本暂不支持提取文字，请更新客户端"_s);
    struct Case {
        QString code;
        QString message;
    };
    // engine_crashed has no message of its own and shows the general one for a failed recognition.
    const Case codes[] = {
        { u"language_unavailable"_s,
            u"系统未安装 OCR 语言包，请在系统语言设置中安装中文或英文识别功能后重试"_s },
        { u"busy"_s, u"上一张图片仍在识别，请稍后重试"_s },
        { u"invalid_image"_s, u"图片无法读取，请重新打开图片后重试"_s },
        { u"engine_crashed"_s, u"文字识别失败，请重试"_s },
    };
    for (const auto& c : codes) {
        host.failOnce(kOcrChannel, u"recognize"_s, PlatformException(c.code, u"x"_s));
        EXPECT_EQ(outcome(), c.message) << c.code.toStdString();
    }
    // A null reply, or a map whose text is missing or a number, gives the recognition message. A
    // reply that is not a map, or a language that is a number, gives the wider one that also names
    // reading the picture.
    const std::pair<CodecValue, QString> replies[] = {
        { CodecValue(), u"文字识别失败，请重试"_s },
        { ocrReply(CodecValue(qint64(3))), u"文字识别失败，请重试"_s },
        { ocrReply(std::nullopt), u"文字识别失败，请重试"_s },
        { CodecValue(u"text"_s), u"图片读取或文字识别失败，请重试"_s },
        { ocrReply(CodecValue(u"t"_s), CodecValue(qint64(1))),
            u"图片读取或文字识别失败，请重试"_s },
    };
    for (const auto& [reply, message] : replies) {
        host.answerOnce(kOcrChannel, u"recognize"_s, reply);
        EXPECT_EQ(outcome(), message);
    }
    // This standing answer would let a call succeed, so the failures below come from the picture
    // itself, and the unchanged count confirms that nothing was sent.
    host.answer(kOcrChannel, u"recognize"_s, ocrReply(CodecValue(u"t"_s)));
    picture = QImage();
    const int before = host.callCount(kOcrChannel, u"recognize"_s);
    EXPECT_EQ(outcome(), u"图片读取或文字识别失败，请重试"_s);
    try {
        test::await(recognition.recognize(QByteArray("garbage"), {}, 0));
        ADD_FAILURE();
    } catch (const ImageTextException& e) {
        EXPECT_EQ(e.message(), u"图片读取或文字识别失败，请重试"_s);
    }
    EXPECT_EQ(host.callCount(kOcrChannel, u"recognize"_s), before);
}

TEST_F(ImageTextRecognitionTest, ANoLongerCurrentRunStopsBeforeTheCall)
{
    host.answer(kOcrChannel, u"recognize"_s, ocrReply(CodecValue(u"t"_s)));
    EXPECT_EQ(outcome([] { return false; }), u"已取消文字识别"_s);
    EXPECT_EQ(host.callCount(kOcrChannel, u"recognize"_s), 0);
}

TEST_F(ImageTextRecognitionTest, TimesOutOnTheClock)
{
    Completer<CodecValue> never;
    host.setNativeHandler(kOcrChannel,
        [never](QString, CodecValue) -> Task<CodecValue> { co_return co_await never.future(); });
    std::optional<QString> message;
    // The lambda captures nothing and takes what it needs as parameters: the closure is gone after
    // this statement while the coroutine is still suspended, so captures would dangle.
    auto running
        = [](ImageTextRecognition& r, QImage image, std::optional<QString>& out) -> Task<> {
        try {
            co_await r.recognize(image, {}, 0);
            out = u"ok"_s;
        } catch (const ImageTextException& e) {
            out = e.message();
        }
    }(recognition, picture, message);
    // The run must have reached the channel before the clock moves, or the time would count
    // against preparing the picture.
    ASSERT_TRUE(test::runUntil([&] { return host.calls().size() == 1; }));
    // One millisecond short must leave the run waiting; the next one ends it.
    clock.advance(ImageTextRecognition::kRecognizeTimeoutMs - 1);
    EXPECT_FALSE(message);
    clock.advance(1);
    EXPECT_EQ(message, u"文字识别超时，请稍后重试"_s);

    // The picture itself never comes back from a held worker: 20 s.
    message.reset();
    test::ThreadPoolHold hold;
    auto held = [](ImageTextRecognition& r, QImage image, std::optional<QString>& out) -> Task<> {
        try {
            co_await r.recognize(image, {}, 0);
        } catch (const ImageTextException& e) {
            out = e.message();
        }
    }(recognition, picture, message);
    clock.advance(ImageTextRecognition::kPrepareTimeoutMs);
    EXPECT_EQ(message, u"文字识别超时，请稍后重试"_s);
    // Both runs have their message, yet the held work and the unanswered reply are still open;
    // they are let go and drained while the locals are alive.
    hold.release();
    never.complete(CodecValue());
    test::drainEvents();
}

} // namespace
} // namespace pelican
