/*
 * Drives ChatComposer through Qt key, mouse, touch and input-method events and checks what reaches
 * its callbacks, its text controller and its child widgets. The shared fixture hosts one composer
 * at the bottom of a window. Its callbacks add to counters and lists, and the tests compare these
 * with the expected number and order of calls. A test adjusts an options value, passes it to
 * make() once, and later changes the live composer by copying its options, editing the copy and
 * calling setOptions(). Voice tests work in two steps, because the fakes hold a request until the
 * test answers it. Derived fixtures add stickers, hold-to-talk and dictation, and the last test
 * checks the mobile dock without a composer.
 */
#include "activity/activity_registry.h"
#include "activity/activity_registry_scope.h"
#include "auth/identity/principal_cache_namespace.h"
#include "core/platform_paths.h"
#include "state/composer/composer_edits.h"
#include "state/composer/emoji_recents_store.h"
#include "state/composer/inline_image_controller.h"
#include "state/sticker/sticker_library.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/composer/chat_composer.h"
#include "ui/composer/composer_dock.h"
#include "ui/composer/composer_parts.h"
#include "ui/im/emoji_panel.h"
#include "ui/im/inline_image_text_edit.h"
#include "ui/im/sticker_cell.h"
#include "ui/im/sticker_tab_strip.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/kit/style/theme.h"

#include "composer_fakes.h"

#include <QApplication>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QPointingDevice>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Members are built in declaration order and destroyed in reverse. The registry therefore exists
// before the scope that points to it, and it outlives the window that holds the composer and its
// draft lease.
class ChatComposerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Must stay below dir, because it is initialised from dir.path().
    PlatformPathsOverride paths { dir.path() };
    test::FakeClock clock;
    ActivityRegistry registry;
    QWidget window;
    // Kept as a pointer so that a test can delete it before the composer is made and see how the
    // composer behaves without a registry.
    ActivityRegistryScope* scope = new ActivityRegistryScope(&registry, &window);
    InlineImageController controller { {}, {} };
    test::FakeVoiceMessages voiceMessages;
    test::FakeVoiceInput voiceInput;
    ChatComposer* composer = nullptr;
    int sends = 0;
    int attaches = 0;
    int screenshots = 0;
    // Gets one entry per callback, so comparing the whole list also catches a duplicate or missing
    // notification.
    std::vector<bool> panelChanges;
    std::vector<VoiceMessageRecording> recordings;
    // A nullopt entry means that the card height was reset, not that a drag produced no value.
    std::vector<std::optional<double>> heights;

    // The callbacks only record. In particular onSend leaves the text in place, so the same draft
    // can be sent again with a second Enter, and a test that wants an empty draft has to clear it
    // itself.
    ChatComposerInputs desktopOptions()
    {
        ChatComposerInputs o;
        o.controller = &controller;
        o.hintText = u"发消息…"_s;
        o.onSend = [this] { ++sends; };
        o.submitOnEnter = true;
        o.layout = ChatComposerLayout::DesktopMessage;
        o.attachEnabled = true;
        o.onAttach = [this] { ++attaches; };
        o.onScreenshot = [this] { ++screenshots; };
        o.voiceMessages = &voiceMessages;
        o.onVoiceMessageRecorded = [this](const VoiceMessageRecording& r) { recordings.push_back(r); };
        o.emojiEnabled = true;
        o.onEmojiPanelChanged = [this](bool open) { panelChanges.push_back(open); };
        o.onHeightChanged = [this](std::optional<double> h) { heights.push_back(h); };
        return o;
    }
    // Starts from the desktop options so that both layouts report to the same counters. Enter no
    // longer submits, and the empty onScreenshot means that there is no screenshot action.
    ChatComposerInputs mobileOptions()
    {
        auto o = desktopOptions();
        o.layout = ChatComposerLayout::MobileMessage;
        o.submitOnEnter = false;
        o.onScreenshot = {};
        return o;
    }
    // Call once per test: it installs the layout on the window, and a widget accepts only one. The
    // options are taken by value, so a caller that goes on editing its own copy passes it without
    // std::move.
    void make(ChatComposerInputs options, QSize size = QSize(800, 800))
    {
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        // The stretch takes up the spare height and keeps the composer at the bottom, which leaves
        // room above it for the emoji panel.
        column->addStretch(1);
        composer = new ChatComposer(std::move(options), &window);
        column->addWidget(composer);
        window.resize(size);
        // The window is shown and activated before the editor asks for focus, since a widget has
        // keyboard focus only in an active window. Draining the events then lets layout and focus
        // settle before the first check.
        window.show();
        window.activateWindow();
        composer->editor()->setFocus();
        test::drainEvents();
    }
    // Returns the first match that is not hidden within the window. A nullptr can thus mean that
    // the widget does not exist or that it, or a parent below the window, is hidden; the tests
    // treat both as "not shown".
    template <typename T = QWidget> T* find(const QString& key) const
    {
        for (auto* w : window.findChildren<T*>(key))
            if (w->isVisibleTo(&window))
                return w;
        return nullptr;
    }
    // Writes the value straight to the controller, without key events. A negative base puts the
    // caret at the end, and a negative extent collapses the selection onto the base: "hi" alone
    // gives 2 and 2, while "hello" with 1 and 4 selects "ell".
    void setText(const QString& text, int base = -1, int extent = -1)
    {
        TextEditingValue v;
        v.text = text;
        v.selectionBase = base < 0 ? int(text.size()) : base;
        v.selectionExtent = extent < 0 ? v.selectionBase : extent;
        controller.setValue(v);
    }
    // Sends the press and the release synchronously to the editor, whichever widget has focus. The
    // events carry no text, so this suits command keys such as Enter and Escape; typed characters
    // go through QTest::keyClicks instead.
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false)
    {
        QKeyEvent press(QEvent::KeyPress, k, mods, QString(), repeat);
        QApplication::sendEvent(composer->editor(), &press);
        QKeyEvent release(QEvent::KeyRelease, k, mods, QString(), repeat);
        QApplication::sendEvent(composer->editor(), &release);
    }
    // The enabled check turns a click that would have no effect into a clear failure. A failed
    // ASSERT leaves only this helper, so the calling test still runs on after it.
    void click(const QString& k)
    {
        auto* w = find<QAbstractButton>(k);
        ASSERT_NE(w, nullptr) << k.toStdString();
        ASSERT_TRUE(w->isEnabled()) << k.toStdString();
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        test::drainEvents();
    }
};

TEST_F(ChatComposerTest, EnterSendsOnlyADraftAndNeverInsertsWhenRefused)
{
    make(desktopOptions());
    // Spaces alone are not a draft. The refused Enter must also not fall through to the editor, so
    // the text stays at three spaces with no line break.
    setText(u"   "_s);
    key(Qt::Key_Return);
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(controller.text(), u"   "_s);
    setText(u"hi"_s);
    key(Qt::Key_Return);
    // The keypad key arrives with its own key code and a modifier, and must count as a plain
    // Enter. It sends the same "hi" a second time, which makes two.
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(sends, 2);
    // Holding Enter: the repeats neither send nor break the line.
    key(Qt::Key_Return, Qt::NoModifier, true);
    key(Qt::Key_Return, Qt::NoModifier, true);
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(controller.text(), u"hi"_s);
    // Attachments alone are a draft.
    setText(QString());
    auto o = composer->options();
    // The text is empty at this point, so the third send can only be due to this flag.
    o.hasAttachments = true;
    composer->setOptions(o);
    key(Qt::Key_Return);
    EXPECT_EQ(sends, 3);
    // Sending not permitted, though typing is.
    o.sendEnabled = false;
    composer->setOptions(o);
    setText(u"x"_s);
    key(Qt::Key_Return);
    EXPECT_EQ(sends, 3);
    EXPECT_EQ(controller.text(), u"x"_s);
}

TEST_F(ChatComposerTest, ShiftEnterReplacesTheSelectionWithOneBreak)
{
    make(desktopOptions());
    // Selects "ell", so the break replaces three characters and leaves "h\no". The caret lands
    // just behind the break, at 1 + 1 = 2.
    setText(u"hello"_s, 1, 4);
    key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(controller.text(), u"h\no"_s);
    EXPECT_EQ(controller.value().selectionBase, 2);
    EXPECT_EQ(controller.value().selectionExtent, 2);
    controller.setText(u"ab"_s); // invalid selection: the break goes to the end
    key(Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    EXPECT_EQ(controller.text(), u"ab\n"_s);
    EXPECT_EQ(sends, 0);
}

TEST_F(ChatComposerTest, EnterDuringPreeditIsLeftToTheInputMethod)
{
    make(desktopOptions());
    // A preedit string with no commit string leaves the composition open. The two assertions below
    // make sure that the controller really sees a non-empty composing range, as otherwise the
    // Enter check would prove nothing.
    QInputMethodEvent preedit(u"ni"_s, {});
    QApplication::sendEvent(composer->editor(), &preedit);
    ASSERT_TRUE(controller.value().composingValid());
    ASSERT_GT(controller.value().composingEnd, controller.value().composingStart);
    key(Qt::Key_Return);
    EXPECT_EQ(sends, 0);
    // A default-constructed event has an empty preedit, so this one ends the composition and
    // inserts the commit string in one go. The next Enter is then an ordinary one and sends.
    QInputMethodEvent commit;
    commit.setCommitString(u"你"_s);
    QApplication::sendEvent(composer->editor(), &commit);
    EXPECT_EQ(controller.text(), u"你"_s);
    key(Qt::Key_Return);
    EXPECT_EQ(sends, 1);
}

TEST_F(ChatComposerTest, UndoAndRedoWalkEditingValuesAcrossAStickerToken)
{
    make(desktopOptions());
    // Each typed character is an undo step of its own, and the inserted token is a single one. The
    // history is "a", "ab", "ab[狗头]", so the first undo removes the whole token and the second
    // only the "b".
    QTest::keyClicks(composer->editor(), u"ab"_s);
    ASSERT_EQ(controller.text(), u"ab"_s);
    insertEmojiIntoController(controller, u"[狗头]"_s);
    ASSERT_EQ(controller.text(), u"ab[狗头]"_s);
    QTest::keyClick(composer->editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(controller.text(), u"ab"_s);
    QTest::keyClick(composer->editor(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(controller.text(), u"a"_s);
    QTest::keyClick(composer->editor(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(controller.text(), u"ab"_s);
    QTest::keyClick(composer->editor(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(controller.text(), u"ab[狗头]"_s);
    // A new edit drops the redo steps.
    QTest::keyClick(composer->editor(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClicks(composer->editor(), u"c"_s);
    QTest::keyClick(composer->editor(), Qt::Key_Y, Qt::ControlModifier);
    // The undo went back to "ab" and typing made it "abc". The last Ctrl+Y has nothing left to
    // redo and must not bring the token back.
    EXPECT_EQ(controller.text(), u"abc"_s);
}

TEST_F(ChatComposerTest, KeyHookAnsweringHandledWinsOverEnter)
{
    auto o = desktopOptions();
    // The hook captures this by reference, so changing it later alters the hook's answer without
    // another setOptions().
    ComposerKeyResult answer = ComposerKeyResult::Handled;
    std::vector<QEvent::Type> seen;
    o.onDesktopPreviewKey = [&](QKeyEvent& e) {
        seen.push_back(e.type());
        return e.key() == Qt::Key_Return ? answer : ComposerKeyResult::Ignored;
    };
    make(std::move(o));
    setText(u"hi"_s);
    key(Qt::Key_Return);
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(controller.text(), u"hi"_s);
    // The hook is asked about the release as well as the press, once each, even though it handled
    // the press.
    EXPECT_EQ(seen, (std::vector<QEvent::Type> { QEvent::KeyPress, QEvent::KeyRelease }));
    answer = ComposerKeyResult::Ignored;
    key(Qt::Key_Return);
    EXPECT_EQ(sends, 1);
}

TEST_F(ChatComposerTest, TabMovesToTheActionsWithAFocusRing)
{
    make(desktopOptions());
    auto* emoji = find<ComposerAction>(u"composer-emoji"_s);
    ASSERT_NE(emoji, nullptr);
    const QColor accent = theme().composer.accent;
    // Samples a pixel on the top edge before and after the focus change. Without this first check,
    // a button that has the accent colour there anyway would pass as one with a focus ring.
    EXPECT_NE(emoji->grab().toImage().pixelColor(22, 1), accent);
    QTest::keyClick(composer->editor(), Qt::Key_Tab);
    ASSERT_TRUE(emoji->hasFocus());
    EXPECT_EQ(emoji->grab().toImage().pixelColor(22, 1), accent);
    QTest::keyClick(emoji, Qt::Key_Tab);
    EXPECT_TRUE(find(u"composer-file"_s)->hasFocus());
    // Disabled actions take no focus.
    auto o = composer->options();
    // Sending disables all the actions at once, so Tab from the editor finds none of them to land
    // on.
    o.sending = true;
    composer->setOptions(o);
    EXPECT_FALSE(emoji->isEnabled());
    EXPECT_EQ(emoji->focusPolicy(), Qt::NoFocus);
    composer->editor()->setFocus();
    QTest::keyClick(composer->editor(), Qt::Key_Tab);
    for (const auto* k : { "composer-emoji", "composer-file", "composer-screenshot", "composer-mic", "composer-send" })
        EXPECT_FALSE(window.findChild<QWidget*>(QString::fromLatin1(k))->hasFocus()) << k;
}

TEST_F(ChatComposerTest, HoverShowsTheLabelsAsTooltips)
{
    make(desktopOptions());
    const std::vector<std::pair<const char*, const char*>> expected {
        { "composer-emoji", "选择表情" },
        { "composer-file", "选择文件" },
        { "composer-screenshot", "截图" },
        { "composer-mic", "录制语音消息" },
        { "composer-send", "发送" },
    };
    // The draft is empty, so composer-send is disabled here, yet it must still show its label.
    for (const auto& [k, label] : expected) {
        auto* w = find(QString::fromLatin1(k));
        ASSERT_NE(w, nullptr) << k;
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(label)) << k;
        EXPECT_EQ(w->accessibleName(), QString::fromUtf8(label)) << k;
        QTest::mouseMove(w, w->rect().center());
        // Sending the help event by hand shows the tooltip at once, without waiting for the hover
        // delay.
        QHelpEvent help(QEvent::ToolTip, w->rect().center(), w->mapToGlobal(w->rect().center()));
        QApplication::sendEvent(w, &help);
        EXPECT_EQ(QToolTip::text(), QString::fromUtf8(label)) << k;
    }
    // The tooltip is shared by the whole application, so it is hidden here rather than left
    // showing for the next test.
    QToolTip::hideText();
}

TEST_F(ChatComposerTest, DesktopControlsClickAndDisableWhileSending)
{
    make(desktopOptions());
    // With no text and no attachments there is nothing to send.
    EXPECT_FALSE(find<QAbstractButton>(u"composer-send"_s)->isEnabled());
    click(u"composer-file"_s);
    click(u"composer-screenshot"_s);
    EXPECT_EQ(attaches, 1);
    EXPECT_EQ(screenshots, 1);
    setText(u"hi"_s);
    click(u"composer-send"_s);
    EXPECT_EQ(sends, 1);
    // The same button opens and closes the panel, and its label changes to the closing action
    // while the panel is open. The two clicks must report exactly one opening and one closing.
    click(u"composer-emoji"_s);
    EXPECT_TRUE(composer->isEmojiPanelOpen());
    EXPECT_EQ(find(u"composer-emoji"_s)->accessibleName(), u"收起表情面板"_s);
    click(u"composer-emoji"_s);
    EXPECT_EQ(panelChanges, (std::vector<bool> { true, false }));

    auto o = composer->options();
    o.sending = true;
    composer->setOptions(o);
    for (const auto* k : { "composer-emoji", "composer-file", "composer-screenshot", "composer-mic", "composer-send" })
        EXPECT_FALSE(find(QString::fromLatin1(k))->isEnabled()) << k;
    EXPECT_EQ(find(u"composer-send"_s)->accessibleName(), u"正在发送"_s);
    // Without a screenshot action or attachments the tools are gone.
    o.sending = false;
    o.onScreenshot = {};
    o.attachEnabled = false;
    composer->setOptions(o);
    EXPECT_EQ(find(u"composer-screenshot"_s), nullptr);
    EXPECT_EQ(find(u"composer-file"_s), nullptr);
}

TEST_F(ChatComposerTest, MobileRowSwapsAttachAndSend)
{
    make(mobileOptions(), QSize(390, 700));
    EXPECT_NE(find(u"mobile-message-composer"_s), nullptr);
    EXPECT_EQ(find(u"composer-send"_s), nullptr);
    click(u"composer-plus"_s);
    EXPECT_EQ(attaches, 1);
    setText(u"hi"_s);
    // Plus and send take turns in the row: plus while the draft is empty, send as soon as there is
    // text.
    EXPECT_EQ(find(u"composer-plus"_s), nullptr);
    click(u"composer-send"_s);
    EXPECT_EQ(sends, 1);
    // Enter belongs to the field on mobile.
    key(Qt::Key_Return);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(find(u"composer-mic"_s)->accessibleName(), u"按住说话"_s);
    // Voice mode replaces the text input with the hold button. The mic button stays and becomes
    // the way back, which is why its label changes.
    click(u"composer-mic"_s);
    EXPECT_TRUE(composer->isVoiceMode());
    EXPECT_NE(find(u"mobile-voice-hold"_s), nullptr);
    EXPECT_EQ(find(u"mobile-message-input"_s), nullptr);
    EXPECT_EQ(find(u"composer-mic"_s)->accessibleName(), u"切换到文字输入"_s);
    click(u"composer-mic"_s);
    EXPECT_FALSE(composer->isVoiceMode());
    // While sending the send button shows even for an empty draft.
    setText(QString());
    auto o = composer->options();
    // An empty draft would normally bring back the plus button. Sending takes precedence and keeps
    // the send button in view, though disabled.
    o.sending = true;
    composer->setOptions(o);
    EXPECT_NE(find(u"composer-send"_s), nullptr);
    EXPECT_FALSE(find(u"composer-send"_s)->isEnabled());
    EXPECT_FALSE(find(u"composer-mic"_s)->isEnabled());
}

TEST_F(ChatComposerTest, DraftLeaseFollowsTheDraft)
{
    make(desktopOptions());
    EXPECT_EQ(registry.snapshot().draftCount, 0);
    // The text counts as a draft if anything but spaces is in it, so "  x " takes one lease and "
    // " gives it back.
    setText(u"  x "_s);
    EXPECT_EQ(registry.snapshot().draftCount, 1);
    EXPECT_EQ(registry.snapshot().activeSiteIds, QStringList { u"chatComposerDraft"_s });
    setText(u"  "_s);
    EXPECT_EQ(registry.snapshot().draftCount, 0);
    auto o = composer->options();
    o.hasAttachments = true;
    composer->setOptions(o);
    EXPECT_EQ(registry.snapshot().draftCount, 1);
    // Destroying the composer while it still holds a lease must release it, or the registry would
    // go on counting a draft that no longer exists.
    delete composer;
    EXPECT_EQ(registry.snapshot().draftCount, 0);
}

TEST_F(ChatComposerTest, NoLeaseWithoutARegistryScope)
{
    // Has to happen before make(), so that the composer is created with no scope above it. It
    // still accepts text but takes no lease.
    delete scope;
    make(desktopOptions());
    setText(u"x"_s);
    EXPECT_FALSE(composer->holdsDraftLease());
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

TEST_F(ChatComposerTest, DesktopEmojiPickClosesThePanelAndSavesRecents)
{
    make(desktopOptions());
    setText(u"a"_s);
    click(u"composer-emoji"_s);
    auto* panel = composer->emojiPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->options().width, 460.0);
    EXPECT_TRUE(panel->options().floating);
    // Bottom-left corner 8 left of and 12 above the button.
    const QPoint button = find(u"composer-emoji"_s)->mapTo(&window, QPoint());
    const QRect shown(panel->mapTo(&window, QPoint()), panel->size());
    // The panel is kept inside the window: a button less than 8 from the left edge gives 0, not a
    // negative position.
    EXPECT_EQ(shown.left(), std::max(0, button.x() - 8));
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, so adding 1 gives
    // the true lower edge.
    EXPECT_EQ(shown.bottom() + 1, button.y() - 12);
    EXPECT_TRUE(composer->editor()->hasFocus()); // the desktop keeps the focus
    click(u"emoji-cell-😂"_s);
    EXPECT_EQ(controller.text(), u"a😂"_s);
    EXPECT_FALSE(composer->isEmojiPanelOpen());
    // A fresh store reads the file again, which shows that the pick was saved and not just kept in
    // the panel.
    EXPECT_EQ(EmojiRecentsStore(u"emoji_recents.json"_s).load(), QStringList { u"😂"_s });
    click(u"composer-emoji"_s);
    EXPECT_EQ(composer->emojiPanel()->visibleRecents(), QStringList { u"😂"_s });
    // A press on the barrier closes it.
    auto* barrier = find(u"composer-emoji-barrier"_s);
    ASSERT_NE(barrier, nullptr);
    // This point is near the bottom right corner of the 800 by 800 window, well away from the
    // panel at the left.
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(790, 790));
    test::drainEvents();
    EXPECT_FALSE(composer->isEmojiPanelOpen());
}

TEST_F(ChatComposerTest, MobileEmojiPickKeepsThePanelAndItsRecents)
{
    // Saved before the composer is made, so that the panel finds these entries when it first
    // opens.
    EmojiRecentsStore(u"emoji_recents.json"_s).save({ u"🔥"_s, u"[狗头]"_s });
    make(mobileOptions(), QSize(390, 700));
    click(u"composer-emoji"_s);
    auto* panel = composer->emojiPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->options().floating);
    EXPECT_EQ(panel->visibleRecents(), QStringList { u"🔥"_s }); // no sticker actions, no token
    click(u"emoji-cell-👍"_s);
    click(u"emoji-cell-😀"_s);
    EXPECT_TRUE(composer->isEmojiPanelOpen());
    // Picks do not reorder the recents while the panel is open, so the cells stay put under the
    // finger. They show up at the next opening, where the last pick, 😀, comes first.
    EXPECT_EQ(panel->visibleRecents(), QStringList { u"🔥"_s });
    EXPECT_EQ(controller.text(), u"👍😀"_s);
    // Removes one whole emoji. 😀 takes two UTF-16 units, and deleting just one would leave half a
    // character behind 👍.
    click(u"composer-emoji-backspace"_s);
    EXPECT_EQ(controller.text(), u"👍"_s);
    // A tap into the field closes the panel.
    QTest::mouseClick(composer->editor()->viewport(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_FALSE(composer->isEmojiPanelOpen());
    click(u"composer-emoji"_s);
    EXPECT_EQ(composer->emojiPanel()->visibleRecents().first(), u"😀"_s);
}

TEST_F(ChatComposerTest, ResizeStripDragsAndResets)
{
    auto o = desktopOptions();
    o.desktopHeight = 200;
    make(std::move(o));
    EXPECT_DOUBLE_EQ(composer->shownCardHeight(), 200);
    auto* strip = find(u"desktop-composer-resize"_s);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->cursor().shape(), Qt::SizeVerCursor);
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(10, 3));
    // Built by hand so that the move carries the held left button. Going from y 3 to y -37 is 40
    // upwards, and the card grows at its top edge: 200 + 40 = 240.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, -37), strip->mapToGlobal(QPointF(10, -37)), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &move);
    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(10, -37));
    EXPECT_EQ(composer->cardHeight(), 240.0);
    // The complete drag reports a single height.
    ASSERT_EQ(heights.size(), 1u);
    EXPECT_EQ(heights.back(), 240.0);
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(10, 3));
    // 897 downwards would make the height of 240 negative, so it stops at the minimum of 96.
    QMouseEvent far(QEvent::MouseMove, QPointF(10, 900), strip->mapToGlobal(QPointF(10, 900)), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(strip, &far);
    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(10, 900));
    EXPECT_EQ(composer->cardHeight(), 96.0);
    QTest::mouseDClick(strip, Qt::LeftButton, {}, QPoint(10, 3));
    // cardHeight() is the height that was chosen, and nullopt once it is reset. shownCardHeight()
    // is what is displayed, here the default of 148.
    EXPECT_EQ(composer->cardHeight(), std::nullopt);
    EXPECT_EQ(heights.back(), std::nullopt);
    EXPECT_DOUBLE_EQ(composer->shownCardHeight(), 148);
    // An inline image raises the card.
    setText(QString(QChar(0xFFFC)));
    // U+FFFC is the object replacement character, which stands for an inline image in the text. It
    // raises the displayed height from 148 to 280 with no height chosen by hand.
    EXPECT_DOUBLE_EQ(composer->shownCardHeight(), 280);
}

TEST_F(ChatComposerTest, NewDesktopHeightIsTakenOnlyWhileUnmoved)
{
    auto o = desktopOptions();
    o.desktopHeight = 200;
    make(o);
    o.desktopHeight = 260;
    composer->setOptions(o);
    EXPECT_EQ(composer->cardHeight(), 260.0);
    // The reset counts as the user's own change. From then on a new desktopHeight in the options
    // is ignored, so 300 has no effect, while 260 was taken before it.
    QTest::mouseDClick(find(u"desktop-composer-resize"_s), Qt::LeftButton);
    o.desktopHeight = 300;
    composer->setOptions(o);
    EXPECT_EQ(composer->cardHeight(), std::nullopt);
}

TEST_F(ChatComposerTest, DesktopVoiceMessageEscapeCancelsAPendingStart)
{
    make(desktopOptions());
    click(u"composer-mic"_s);
    EXPECT_EQ(voiceMessages.starts, 1);
    EXPECT_TRUE(composer->isVoiceStarting());
    // The focus has to stay in the editor, as that is where Escape is received while the start is
    // pending.
    EXPECT_TRUE(composer->editor()->hasFocus());
    key(Qt::Key_Escape);
    EXPECT_FALSE(composer->isVoiceStarting());
    EXPECT_EQ(voiceMessages.cancels, 1);
    // The answer arrives after the cancel. It must not bring the recording to life, so the phase
    // stays idle and no toolbar appears.
    voiceMessages.answerStart(true);
    test::drainEvents();
    EXPECT_EQ(voiceMessages.phase(), VoiceMessagePhase::Idle);
    EXPECT_EQ(find(u"desktop-voice-recording-toolbar"_s), nullptr);
}

TEST_F(ChatComposerTest, DesktopRecordingToolbarSendsTheClip)
{
    make(desktopOptions());
    click(u"composer-mic"_s);
    voiceMessages.answerStart(true);
    test::drainEvents();
    ASSERT_NE(find(u"desktop-voice-recording-toolbar"_s), nullptr);
    EXPECT_EQ(find(u"desktop-voice-recording-toolbar"_s)->accessibleName(), u"正在录制语音消息"_s);
    // While recording, the bar has its own send button, and the normal one is hidden until the
    // clip is sent or cancelled.
    EXPECT_EQ(find(u"composer-send"_s), nullptr);
    EXPECT_NE(find(u"composer-emoji"_s), nullptr); // 800 is room for four tools
    click(u"composer-voice-send"_s);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].path, u"/tmp/voice-1.m4a"_s);
    EXPECT_NE(find(u"composer-send"_s), nullptr);
    // Cancel drops it.
    click(u"composer-mic"_s);
    voiceMessages.answerStart(true);
    test::drainEvents();
    click(u"composer-voice-cancel"_s);
    EXPECT_EQ(voiceMessages.phase(), VoiceMessagePhase::Idle);
    EXPECT_EQ(recordings.size(), 1u);
}

TEST_F(ChatComposerTest, NarrowToolbarShowsOnlyTheRecordingBar)
{
    // At 380 wide the tools do not fit beside the recording bar, so they give way to it. At 800
    // they stay.
    make(desktopOptions(), QSize(380, 800));
    click(u"composer-mic"_s);
    voiceMessages.answerStart(true);
    test::drainEvents();
    EXPECT_NE(find(u"desktop-voice-recording-toolbar"_s), nullptr);
    EXPECT_EQ(find(u"desktop-chat-composer-toolbar"_s)->width(), 380) << window.width();
    EXPECT_EQ(find(u"composer-emoji"_s), nullptr);
    EXPECT_EQ(find(u"composer-mic"_s), nullptr);
}

class ComposerStickerTest : public ChatComposerTest {
protected:
    StickerLibrary library { StickerLibraryInputs { std::make_shared<test::ComposerStickerCloud>(),
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"p"_s), u"https://im.example"_s,
        [] { return true; }, {}, {}, {} } };
    int stickerPicks = 0;
    // Setting stickerActions widens the panel and adds the sticker tokens to its catalogue. Only
    // the pick is counted; the other callbacks do nothing.
    ChatComposerInputs withStickers(ChatComposerInputs o)
    {
        o.stickerActions = StickerPanelActions { &library, [this](const StickerSelection&) { ++stickerPicks; },
            [] {}, [](const StickerFavorite&) {} };
        return o;
    }
    // The panel must be open, as emojiPanel() is used without a check. The events are drained
    // after the tab change so that its cells are in place before one is looked up.
    void pickDoge()
    {
        auto* strip = composer->emojiPanel()->findChild<StickerTabStrip*>();
        ASSERT_NE(strip, nullptr);
        composer->emojiPanel()->setTab(StickerPanelTab::Builtin);
        test::drainEvents();
        auto* doge = composer->emojiPanel()->findChild<StickerCell*>(u"sticker-builtin-doge-v1"_s);
        ASSERT_NE(doge, nullptr);
        QTest::mouseClick(doge, Qt::LeftButton, {}, doge->rect().center());
        test::drainEvents();
    }
};

TEST_F(ComposerStickerTest, DesktopStickerPickClosesThePanel)
{
    make(withStickers(desktopOptions()));
    click(u"composer-emoji"_s);
    EXPECT_EQ(composer->emojiPanel()->options().width, 540.0);
    // The token comes first here, whereas a panel without sticker actions leaves tokens out.
    EXPECT_EQ(composer->emojiPanel()->catalogueItems().first(), u"[狗头]"_s);
    pickDoge();
    EXPECT_EQ(stickerPicks, 1);
    EXPECT_FALSE(composer->isEmojiPanelOpen());
}

TEST_F(ComposerStickerTest, MobileStickerPickKeepsThePanelAndAnOutsideTapClosesIt)
{
    auto* above = new QWidget(&window);
    above->setGeometry(0, 0, 390, 100);
    make(withStickers(mobileOptions()), QSize(390, 700));
    click(u"composer-emoji"_s);
    pickDoge();
    EXPECT_EQ(stickerPicks, 1);
    EXPECT_TRUE(composer->isEmojiPanelOpen());
    // Brings the widget in front of its siblings, so that the tap lands on it, outside the
    // composer.
    above->raise();
    QTest::mouseClick(above, Qt::LeftButton, {}, QPoint(20, 20));
    test::drainEvents();
    EXPECT_FALSE(composer->isEmojiPanelOpen());
    // Just one opening and one closing: the sticker pick in between reported no change.
    EXPECT_EQ(panelChanges, (std::vector<bool> { true, false }));
}

// SetUp() already makes the mobile composer and switches it to voice mode, so these tests start
// with the hold button shown and must not call make() again.
class HoldToTalkTest : public ChatComposerTest {
protected:
    QWidget* hold = nullptr;
    void SetUp() override
    {
        make(mobileOptions(), QSize(390, 700));
        click(u"composer-mic"_s);
        hold = find(u"mobile-voice-hold"_s);
        ASSERT_NE(hold, nullptr);
    }
    // y is relative to the hold button, so negative values lie above it. As in real Qt events, a
    // move names no button but reports the left one as held, and a release names the button but
    // reports none as held.
    void mouse(QEvent::Type type, qreal y)
    {
        const QPointF at(hold->width() / 2.0, y);
        const auto button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const auto buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, at, hold->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(hold, &e);
        test::drainEvents();
    }
    // Finds the hint as the label without an object name, since the elapsed time label has one.
    // Call it only while the overlay is shown.
    QString overlayHint() const
    {
        auto* overlay = composer->voiceOverlay();
        for (auto* label : overlay->findChildren<QLabel*>())
            if (label->objectName().isEmpty())
                return label->text();
        return {};
    }
};

TEST_F(HoldToTalkTest, PressSlideAndReleaseDeliver)
{
    mouse(QEvent::MouseButtonPress, 20);
    EXPECT_TRUE(composer->isHolding());
    ASSERT_NE(composer->voiceOverlay(), nullptr);
    EXPECT_EQ(composer->voiceOverlay()->objectName(), u"mobile-voice-recording-overlay"_s);
    EXPECT_EQ(voiceMessages.starts, 1);
    voiceMessages.answerStart(true);
    test::drainEvents();
    EXPECT_EQ(overlayHint(), u"上滑取消，松开发送"_s);
    // The press was at y 20, and cancelling is armed at 64 upwards. 63 is just short of that and
    // 64 just reaches it.
    mouse(QEvent::MouseMove, 20 - 63);
    EXPECT_FALSE(composer->isCancelArmed());
    mouse(QEvent::MouseMove, 20 - 64);
    EXPECT_TRUE(composer->isCancelArmed());
    EXPECT_EQ(overlayHint(), u"松开取消"_s);
    EXPECT_EQ(composer->voiceOverlay()->accessibleName(), u"松开取消录音"_s);
    EXPECT_EQ(static_cast<ComposerHoldButton*>(hold)->text(), u"松开取消"_s);
    // Back to 20 above the press, which disarms cancelling, so the release that follows delivers
    // the clip.
    mouse(QEvent::MouseMove, 0);
    EXPECT_FALSE(composer->isCancelArmed());
    mouse(QEvent::MouseButtonRelease, 0);
    EXPECT_EQ(composer->voiceOverlay(), nullptr);
    ASSERT_EQ(recordings.size(), 1u);
}

TEST_F(HoldToTalkTest, ReleaseWhileArmedOrBeforeRecordingCancels)
{
    mouse(QEvent::MouseButtonPress, 20);
    mouse(QEvent::MouseButtonRelease, 20); // the start has not answered
    EXPECT_EQ(voiceMessages.cancels, 1);
    voiceMessages.answerStart(true);
    test::drainEvents();
    EXPECT_EQ(voiceMessages.phase(), VoiceMessagePhase::Idle);
    mouse(QEvent::MouseButtonPress, 20);
    voiceMessages.answerStart(true);
    test::drainEvents();
    // From 20 to -60 is 80 upwards, past the 64 that arms cancelling. The release therefore
    // cancels a running recording, the second cancel in this test.
    mouse(QEvent::MouseMove, -60);
    mouse(QEvent::MouseButtonRelease, -60);
    EXPECT_EQ(voiceMessages.cancels, 2);
    EXPECT_TRUE(recordings.empty());
}

TEST_F(HoldToTalkTest, LostGrabCancels)
{
    mouse(QEvent::MouseButtonPress, 20);
    voiceMessages.answerStart(true);
    test::drainEvents();
    // Qt sends this event when a widget loses the mouse grab. The gesture ends there, so the
    // release that comes later must neither stop the recording nor deliver a clip.
    QEvent ungrab(QEvent::UngrabMouse);
    QApplication::sendEvent(hold, &ungrab);
    EXPECT_EQ(voiceMessages.cancels, 1);
    EXPECT_EQ(composer->voiceOverlay(), nullptr);
    mouse(QEvent::MouseButtonRelease, 20);
    EXPECT_TRUE(recordings.empty());
    EXPECT_EQ(voiceMessages.stops, 0);
}

TEST_F(HoldToTalkTest, SecondTouchIsIgnored)
{
    auto* device = QTest::createTouchDevice();
    // The temporary sends its touch event when it is destroyed at the end of the statement. Later
    // events list finger 1 as stationary, since it is still down.
    QTest::touchEvent(hold, device).press(1, QPoint(40, 20));
    voiceMessages.answerStart(true);
    test::drainEvents();
    QTest::touchEvent(hold, device).stationary(1).press(2, QPoint(60, 20));
    // Finger 2 moves 120 upwards, enough to arm cancelling if it were followed. Its release must
    // not end the hold either; only finger 1 does that.
    QTest::touchEvent(hold, device).stationary(1).move(2, QPoint(60, -100));
    EXPECT_FALSE(composer->isCancelArmed());
    QTest::touchEvent(hold, device).stationary(1).release(2, QPoint(60, -100));
    EXPECT_TRUE(composer->isHolding());
    EXPECT_EQ(voiceMessages.starts, 1);
    QTest::touchEvent(hold, device).release(1, QPoint(40, 20));
    test::drainEvents();
    EXPECT_EQ(recordings.size(), 1u);
}

TEST_F(HoldToTalkTest, ControllerStoppingAtTheLimitEndsTheGesture)
{
    mouse(QEvent::MouseButtonPress, 20);
    voiceMessages.answerStart(true);
    test::drainEvents();
    auto* elapsed = composer->voiceOverlay()->findChild<QLabel*>(u"voice-message-elapsed"_s);
    ASSERT_NE(elapsed, nullptr);
    EXPECT_EQ(elapsed->text(), u"00:00"_s);
    clock.advance(30000);
    EXPECT_EQ(elapsed->text(), u"00:30"_s);
    EXPECT_EQ(elapsed->accessibleName(), u"录音时长 00:30"_s);
    // 70 seconds have passed in total, but the display stops at the limit of one minute.
    clock.advance(40000);
    EXPECT_EQ(elapsed->text(), u"01:00"_s);
    voiceMessages.setIdle(); // the controller's own stop at 60 s
    EXPECT_EQ(composer->voiceOverlay(), nullptr);
    EXPECT_FALSE(composer->isHolding());
    // The gesture is already over, so this release has nothing to stop or deliver.
    mouse(QEvent::MouseButtonRelease, 20);
    EXPECT_EQ(voiceMessages.stops, 0);
    EXPECT_TRUE(recordings.empty());
}

TEST_F(HoldToTalkTest, PressWhileSendingDoesNothing)
{
    auto o = composer->options();
    // Set after SetUp() has entered voice mode, so it is the press itself that is refused, before
    // any recording is asked for.
    o.sending = true;
    composer->setOptions(o);
    mouse(QEvent::MouseButtonPress, 20);
    EXPECT_FALSE(composer->isHolding());
    EXPECT_EQ(voiceMessages.starts, 0);
}

class DictationTest : public ChatComposerTest {
protected:
    // With no voice messages and a voice input in their place, the mic button starts dictation.
    // The options derive from the mobile ones whatever the layout, so Enter does not submit and
    // there is no screenshot action.
    ChatComposerInputs dictation(ChatComposerLayout layout)
    {
        auto o = mobileOptions();
        o.layout = layout;
        o.voiceMessages = nullptr;
        o.onVoiceMessageRecorded = {};
        o.voiceInput = &voiceInput;
        o.emojiEnabled = false;
        return o;
    }
};

TEST_F(DictationTest, TranscribeAndSendAppendsThenSends)
{
    make(dictation(ChatComposerLayout::DesktopMessage));
    EXPECT_EQ(find(u"composer-mic"_s)->accessibleName(), u"开始语音输入"_s);
    click(u"composer-mic"_s);
    EXPECT_EQ(voiceInput.starts, 1);
    EXPECT_NE(find(u"composer-recording-row"_s), nullptr);
    EXPECT_EQ(find(u"desktop-chat-composer-toolbar"_s), nullptr); // the phase panel stands in
    EXPECT_TRUE(find(u"composer-voice-send"_s)->isEnabled()); // allowed even with an empty draft
    // Ends the dictation and remembers to send. The send itself has to wait for the transcript,
    // which is appended to the draft first.
    click(u"composer-voice-send"_s);
    auto* row = find<TranscribingRow>(u"composer-transcribing"_s);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), u"转写中…"_s);
    // The seconds appear only from the first full one on: no number at 0, then 1s and 2s.
    clock.advance(1000);
    EXPECT_EQ(row->text(), u"转写中… 1s"_s);
    clock.advance(1000);
    EXPECT_EQ(row->text(), u"转写中… 2s"_s);
    voiceInput.answer(u"你好"_s);
    test::drainEvents();
    EXPECT_EQ(controller.text(), u"你好"_s);
    EXPECT_EQ(sends, 1);
    EXPECT_NE(find(u"desktop-chat-composer-toolbar"_s), nullptr);
}

TEST_F(DictationTest, StopOnlyAppendsAndSendIsOffWhenNotAllowed)
{
    auto o = dictation(ChatComposerLayout::MobileMessage);
    // Turns off sending but not dictation, so the transcript can still be added to the draft with
    // the stop button.
    o.sendEnabled = false;
    make(o, QSize(390, 700));
    setText(u"前"_s);
    click(u"composer-mic"_s);
    EXPECT_NE(find(u"compact-composer-panel"_s), nullptr);
    EXPECT_FALSE(find(u"composer-voice-send"_s)->isEnabled());
    click(u"composer-stop"_s);
    voiceInput.answer(u"后"_s);
    test::drainEvents();
    EXPECT_EQ(controller.text(), u"前后"_s);
    // The caret follows the appended text: "前后" is two characters long, so it sits at 2.
    EXPECT_EQ(controller.value().selectionBase, 2);
    EXPECT_EQ(sends, 0);
    // An empty answer changes nothing; cancel returns to the row.
    click(u"composer-mic"_s);
    click(u"composer-stop"_s);
    voiceInput.answer(std::nullopt);
    test::drainEvents();
    EXPECT_EQ(controller.text(), u"前后"_s);
    click(u"composer-mic"_s);
    click(u"composer-cancel"_s);
    EXPECT_EQ(voiceInput.cancels, 1);
    EXPECT_NE(find(u"mobile-message-composer"_s), nullptr);
}

TEST(ComposerDock, FlatAndFloatingInsets)
{
    // Keyboard up: the system bar is covered, nothing is added.
    EXPECT_EQ(composerBottomInset(34, 300), 0);
    // With the keyboard down, the whole system bar of 34 is kept clear.
    EXPECT_EQ(composerBottomInset(34, 0), 34);
    auto* flat = mobileComposerDock(new QWidget, true, u"mobile-message-bar"_s, composerBottomInset(34, 300));
    EXPECT_EQ(flat->objectName(), u"mobile-message-bar"_s);
    EXPECT_EQ(flat->options().padding, QMargins());
    EXPECT_EQ(flat->options().borderRadius, 0);
    EXPECT_FALSE(flat->options().blur);
    // QColor::fromRgba() keeps the alpha byte, which the plain QRgb constructor would drop. This
    // fill is opaque, while 0xB8 below is 184 of 255, so the blur can show through.
    EXPECT_EQ(flat->options().fillColor, QColor::fromRgba(0xFFF4F4F4));
    auto* floating = mobileComposerDock(new QWidget, false, u"session-composer-panel"_s, composerBottomInset(34, 0));
    // The bottom margin is the inset plus a gap of its own: 34 + 10 = 44.
    EXPECT_EQ(floating->options().margin, QMargins(14, 8, 14, 44));
    EXPECT_EQ(floating->options().borderRadius, 34);
    EXPECT_TRUE(floating->options().blur);
    EXPECT_EQ(floating->options().fillColor, QColor::fromRgba(0xB8FFFFFF));
    // No parent was passed for either dock, so the test deletes them itself.
    delete flat;
    delete floating;
}

} // namespace
} // namespace pelican
