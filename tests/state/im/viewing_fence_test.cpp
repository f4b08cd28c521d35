/*
 * Pins down when a room counts as being viewed: IM active, app resumed, window visible and
 * focused, and the asked id equal to the displayed one. The setters feed one combined state, and
 * changed is emitted when that state really differs, which the fixture counts.
 */
#include "state/im/viewing_fence.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

class ViewingFenceTest : public ::testing::Test {
protected:
    ViewingFence fence;
    int notifications = 0;

    void SetUp() override
    {
        QObject::connect(&fence, &ViewingFence::changed, &fence, [this] { ++notifications; });
    }
};

TEST_F(ViewingFenceTest, ViewsARoomOnlyWhenEverythingHoldsAndTheIdMatchesExactly)
{
    EXPECT_EQ(fence.state(), ViewingFenceState {});
    // The app and window conditions hold by default, so activating IM and setting a room is
    // enough.
    fence.setImActive(true);
    fence.setDisplayedRoom(u"  r1 "_s);
    EXPECT_EQ(fence.state().displayedRoomId, u"r1"_s);
    EXPECT_TRUE(fence.isViewingRoom(u"r1"_s));
    EXPECT_FALSE(fence.isViewingRoom(u" r1"_s)) << "the asked id is not trimmed";
    EXPECT_FALSE(fence.isViewingRoom(QString()));

    fence.setAppResumed(false);
    EXPECT_FALSE(fence.isViewingRoom(u"r1"_s));
    fence.setAppResumed(true);
    // The first argument is focus and the second visibility; focus is stored as false when the
    // window is hidden.
    fence.setWindowState(true, false);
    EXPECT_FALSE(fence.state().windowFocused) << "a hidden window is never focused";
    EXPECT_FALSE(fence.isViewingRoom(u"r1"_s));
    fence.setWindowState(true, true);
    fence.setImActive(false);
    EXPECT_FALSE(fence.isViewingRoom(u"r1"_s));
}

TEST_F(ViewingFenceTest, NotifiesOnlyOnChange)
{
    fence.setDisplayedRoom(u"r1"_s);
    fence.setDisplayedRoom(u" r1 "_s);
    EXPECT_EQ(notifications, 1);
    fence.setDisplayedRoom(u"   "_s);
    EXPECT_EQ(fence.state().displayedRoomId, std::nullopt) << "blanks clear the room";
    fence.setDisplayedRoom(std::nullopt);
    EXPECT_EQ(notifications, 2);

    // These three calls repeat the default values, so the count stays at 2.
    fence.setImActive(false);
    fence.setAppResumed(true);
    fence.setWindowState(true, true);
    EXPECT_EQ(notifications, 2);
    // Losing focus and visibility together gives one signal, not two.
    fence.setWindowState(false, false);
    fence.setWindowState(true, false);
    EXPECT_EQ(notifications, 3) << "focus without visibility is no change";
}

} // namespace
} // namespace pelican
