/*
 * Drives the session page through its visible states and renders each one to a named picture. The
 * tests check little themselves: their assertions wait until a sheet or a connection state is
 * there to be pictured. Each shot shows what the steps before it left behind, so their order
 * matters, and sheets, queued texts and menus are cleared before the next state is set up.
 */
#include "session_controls_fixture.h"

#include "core/spawn.h"
#include "support/gallery.h"
#include "support/test_images.h"
#include "ui/agents/agent_attachment_sheet.h"
#include "ui/agents/session_composer_column.h"
#include "ui/agents/session_rename_sheet.h"
#include "ui/agents/session_status_views.h"
#include "ui/platform/qt_im_picker_platform.h"

#include <QLineEdit>

using namespace Qt::StringLiterals;

// Renders the session page's controls offscreen; with PELICAN_GALLERY_DIR set the pictures are
// written there as PNG files.
namespace pelican {
namespace {

class SessionControlsGallery : public test::SessionControlsFixture {
protected:
    void shot(const QString& name)
    {
        // Pending layout and paint events run first, so the picture shows the state just set.
        test::drainEvents();
        test::renderToGallery(window, name);
    }
};

TEST_F(SessionControlsGallery, CardsAndComposer)
{
    Json s = sessionJson();
    s["subject"] = "修复缓存失效的问题";
    // One approval with a tool id and a shell command, and one without an id whose input is a file
    // to write, so both kinds of summary are in the picture.
    s["pending"] = Json::array({ pendingJson("p1", "t1"),
        pendingJson("p2", nullptr, R"({"file_path":"/w/src/cache/transcript_cache.cpp","content":"..."})") });
    live(Json::array({ s }));
    openControls();
    answerTranscript(claudeLine("u1", "user", u"帮我看看缓存为什么失效"_s));
    page->attachments().add({ agentAttachmentFromImage(PendingImage { test::pngBytes(QSize(64, 64), QColor(0x5B9DFF)), u"shot.png"_s, u"png"_s }),
        makeAgentAttachment(QByteArray(3000, 'x'), u"很长很长的日志文件名称-2026-01-02.log"_s, u"log"_s) });
    column()->input()->setText(u"先看这两个文件"_s);
    shot(u"session-controls-approvals"_s);
    // Set on the bar directly, without a queue on the page. The first text is long and has a line
    // break, which the bar has to fit on its one line.
    column()->queuedBar()->setTexts({ u"顺便把缓存命中率的日志也加上，\n再跑一遍全部测试，确认没有回归问题再提交"_s, u"然后更新文档"_s });
    shot(u"session-controls-queued"_s);
    // Emptied so that the bar does not show in the plan and question pictures.
    column()->queuedBar()->setTexts({});

    Json plan = sessionJson("claude", "plan");
    plan["subject"] = "修复缓存失效的问题";
    live(Json::array({ plan }));
    shot(u"session-controls-plan"_s);
    named(u"plan-reject"_s)->click();
    shot(u"session-controls-plan-feedback"_s);

    Json q = questionSession(Json::array({
        { { "header", "颜色" }, { "question", "选哪些颜色？" }, { "multi_select", true },
            { "options", Json::array({ { { "label", "红" } }, { { "label", "绿" } }, { { "label", "蓝" } } }) } },
        { { "question", "何时上线？" }, { "options", Json::array({ { { "label", "今天" } } }) } } }));
    live(Json::array({ q }));
    named(u"question-option:1"_s)->click();
    shot(u"session-controls-question"_s);
}

TEST_F(SessionControlsGallery, MenuSheetsAndBanners)
{
    live(Json::array({ sessionJson() }));
    openControls();
    answerTranscript(claudeLine("u1", "user", u"你好"_s));
    header()->openMenu();
    shot(u"session-controls-menu"_s);
    header()->menu()->closeMenu();

    // Spawned and not awaited: the sheet's task ends when the sheet closes, and the picture is
    // needed while it is open.
    spawn(showAgentAttachmentSheet(&window, u"codex"_s, 0, ImFilePickers(std::make_shared<QtImPickerPlatform>())));
    shot(u"session-controls-attach-sheet"_s);
    closeSheets();

    header()->renameSession();
    ASSERT_TRUE(test::runUntil([&] { return named<SessionRenameSheet>(u"session-rename-sheet"_s) != nullptr; }));
    named<SessionRenameSheet>(u"session-rename-sheet"_s)->field()->setText(u"a\nb"_s);
    shot(u"session-controls-rename"_s);
    closeSheets();

    header()->closeSession();
    ASSERT_TRUE(test::runUntil([&] { return named(u"session-close-stop"_s) != nullptr; }));
    shot(u"session-controls-close-sheet"_s);
    closeSheets();

    server.drop();
    ASSERT_TRUE(test::runUntil([&] { return !hub->isConnected(); }));
    // The offline banner waits five seconds after the link drops; the fake clock passes them at
    // once.
    clock.advance(5000);
    shot(u"session-controls-offline"_s);
    // The same session on a device that may be observed but not controlled.
    live(Json::array({ sessionJson() }), false);
    shot(u"session-controls-read-only"_s);
    // Now the session is gone from the list while its page is still open.
    live(Json::array({}));
    clock.advance(5000);
    shot(u"session-controls-revoked"_s);
}

} // namespace
} // namespace pelican
