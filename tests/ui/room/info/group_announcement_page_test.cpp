/*
 * Drives the announcement page and its entry rows against a fake HTTP server, through a real
 * controller and client. The fixture owns the controller, and a test sets the reply for reading
 * before it opens a page, since open() waits for a loaded snapshot. From there a page moves
 * between reading, editing and previewing, and the tests watch its title, buttons, slide offset
 * and the draft leases in the registry. Time comes from a fake clock, so a transition stands still
 * until a test advances it.
 */
#include "activity/activity_registry.h"
#include "activity/activity_registry_scope.h"
#include "auth/tokens/service_token_cache.h"
#include "core/http_client.h"
#include "core/spawn.h"
#include "net/im/im_announcement_client.h"
#include "net/im/im_client.h"
#include "state/room/group_announcement_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/room/info/group_announcement_entry.h"
#include "ui/room/info/group_announcement_page.h"

#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;

const QString kAnnouncementGet = u"/im/group.announcement.get"_s;
const QString kAnnouncementSet = u"/im/group.announcement.set"_s;

// Builds the reply to a read. The content is pasted between JSON quotes without escaping, so a
// caller writes a line break as \\n and has to escape quotes itself. A null content gives
// "announcement":null, a room that has no announcement yet.
FakeHttpReply announcementSnapshot(qint64 revision, bool canManage, const char* content)
{
    const QByteArray announcement = content
        ? QByteArrayLiteral(R"({"content":")") + content
            + R"(","publisher_principal":"staff:1","publisher_display":"王芳","published_at":"2026-01-02T03:04:05.000Z"})"
        : QByteArrayLiteral("null");
    return FakeHttpReply::json(200,
        QByteArrayLiteral(R"({"room_id":"r1","available":true,"can_manage":)") + (canManage ? "true" : "false")
            + R"(,"revision":)" + QByteArray::number(revision) + R"(,"announcement":)" + announcement + "}");
}

class GroupAnnouncementPageTest : public ::testing::Test {
protected:
    GroupAnnouncementPageTest()
    {
        // The token source answers at once with a fixed token, so requests to the fake server need
        // no login.
        auto core = ImClient::bearer(server.url(u"/im"_s).toString(), std::nullopt,
            std::make_shared<ServiceTokenCache>([](QString audience) -> Task<ServiceToken> {
                co_return ServiceToken { u"tok"_s, audience, 3600, {} };
            }),
            std::make_shared<HttpClient>());
        GroupAnnouncementSettings settings;
        // Request ids count up as c1, c2 and so on, which keeps them predictable. The factory
        // captures this, so the controller must not outlive the fixture.
        settings.requestIdFactory = [this] { return u"c%1"_s.arg(++ids); };
        controller = std::make_unique<GroupAnnouncementController>(
            std::make_shared<ImAnnouncementClient>(core), u"r1"_s, std::move(settings));
        window.resize(480, 640);
    }
    ~GroupAnnouncementPageTest() override
    {
        // The page was given a plain pointer to the controller and has to go first. Draining
        // afterwards lets events still queued run while the server and the window exist. A test
        // that deletes the page itself must set it to null, or it would be deleted twice here.
        delete page;
        controller.reset();
        test::drainEvents();
    }

    // Opens the page at the size of the window and returns once the controller holds a snapshot
    // and is idle. A timeout is reported but does not stop the calling test. A later call replaces
    // the pointer without deleting the old page, so the caller deletes that one first.
    GroupAnnouncementPage* open(bool desktop = false, std::function<void()> onClose = {})
    {
        page = new GroupAnnouncementPage(controller.get(), nullptr, desktop, std::nullopt, std::move(onClose), {}, &window);
        page->resize(window.size());
        window.show();
        EXPECT_TRUE(test::runUntil([&] { return controller->snapshot().has_value() && !controller->loading(); }));
        return page;
    }
    // Waits for a confirm dialog to appear in the window's overlay. Closed routes are skipped,
    // since they may still be listed, and the last open route decides. Returns null when none
    // turns up in time, so callers assert on the result.
    ConfirmDialog* question()
    {
        ConfirmDialog* found = nullptr;
        test::runUntil([&] {
            for (auto* entry : OverlayLayer::of(&window)->entries()) {
                auto* route = qobject_cast<ModalRoute*>(entry);
                if (route && !route->isClosed())
                    found = qobject_cast<ConfirmDialog*>(route->content());
            }
            return found != nullptr;
        });
        return found;
    }
    // Starts the edit as a coroutine and waits, because the page asks the server again before it
    // switches stage. The assertion leaves this helper alone; the calling test goes on after a
    // failure.
    void beginEdit()
    {
        spawn(page->beginEdit());
        ASSERT_TRUE(test::runUntil([&] { return page->stage() == AnnouncementStage::Editing; }));
    }

    test::FakeClock clock;
    test::FakeHttpServer server;
    int ids = 0;
    std::unique_ptr<GroupAnnouncementController> controller;
    QWidget window;
    ActivityRegistry registry;
    // Ties the registry to the window that is the parent of the pages, so the tests can count the
    // leases taken by an edit.
    ActivityRegistryScope* scope = new ActivityRegistryScope(&registry, &window);
    GroupAnnouncementPage* page = nullptr;
};

TEST_F(GroupAnnouncementPageTest, DesktopStagesSlideInForwardFromTheRightAndBackFromTheLeft)
{
    server.route("POST", kAnnouncementGet, announcementSnapshot(3, true, "周五盘点"));
    open(true, [] {});
    // The window is 480 wide, so the first offset is about 77 pixels, and at half time it must be
    // below about 38. Loading the page did not move the fake clock, which is why the start of the
    // slide can still be read.
    const qreal width = page->width();
    // First shown: 16 % from the right at 75 % opacity, at rest after 240 ms.
    EXPECT_NEAR(page->stageOffset(), 0.16 * width, 2);
    EXPECT_DOUBLE_EQ(page->stageOpacity(), 0.75);
    clock.advance(GroupAnnouncementPage::kStageTransitionMs / 2);
    EXPECT_GT(page->stageOffset(), 0);
    EXPECT_LT(page->stageOffset(), 0.16 * width / 2) << "ease-out: most of the way at half time";
    clock.advance(GroupAnnouncementPage::kStageTransitionMs);
    EXPECT_EQ(page->stageOffset(), 0);
    EXPECT_EQ(page->stageOpacity(), 1);

    beginEdit(); // reading → editing: forward
    EXPECT_GT(page->stageOffset(), 0);
    // The extra 16 ms carry the clock past the end of the transition, so the offset is exactly 0
    // and the sign of the next one shows its own direction.
    clock.advance(GroupAnnouncementPage::kStageTransitionMs + 16);
    EXPECT_EQ(page->stageOffset(), 0);
    page->editor()->setPlainText(u"周五盘点改到周六"_s);
    page->preview(); // editing → previewing: forward
    ASSERT_EQ(page->stage(), AnnouncementStage::Previewing);
    EXPECT_GT(page->stageOffset(), 0);
    clock.advance(GroupAnnouncementPage::kStageTransitionMs + 16);
    spawn(page->backFromEditor()); // previewing → editing: back, from the left
    ASSERT_EQ(page->stage(), AnnouncementStage::Editing);
    EXPECT_LT(page->stageOffset(), 0);
    clock.advance(GroupAnnouncementPage::kStageTransitionMs + 16);
    EXPECT_EQ(page->stageOffset(), 0);
    delete page;
    page = nullptr;

    // A pushed (mobile) page shows each stage at once.
    open(false);
    EXPECT_EQ(page->stageOffset(), 0);
    beginEdit();
    EXPECT_EQ(page->stageOffset(), 0);
}

TEST_F(GroupAnnouncementPageTest, EditPreviewPublishAndAFailureKeepsTheDraft)
{
    server.route("POST", kAnnouncementGet, announcementSnapshot(3, true, "周五盘点"));
    open();
    EXPECT_EQ(page->title(), u"群公告"_s);
    ASSERT_TRUE(page->editButton());
    EXPECT_EQ(page->editButton()->text(), u"编辑公告"_s);
    // Counted before the click, so a further request proves that the edit did not rely on the
    // snapshot already loaded.
    const int reads = int(server.requests().size());
    QTest::mouseClick(page->editButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return page->stage() == AnnouncementStage::Editing; }));
    EXPECT_GT(int(server.requests().size()), reads) << "editing reads the rights again";
    EXPECT_EQ(page->title(), u"编辑群公告"_s);
    EXPECT_EQ(page->editor()->toPlainText(), u"周五盘点"_s);
    EXPECT_FALSE(page->mainButton()->isEnabled()) << "unchanged";
    EXPECT_EQ(registry.liveLeaseCount(), 0);

    // The blanks around the text are not counted, giving 4 and not 8, and are missing from the
    // preview, yet the editor keeps them: the draft is compared with them further down. The first
    // difference from the published text takes the lease.
    page->editor()->setPlainText(u"  新品到店  "_s);
    EXPECT_EQ(registry.liveLeaseCount(), 1);
    EXPECT_EQ(page->counter()->text(), u"4 / 2000"_s);
    ASSERT_TRUE(page->mainButton()->isEnabled());
    EXPECT_EQ(page->mainButton()->text(), u"下一步"_s);

    // A composition disables the main button.
    QInputMethodEvent composing(u"xin"_s, {});
    QCoreApplication::sendEvent(page->editor(), &composing);
    EXPECT_FALSE(page->mainButton()->isEnabled());
    // An event with neither preedit nor commit text ends the composition and leaves the draft as
    // it was.
    QInputMethodEvent commit;
    QCoreApplication::sendEvent(page->editor(), &commit);
    EXPECT_TRUE(page->mainButton()->isEnabled());

    QTest::mouseClick(page->mainButton(), Qt::LeftButton);
    EXPECT_EQ(page->stage(), AnnouncementStage::Previewing);
    EXPECT_EQ(page->title(), u"预览群公告"_s);
    ASSERT_TRUE(page->previewView());
    EXPECT_EQ(page->previewView()->plainText(), u"新品到店"_s);
    EXPECT_EQ(page->mainButton()->text(), u"发布"_s);

    // The reply for publishing is set before the click that sends it. On the failure the page goes
    // from the preview back to the editor, still holds its lease and shows the error.
    server.route("POST", kAnnouncementSet, FakeHttpReply::json(500, "{}"));
    QTest::mouseClick(page->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return !controller->submitting() && page->stage() == AnnouncementStage::Editing; }));
    EXPECT_EQ(page->editor()->toPlainText(), u"  新品到店  "_s) << "the draft stays";
    EXPECT_EQ(registry.liveLeaseCount(), 1);
    EXPECT_FALSE(page->errorText()->isHidden());
}

TEST_F(GroupAnnouncementPageTest, LimitsCancelAndResetWhileEditing)
{
    server.route("POST", kAnnouncementGet, announcementSnapshot(1, true, nullptr));
    open();
    ASSERT_TRUE(page->editButton());
    EXPECT_EQ(page->editButton()->text(), u"新建群公告"_s);
    beginEdit();
    EXPECT_EQ(page->title(), u"新建群公告"_s);
    // Blanks alone do not make an announcement, though the text differs from the empty start.
    page->editor()->setPlainText(u"   "_s);
    EXPECT_FALSE(page->mainButton()->isEnabled());
    // The limit is inclusive: 2000 characters may go on, 2001 may not. The editor does not cut the
    // surplus, so the counter can show more than the limit.
    page->editor()->setPlainText(QString(u"字"_s).repeated(2000));
    EXPECT_TRUE(page->mainButton()->isEnabled());
    page->editor()->setPlainText(QString(u"字"_s).repeated(2001));
    EXPECT_FALSE(page->mainButton()->isEnabled());
    EXPECT_EQ(page->counter()->text(), u"2001 / 2000"_s);

    // Cancelling a changed edit asks; "继续编辑" keeps it.
    spawn(page->cancelEdit());
    auto* ask = question();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->cancelButton()->text(), u"继续编辑"_s);
    ask->cancelButton()->click();
    test::drainEvents();
    EXPECT_EQ(page->stage(), AnnouncementStage::Editing);

    // A reset of the controller drops the edit without asking and frees the lease.
    EXPECT_EQ(registry.liveLeaseCount(), 1);
    // Unlike a cancel, this happens under the page's feet: the draft is lost and no answer is
    // awaited, so the lease must be released along with it.
    controller->invalidate();
    test::drainEvents();
    EXPECT_EQ(page->stage(), AnnouncementStage::Reading);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
    EXPECT_TRUE(page->editor()->toPlainText().isEmpty());
}

TEST_F(GroupAnnouncementPageTest, OutsideDismissalAsksOnlyWhenDirty)
{
    server.route("POST", kAnnouncementGet, announcementSnapshot(1, true, "周五盘点"));
    int closed = 0;
    // The callback just counts and leaves the page alive, so the same page can be edited and
    // dismissed a second time.
    open(true, [&] { ++closed; });
    beginEdit();
    spawn(page->dismissFromOutside());
    ASSERT_TRUE(test::runUntil([&] { return closed == 1; })) << "an unchanged edit closes at once";

    beginEdit();
    page->editor()->setPlainText(u"改了"_s);
    spawn(page->dismissFromOutside());
    auto* ask = question();
    ASSERT_TRUE(ask);
    // While the question is open the count stays at 1; the second close comes from the confirm
    // button.
    EXPECT_EQ(closed, 1);
    ask->confirmButton()->click();
    ASSERT_TRUE(test::runUntil([&] { return closed == 2; }));
}

TEST_F(GroupAnnouncementPageTest, EntryPreviewAndDate)
{
    // The escaped line break and the two blanks after it become one blank in the preview. The
    // reader cannot manage the room here, and the banner shows all the same.
    server.route("POST", kAnnouncementGet, announcementSnapshot(1, false, "周五\\n  盘点"));
    GroupAnnouncementEntry banner(controller.get(), true, {}, &window);
    GroupAnnouncementEntry settings(controller.get(), false, {}, &window);
    // Before anything is loaded the two kinds differ: the settings row shows a placeholder, the
    // banner stays hidden.
    EXPECT_EQ(settings.previewText(), u"暂无公告"_s);
    EXPECT_FALSE(banner.shows());
    window.show();
    ASSERT_TRUE(test::runUntil([&] { return controller->snapshot().has_value(); }));
    EXPECT_TRUE(banner.shows());
    EXPECT_EQ(banner.previewText(), u"周五 盘点"_s);
    // The argument is in microseconds: 1709600820 seconds is 01:07 UTC on 5 March 2024, and the
    // text shows it eight hours later, at 09:07.
    EXPECT_EQ(formatAnnouncementDate(1709600820000000), u"2024/03/05 09:07"_s);
}

TEST_F(GroupAnnouncementPageTest, GalleryStages)
{
    const QString dir = qEnvironmentVariable("PELICAN_GALLERY_DIR");
    // Without the directory the grab is still made and checked, so the stages are exercised in an
    // ordinary run too. The events are drained again after the clock moves, so that repaints
    // caused by the last step are done.
    auto save = [&](QWidget& w, const QString& name) {
        // Each stage is pictured once its transition has ended, not halfway through it.
        test::drainEvents();
        clock.advance(GroupAnnouncementPage::kStageTransitionMs + 16);
        test::drainEvents();
        const QImage image = w.grab().toImage();
        ASSERT_FALSE(image.isNull());
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            EXPECT_TRUE(image.save(QDir(dir).filePath(name + u".png"_s)));
        }
    };
    server.route("POST", kAnnouncementGet, announcementSnapshot(3, true, "周五盘点，请看 https://a.example/rules 里的群规。"));
    window.setAttribute(Qt::WA_DontShowOnScreen);
    open(true, [] {});
    save(window, u"room-announcement-reading"_s);
    beginEdit();
    page->editor()->setPlainText(u"新品到店，周六上午十点开门。"_s);
    save(window, u"room-announcement-editing"_s);
    page->preview();
    save(window, u"room-announcement-preview"_s);

    QWidget entries;
    entries.setAttribute(Qt::WA_DontShowOnScreen);
    entries.resize(420, 100);
    // The controller still holds the snapshot loaded for the page, so both rows have their text
    // without a further wait.
    auto* banner = new GroupAnnouncementEntry(controller.get(), true, {}, &entries);
    banner->setGeometry(0, 0, 420, 44);
    auto* settings = new GroupAnnouncementEntry(controller.get(), false, {}, &entries);
    settings->setGeometry(0, 52, 420, 44);
    entries.setAutoFillBackground(true);
    entries.show();
    save(entries, u"room-announcement-entries"_s);
}

} // namespace
} // namespace pelican
