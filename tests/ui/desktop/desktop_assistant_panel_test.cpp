/*
 * Drives the desktop assistant panel, its shell and the profile card through real widgets in an
 * offscreen window. The first fixture joins a real controller and history file to a back end that
 * answers when told to; the second builds a profile card whose picker, save and upload are
 * scripted. Work runs in coroutines and on the event loop, so tests act, wait for a condition and
 * then check, while timeouts are reached by moving the fake clock. History has to be saved before
 * the panel is made, and shell, panel and controller have to go in that order.
 */
#include "activity/activity_registry_scope.h"
#include "core/completer.h"
#include "core/platform_paths.h"
#include "core/spawn.h"
#include "media/files/im_file_pickers.h"
#include "net/assistant/birch_sse_assistant_service.h"
#include "state/artifact/unavailable_artifact_access.h"
#include "state/assistant/assistant_controller.h"
#include "state/assistant/assistant_fakes.h"
#include "state/assistant/json_assistant_history_store.h"
#include "state/shell/desktop_shell_stores.h"
#include "state/shell/desktop_workspace_selection_controller.h"
#include "state/shell/transient_notice.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/gallery.h"
#include "support/test_images.h"
#include "ui/assistant/assistant_conversation_view.h"
#include "ui/assistant/assistant_hero_picture.h"
#include "ui/assistant/assistant_images.h"
#include "ui/desktop/desktop_account_menu.h"
#include "ui/desktop/desktop_assistant_composer.h"
#include "ui/desktop/desktop_assistant_panel.h"
#include "ui/desktop/desktop_assistant_sidebar.h"
#include "ui/im/lent_photos.h"
#include "ui/image/image_preview_dialog.h"
#include "ui/image/image_text_runner.h"
#include "ui/kit/controls/busy_spinner.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/lists/virtual_widget_list.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/style/desktop_font_text_scaler.h"
#include "ui/kit/style/desktop_visual.h"
#include "ui/kit/style/text_scaler.h"
#include "ui/report/report_ui_fixtures.h"
#include "ui/report/reports_workspace_pane.h"

#include <QApplication>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using Mode = DesktopWorkspaceMode;
// A day in microseconds, 86,400,000,000, which does not fit 32 bits, hence the long long factor.
constexpr qint64 kDay = 86400LL * 1000000;

// A conversation with a single question whose text is also the title. It is active unless an
// archive time is given.
AssistantConversation conversationAt(const QString& id, const QString& title, qint64 updatedAt, std::optional<qint64> archivedAt = {})
{
    AssistantMessage asked;
    asked.id = id + u"-m"_s;
    asked.conversationId = id;
    asked.role = AssistantMessageRole::User;
    asked.markdown = title;
    asked.createdAt = updatedAt;
    auto c = AssistantConversation::make(id, title, updatedAt, updatedAt, { asked }, {});
    c.archivedAt = archivedAt;
    return c;
}

/// The real controller over the real history file and a back end that answers on cue, a panel
/// over it and the shell (no IM) in a window of 1400 x 900.
struct PanelHost : ::testing::Test {
    test::FakeClock clock;
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    ActivityRegistry registry;
    std::shared_ptr<test::FakeSableService> service = std::make_shared<test::FakeSableService>();
    /// Another back end in place of `service`, when set before `make`.
    std::shared_ptr<AssistantService> backEnd;
    // Works on files below the temporary directory, so the path override above has to be in place
    // before this member is built.
    std::shared_ptr<JsonAssistantHistoryStore> store = std::make_shared<JsonAssistantHistoryStore>(
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"s"_s));
    std::unique_ptr<AssistantController> controller;
    DesktopTabStore tabStore { dir.filePath(u"docs/desktop_tab.json"_s) };
    DesktopSidebarWidthStore widthStore { dir.filePath(u"docs/desktop_sidebar_width.json"_s) };
    DesktopWorkspaceSelectionController selection;
    QWidget window;
    ReducedMotionScope motion { true, &window };
    // The window is its parent and deletes it. The registry is declared before the window and
    // therefore outlives it.
    ActivityRegistryScope* scope = new ActivityRegistryScope(&registry, &window);
    std::unique_ptr<DesktopAssistantPanel> panel;
    std::unique_ptr<DesktopAssistantShell> shell;
    QStringList notices;

    PanelHost()
    {
        // The two shell stores above keep their files in this folder.
        QDir().mkpath(dir.filePath(u"docs"_s));
        window.resize(1400, 900);
    }
    ~PanelHost() override
    {
        // The shell holds a plain pointer to the panel and the panel one to the controller, so the
        // users go first. The controller is disposed when no widget listens to it any more.
        shell.reset();
        panel.reset();
        if (controller)
            controller->dispose();
    }
    // Writes the whole list to the store that make() gives to the controller. Call it before
    // make(), which loads the history.
    void seed(const QList<AssistantConversation>& list) { EXPECT_TRUE(test::await(store->save(list)).ok); }
    // Numbered prompts from 0. The third field is the question, which is what a chip shows and
    // sends.
    QList<AssistantPrompt> prompts(int n)
    {
        QList<AssistantPrompt> list;
        for (int i = 0; i < n; ++i)
            list.append({ u"p%1"_s.arg(i), u"提示%1"_s.arg(i), u"问题 %1"_s.arg(i), {} });
        return list;
    }
    // Builds the chain from repository to controller to panel to shell. The controller, the notice
    // callback and the registry are set here over whatever the caller passed, and the other
    // inputs, such as prompts or a report gateway, are kept. A second call in one test needs the
    // old shell, panel and controller to be torn down first.
    void make(DesktopAssistantPanelInputs in = {}, bool attachments = true)
    {
        auto access = std::make_shared<SessionGuardedArtifactAccess>(UnavailableArtifactAccess::instance(), [] { return true; });
        // A back end set by the test takes the place of the fake service, which then gets no
        // requests.
        auto repository = std::make_shared<AssistantRepository>(
            backEnd ? backEnd : std::shared_ptr<AssistantService>(service), attachments, &registry,
            store, 120000, access);
        controller = std::make_unique<AssistantController>(std::move(repository), u"principal"_s, BusinessProviderCode::Crm, &registry);
        in.controller = controller.get();
        in.ports.notice = [this](const QString& text) { notices.append(text); };
        in.ports.activityRegistry = &registry;
        panel = std::make_unique<DesktopAssistantPanel>(std::move(in));
        DesktopAssistantShellInputs s;
        s.assistant = panel.get();
        s.analysisEnabled = true;
        s.displayName = u"陈晓"_s;
        s.accountLabel = u"chenxiao"_s;
        s.desktopTabStore = &tabStore;
        s.sidebarWidthPersistence = &widthStore;
        s.workspaceSelection = &selection;
        shell = std::make_unique<DesktopAssistantShell>(std::move(s), &window);
        // No layout ties the shell to the window, so its size is set by hand here and again after
        // a window resize.
        shell->resize(window.size());
        window.show();
        // Keyboard focus in Qt belongs to the active window, and the key and focus checks depend
        // on it.
        QApplication::setActiveWindow(&window);
        // Another back end's history may be held on purpose: its test waits itself.
        if (!backEnd)
            test::await(controller->initialization());
        shell->frame().selectMode(Mode::Assistant);
        // The history list can still be loading when the initialization is done, and tests read
        // its tiles right after make().
        if (!backEnd)
            test::runUntil([&] { return !controller->historyLoading(); });
        QApplication::processEvents();
    }
    // Asks the panel on each call instead of keeping a pointer, so a test gets the composer that
    // is in use at that moment.
    DesktopAssistantComposer& composer() { return *panel->composer(); }
    QPlainTextEdit& field() { return *panel->composer()->field(); }
    void type(const QString& text)
    {
        // Typed as input-method commits: QTest types ASCII only.
        field().setFocus();
        // A commit inserts its text at the caret and replaces a selection, as typing would. It
        // does not send anything.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(&field(), &commit);
    }
    ModalRoute* openRoute() const
    {
        // Closed routes can remain children of the window for a while, so the first one still open
        // is taken. Null means that no dialog is up.
        for (auto* route : window.findChildren<ModalRoute*>())
            if (!route->isClosed())
                return route;
        return nullptr;
    }
};

TEST_F(PanelHost, ComposerKeysSendBreakOrStayTheField)
{
    make();
    QTest::keyClick(&field(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(service->requests.isEmpty()) << "nothing to send";
    EXPECT_TRUE(field().toPlainText().isEmpty()) << "Enter never breaks the line by itself";

    // Shift with Enter breaks the line, which gives the two lines checked below.
    type(u"第一行"_s);
    QTest::keyClick(&field(), Qt::Key_Return, Qt::ShiftModifier);
    type(u"第二行"_s);
    EXPECT_EQ(field().toPlainText(), u"第一行\n第二行"_s);
    // The keypad's key is Key_Enter, not Key_Return. It adds a line break at the end instead of
    // sending.
    QTest::keyClick(&field(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(service->requests.isEmpty()) << "the keypad's Enter is the field's";
    EXPECT_EQ(field().toPlainText(), u"第一行\n第二行\n"_s);

    // Preedit text is shown in the field but is not part of it yet. Enter then confirms the
    // composition and must not send a half-written message.
    QInputMethodEvent preedit(u"ni"_s, {});
    QApplication::sendEvent(&field(), &preedit);
    QTest::keyClick(&field(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(service->requests.isEmpty()) << "the input method takes Enter while composing";
    QInputMethodEvent commit;
    // An empty commit ends the composition and drops the preedit, so the field holds the same text
    // as before.
    commit.setCommitString(QString());
    QApplication::sendEvent(&field(), &commit);

    // A selection is replaced by one break.
    QTextCursor cursor = field().textCursor();
    // Selects the three characters of the first line. Shift and Enter put one break in their
    // place, so the text starts with that break and the old one, and the caret stands at 1.
    cursor.setPosition(0);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    field().setTextCursor(cursor);
    QTest::keyClick(&field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(field().toPlainText().startsWith(u"\n\n第二行"_s)) << field().toPlainText().toStdString();
    EXPECT_EQ(field().textCursor().position(), 1);

    QTest::keyClick(&field(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !service->requests.isEmpty(); }));
    // The field held two breaks, the second line and another break. The request has the line
    // alone, so the blank edges were trimmed.
    EXPECT_EQ(service->requests.last().text, u"第二行"_s);
    ASSERT_TRUE(test::runUntil([&] { return field().toPlainText().isEmpty(); }));
}

TEST_F(PanelHost, AnImageDraftPreviewsWithTheTextTheWindowsRunnerReads)
{
    // Set up on the window before the panel is built, so it is in place when the preview opens.
    test::ImageTextRunner runner(&window);
    make();
    const QByteArray png = test::pngBytes(QSize(50, 30), Qt::white);
    LocalFile picture;
    picture.path = dir.writeFile(u"draft.png"_s, png);
    picture.name = u"draft.png"_s;
    picture.size = png.size();
    ASSERT_EQ(controller->addImageDrafts({ picture }).accepted, 1);
    const QString id = controller->currentImageDrafts().value(0).id;
    QAbstractButton* tile = nullptr;
    // The tile is built after the draft has been accepted, so it is looked up again on each try
    // until it is visible.
    ASSERT_TRUE(test::runUntil([&] {
        tile = window.findChild<QAbstractButton*>(u"assistant-draft-"_s + id);
        return tile && tile->isVisible();
    }));
    // The tile lies whole in its strip, which lies whole in the composer.
    auto* strip = window.findChild<AssistantImageStrip*>();
    ASSERT_TRUE(strip);
    test::drainEvents();
    // Maps the tile's corner into the strip and compares whole rectangles, so a tile cut at one
    // edge fails although it is visible.
    const QRect inStrip(tile->mapTo(strip, QPoint()), tile->size());
    EXPECT_TRUE(strip->rect().contains(inStrip)) << "the strip cuts its tile";
    const QRect stripInComposer(strip->mapTo(&composer(), QPoint()), strip->size());
    EXPECT_TRUE(composer().rect().contains(stripInComposer));
    // A second press at the same place lands on the preview already open.
    const QPoint centre = tile->mapTo(&window, tile->rect().center());
    // Sent to the native window instead of the tile, so Qt chooses the widget under the point as
    // it does for a real press. The second press can therefore meet the preview, while one sent to
    // the tile would go past it.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, centre);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(runner.readShownPreview(), runner.text());
    EXPECT_EQ(window.findChildren<ImagePreviewDialog*>().size(), 1) << "one preview for two presses";
    // Closes the preview through its route before the runner and the window are destroyed.
    ModalRoute::of(runner.awaitPreview())->dismiss();
}

TEST_F(PanelHost, SendButtonFollowsTheSendStates)
{
    make();
    auto* send = composer().sendButton();
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->toolTip(), u"发送（Enter）"_s);
    type(u"库存"_s);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(registry.snapshot().draftCount, 1) << "typed text holds the draft lease";
    QTest::mouseClick(send, Qt::LeftButton);
    // Waits until the back end holds the question unanswered, which is the state in which the
    // button offers to stop.
    ASSERT_TRUE(test::runUntil([&] { return !service->pending.isEmpty(); }));
    ASSERT_TRUE(test::runUntil([&] { return composer().sendButton()->sending(); }));
    EXPECT_EQ(registry.snapshot().draftCount, 0) << "the sent text is gone, and its lease";
    // Fetched again, so the checks apply to the button of the composer now in use and not to one
    // taken before sending.
    send = composer().sendButton();
    EXPECT_EQ(send->toolTip(), u"停止生成"_s);
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return !service->cancelled.isEmpty(); })) << "the stop square stops the answer";
    ASSERT_TRUE(test::runUntil([&] { return !composer().sendButton()->sending(); }));
}

TEST_F(PanelHost, CenteredViewChipsAndHero)
{
    // Twelve prompts are cut to ten chips, no prompts give no chips, and five prompts with the
    // quick start off give none either.
    const struct {
        int prompts;
        bool quickStart;
        int chips;
    } cases[] = { { 12, true, 10 }, { 0, true, 0 }, { 5, false, 0 } };
    for (const auto& c : cases) {
        DesktopAssistantPanelInputs in;
        in.prompts = prompts(c.prompts);
        in.quickStartEnabled = c.quickStart;
        make(in);
        ASSERT_TRUE(panel->centeredView()) << "an empty conversation is centred";
        const auto chips = panel->quickPrompts()->findChildren<DesktopQuickStartChip*>();
        EXPECT_EQ(chips.size(), c.chips);
        EXPECT_EQ(panel->quickPrompts()->isVisible(), c.chips > 0);
        if (c.prompts == 12) {
            // The picture stays inside the pane under its header, whatever the window.
            for (const QSize size : { QSize(1280, 800), QSize(1400, 900), QSize(1280, 660), QSize(1280, 600) }) {
                // The window and the shell are resized together, and events are processed before
                // the geometry is read, since layouts apply on the event loop.
                window.resize(size);
                shell->resize(window.size());
                QApplication::processEvents();
                QWidget* hero = panel->heroImage();
                QWidget* pane = hero->parentWidget();
                const int h = pane->height();
                // The height left for the picture is half the pane minus 228, cut to the range 0
                // to 140. A pane of 800 gives 172 and so 140, one of 552 gives exactly 48, and one
                // of 551 gives 47.5, which is truncated to 47 and hides the picture.
                const int counted = std::clamp(int(h - (h / 2.0 + 57 + 80) - 91), 0, 140);
                EXPECT_EQ(hero->isVisible(), counted >= 48) << size.height();
                if (!hero->isVisible())
                    continue;
                EXPECT_GE(hero->geometry().top(), 0) << size.height();
                EXPECT_GE(hero->height(), 48) << size.height();
                EXPECT_LE(hero->height(), counted) << size.height();
                QLabel* title = nullptr;
                // The title has no key here, so it is found by its text. It is the lower neighbour
                // the picture must stay clear of.
                for (QLabel* label : pane->findChildren<QLabel*>())
                    if (label->text() == u"鹈鹕AI"_s)
                        title = label;
                ASSERT_NE(title, nullptr);
                // QRect's bottom is the last row inside, so 1 is added to get the edge. From there
                // at least 16 px must stay free above the title.
                EXPECT_LE(hero->geometry().bottom() + 1 + 16, title->geometry().top()) << size.height();
                if (size == QSize(1280, 800))
                    test::renderToGallery(window, u"desktop_new_conversation_1280x800"_s);
            }
            // The picture is drawn wholly inside the area it was given, which lies inside the pane.
            for (int height = 560; height <= 1000; height += 11) {
                // The step of 11 makes the height switch between even and odd, so the width
                // switches between 1280 and 900. The loop tries 41 heights, from 560 to 1000.
                const int width = height % 2 ? 900 : 1280;
                window.resize(width, height);
                shell->resize(window.size());
                QApplication::processEvents();
                QWidget* hero = panel->heroImage();
                if (!hero->isVisible())
                    continue;
                const QRect area = hero->geometry();
                EXPECT_TRUE(hero->parentWidget()->rect().contains(area)) << width << "x" << height;
                const QRectF given(QPointF(0, 0), QSizeF(area.size()));
                // The box in which the picture is drawn for this area. It may be smaller than the
                // area, but must not leave it or be lower than 48 px.
                const QRectF box = assistantHeroBox(given);
                EXPECT_TRUE(given.contains(box)) << width << "x" << height;
                EXPECT_GE(box.height(), 48) << width << "x" << height;
            }
            // Even a pane as high as the window would leave 210 - 228, which is below zero, so
            // there is no room for the picture.
            window.resize(1400, 420);
            shell->resize(window.size());
            QApplication::processEvents();
            EXPECT_FALSE(panel->heroImage()->isVisible()) << "too short for 48 px of hero";
            // Back to the usual size, so the chips below are measured in the normal window.
            window.resize(1400, 900);
            shell->resize(window.size());
            QApplication::processEvents();
        }
        if (c.chips > 0) {
            EXPECT_EQ(chips[0]->text(), u"问题 0"_s) << "the chip shows the question";
            // Each short question is drawn whole, in the font it was measured with, also after
            // the text font changes under it.
            for (const bool refonted : { false, true }) {
                if (refonted) {
                    // A style sheet replaces the font after the chips were built, so a width
                    // measured in the old font would now cut the text.
                    panel->quickPrompts()->setStyleSheet(u"QAbstractButton { font-family: 'DejaVu Sans Mono'; }"_s);
                    QApplication::processEvents();
                }
                for (DesktopQuickStartChip* chip : chips) {
                    // The two texts differ when a chip shortens its question, so equality means
                    // that it is drawn whole.
                    EXPECT_EQ(chip->shownText(), chip->text()) << (refonted ? "after a font change" : "as built");
                    EXPECT_EQ(chip->toolTip(), chip->text());
                }
            }
            QTest::mouseClick(chips[0], Qt::LeftButton);
            ASSERT_TRUE(test::runUntil([&] { return !service->requests.isEmpty(); }));
            EXPECT_EQ(service->requests.last().text, u"问题 0"_s);
            // Answers the question, so the controller is idle before it is disposed and the next
            // round starts from a finished one.
            service->answer(service->requests.last().clientMessageId, test::replyFor(service->requests.last().clientMessageId));
            ASSERT_TRUE(test::runUntil([&] { return !controller->isSending(); }));
            service->requests.clear();
        }
        // make() assigns the new controller before the new panel, so the old panel would lose its
        // controller while alive if it were still there. Tearing down here keeps the order of the
        // destructor.
        shell.reset();
        panel.reset();
        controller->dispose();
        controller.reset();
    }

}

TEST_F(PanelHost, HistoryGroupsTilesAndTheirMenu)
{
    const qint64 now = clock.nowMicros();
    // One second ago counts as today and one day ago as the last seven days. Exactly seven days
    // ago is already older, so the test pins that edge.
    seed({ conversationAt(u"a"_s, u"今天的对话"_s, now - 1000000), conversationAt(u"b"_s, u"昨天的对话"_s, now - kDay),
        conversationAt(u"c"_s, u"七天前的对话"_s, now - 7 * kDay) });
    make();
    auto* sidebar = panel->sidebar();
    QStringList labels;
    for (auto* label : sidebar->findChildren<QLabel*>(u"desktop-assistant-history-group"_s))
        labels.append(label->text());
    EXPECT_EQ(labels, (QStringList { u"今天"_s, u"近 7 天"_s, u"更早"_s }));
    auto* tile = sidebar->tile(u"b"_s);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->accessibleName(), u"历史对话：昨天的对话"_s);
    EXPECT_FALSE(tile->moreShown());
    // The enter event is sent by hand, since no real pointer moves over an offscreen window.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(tile, &enter);
    EXPECT_TRUE(tile->moreShown()) << "hovering shows the more button instead of the date";

    // A right click opens the menu where it happened; choosing "归档" asks first.
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(20, 10), tile->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(tile, &right);
    ASSERT_TRUE(tile->menu());
    EXPECT_TRUE(tile->menuOpen());
    EXPECT_EQ(tile->menu()->width(), 152);
    // Rename comes first and archive second, and the trigger below relies on that order.
    const QList<QAction*> entries = tile->menu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->objectName(), desktopAssistantHistoryRenameKey(u"b"_s));
    EXPECT_EQ(entries[1]->objectName(), desktopAssistantHistoryArchiveKey(u"b"_s));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tile, &leave);
    EXPECT_TRUE(tile->moreShown()) << "the open menu keeps the more button";
    // Triggering an action from code does not close its menu as a click would, so the menu is
    // closed by hand.
    tile->menu()->actions()[1]->trigger();
    tile->menu()->close();
    // Archiving waits for a confirmation, so nothing is archived until the button in this dialog
    // is pressed.
    ASSERT_TRUE(test::runUntil([&] { return openRoute() != nullptr; }));
    const auto confirm = openRoute()->content()->findChildren<StyledButton*>();
    StyledButton* archive = nullptr;
    // The dialog has more than one kind of button, so the one to press is picked by its text.
    for (auto* b : confirm)
        if (b->text() == u"归档"_s)
            archive = b;
    ASSERT_TRUE(archive);
    QTest::mouseClick(archive, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return sidebar->toast()->message().has_value(); }));
    EXPECT_EQ(*sidebar->toast()->message(), u"任务已归档"_s);
    EXPECT_TRUE(controller->archivedConversations().size() == 1);
    // Stops one millisecond short of 2200, where the message must still be there. The next step of
    // 1 ms reaches the limit.
    clock.advance(2199);
    EXPECT_TRUE(sidebar->toast()->message().has_value());
    clock.advance(1);
    EXPECT_FALSE(sidebar->toast()->message().has_value()) << "gone after 2.2 s";
    ASSERT_TRUE(test::runUntil([&] { return sidebar->tile(u"b"_s) == nullptr; }));
}

// Picking another conversation rebuilds the list under the tile's own click: the tile and what
// it holds stay until the click has returned.
TEST_F(PanelHost, ClickingAnotherConversationsTileSelectsIt)
{
    const qint64 now = clock.nowMicros();
    seed({ conversationAt(u"a"_s, u"今天的对话"_s, now - 1000000),
        conversationAt(u"b"_s, u"昨天的对话"_s, now - kDay) });
    make();
    // Selects the first conversation, so the click on the other tile is a real change of
    // selection.
    ASSERT_TRUE(controller->selectConversation(u"a"_s));
    test::drainEvents();
    auto* tile = panel->sidebar()->tile(u"b"_s);
    ASSERT_TRUE(tile);
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(20, 10));
    // Checked before events are drained, so the selection has to change within the click itself.
    EXPECT_EQ(controller->currentConversationId(), u"b"_s);
    test::drainEvents();
    // Looked up anew, because the list was rebuilt and the tile that was clicked may no longer be
    // the one shown.
    auto* picked = panel->sidebar()->tile(u"b"_s);
    ASSERT_TRUE(picked);
    EXPECT_TRUE(picked->isVisible());
    EXPECT_EQ(panel->sidebar()->tiles().size(), 2);
}

TEST_F(PanelHost, AHistoryListThatTimedOutIsAFailureWithItsRetryNotAnEmptyHistory)
{
    // The back end's list stalls before the panel opens.
    test::FakeHttpServer server;
    // The held reply keeps the request open at the server without an answer, so the client has to
    // give up by its own timeout.
    server.route("GET", u"/api/sse/conversations"_s, test::FakeHttpReply::json(200, "{}").held());
    // The real service over HTTP replaces the fake one. It has to be set before make(), which then
    // skips its waits for the history, as they could not end here.
    backEnd = std::make_shared<BirchSseAssistantService>(BirchBusinessSession::make(u"acc"_s,
        server.url(u"/"_s).toString(), u"https://erp.example:8443/sable/"_s, u"s+1"_s, u"sim 1"_s));
    make();
    auto* sidebar = panel->sidebar();
    auto* state = sidebar->findChild<QLabel*>(u"desktop-assistant-history-state"_s);
    auto* retry = sidebar->findChild<QAbstractButton*>(u"desktop-assistant-history-retry"_s);
    ASSERT_TRUE(state && retry);
    // Makes sure that the request has reached the server before time moves, so it is this request
    // that times out.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    EXPECT_EQ(state->text(), u"正在加载历史…"_s);
    EXPECT_FALSE(retry->isVisible());

    // Two minutes of fake time pass at once. The load then ends as a failure, which has its own
    // text and a retry button.
    clock.advance(120000);
    ASSERT_TRUE(test::runUntil([&] { return !controller->historyLoading(); }));
    QApplication::processEvents();
    EXPECT_TRUE(state->isVisible());
    EXPECT_EQ(state->text(), u"历史暂不可用，仍可继续提问"_s);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->text(), u"重试"_s);
    test::renderToGallery(window, u"desktop_assistant_history_failed"_s);

    // The list answers now: the retry shows it.
    server.route("GET", u"/api/sse/conversations"_s,
        test::FakeHttpReply::json(200, R"({"code":0,"data":{"conversations":[
        {"id":"c1","turnCount":2,"title":"周报","createdAt":"2026-01-01T08:00:00Z","lastActiveAt":1767258000000}]}})"));
    // The list now has one conversation, so its tile proves that the retry asked again. Its last
    // activity, read as milliseconds since 1970, is 09:00 UTC, one hour after its creation.
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return sidebar->tile(u"c1"_s) != nullptr; }));
    EXPECT_FALSE(state->isVisible());
    EXPECT_FALSE(retry->isVisible());
    EXPECT_FALSE(controller->historyListFailed());
}

TEST_F(PanelHost, RenameKeepsTwentyFourCharactersAndRefusesBlank)
{
    const qint64 now = clock.nowMicros();
    seed({ conversationAt(u"a"_s, u"原来的标题"_s, now - 1000000) });
    make();
    // The rename finishes only when its dialog is closed, so it is started in the background and
    // the test works the dialog meanwhile.
    spawn(panel->sidebar()->rename(u"a"_s));
    ASSERT_TRUE(test::runUntil([&] { return openRoute() != nullptr; }));
    auto* dialog = qobject_cast<DesktopRenameConversationDialog*>(openRoute()->content());
    ASSERT_TRUE(dialog);
    dialog->field()->clear();
    // Spaces alone count as blank. The save button stays off, and Enter must not get around it.
    QTest::keyClicks(dialog->field(), u"   "_s);
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_FALSE(openRoute()->isClosed()) << "Enter does not close on blank text";
    dialog->field()->clear();
    // Thirty characters go in and the field keeps 24 of them, so the limit applies while the text
    // is entered.
    dialog->field()->insert(QString(30, u'名'));
    EXPECT_EQ(dialog->field()->text().size(), 24);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return controller->currentConversation().id != u"a"_s || true; }));
    // The new title comes through the controller's list, so the test waits for it there instead of
    // reading the dialog.
    ASSERT_TRUE(test::runUntil([&] {
        for (const auto& c : controller->conversations())
            if (c.id == u"a"_s)
                return c.title == QString(24, u'名');
        return false;
    }));
}

TEST_F(PanelHost, ArchivedDialogHeightsAndRestore)
{
    const qint64 now = clock.nowMicros();
    // Three rows fit, so the frame takes their height and has no scroll bar. Six rows bring it to
    // 420 px and allow one.
    for (const int n : { 3, 6 }) {
        QList<AssistantConversation> list;
        for (int i = 0; i < n; ++i)
            list.append(conversationAt(u"x%1"_s.arg(i), u"归档 %1"_s.arg(i), now - i * 1000000, now - i * 1000000));
        // Saves the whole list anew, so the second round has its six conversations and not what
        // the first left behind.
        seed(list);
        make();
        // The task lasts as long as the dialog is open, so it runs in the background.
        spawn(panel->sidebar()->showArchived());
        ASSERT_TRUE(test::runUntil([&] { return openRoute() != nullptr; }));
        auto* dialog = qobject_cast<DesktopArchivedDialog*>(openRoute()->content());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->rowCount(), n);
        EXPECT_EQ(dialog->listFrame()->height(), n == 3 ? 227 : 420);
        EXPECT_EQ(dialog->scrollArea()->verticalScrollBarPolicy(), n == 3 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        if (n == 3) {
            for (int i = 0; i < 3; ++i) {
                // The button is looked up by the conversation's id in each round, as the rows can
                // be rebuilt after a restore.
                auto* restore = dialog->findChild<StyledButton*>(desktopAssistantArchivedRestoreKey(u"x%1"_s.arg(i)));
                ASSERT_TRUE(restore);
                QTest::mouseClick(restore, Qt::LeftButton);
                // The count falls to 2, 1 and 0 for i = 0, 1 and 2. Waiting for it keeps the next
                // click from meeting a list that is still changing.
                ASSERT_TRUE(test::runUntil([&] { return dialog->rowCount() == 2 - i; }));
            }
            // With no rows left the frame shrinks to the height of the text that says so.
            EXPECT_EQ(dialog->listFrame()->height(), 88);
            EXPECT_TRUE(dialog->findChild<QLabel*>() != nullptr);
            bool emptyText = false;
            for (auto* label : dialog->findChildren<QLabel*>())
                emptyText = emptyText || label->text() == u"暂无已归档会话"_s;
            EXPECT_TRUE(emptyText);
        }
        // Closes the dialog while the panel it came from still exists, before the teardown that
        // the next round needs.
        openRoute()->dismiss();
        shell.reset();
        panel.reset();
        controller->dispose();
        controller.reset();
    }
}

TEST_F(PanelHost, ScrollOffsetIsRememberedPerConversation)
{
    const qint64 now = clock.nowMicros();
    QList<AssistantConversation> list;
    for (const QString& id : { u"long1"_s, u"long2"_s }) {
        QList<AssistantMessage> messages;
        for (int i = 0; i < 40; ++i) {
            AssistantMessage m;
            m.id = id + QString::number(i);
            m.conversationId = id;
            // Questions and answers take turns, 20 of each, so the conversation looks like a
            // finished one.
            m.role = i % 2 == 0 ? AssistantMessageRole::User : AssistantMessageRole::Assistant;
            m.markdown = u"第 %1 条\n\n一行说明，一行说明。"_s.arg(i);
            // The times rise with the index, from 40 s ago for the first message to 1 s ago for
            // the last.
            m.createdAt = now - (40 - i) * 1000000;
            // An answer gets a request id and reply data of its own, which a question does not
            // have.
            if (m.role == AssistantMessageRole::Assistant) {
                m.requestId = u"r"_s + m.id;
                m.replyMeta = AssistantReplyMeta {};
            }
            messages.append(m);
        }
        list.append(AssistantConversation::make(id, id, now - 100000000, now, messages, {}));
    }
    seed(list);
    make();
    ASSERT_TRUE(controller->selectConversation(u"long1"_s));
    // The messages are loaded after the selection, so the view must have left its centred state
    // and have its messages before it can be scrolled.
    ASSERT_TRUE(test::runUntil([&] { return !panel->centeredView() && controller->currentConversation().messagesLoaded; }));
    auto* bar = panel->conversationView()->scrollBar();
    // The range has to reach well past 120. Otherwise the bar would clamp the value, and the end
    // could be taken for the remembered place.
    ASSERT_TRUE(test::runUntil([&] { return bar->maximum() > 200; }));
    bar->setValue(120);
    ASSERT_TRUE(controller->selectConversation(u"long2"_s));
    // Read right after the switch, so the offset has to be stored as the old conversation is left.
    EXPECT_EQ(panel->rememberedOffset(u"long1"_s), 120);
    ASSERT_TRUE(controller->selectConversation(u"long1"_s));
    ASSERT_TRUE(test::runUntil([&] { return bar->value() == 120; })) << "back where the reader left it: " << bar->value() << " of " << bar->maximum();
}

// A click in an answer hands the keyboard to the conversation: Home and End go to its top and
// its end, wherever inside the answer the click landed.
TEST_F(PanelHost, HomeAndEndAfterAClickInAnAnswerGoToTheTopAndTheEnd)
{
    make();
    type(u"please make a table of fabric orders"_s);
    QTest::keyClick(&field(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !service->pending.isEmpty(); }));
    const QString id = service->requests.last().clientMessageId;
    QString text = u"以下是本周的面料订单：\n\n| 面料 | 数量 |\n| --- | ---: |\n"_s;
    // Forty rows with quantities from 100 to 139 make the table higher than the view, so top and
    // end are different places.
    for (int i = 0; i < 40; ++i)
        text += u"| 府绸 %1 | %2 |\n"_s.arg(i).arg(100 + i);
    service->answer(id, test::replyFor(id, text + u"\n回答到此为止。"_s));
    auto* view = panel->conversationView();
    auto* bar = view->scrollBar();
    // Waits until the answer is complete and the list has followed to its end, since a list still
    // following could undo the jump to the top.
    ASSERT_TRUE(test::runUntil([&] {
        return !controller->isSending() && bar->maximum() > 0 && bar->value() == bar->maximum();
    }));
    test::drainEvents();
    const QList<AssistantMessage> messages = controller->currentAssistantMessages();
    QWidget* answer = view->messageView(messages.last().id);
    ASSERT_TRUE(answer);
    // One point is in the middle near the bottom, the other at the left edge, so the clicks can
    // land on different parts of the answer.
    for (const QPoint at :
        { QPoint(answer->width() / 2, answer->height() - 20), QPoint(10, answer->height() - 10) }) {
        // childAt gives the innermost child at the point, or null on the bare answer, in which
        // case the answer itself is clicked.
        QWidget* target = answer->childAt(at) ? answer->childAt(at) : answer;
        // mouseClick expects coordinates of the widget it clicks, so the point is converted from
        // the answer to the child.
        const QPoint local = target->mapFrom(answer, at);
        QTest::mouseClick(target, Qt::LeftButton, {}, local);
        QWidget* keys = QApplication::focusWidget();
        ASSERT_TRUE(keys) << "a click in the answer gives the conversation the keyboard";
        QTest::keyClick(keys, Qt::Key_Home);
        test::drainEvents();
        EXPECT_EQ(bar->value(), 0) << keys->metaObject()->className();
        // Asks for the focused widget again, because the jump to the top can rebuild rows and move
        // the focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        test::drainEvents();
        EXPECT_EQ(bar->value(), bar->maximum()) << keys->metaObject()->className();
    }
}

TEST_F(PanelHost, ASecondQuestionAfterAnAnswerTallerThanTheViewShowsAtTheEndAndScrolls)
{
    make();
    // Types a question, sends it and returns the id under which the back end expects the answer.
    // It uses EXPECT, because ASSERT would return without a value from a lambda that has to give
    // one.
    auto ask = [&](const QString& text) {
        type(text);
        QTest::keyClick(&field(), Qt::Key_Return);
        EXPECT_TRUE(test::runUntil([&] { return !service->pending.isEmpty(); })) << text.toStdString();
        return service->requests.last().clientMessageId;
    };
    // A table taller than the view: it takes its height only once it is shown at its width.
    auto longAnswer = [](const QString& last) {
        QString text = u"以下是本周的面料订单：\n\n| 面料 | 数量 |\n| --- | ---: |\n"_s;
        for (int i = 0; i < 40; ++i)
            text += u"| 府绸 %1 | %2 |\n"_s.arg(i).arg(100 + i);
        return text + u"\n"_s + last;
    };
    auto* view = panel->conversationView();
    ASSERT_TRUE(view);
    auto* bar = view->scrollBar();
    auto* list = view->list();
    // What the reader sees: the message's row inside the list's viewport.
    auto onScreen = [&](const QString& id) {
        // The list builds only some of its rows, so a message far from the view may have no
        // widget. That counts as not on screen.
        QWidget* row = view->messageView(id);
        if (!row || !row->isVisible())
            return false;
        const QRect inViewport(row->mapTo(list->viewport(), QPoint(0, 0)), row->size());
        return inViewport.intersects(list->viewport()->rect());
    };
    // The list must have something to scroll, stand at its maximum and have stopped following.
    // Without the last part a moment in the middle of the movement could pass.
    auto atEnd = [&] { return bar->maximum() > 0 && bar->value() == bar->maximum() && !view->following(); };

    const QString first = ask(u"please make a table of fabric orders"_s);
    service->answer(first, test::replyFor(first, longAnswer(u"第一个回答到此为止。"_s)));
    ASSERT_TRUE(test::runUntil([&] { return !controller->isSending() && atEnd(); }))
        << "the first answer is taller than the view and its end shows: " << bar->value() << " of " << bar->maximum();
    test::drainEvents();

    const QString second = ask(u"second question about table"_s);
    QList<AssistantMessage> messages = controller->currentAssistantMessages();
    // Two questions with an answer each, the last one still pending. The new question is therefore
    // at index 2 and its answer at index 3.
    ASSERT_EQ(messages.size(), 4);
    const QString questionId = messages[2].id;
    ASSERT_TRUE(test::runUntil([&] { return onScreen(questionId) && atEnd(); }))
        << "the list follows to the new question while its answer is pending: " << bar->value() << " of " << bar->maximum();

    service->answer(second, test::replyFor(second, longAnswer(u"第二个回答到此为止。"_s)));
    // Taken again after the answer was given, so the ids used below are those of the current
    // messages.
    messages = controller->currentAssistantMessages();
    ASSERT_TRUE(test::runUntil([&] { return !controller->isSending() && atEnd() && onScreen(messages[3].id); }))
        << "and to the end of its answer: " << bar->value() << " of " << bar->maximum();
    test::drainEvents();
    EXPECT_FALSE(onScreen(messages[1].id)) << "the first answer lies above the view";
    // The bar's range is the content's: at its end the last row ends the padding above the view's bottom.
    auto contentEndsAtBottom = [&] {
        // Finds the lower edge of the lowest row that is built, with 1 added because QRect's
        // bottom lies inside the row. Together with the padding it has to equal the viewport's
        // height.
        int contentBottom = 0;
        for (int item : list->builtItems())
            contentBottom = std::max(contentBottom, list->itemWidget(item)->geometry().bottom() + 1);
        return contentBottom + list->bottomPadding() == list->viewport()->height();
    };
    EXPECT_TRUE(contentEndsAtBottom());
    // The list keeps its offset as a fraction and the bar a whole number, so they are compared
    // after rounding.
    EXPECT_EQ(qRound(list->offset()), bar->value());

    // Scrolling moves the content: the top shows the first question; back at the end the rows
    // built again on the way are measured whole, so the end is the end; a step up moves the rows
    // by that step.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    test::drainEvents();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(onScreen(messages[0].id));
    EXPECT_FALSE(onScreen(questionId));
    // Taken at the top and compared after the way down. If rows built again were measured
    // differently, the range would have changed.
    const int maximum = bar->maximum();
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    test::drainEvents();
    EXPECT_EQ(bar->value(), maximum);
    EXPECT_EQ(bar->maximum(), maximum);
    EXPECT_TRUE(contentEndsAtBottom());
    QWidget* lastRow = view->messageView(messages[3].id);
    ASSERT_TRUE(lastRow);
    // The row's place in the viewport before the step. One step up moves the content down, so y
    // must grow by exactly the bar's single step.
    const int y = lastRow->y();
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    test::drainEvents();
    EXPECT_EQ(lastRow->y(), y + bar->singleStep());
}

TEST_F(PanelHost, AccountMenuEntriesAndArchivedFromTheRail)
{
    const qint64 now = clock.nowMicros();
    // The single conversation is archived, which gives the count of 1 in the menu's first entry.
    seed({ conversationAt(u"z"_s, u"旧的"_s, now, now) });
    make();
    auto* button = shell->accountButton();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->toolTip(), u"账号与设置"_s);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(button->menu());
    QStringList labels;
    for (auto* entry : button->menu()->entries())
        labels.append(entry->accessibleName());
    EXPECT_EQ(labels, (QStringList { u"已归档 1"_s, u"软件更新"_s, u"文件保存位置"_s, u"宠物设置"_s }))
        << "no consent or sign-out without their actions";
    EXPECT_FALSE(button->menu()->accountBlock()->isEnabled()) << "no profile action: not clickable";
    // Leaves the assistant first, so the check at the end shows that the archived entry switches
    // back to it.
    shell->frame().selectMode(Mode::Reports);
    button->menu()->entries()[0]->click();
    ASSERT_TRUE(test::runUntil([&] { return openRoute() != nullptr; }));
    EXPECT_TRUE(qobject_cast<DesktopArchivedDialog*>(openRoute()->content()));
    EXPECT_EQ(shell->frame().mode(), Mode::Assistant);
}

TEST_F(PanelHost, CtrlBInTheReportsWorkspaceThenTheHeadersToggleBringsTheSidebarBack)
{
    DesktopAssistantPanelInputs in;
    auto gateway = std::make_shared<test::ReportScriptedGateway>();
    // The scripted gateway is what makes the reports workspace available, and the wait below
    // depends on it.
    in.ports.reportGateway = gateway;
    make(std::move(in));
    ASSERT_TRUE(test::runUntil([&] { return panel->reportsWorkspaceAvailable(); }));
    shell->frame().selectMode(Mode::Reports);
    ASSERT_EQ(shell->frame().mode(), Mode::Reports);
    ASSERT_NE(panel->reportsPane(), nullptr);
    EXPECT_EQ(panel->reportsSidebarToggle(), nullptr) << "no toggle in the header while the sidebar shows";

    // The shortcut is a key press to the shell, so the shell is given the focus and not a field in
    // the pane.
    shell->setFocus();
    QTest::keyClick(shell.get(), Qt::Key_B, Qt::ControlModifier);
    ASSERT_TRUE(shell->frame().sidebarCollapsed());
    test::drainEvents(); // a widget laid into a shown header shows on the next turn
    QWidget* toggle = panel->reportsSidebarToggle();
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(panel->reportsPane()->isAncestorOf(toggle)) << "it sits in the workspace's header";
    EXPECT_TRUE(toggle->isVisible());
    // Expanding the sidebar must not change the workspace, so the mode is checked along with it.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    EXPECT_FALSE(shell->frame().sidebarCollapsed());
    EXPECT_EQ(shell->frame().mode(), Mode::Reports);
    test::drainEvents();
    // In the reports header the toggle is taken away when the sidebar is back, while the one in
    // the scheduled tasks header stays and is only hidden.
    EXPECT_EQ(panel->reportsSidebarToggle(), nullptr);

    // The scheduled-tasks placeholder offers the same way back.
    shell->frame().selectMode(Mode::ScheduledTasks);
    auto* header = shell->scheduledTasksPane()->findChild<QWidget*>(u"desktop-scheduled-tasks-header"_s);
    ASSERT_NE(header, nullptr);
    auto* scheduled = header->findChild<QWidget*>(u"desktop-assistant-sidebar-toggle"_s);
    ASSERT_NE(scheduled, nullptr);
    EXPECT_FALSE(scheduled->isVisible());
    // Ctrl and backslash collapse the sidebar just as Ctrl and B did above.
    QTest::keyClick(shell.get(), Qt::Key_Backslash, Qt::ControlModifier);
    ASSERT_TRUE(shell->frame().sidebarCollapsed());
    EXPECT_TRUE(scheduled->isVisible());
    QTest::mouseClick(scheduled, Qt::LeftButton, {}, scheduled->rect().center());
    EXPECT_FALSE(shell->frame().sidebarCollapsed());
    EXPECT_FALSE(scheduled->isVisible());
    // The workspace's list was never answered: no waiting load is left behind.
    gateway->lists.failPending();
    test::drainEvents();
}

TEST_F(PanelHost, TheSidebarsTextFollowsTheWindowsScaleUpToOnePointOne)
{
    // The window's scale scope, as the desktop font scale scope installs it on the route host.
    auto* outer = new TextScaleScope(LinearTextScaler::noScaling(), &window);
    make();
    QWidget* inSidebar = shell->assistantSidebarSlot();
    QWidget* inPane = shell->assistantPaneSlot();
    // The pane follows the factor of 1.5, while the sidebar takes the smaller of 1.5 and 1.1.
    outer->setScaler(std::make_shared<DesktopFontTextScaler>(LinearTextScaler::noScaling(), 1.5));
    EXPECT_DOUBLE_EQ(textScalerOf(inPane)->textScaleFactor(), 1.5);
    EXPECT_DOUBLE_EQ(textScalerOf(inSidebar)->textScaleFactor(), 1.1) << "the dense list is capped";
    // Here 0.9 is below the limit of 1.1, so the limit has no effect and the sidebar takes the
    // window's value.
    outer->setScaler(std::make_shared<DesktopFontTextScaler>(LinearTextScaler::noScaling(), 0.9));
    EXPECT_DOUBLE_EQ(textScalerOf(inSidebar)->textScaleFactor(), 0.9) << "below the cap it follows";
}

// Builds a profile card whose callbacks record what they receive and answer from these members.
// The members are read when a callback runs, so a test can change the upload answer, the failure
// flag or the gate after the card is made. The avatar address is the exception, as it is passed on
// when the card is built.
struct ProfileHost : ::testing::Test {
    test::TempDir dir;
    QWidget window;
    ActivityRegistry registry;
    ActivityRegistryScope* scope = new ActivityRegistryScope(&registry, &window);
    QStringList saved;
    std::optional<LocalFile> uploaded;
    bool failSave = false;
    std::optional<QString> avatarUrl;
    // The blanks on both sides are intended. The upload test expects the address without them, so
    // the card has to trim the answer.
    QString uploadAnswer = u" https://img.example/a.png "_s;
    /// Set: uploads and saves wait for it, so their busy state can be seen.
    std::optional<Completer<>> gate;

    class Picker final : public ImPickerPlatform {
    public:
        // Only this call gives files. The other two answer nothing, so an upload shows that the
        // card asked for files and not for the gallery or an image.
        Task<QList<ImPickedFile>> openFiles(std::optional<ImFileTypeGroup>) override { co_return files; }
        Task<QList<ImPickedFile>> pickGallery(bool) override { co_return {}; }
        Task<std::optional<ImPickedFile>> pickImage(ImImageSource, int) override { co_return std::nullopt; }
        QList<ImPickedFile> files;
    };
    std::shared_ptr<Picker> picker = std::make_shared<Picker>();

    std::unique_ptr<DesktopProfileCard> card(
        std::optional<QString> signature = u"面料专家"_s, QString displayName = u"陈晓"_s)
    {
        DesktopProfileCardInputs in;
        in.displayName = std::move(displayName);
        in.accountLabel = u"chenxiao"_s;
        in.signature = signature;
        in.avatarUrl = avatarUrl;
        in.picker = picker;
        in.onSaveSignature = [this](QString text) -> Task<std::optional<QString>> {
            // Waits before the failure check, so a held save can still end either way.
            if (gate)
                co_await gate->future();
            if (failSave)
                throw std::runtime_error("down");
            // Reached only by a save that succeeds, so the list holds no refused or failed text.
            saved.append(text);
            co_return text;
        };
        in.onUploadAvatar = [this](LocalFile file) -> Task<std::optional<QString>> {
            // Noted before the wait, so a test sees that an upload has begun while it is still
            // held.
            uploaded = file;
            if (gate)
                co_await gate->future();
            co_return uploadAnswer;
        };
        // The window is the card's parent, but the caller owns the card. The card has to be
        // deleted before the window, which holds for a local variable in a test.
        auto c = std::make_unique<DesktopProfileCard>(std::move(in), &window);
        window.show();
        c->show();
        return c;
    }
};

// The name is cut with an ellipsis measured in the large bold face it is drawn in, never
// mid-character by its label; a short one stays whole.
TEST_F(ProfileHost, TheNameFitsItsLineOrEndsInAnEllipsisWithTheWholeNameInItsTooltip)
{
    const QString longName = u"上海锦绣纺织品进出口有限公司面料采购部陈晓晓"_s;
    for (const QString& given : { u"陈晓"_s, longName }) {
        auto c = card(u"面料专家"_s, given);
        QApplication::processEvents();
        auto* name = c->findChild<QLabel*>(u"desktop-profile-name"_s);
        ASSERT_TRUE(name);
        // Measures with the label's own font, so the check uses the face in which the name is
        // drawn and not a default one.
        const QFontMetrics drawn(name->font());
        EXPECT_LE(drawn.horizontalAdvance(name->text()), name->width()) << "the label cuts the name";
        EXPECT_EQ(name->accessibleName(), given);
        if (given == longName) {
            // The long name is cut on screen, so the tooltip carries it whole. The accessible name
            // is the full one in both cases.
            EXPECT_TRUE(name->text().endsWith(u"…"_s));
            EXPECT_EQ(name->toolTip(), given);
        } else {
            EXPECT_EQ(name->text(), given);
        }
    }
}

TEST_F(ProfileHost, SignatureEditsWithEnterAndEscape)
{
    auto c = card();
    c->startSignatureEdit();
    EXPECT_TRUE(c->editing());
    // The lease stands for text that would be lost. Opening the editor changes nothing yet, so it
    // is not held before the text differs.
    EXPECT_FALSE(c->draftLeaseHeld()) << "unchanged text holds no lease";
    c->signatureField()->setText(u"新签名"_s);
    EXPECT_TRUE(c->draftLeaseHeld());
    // The field's clear button says what it clears.
    QToolButton* clear = nullptr;
    for (auto* b : c->signatureField()->findChildren<QToolButton*>())
        clear = b->isVisibleTo(c->signatureField()) ? b : clear;
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->toolTip(), u"清空个性签名"_s);
    // Escape drops the draft. The old signature stays and the lease is given back.
    QTest::keyClick(c->signatureField(), Qt::Key_Escape);
    EXPECT_FALSE(c->editing());
    EXPECT_EQ(c->signature(), u"面料专家"_s);
    EXPECT_FALSE(c->draftLeaseHeld());

    // A line break is refused, and so are 61 characters, one over the limit of 60. Blanks at both
    // ends are trimmed before the text is saved.
    const struct {
        QString text;
        bool saves;
        QString error;
    } cases[] = {
        { u"一行\n两行"_s, false, u"个性签名不能包含换行或控制字符"_s },
        { QString(61, u'长'), false, u"个性签名最多 60 个字符"_s },
        { u"  面料与辅料  "_s, true, QString() },
    };
    for (const auto& k : cases) {
        c->startSignatureEdit();
        c->signatureField()->setText(k.text);
        EXPECT_EQ(c->saveButton()->isEnabled(), k.saves) << k.text.toStdString();
        EXPECT_EQ(c->errorLabel()->text(), k.error);
        // Enter is pressed in the refused cases too, to show that it does not get around the
        // disabled button.
        QTest::keyClick(c->signatureField(), Qt::Key_Return);
        if (k.saves) {
            ASSERT_TRUE(test::runUntil([&] { return !c->editing(); }));
            EXPECT_EQ(saved.last(), u"面料与辅料"_s);
            EXPECT_EQ(c->signature(), u"面料与辅料"_s);
        } else {
            QApplication::processEvents();
            EXPECT_TRUE(c->editing());
            // Leaves the editor, so the next case starts with a fresh one instead of the refused
            // text.
            QTest::keyClick(c->signatureField(), Qt::Key_Escape);
        }
    }

    // From here on the save callback throws. The editor must stay open, so the text can be sent
    // again, and the exception's own message is not shown.
    failSave = true;
    c->startSignatureEdit();
    c->signatureField()->setText(u"再改"_s);
    QTest::keyClick(c->signatureField(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !c->saving(); }));
    EXPECT_TRUE(c->editing());
    EXPECT_EQ(c->errorLabel()->text(), u"保存失败，请稍后重试"_s);
}

TEST_F(ProfileHost, AvatarOfFiveMebibytesUploadsAndOneByteMoreIsRefused)
{
    auto c = card();
    // The limit is 5 * 1024 * 1024 = 5242880 bytes. The size one byte above it comes first and
    // must not reach the upload callback, and the exact limit must pass.
    for (const qint64 size : { qint64(5242881), qint64(5242880) }) {
        uploaded.reset();
        QFile f(dir.filePath(u"头像.png"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Sets the length without writing any data, as only the size matters here.
        ASSERT_TRUE(f.resize(size));
        f.close();
        // The picker gives neither size nor type, so both values checked below must have been
        // worked out from the file.
        picker->files = { { f.fileName(), std::nullopt, std::nullopt } };
        test::await(c->pickAndUpload());
        if (size > DesktopProfileCard::kAvatarMaxBytes) {
            EXPECT_FALSE(uploaded) << "refused before any upload";
            continue;
        }
        ASSERT_TRUE(uploaded);
        EXPECT_EQ(uploaded->name, u"头像.png"_s) << "the name, not the whole path";
        EXPECT_EQ(uploaded->size, size);
        EXPECT_EQ(uploaded->mime, u"image/png"_s);
        EXPECT_EQ(c->avatarUrl(), u"https://img.example/a.png"_s);
    }
}

TEST_F(ProfileHost, TheOwnPhotoShowsInTheAccountBlockAndTheCardAndTheNewOneAfterAnUpload)
{
    const QColor oldFace(0xC0, 0x30, 0x30);
    const QColor newFace(0x30, 0x60, 0xC0);
    test::LentPhotos photos(&window);
    // Has to be set before card() is called, because the card's inputs take the address at that
    // moment.
    avatarUrl = photos.serve(u"old"_s, oldFace);
    const QString newUrl = photos.serve(u"new"_s, newFace);

    DesktopAccountMenuSpec spec;
    spec.displayName = u"陈晓"_s;
    spec.accountLabel = u"chenxiao"_s;
    spec.avatarUrl = avatarUrl;
    spec.onOpenProfile = [] { };
    // The window is its parent and deletes it.
    auto* menu = new DesktopAccountMenu(spec, &window);
    window.show();
    menu->show();
    // Samples one pixel inside the face, so loading can be followed by colour: first the initial,
    // then the photo.
    const auto blockFace = [&] { return test::shownColour(menu->accountBlock(), QPointF(30, 30)); };
    // Checked before the event loop has run, while the photo cannot have arrived yet.
    EXPECT_NE(blockFace(), oldFace) << "the initial while the photo loads";
    ASSERT_TRUE(test::runUntil([&] { return blockFace() == oldFace; })) << blockFace().name().toStdString();

    auto c = card();
    const auto cardFace = [&] { return test::shownColour(c->avatarButton(), QPointF(40, 40)); };
    ASSERT_TRUE(test::runUntil([&] { return cardFace() == oldFace; })) << cardFace().name().toStdString();

    // A successful upload shows the new face at once, not the old one.
    QFile f(dir.filePath(u"头像.png"_s));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file has the same colour as the picture behind the new address, so the face is right
    // whether the card shows the file or the loaded photo.
    f.write(test::pngBytes(QSize(8, 8), newFace));
    f.close();
    picker->files = { { f.fileName(), std::nullopt, std::nullopt } };
    uploadAnswer = newUrl;
    test::await(c->pickAndUpload());
    ASSERT_TRUE(test::runUntil([&] { return cardFace() == newFace; })) << cardFace().name().toStdString();
    test::renderToGallery(*menu, u"desktop-account-menu-photo"_s);
    test::renderToGallery(*c, u"desktop-profile-card-photo"_s);
}

TEST_F(ProfileHost, TheCameraBadgeAndTheBusyStatesShowOnTheCard)
{
    auto c = card();
    auto* avatar = c->avatarButton();
    // The badge reaches 4 px beyond the 94 px frame at its lower right, a camera in a white disc.
    EXPECT_EQ(avatar->size(), QSize(98, 98));
    // Two points in the badge, one on the white disc and one on the glyph, show that both are
    // drawn, which the widget's size of 94 + 4 px alone would not.
    EXPECT_EQ(test::shownColour(avatar, QPointF(85, 75)), QColor(Qt::white))
        << "the disc above its glyph";
    EXPECT_NE(test::shownColour(avatar, QPointF(85, 83.5)), QColor(Qt::white))
        << "the camera's lens";
    // True only for a spinner that exists and is visible, so a card may either create it on demand
    // or keep it hidden.
    const auto spinnerOf = [](QWidget* w) {
        auto* spinner = w->findChild<BusySpinner*>();
        return spinner && spinner->isVisible();
    };
    EXPECT_FALSE(spinnerOf(avatar));

    // From here uploads and saves stop at this gate, which keeps both busy states on screen for
    // the checks.
    gate.emplace();
    QFile f(dir.filePath(u"头像.png"_s));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(test::pngBytes(QSize(8, 8), Qt::blue));
    f.close();
    picker->files = { { f.fileName(), std::nullopt, std::nullopt } };
    // The task is kept and awaited later, since awaiting it now would never end with the gate
    // closed.
    auto uploading = c->pickAndUpload();
    ASSERT_TRUE(test::runUntil([&] { return c->uploading(); }));
    EXPECT_TRUE(spinnerOf(avatar)) << "a spinner turns on the dark layer";

    c->startSignatureEdit();
    c->signatureField()->setText(u"新签名"_s);
    // Taken while the button still has its text, to show that exchanging it for the spinner does
    // not move the layout.
    const QSize saveSize = c->saveButton()->size();
    QTest::keyClick(c->signatureField(), Qt::Key_Return);
    ASSERT_TRUE(c->saving());
    EXPECT_TRUE(spinnerOf(c->saveButton()));
    EXPECT_TRUE(c->saveButton()->text().isEmpty()) << "the spinner stands in for the text";
    // The text is gone from the button, so a screen reader depends on this name.
    EXPECT_EQ(c->saveButton()->accessibleName(), u"保存"_s);
    EXPECT_EQ(c->saveButton()->size(), saveSize);
    test::renderToGallery(*c, u"desktop-profile-card-busy"_s);

    // The upload and the save wait on the same gate, so this one call releases both.
    gate->complete();
    test::await(std::move(uploading));
    ASSERT_TRUE(test::runUntil([&] { return !c->saving(); }));
    EXPECT_FALSE(spinnerOf(avatar));
    EXPECT_FALSE(c->saveButton()->findChild<BusySpinner*>()
        && c->saveButton()->findChild<BusySpinner*>()->isVisible());
}

TEST_F(PanelHost, GalleryOfTheAssistantArea)
{
    const qint64 now = clock.nowMicros();
    // One conversation from today, one from yesterday and one nine days old, so the pictures show
    // three history groups.
    seed({ conversationAt(u"a"_s, u"本周面料销售分析"_s, now - 1000000), conversationAt(u"b"_s, u"库存积压处理"_s, now - kDay),
        conversationAt(u"c"_s, u"门店对比"_s, now - 9 * kDay) });
    DesktopAssistantPanelInputs in;
    in.prompts = { { u"weekly_assortment_adjustment"_s, u"货盘"_s, u"q"_s, {} }, { u"priority_customers"_s, u"客户"_s, u"q"_s, {} },
        { u"inventory_risk"_s, u"库存"_s, u"q"_s, {} } };
    make(in);
    test::renderToGallery(window, u"desktop-assistant-new-conversation"_s);
    type(u"帮我看看这周的销量"_s);
    test::renderToGallery(window, u"desktop-assistant-typing"_s);
    QTest::keyClick(&field(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !service->pending.isEmpty(); }));
    // The view leaves its centred state after the question is sent, and the picture of the sending
    // state has to wait for that.
    ASSERT_TRUE(test::runUntil([&] { return !panel->centeredView(); }));
    test::renderToGallery(window, u"desktop-assistant-sending"_s);
    const QString id = service->requests.last().clientMessageId;
    service->answer(id, test::replyFor(id, u"本周销量**上升 12%**，主要来自春季新品。"_s));
    ASSERT_TRUE(test::runUntil([&] { return !controller->isSending(); }));
    test::renderToGallery(window, u"desktop-assistant-answered"_s);
    // Sets the drop highlight directly instead of dragging a file over the window, and takes it
    // back before the next picture.
    panel->session().setDropHover(true);
    test::renderToGallery(window, u"desktop-assistant-drop"_s);
    panel->session().setDropHover(false);
    shell->frame().selectMode(Mode::Analysis);
    test::renderToGallery(window, u"desktop-assistant-analysis"_s);
    {
        // A dark pill with the tune icon, 48 px from the pane's top and right.
        auto* customize = window.findChild<StyledButton*>(u"desktop-analysis-customize"_s);
        ASSERT_TRUE(customize);
        EXPECT_FALSE(customize->icon().isNull());
        EXPECT_TRUE(customize->isEnabled());
        EXPECT_EQ(customize->y(), 48);
        // QRect's right is the last column inside, so another 1 is taken off to get the true gap
        // of 48 px.
        EXPECT_EQ(customize->parentWidget()->width() - customize->geometry().right() - 1, 48);
    }
    shell->frame().selectMode(Mode::Assistant);
    shell->frame().toggleSidebar();
    test::renderToGallery(window, u"desktop-assistant-collapsed"_s);
    // Brings the sidebar back, because the account button and the archived dialog below are used
    // with it open.
    shell->frame().toggleSidebar();
    QTest::mouseClick(shell->accountButton(), Qt::LeftButton);
    QApplication::processEvents();
    if (auto* menu = shell->accountButton()->menu())
        test::renderToGallery(*menu, u"desktop-account-menu"_s);
    if (auto* menu = shell->accountButton()->menu())
        menu->close();
    // Nothing was archived in this test, so the dialog opens in its empty state.
    spawn(panel->sidebar()->showArchived());
    ASSERT_TRUE(test::runUntil([&] { return openRoute() != nullptr; }));
    test::renderToGallery(window, u"desktop-assistant-archived-empty"_s);
    openRoute()->dismiss();
    QApplication::processEvents();
}

} // namespace
} // namespace pelican
