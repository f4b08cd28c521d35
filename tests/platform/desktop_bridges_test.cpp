/*
 * Runs the three desktop bridges against a fake channel host that records calls and plays back
 * scripted answers or failures. The reader tests compare the boolean result with the recorded
 * arguments and with the lines waiting in the log. The last test expects the status and paste
 * bridges to leave the host untouched. The log is global, so the fixture empties it around each
 * test.
 */
#include "log/log.h"
#include "platform/desktop_clipboard_paste_bridge.h"
#include "platform/desktop_large_text_reader_bridge.h"
#include "platform/desktop_status_bridge.h"
#include "platform/mobile_target_platform.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"

#include <QObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

const QString kReader = QString::fromLatin1(MethodChannelDesktopLargeTextReaderBridge::kChannel);

// Collects the reader's pending log lines from the level mark onwards, so that the text before it
// doesn't matter. A tagged line without that mark is kept whole, since mid(-1) returns the full
// string; an empty list therefore means that the reader has nothing pending.
QStringList readerWarnings()
{
    QStringList out;
    for (const auto& line : Log::pendingLines())
        if (line.contains(u"[desktop_large_text_reader]"_s))
            out.append(line.mid(line.indexOf(u" W "_s)));
    return out;
}

class DesktopBridgesTest : public ::testing::Test {
protected:
    void SetUp() override { Log::resetForTesting(); }
    void TearDown() override { Log::resetForTesting(); }

    // Bridges get a pointer to this host. As a fixture member it outlives those created inside a
    // test body.
    test::FakeChannelHost host;
};

TEST_F(DesktopBridgesTest, ReaderShowSendsTheUntrimmedTextAndTrustsOnlyTrue)
{
    MethodChannelDesktopLargeTextReaderBridge reader(&host);
    host.answer(kReader, u"show"_s, CodecValue(true));
    EXPECT_TRUE(test::await(reader.show(u"  第一行\n第二行 "_s)));
    const auto calls = host.calls(kReader);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first().args.toMap().size(), 1);
    const auto* text = calls.first().args.toMap().find(CodecValue(u"text"_s));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toString(), u"  第一行\n第二行 "_s);

    // Nothing is converted to a boolean: null, the string "true" and the integer 1 count as a
    // refusal just as false does.
    for (const CodecValue& answer :
        { CodecValue(), CodecValue(false), CodecValue(u"true"_s), CodecValue(qint32(1)) }) {
        host.answer(kReader, u"show"_s, answer);
        EXPECT_FALSE(test::await(reader.show(u"正文"_s))) << answer.debugText().toStdString();
    }
    EXPECT_TRUE(readerWarnings().isEmpty()) << "a refusal is no failure";

    // The five earlier shows were recorded too, so the list must be emptied before the check for
    // no calls means anything.
    host.clearCalls();
    EXPECT_FALSE(test::await(reader.show(u" \u3000\n"_s)));
    EXPECT_FALSE(test::await(reader.show(u"正文"_s + QChar(u'\0') + u"尾"_s)));
    EXPECT_FALSE(test::await(reader.show(QString())));
    EXPECT_TRUE(host.calls().isEmpty()) << "blank text or a NUL makes no call";
}

TEST_F(DesktopBridgesTest, ReaderFailuresGiveFalseAndOneWarningEach)
{
    MethodChannelDesktopLargeTextReaderBridge reader(&host);
    // No answer is scripted yet for either method, which the host reports as a missing plugin. The
    // warnings below are compared by position, so the order of these three calls matters.
    EXPECT_FALSE(test::await(reader.show(u"正文"_s)));
    EXPECT_FALSE(test::await(reader.clear()));
    host.fail(kReader, u"show"_s, PlatformException(u"reader_unavailable"_s, u"secret text"_s));
    EXPECT_FALSE(test::await(reader.show(u"正文"_s)));

    const QStringList lines = readerWarnings();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(
        lines[0].endsWith(u"platform=windows action=show exception=MissingPluginException"_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u"action=clear exception=MissingPluginException"_s));
    EXPECT_TRUE(lines[2].endsWith(u"action=show exception=PlatformException"_s));
    EXPECT_FALSE(lines.join(u'\n').contains(u"secret"_s)) << "the failure's text is never logged";

    host.answer(kReader, u"clear"_s, CodecValue(true));
    EXPECT_TRUE(test::await(reader.clear()));
    EXPECT_TRUE(host.calls(kReader, u"clear"_s).first().args.isNull());

    MethodChannelDesktopLargeTextReaderBridge orphan(nullptr);
    EXPECT_FALSE(test::await(orphan.show(u"正文"_s)));
}

TEST_F(DesktopBridgesTest, StatusAndPasteSendNothingOnWindows)
{
    MethodChannelDesktopStatusBridge status(&host);
    test::await(status.setUnreadCount(0));
    test::await(status.setUnreadCount(5));

    MethodChannelDesktopClipboardPasteBridge paste(&host);
    QObject composer;
    QObject other;
    QStringList pasted;
    paste.bind(&composer, [&] { pasted.append(u"first"_s); });
    // Handlers are kept per object. The second bind for the composer drops the first, so one paste
    // appends one entry, while the object that was not bound gets false.
    paste.bind(&composer, [&] { pasted.append(u"second"_s); });
    EXPECT_TRUE(paste.paste(&composer));
    EXPECT_EQ(pasted, QStringList { u"second"_s }) << "binding again replaces the handler";
    EXPECT_FALSE(paste.paste(&other));

    test::await(paste.setComposerFocused(&composer, true));
    test::await(paste.unbind(&other));
    test::await(paste.unbind(&composer));
    EXPECT_FALSE(paste.hasHandler(&composer));
    // Asking without a channel name covers both bridges, so this also proves that neither unread
    // count was sent.
    EXPECT_TRUE(host.calls().isEmpty());
    EXPECT_FALSE(isMobileTargetPlatform());
}

} // namespace
} // namespace pelican
