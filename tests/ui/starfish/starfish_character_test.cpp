/*
 * Drives a starfish pet widget with a fake clock and checks when its ticker runs, which frame it
 * shows and what assistive technology sees of it. The fixture builds a configuration with fixed
 * values, and many tests place the pet in a shown host through showPet(). From there
 * clock.advance() moves animation time, while test::drainEvents() gives the event loop the turn in
 * which the pet learns that it came on or went off screen. Expected still frames come from
 * StarfishFrame::sample() with the same seed as the configuration.
 */
#include "ui/kit/controls/accessible_parts.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/starfish/starfish_character.h"
#include "ui/starfish/starfish_frame_holder.h"

#include "support/fake_clock.h"

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace pelican {
namespace {

class StarfishCharacterTest : public ::testing::Test {
protected:
    // The seed is fixed at 7 so that pets can be compared with sampled frames. The expectations
    // repeat that number, so changing it here means changing it there too.
    StarfishCharacter::Config config(StarfishMode mode, std::optional<StarfishAction> action = std::nullopt)
    {
        StarfishCharacter::Config c;
        c.mode = mode;
        c.size = 36;
        c.seed = 7;
        c.action = action;
        return c;
    }
    // A shown host holding the pet; the scan after the first turn of the event loop finds it on screen.
    StarfishCharacter* showPet(StarfishCharacter::Config c)
    {
        // Assigning a new host destroys the old one with the pet parented to it, so a pointer from
        // an earlier showPet() call must not be used after the next call.
        host = std::make_unique<QWidget>();
        host->setAttribute(Qt::WA_DontShowOnScreen);
        host->resize(200, 200);
        auto* pet = new StarfishCharacter(c, host.get());
        pet->move(10, 10);
        host->show();
        test::drainEvents();
        return pet;
    }
    // Declared before host, so it is destroyed after it: a pet in the host never outlives the
    // clock.
    test::FakeClock clock;
    std::unique_ptr<QWidget> host;
};

TEST_F(StarfishCharacterTest, ThinkingPetStaysStillUntilTheFirstScanThenAnimatesFromZero)
{
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(100, 100);
    StarfishCharacter pet(config(StarfishMode::Thinking), &window);
    EXPECT_FALSE(pet.isTicking());
    // The window is not shown yet, so the pet must present the frame sampled with motion off and
    // no action.
    EXPECT_EQ(pet.frame(), StarfishFrame::sample(StarfishMode::Thinking, { .action = {}, .moving = false, .seed = 7 }));
    window.show();
    test::drainEvents();
    ASSERT_TRUE(pet.isTicking());
    clock.advance(100);
    // Elapsed time may trail the 100 ms advance by up to 4 ms, but it must not run ahead of it.
    EXPECT_GE(pet.elapsedMicros(), 96'000);
    EXPECT_LE(pet.elapsedMicros(), 100'000);
    EXPECT_NE(pet.frame(), StarfishFrame::sample(StarfishMode::Thinking, { .action = {}, .moving = false, .seed = 7 }));
}

TEST_F(StarfishCharacterTest, PublishesAtMostTwentyFourFramesASecond)
{
    auto* pet = showPet(config(StarfishMode::Idle, StarfishAction::Celebrate));
    int published = 0;
    // Counting starts after showPet() has returned, so frames published while the pet was being
    // shown do not use up the budget.
    QObject::connect(pet->frameHolder(), &StarfishFrameHolder::changed, pet, [&published] { ++published; });
    clock.advance(1000);
    // 24 is the ceiling for one second; the floor of 18 keeps a stalled ticker from passing.
    EXPECT_GE(published, 18);
    EXPECT_LE(published, 24);
}

TEST_F(StarfishCharacterTest, FixedModesAndReducedMotionNeverTick)
{
    for (const StarfishMode mode : { StarfishMode::Succeeded, StarfishMode::Failed }) {
        auto* pet = showPet(config(mode));
        clock.advance(200);
        EXPECT_FALSE(pet->isTicking()) << toString(mode).toStdString();
        EXPECT_EQ(pet->frame(), StarfishFrame::sample(mode, { .action = {}, .moving = false, .seed = 7 }));
    }

    host = std::make_unique<QWidget>();
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->resize(100, 100);
    // The scope and the pet are siblings under host; the pet is not parented to the scope.
    auto* scope = new ReducedMotionScope(true, host.get());
    auto* pet = new StarfishCharacter(config(StarfishMode::Thinking, StarfishAction::Orbit), host.get());
    host->show();
    test::drainEvents();
    clock.advance(200);
    EXPECT_FALSE(pet->isTicking());
    // The explicit action posed still, at 1.2 s.
    EXPECT_EQ(pet->frame().action, StarfishAction::Orbit);
    EXPECT_DOUBLE_EQ(pet->frame().time, 1.2);

    // The pet is on screen, so reduced motion alone accounts for the stopped ticker. The toggles
    // that follow run without draining events, so the ticker has to react within the
    // setReduceMotion() call.
    EXPECT_TRUE(pet->isPaintedOnScreen());
    scope->setReduceMotion(false);
    EXPECT_TRUE(pet->isTicking());
    scope->setReduceMotion(true);
    EXPECT_FALSE(pet->isTicking());
}

TEST_F(StarfishCharacterTest, HidingStopsTheClockAndShowingResumesItWhereItStood)
{
    auto* pet = showPet(config(StarfishMode::Idle));
    clock.advance(500);
    const qint64 stood = pet->elapsedMicros();
    pet->hide();
    test::drainEvents();
    EXPECT_FALSE(pet->isTicking());
    clock.advance(5000);
    EXPECT_EQ(pet->elapsedMicros(), stood);
    pet->show();
    test::drainEvents();
    ASSERT_TRUE(pet->isTicking());
    // The upper bound shows that hidden time is not caught up on resuming: counting the 5 s spent
    // hidden would add 5,000,000 microseconds, far beyond the 100,000 allowed.
    clock.advance(100);
    EXPECT_GT(pet->elapsedMicros(), stood);
    EXPECT_LE(pet->elapsedMicros(), stood + 100'000);
}

TEST_F(StarfishCharacterTest, StopsWhenScrolledOutAndResumesWhenScrolledBack)
{
    QScrollArea area;
    area.setAttribute(Qt::WA_DontShowOnScreen);
    area.resize(120, 120);
    // Created without a parent; setWidget() hands it to the scroll area, which then owns it and
    // the pet inside.
    auto* content = new QWidget;
    content->resize(100, 1000);
    auto* pet = new StarfishCharacter(config(StarfishMode::Thinking), content);
    pet->move(10, 10);
    area.setWidget(content);
    area.show();
    test::drainEvents();
    ASSERT_TRUE(pet->isTicking());
    // The pet starts at y = 10 with a configured size of 36, so scrolling by 600 leaves it far
    // above the viewport. The content is 1000 high and the area 120, so 600 is within the scroll
    // range.
    area.verticalScrollBar()->setValue(600);
    test::drainEvents();
    EXPECT_FALSE(pet->isPaintedOnScreen());
    EXPECT_FALSE(pet->isTicking());
    area.verticalScrollBar()->setValue(0);
    test::drainEvents();
    EXPECT_TRUE(pet->isTicking());
}

TEST_F(StarfishCharacterTest, AnOffstagePageStopsThePet)
{
    QStackedWidget stack;
    stack.setAttribute(Qt::WA_DontShowOnScreen);
    auto* page = new QWidget;
    auto* pet = new StarfishCharacter(config(StarfishMode::Idle), page);
    // The first page added to a QStackedWidget becomes the current one, so the pet starts on the
    // visible page and is hidden by switching to index 1.
    stack.addWidget(page);
    stack.addWidget(new QWidget);
    stack.show();
    test::drainEvents();
    ASSERT_TRUE(pet->isTicking());
    stack.setCurrentIndex(1);
    test::drainEvents();
    EXPECT_FALSE(pet->isTicking());
}

TEST_F(StarfishCharacterTest, BackgroundTickerModeAndMotionStopTheTicker)
{
    auto* pet = showPet(config(StarfishMode::Idle, StarfishAction::Humming));
    for (const Qt::ApplicationState state : { Qt::ApplicationHidden, Qt::ApplicationSuspended }) {
        // The state is handed to the pet directly and checked without draining events, so stopping
        // and resuming must happen inside the call.
        pet->setApplicationState(state);
        EXPECT_FALSE(pet->isTicking());
        pet->setApplicationState(Qt::ApplicationActive);
        EXPECT_TRUE(pet->isTicking());
    }
    pet->setTickerEnabled(false);
    EXPECT_FALSE(pet->isTicking());
    // Switched back on so that the disabled ticker cannot be what stops the pet in the motion
    // check below.
    pet->setTickerEnabled(true);

    clock.advance(300);
    const StarfishFrame shown = pet->frame();
    auto c = pet->config();
    c.motion = false;
    pet->setConfig(c);
    EXPECT_FALSE(pet->isTicking());
    EXPECT_EQ(pet->frame(), shown); // the last frame stays; no still frame replaces it
}

TEST_F(StarfishCharacterTest, ReplayRestartsTheClockAndTheSeedIsKept)
{
    auto* pet = showPet(config(StarfishMode::Idle, StarfishAction::Waking));
    clock.advance(700);
    ASSERT_GT(pet->elapsedMicros(), 600'000);
    // Starting from the pet's own configuration leaves the seed as the only difference in the
    // first setConfig(), and the replay value as the only new one in the second.
    auto c = pet->config();
    c.seed = 99;
    pet->setConfig(c);
    EXPECT_EQ(pet->seed(), 7);
    EXPECT_GT(pet->elapsedMicros(), 600'000); // a seed change alone restarts nothing
    // A changed replay value restarts the clock from zero, though mode and action are the same as
    // before.
    c.replay = 1;
    pet->setConfig(c);
    EXPECT_EQ(pet->elapsedMicros(), 0);
    EXPECT_TRUE(pet->isTicking());
    clock.advance(100);
    EXPECT_LE(pet->elapsedMicros(), 100'000);
}

TEST_F(StarfishCharacterTest, PetsWithTheSameSeedShowTheSameFrames)
{
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(100, 60);
    auto* a = new StarfishCharacter(config(StarfishMode::Showcase), &window);
    auto* b = new StarfishCharacter(config(StarfishMode::Showcase), &window);
    // With a size of 36 the pets cover x from 0 to 36 and from 50 to 86, so both fit inside the
    // window of 100 by 60 and neither covers the other.
    b->move(50, 0);
    window.show();
    test::drainEvents();
    for (int i = 0; i < 5; ++i) {
        // Five steps of 777 ms compare the pair at several points up to 3885 ms, not just at the
        // start.
        clock.advance(777);
        EXPECT_EQ(a->frame(), b->frame());
    }
}

// Decorative beside every agent reply: assistive technology passes over the pet.
TEST_F(StarfishCharacterTest, ThePetIsHiddenFromAccessibility)
{
    StarfishCharacter* pet = showPet(config(StarfishMode::Idle));
    // The host is already visible, and Qt does not show a child added later by itself, hence the
    // explicit show().
    auto* still = new StarfishCharacter(config(StarfishMode::Thinking, StarfishAction::Happy), host.get());
    still->show();
    for (QWidget* w : { static_cast<QWidget*>(pet), static_cast<QWidget*>(still) }) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(face, nullptr);
        EXPECT_TRUE(face->state().invisible);
        EXPECT_FALSE(face->state().focusable);
        EXPECT_EQ(face->role(), QAccessible::NoRole);
        EXPECT_TRUE(face->text(QAccessible::Name).isEmpty());
        EXPECT_EQ(face->childCount(), 0) << "nothing of it is reachable below";
        EXPECT_TRUE(isHiddenFromAccessibility(w));
    }
    // The host stays as it was.
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(host.get())->state().invisible);
}

} // namespace
} // namespace pelican
