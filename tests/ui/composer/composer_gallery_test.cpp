/*
 * Puts the composer, its docks and the emoji panels into a series of states and renders a picture
 * of each. A test takes the common options, changes what its state needs, builds a page around the
 * composer, and then drives it through button clicks, mouse events or the fake recorder and
 * dictation. Events are drained after most steps so that the widgets have settled before the
 * picture is taken. Apart from one check that the hold button exists, nothing is asserted about
 * the result.
 */
#include "auth/identity/principal_cache_namespace.h"
#include "core/platform_paths.h"
#include "state/composer/inline_image_controller.h"
#include "state/sticker/sticker_library.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/gallery.h"
#include "ui/composer/chat_composer.h"
#include "ui/composer/composer_dock.h"
#include "ui/im/emoji_panel.h"
#include "ui/im/inline_image_text_edit.h"
#include "ui/kit/controls/glass_panel.h"
#include "ui/kit/style/theme.h"

#include "composer_fakes.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Renders the composer's states offscreen; with PELICAN_GALLERY_DIR set the pictures are
// written there as PNG files for a person to look at.
namespace pelican {
namespace {

/// A page ground behind the composer, so frames and shadows show.
class GalleryPage final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), theme().colors.page);
    }
};

class ComposerGallery : public ::testing::Test {
protected:
    test::TempDir dir;
    // Declared after the directory it points into, so the override is taken back before the
    // directory goes away.
    PlatformPathsOverride paths { dir.path() };
    test::FakeClock clock;
    InlineImageController controller { {}, {} };
    test::FakeVoiceMessages voiceMessages;
    test::FakeVoiceInput voiceInput;

    // Declared after the controller and the voice fakes, so the page and the composer in it are
    // destroyed first, while the objects they point to still exist.
    std::unique_ptr<GalleryPage> page;
    ChatComposer* composer = nullptr;

    // Options shared by the tests. The desktop layout sends on Enter and has a screenshot action,
    // while the mobile one has neither. The callbacks do nothing, but they are set so that their
    // features count as available.
    ChatComposerInputs base(ChatComposerLayout layout)
    {
        ChatComposerInputs o;
        o.controller = &controller;
        o.hintText = layout == ChatComposerLayout::DesktopMessage ? u"发消息…"_s : u"回复…"_s;
        o.onSend = [] {};
        o.submitOnEnter = layout == ChatComposerLayout::DesktopMessage;
        o.layout = layout;
        o.attachEnabled = true;
        o.onAttach = [] {};
        if (layout == ChatComposerLayout::DesktopMessage)
            o.onScreenshot = [] {};
        o.voiceMessages = &voiceMessages;
        o.onVoiceMessageRecorded = [](const VoiceMessageRecording&) {};
        o.emojiEnabled = true;
        return o;
    }
    void make(ChatComposerInputs options, QSize size)
    {
        // Replacing the page also deletes the composer of an earlier call, because the page is its
        // Qt parent.
        page = std::make_unique<GalleryPage>();
        auto* column = new QVBoxLayout(page.get());
        const bool desktop = options.layout == ChatComposerLayout::DesktopMessage;
        // Desktop leaves 16 px at the left, right and bottom, so a 720 px page gives the composer
        // 688 px. The mobile row runs from edge to edge.
        column->setContentsMargins(desktop ? 16 : 0, 0, desktop ? 16 : 0, desktop ? 16 : 0);
        // The stretch takes the spare height and keeps the composer at the bottom of the page.
        column->addStretch(1);
        composer = new ChatComposer(std::move(options), page.get());
        column->addWidget(composer);
        page->resize(size);
        page->setAttribute(Qt::WA_DontShowOnScreen);
        page->show();
        test::drainEvents();
    }
    void render(const QString& name) { test::renderToGallery(*page, name); }
    void setText(const QString& text)
    {
        TextEditingValue v;
        v.text = text;
        // Places the caret at the end, counted in UTF-16 units. The draft in DesktopCard counts
        // 24, because its emoji takes two.
        v.selectionBase = v.selectionExtent = int(text.size());
        controller.setValue(v);
    }
    void click(const QString& key)
    {
        // Several buttons may share a key, so the first one that would show on the page is
        // clicked. Without a match nothing happens and no failure is reported.
        for (auto* w : page->findChildren<QAbstractButton*>(key))
            if (w->isVisibleTo(page.get())) {
                w->click();
                // Stops at once, since the click may have changed the buttons that the rest of the
                // list points to.
                break;
            }
        test::drainEvents();
    }
};

TEST_F(ComposerGallery, DesktopCard)
{
    make(base(ChatComposerLayout::DesktopMessage), QSize(720, 520));
    render(u"composer_desktop_empty"_s);
    setText(u"今天下午三点开会，记得带上季度报表 😀[狗头]"_s);
    render(u"composer_desktop_draft"_s);
    // Works on a copy of the current options, so setOptions changes nothing but the sending flag.
    auto o = composer->options();
    o.sending = true;
    composer->setOptions(o);
    render(u"composer_desktop_sending"_s);
}

TEST_F(ComposerGallery, DesktopEmojiPanel)
{
    auto o = base(ChatComposerLayout::DesktopMessage);
    make(o, QSize(720, 640));
    click(u"composer-emoji"_s);
    render(u"composer_desktop_emoji_panel"_s);
}

TEST_F(ComposerGallery, DesktopRecordingToolbar)
{
    make(base(ChatComposerLayout::DesktopMessage), QSize(720, 520));
    click(u"composer-mic"_s);
    // The click on the microphone has left the fake's start waiting, and the phase becomes
    // Recording only with this answer.
    voiceMessages.answerStart(true);
    test::drainEvents();
    render(u"composer_desktop_recording"_s);
    page->resize(380, 520);
    test::drainEvents();
    render(u"composer_desktop_recording_narrow"_s);
}

TEST_F(ComposerGallery, DesktopPhasePanel)
{
    auto o = base(ChatComposerLayout::DesktopMessage);
    // Without voice messages the composer is left with dictation, whose phases this test shows.
    o.voiceMessages = nullptr;
    o.onVoiceMessageRecorded = {};
    o.voiceInput = &voiceInput;
    make(o, QSize(720, 520));
    voiceInput.start();
    test::drainEvents();
    render(u"composer_phase_recording"_s);
    click(u"composer-stop"_s);
    // Moves the fake time on by 3 s while the transcription is still waiting for its answer.
    clock.advance(3000);
    render(u"composer_phase_transcribing"_s);
    // Lets the suspended transcription finish while the composer and the page are still there.
    voiceInput.answer(u"好的"_s);
    test::drainEvents();
}

TEST_F(ComposerGallery, MobileRow)
{
    auto o = base(ChatComposerLayout::MobileMessage);
    make(o, QSize(390, 300));
    render(u"composer_mobile_empty"_s);
    setText(u"收到，马上处理"_s);
    render(u"composer_mobile_draft"_s);
    setText(QString());
    click(u"composer-emoji"_s);
    // The page grows from 300 to 420 px to make room for the open panel, and shrinks again once
    // the second click has closed it.
    page->resize(390, 420);
    test::drainEvents();
    render(u"composer_mobile_emoji_panel"_s);
    click(u"composer-emoji"_s);
    page->resize(390, 300);
    click(u"composer-mic"_s);
    render(u"composer_mobile_hold_mode"_s);
}

TEST_F(ComposerGallery, MobileHolding)
{
    make(base(ChatComposerLayout::MobileMessage), QSize(390, 500));
    click(u"composer-mic"_s);
    auto* hold = page->findChild<QWidget*>(u"mobile-voice-hold"_s);
    ASSERT_NE(hold, nullptr);
    auto send = [&](QEvent::Type type, qreal y) {
        const QPointF at(hold->width() / 2.0, y);
        // A move carries no button of its own, only the held left button in the button state,
        // which is how Qt reports a drag.
        QMouseEvent e(type, at, hold->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(hold, &e);
        test::drainEvents();
    };
    send(QEvent::MouseButtonPress, 20);
    voiceMessages.answerStart(true);
    // The recording began at the fake time of the answer, so the picture shows it 7 s in.
    clock.advance(7000);
    render(u"composer_mobile_holding"_s);
    // The y value is relative to the hold button, so -80 lies 80 px above its top edge, with the
    // button still held down.
    send(QEvent::MouseMove, -80);
    render(u"composer_mobile_hold_cancel_armed"_s);
}

TEST_F(ComposerGallery, CompactPillAndDocks)
{
    auto o = base(ChatComposerLayout::MobileMessage);
    o.voiceMessages = nullptr;
    o.onVoiceMessageRecorded = {};
    o.voiceInput = &voiceInput;
    o.emojiEnabled = false;
    make(o, QSize(390, 260));
    voiceInput.start();
    test::drainEvents();
    render(u"composer_pill_recording"_s);
    voiceInput.cancel();

    for (bool flat : { false, true }) {
        GalleryPage dockPage;
        auto* column = new QVBoxLayout(&dockPage);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        auto rowOptions = base(ChatComposerLayout::MobileMessage);
        // Built without a parent and handed to the dock, which goes into the page on the stack
        // together with the composer.
        auto* inner = new ChatComposer(rowOptions);
        column->addWidget(mobileComposerDock(inner, flat, u"mobile-message-bar"_s, 20, &dockPage));
        dockPage.resize(390, 200);
        test::renderToGallery(dockPage, flat ? u"composer_dock_flat"_s : u"composer_dock_floating"_s);
    }
}

TEST_F(ComposerGallery, EmojiPanels)
{
    EmojiPanelInputs o;
    o.recents = { u"😂"_s, u"👍"_s, u"🔥"_s };
    o.height = 240;
    o.onBackspace = [] {};
    EmojiPanel mobile(o);
    mobile.resize(390, mobile.height());
    test::renderToGallery(mobile, u"emoji_panel_mobile"_s);
    // The same inputs are changed step by step, so the later panels keep the recents and whatever
    // is not set again here.
    o.floating = true;
    o.height = 440;
    o.width = 460;
    o.onBackspace = {};
    EmojiPanel floating(o);
    test::renderToGallery(floating, u"emoji_panel_floating"_s);

    // Declared before the panel that gets its address, so the library is destroyed after that
    // panel.
    StickerLibrary library { StickerLibraryInputs { std::make_shared<test::ComposerStickerCloud>(),
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"p"_s), u"https://im.example"_s,
        [] { return true; }, {}, {}, {} } };
    o.recents.prepend(u"[狗头]"_s);
    o.width = 540;
    o.stickerActions = StickerPanelActions { &library, [](const StickerSelection&) {}, [] {}, [](const StickerFavorite&) {} };
    EmojiPanel rooms(o);
    test::renderToGallery(rooms, u"emoji_panel_stickers"_s);
    rooms.setTab(StickerPanelTab::Builtin);
    test::renderToGallery(rooms, u"emoji_panel_stickers_builtin"_s);
}

} // namespace
} // namespace pelican
