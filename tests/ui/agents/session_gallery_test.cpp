/*
 * Brings a session page into one state after another by playing the device's side of the hub, and
 * takes a picture at each stop. A test first makes its sessions live, then opens the page, feeds
 * it transcript lines or a command result, and calls shot. File pages follow a stricter path:
 * open, wait for the read request, answer it with that request's correlation id, wait for the
 * controller's phase, take the picture, go back. Waiting on conditions, not on fixed delays, keeps
 * the pictures from being taken halfway through a change.
 */
#include "session_page_fixture.h"

#include "state/agents/agent_session_file_controller.h"
#include "support/gallery.h"
#include "support/test_images.h"
#include "ui/agents/agent_session_file_page.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

// Renders the session page's list states and the session file page offscreen; with
// PELICAN_GALLERY_DIR set the pictures are written there as PNG files.
namespace pelican {
namespace {

class SessionGallery : public test::SessionPageFixture {
protected:
    void shot(const QString& name)
    {
        // Pending events run first so that layout and updates caused by the last step are in the
        // picture.
        test::drainEvents();
        test::renderToGallery(window, name);
    }

    /// Answers the file page's read with `bytes`.
    void answerFile(const QByteArray& bytes, const char* name, const char* type)
    {
        // This is satisfied by a request from an earlier page too, so a caller that opens several
        // files must first wait for a new one, as filePage does. The helper returns void because
        // ASSERT macros leave the function with a plain return.
        ASSERT_TRUE(test::runUntil([&] { return !sentOf("session_file_read").isEmpty(); }));
        // The last request supplies both the path and the corr_id of the reply, which ties the
        // reply to the read that is waiting now.
        const Json sent = sentOf("session_file_read").last();
        // Size and SHA-256 are computed from the same bytes that are encoded, so the reply agrees
        // with itself for every content passed in, the empty one included.
        const Json data = { { "source", "claude" }, { "path", sent["payload"]["path"] }, { "filename", name },
            { "content_type", type }, { "size", bytes.size() },
            { "sha256", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString() },
            { "data_base64", bytes.toBase64().toStdString() } };
        sendFrame({ { "device_id", "d1" }, { "session_id", "s1" }, { "kind", "command_result" },
            { "corr_id", sent["corr_id"] },
            { "payload", { { "op", "session_file_read" }, { "ok", true }, { "data", data } } } });
    }

    void filePage(const QString& name, const QByteArray& bytes, const char* file, const char* type)
    {
        // Requests pile up over the whole test, so the count before opening is what tells a new
        // read from the old ones. With two reads already sent, the wait ends at the third.
        const auto before = sentOf("session_file_read").size();
        ui->openSessionFile(u"/w/"_s + QString::fromLatin1(file));
        ASSERT_TRUE(test::runUntil([&] { return sentOf("session_file_read").size() > before; }));
        answerFile(bytes, file, type);
        ASSERT_TRUE(test::runUntil([&] { return page->fileController()->phase() == AgentSessionFilePhase::Ready; }));
        shot(name);
        // However often the page was laid out and shown, an image was decoded once at most.
        EXPECT_LE(ui->filePage()->imageDecodes(), 1);
        Q_EMIT ui->filePage()->backRequested();
        // The controller must be gone before the next file is opened; otherwise the next wait for
        // Ready could be met by the file just left.
        ASSERT_TRUE(test::runUntil([&] { return page->fileController() == nullptr; }));
    }
};

TEST_F(SessionGallery, ListStates)
{
    live(Json::array({ sessionJson("claude", "running") }));
    openPage();
    shot(u"session-loading"_s);

    // Adjacent raw literals join into a single line of JSON, since a transcript holds one object
    // per line; the line break is added where the pieces are put together.
    const char* ask
        = R"({"type":"assistant","uuid":"q1","message":{"content":[{"type":"tool_use","id":"q1",)"
          R"("name":"AskUserQuestion","input":{"questions":[)"
          R"({"header":"方案","question":"用哪种缓存？","options":[{"label":"内存"},{"label":"磁盘"}]}]}}]}})";
    // The reply names one offered label and one text that is not among the options, so the picture
    // covers a mixed answer.
    const char* answered
        = R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result",)"
          R"("content":"User answers have been answered: \"用哪种缓存？\"=\"内存, 两者都要\"."}]}})";
    answerTranscript(claudeLine("u1", "user", u"帮我看看 **这个** 函数为什么慢"_s)
        + claudeLine("a1", "assistant",
            u"## 原因\n循环里每次都 `copy` 了整个列表：\n\n- 改成引用\n- 预留容量\n\n```cpp\nfor (const auto& x : xs)\n    use(x);\n```\n见 [main.cpp](/w/src/main.cpp)。"_s)
        + toolLine("t1", "x1", "Bash", "ctest -R cache") + QString::fromUtf8(ask) + u'\n' + QString::fromUtf8(answered) + u'\n');
    shot(u"session-thinking-questions"_s);

    page->attachments().add({ agentAttachmentFromImage(PendingImage { test::pngBytes(QSize(320, 200), QColor(0x5B9DFF)), u"1-0.png"_s, u"png"_s }) });
    page->setInputText(u"截图"_s);
    page->sendReply();
    shot(u"session-echo-sending"_s);
    // The test gives no answer to the reply, so only the clock moves between this picture and the
    // one before.
    clock.advance(10000);
    shot(u"session-echo-unconfirmed"_s);
}

TEST_F(SessionGallery, FailedOfflineWithCachedMessages)
{
    const QString text = claudeLine("u1", "user", u"昨天的问题"_s) + claudeLine("a1", "assistant", u"缓存里的回答。"_s);
    const QByteArray bytes = text.toUtf8();
    // Offsets count UTF-8 bytes, not characters: the five characters of the first message take
    // fifteen bytes. Taking the size from the QString would place the end of the cached range too
    // early.
    sessionOffset = bytes.size();
    cache->put(u"d1"_s, u"s1"_s, TranscriptCacheEntry { 0, bytes.size(), bytes, std::nullopt }, u"claude"_s);
    live(Json::array({ sessionJson() }));
    // Refusing new connections before dropping the present one keeps the page from simply
    // reconnecting.
    server.setAccepting(false);
    openPage();
    server.drop();
    ASSERT_TRUE(test::runUntil([&] { return !hub->isConnected(); }));
    clock.advance(20000);
    // The cached text is parsed apart from the connection state, so the picture waits until its
    // messages are ready.
    ASSERT_TRUE(test::runUntil([&] { return !page->transcript()->parsing(); }));
    shot(u"session-failed-offline"_s);
    EXPECT_EQ(ui->list()->layoutOfKey(u"footer"_s)->label(), u"离线，已显示缓存内容 重试"_s);
}

TEST_F(SessionGallery, MobileToolActivity)
{
    live(Json::array({ sessionJson("claude", "running") }));
    // Set before the page is opened, so that it is built as well as clicked under the mobile
    // platform; the scope lasts until the end of the test.
    TargetPlatformScope mobile(TargetPlatform::Android, &window);
    openPage("claude", QSize(390, 720));
    answerTranscript(claudeLine("u1", "user", u"跑一下测试"_s) + toolLine("t1", "x1", "Bash", "ctest -R cache")
        + toolLine("t2", "x2", "Edit", "") + claudeLine("a1", "assistant", u"测试通过。"_s)
        + toolLine("t3", "x3", "Bash", "git status"));
    shot(u"session-tool-activity-running"_s);
    // The key is made of device, source, session and the uuid of the first tool line. Line t2
    // follows t1 directly, while t3 stands behind the assistant's text.
    const QString key = u"tool-activity-d1-claude-s1-t1"_s;
    const QRect row = ui->list()->rectOfKey(key);
    // The point is measured from the row's top left corner, so it does not depend on how tall the
    // row is.
    QTest::mouseClick(ui->list()->viewport(), Qt::LeftButton, {}, row.topLeft() + QPoint(40, 16));
    shot(u"session-tool-activity-open"_s);
}

TEST_F(SessionGallery, FilePages)
{
    live(Json::array({ sessionJson() }));
    openPage();
    filePage(u"session-file-text"_s, "int main() {\n    return 0;\n}\n", "main.cpp", "text/x-c");
    filePage(u"session-file-image"_s, test::pngBytes(QSize(300, 180), QColor(0xD97757)), "shot.png", "image/png");
    // Bytes that are no picture still count as a completed read: filePage waits for Ready here as
    // well, not for Failed.
    filePage(u"session-file-broken-image"_s, "not a png", "bad.png", "image/png");
    filePage(u"session-file-empty"_s, "", "empty.txt", "text/plain");
    filePage(u"session-file-other"_s, "PK\x03\x04", "a.zip", "application/zip");

    // A read the device refused: its message and "重新读取".
    const auto before = sentOf("session_file_read").size();
    ui->openSessionFile(u"/w/gone.txt"_s);
    ASSERT_TRUE(test::runUntil([&] { return sentOf("session_file_read").size() > before; }));
    const Json sent = sentOf("session_file_read").last();
    // A refusal carries ok as false and an error code in place of data, so answerFile cannot be
    // used for it.
    sendFrame({ { "device_id", "d1" }, { "session_id", "s1" }, { "kind", "command_result" },
        { "corr_id", sent["corr_id"] },
        { "payload", { { "op", "session_file_read" }, { "ok", false }, { "error_code", "file_not_found" } } } });
    ASSERT_TRUE(test::runUntil([&] { return page->fileController()->phase() == AgentSessionFilePhase::Failed; }));
    shot(u"session-file-failed"_s);
    auto* retry = ui->filePage()->findChild<QWidget*>(u"agent-file-retry"_s);
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());
}

} // namespace
} // namespace pelican
