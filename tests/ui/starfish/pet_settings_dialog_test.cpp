/*
 * Exercises the pet settings dialog: gallery columns, the carousel of actions, pause and replay,
 * reduced motion, the two layouts, and the rule that one dialog is open at a time. The animation
 * tests step a fake clock and compare the dialog's state with that of its StarfishCharacter
 * children, which have to stay in step with it. The single dialog test goes through
 * showPetSettingsDialog(), whose returned task becomes ready once the dialog has closed.
 */
#include "ui/kit/overlays/modal_route.h"
#include "ui/starfish/pet_action_tile.h"
#include "ui/starfish/pet_settings_dialog.h"
#include "ui/starfish/starfish_character.h"

#include "support/fake_clock.h"

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace pelican {
namespace {

class PetSettingsDialogTest : public ::testing::Test {
protected:
    // Shows the dialog off screen and drains events, so that layout and start-up work are done
    // before a test looks at it. The default size gives the wide layout.
    void show(PetSettingsDialog& dialog, QSize size = QSize(1200, 800))
    {
        dialog.setAttribute(Qt::WA_DontShowOnScreen);
        dialog.resize(size);
        dialog.show();
        test::drainEvents();
    }
    QList<StarfishCharacter*> pets(PetSettingsDialog& dialog) { return dialog.findChildren<StarfishCharacter*>(); }
    // The dialogs are locals of the test bodies, so they are destroyed before this clock.
    test::FakeClock clock;
};

TEST_F(PetSettingsDialogTest, GalleryColumnsFollowWidthAndTextScale)
{
    struct Case {
        double width;
        double textScale;
        int columns;
        double tileWidth;
    };
    // Tiles share the width left after gaps of 8: at 224 two columns give (224 - 8) / 2 = 108, and
    // at 800 six give (800 - 40) / 6. There is always at least one column, even at 60. Text at
    // double size halves the six columns to three, but half-size text adds none.
    for (const Case& c : { Case { 800, 1, 6, (800 - 5 * 8) / 6.0 }, Case { 116, 1, 1, 116 }, Case { 224, 1, 2, 108 },
             Case { 60, 1, 1, 60 }, Case { 800, 2, 3, (800 - 2 * 8) / 3.0 }, Case { 800, 0.5, 6, (800 - 5 * 8) / 6.0 } }) {
        const PetGalleryLayout layout = PetGalleryLayout::forWidth(c.width, c.textScale);
        EXPECT_EQ(layout.columns, c.columns) << c.width << " x" << c.textScale;
        EXPECT_DOUBLE_EQ(layout.tileWidth, c.tileWidth) << c.width << " x" << c.textScale;
    }
}

TEST_F(PetSettingsDialogTest, CarouselShowsTheNextActionAtOnceAndNeverRepeats)
{
    PetSettingsDialog dialog;
    show(dialog);
    dialog.setCarousel(true);
    EXPECT_TRUE(dialog.isCarouselRunning());
    StarfishAction last = dialog.selectedAction();
    int replay = dialog.replayCount();
    // Switching the carousel on already counts as one replay, because the next action starts at
    // once and not after the first interval.
    EXPECT_EQ(replay, 1);
    for (int i = 0; i < 45; ++i) {
        clock.advance(PetSettingsDialog::kCarouselMillis);
        // Only neighbouring actions must differ; an action may come back later. Many steps are
        // taken so that a repeat has many chances to show.
        EXPECT_NE(dialog.selectedAction(), last) << i;
        EXPECT_EQ(dialog.replayCount(), ++replay);
        last = dialog.selectedAction();
    }
    for (StarfishCharacter* pet : pets(dialog))
        EXPECT_EQ(pet->config().action, last);

    // The carousel pauses in the background and comes back on return.
    dialog.setApplicationState(Qt::ApplicationHidden);
    // Running and being switched on are separate states. Going to the background stops only the
    // running, which is why returning can resume without a new setCarousel() call.
    EXPECT_FALSE(dialog.isCarouselRunning());
    dialog.setApplicationState(Qt::ApplicationActive);
    EXPECT_TRUE(dialog.isCarouselRunning());

    // Selecting a tile turns the carousel off and marks the tile.
    auto* tile = dialog.findChild<PetActionTile*>(QStringLiteral("pet-action-sad"));
    ASSERT_NE(tile, nullptr);
    tile->click();
    // A choice by hand clears the switch itself, so the carousel will not replace the chosen
    // action later.
    EXPECT_FALSE(dialog.isCarouselOn());
    EXPECT_FALSE(dialog.isCarouselRunning());
    EXPECT_EQ(dialog.selectedAction(), StarfishAction::Sad);
    EXPECT_TRUE(tile->isSelected());
    EXPECT_FALSE(dialog.findChild<PetActionTile*>(QStringLiteral("pet-action-idle"))->isSelected());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("pet-preview-title"))->text(), starfishActionLabel(StarfishAction::Sad));
}

TEST_F(PetSettingsDialogTest, PauseFreezesThePetsAndReplayRestartsThem)
{
    PetSettingsDialog dialog;
    show(dialog);
    // The same pointers are used until the end of the test, so pausing and replaying must act on
    // these pets and not create new ones.
    const auto all = pets(dialog);
    ASSERT_EQ(all.size(), 3);
    for (StarfishCharacter* pet : all)
        ASSERT_TRUE(pet->isTicking());
    // Moves the animation on first, so the pets are stopped partway and not at their starting
    // pose.
    clock.advance(600);
    auto* play = dialog.findChild<QAbstractButton*>(QStringLiteral("pet-preview-play"));
    play->click();
    EXPECT_EQ(play->text(), QStringLiteral("播放"));
    EXPECT_EQ(dialog.selectedAction(), StarfishAction::Idle);
    for (StarfishCharacter* pet : all)
        EXPECT_FALSE(pet->isTicking());
    const StarfishFrame frozen = all.front()->frame();
    // The clock runs on by the same amount while paused, and the frame must not change.
    clock.advance(600);
    EXPECT_EQ(all.front()->frame(), frozen);

    // Replay is pressed while paused: it must start playback again as well as put each pet back to
    // time zero.
    dialog.findChild<QAbstractButton*>(QStringLiteral("pet-preview-replay"))->click();
    EXPECT_TRUE(dialog.isPlaying());
    for (StarfishCharacter* pet : all) {
        EXPECT_TRUE(pet->isTicking());
        EXPECT_EQ(pet->elapsedMicros(), 0);
    }
}

TEST_F(PetSettingsDialogTest, ReducedMotionDisablesTheControlsAndTheCarousel)
{
    PetSettingsDialog dialog;
    show(dialog);
    dialog.setReduceMotion(true);
    for (const char* key : { "pet-preview-play", "pet-preview-replay", "pet-preview-random" })
        EXPECT_FALSE(dialog.findChild<QAbstractButton*>(QString::fromLatin1(key))->isEnabled()) << key;
    // Asked for after reduced motion is on, the carousel must still not run.
    dialog.setCarousel(true);
    EXPECT_FALSE(dialog.isCarouselRunning());
    const auto labels = dialog.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QStringLiteral("已开启系统“减弱动态效果”，当前显示静态预览。");
    }));
}

TEST_F(PetSettingsDialogTest, WideAndNarrowLayoutsAndAnOffscreenPicture)
{
    PetSettingsDialog narrow;
    show(narrow, QSize(600, 700));
    EXPECT_FALSE(narrow.isWideLayout());
    auto* gallery = narrow.findChild<QWidget*>(QStringLiteral("pet-actions-gallery"));
    ASSERT_NE(gallery, nullptr);
    // In the narrow layout the preview pet is placed inside the gallery widget. The wide layout
    // below keeps it outside.
    EXPECT_TRUE(gallery->isAncestorOf(pets(narrow).front()));

    PetSettingsDialog wide;
    show(wide);
    EXPECT_TRUE(wide.isWideLayout());
    EXPECT_FALSE(wide.findChild<QWidget*>(QStringLiteral("pet-actions-gallery"))->isAncestorOf(pets(wide).front()));
    EXPECT_GT(wide.galleryColumns(), 1);

    const QImage image = wide.grab().toImage();
    ASSERT_FALSE(image.isNull());
    // Without the variable the picture goes to the temporary directory, so saving is tested on
    // every run.
    const QString dir = qEnvironmentVariable("PELICAN_GALLERY_DIR", QDir::tempPath());
    EXPECT_TRUE(image.save(QDir(dir).filePath(QStringLiteral("pet_settings_dialog.png"))));
}

TEST_F(PetSettingsDialogTest, OnlyOneDialogOpensAtATime)
{
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(1400, 900);
    window.show();
    auto first = showPetSettingsDialog(&window);
    test::drainEvents();
    auto second = showPetSettingsDialog(&window);
    // The second request finishes at once and opens nothing, while the first stays pending with
    // its dialog.
    EXPECT_TRUE(second.isReady());
    EXPECT_FALSE(first.isReady());
    EXPECT_EQ(window.findChildren<PetSettingsDialog*>().size(), 1);
    window.findChild<QAbstractButton*>(QStringLiteral("pet-settings-close"))->click();
    // Two passes let work queued during the first also run before the task is checked.
    test::drainEvents();
    test::drainEvents();
    EXPECT_TRUE(first.isReady());
    // A new dialog must open here, which shows that closing the first one lifted the block.
    auto third = showPetSettingsDialog(&window);
    test::drainEvents();
    EXPECT_FALSE(third.isReady());
    EXPECT_EQ(window.findChildren<PetSettingsDialog*>().size(), 1);
    // Dismissing the route from code has to finish the task just as the close button does.
    ModalRoute::of(window.findChild<PetSettingsDialog*>())->dismiss();
    test::drainEvents();
    test::drainEvents();
    EXPECT_TRUE(third.isReady());
}

} // namespace
} // namespace pelican
