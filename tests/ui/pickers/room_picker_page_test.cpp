/*
 * Opens the room picker as a modal over a shown window and works it with clicks, keys and typed
 * text. showRoomPickerPage hands back a result still to come, openPage() finds the page in the
 * window's overlay layer, and the spec's forward callback stands for the server. Each flow test
 * awaits the result only once the page has been told to close: a successful forward gives true, a
 * dismissal gives no value.
 */
#include "core/errors.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/im/lent_photos.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/pickers/room_picker_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Only a group gets member names; the preview is the same for all targets.
RoomForwardTarget forwardTarget(QString id, QString title, bool group)
{
    RoomForwardTarget t;
    t.roomId = std::move(id);
    t.title = std::move(title);
    t.preview = u"最近一条消息"_s;
    t.isGroup = group;
    if (group)
        t.memberAvatarNames = { u"王芳"_s, u"李雷"_s, u"韩梅梅"_s };
    return t;
}

// The window is declared after the clock, so it and the overlays in it are destroyed while the
// clock still exists.
class RoomPickerPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(1000, 800);
        window.show();
    }
    // Returns the page of the first modal route not yet closed, or null when there is none. The
    // closed check matters because a route can still be among the entries after it was closed.
    RoomPickerPage* openPage() const
    {
        for (auto* entry : OverlayLayer::of(const_cast<QWidget*>(&window))->entries()) {
            auto* route = qobject_cast<ModalRoute*>(entry);
            if (route && !route->isClosed())
                return qobject_cast<RoomPickerPage*>(route->content());
        }
        return nullptr;
    }
    void clickTarget(RoomPickerPage& page, const QString& roomId)
    {
        // The row must be listed at this moment: a key that is filtered out has an empty box. The
        // assertion then ends only this helper and marks the test failed, while the caller goes
        // on.
        const QRect box = page.list()->rectOfKey(roomPickerRowKey(roomId));
        ASSERT_FALSE(box.isEmpty());
        QTest::mouseClick(page.list()->viewport(), Qt::LeftButton, {}, box.center());
        test::drainEvents();
    }
    template <typename T> T* child(RoomPickerPage& page, const QString& key)
    {
        // Looks up by object name and gives null when the name or the type does not fit.
        return page.findChild<T*>(key);
    }

    test::FakeClock clock;
    QWidget window;
};

// Three attempts at one target: the first throws, the second reports an invalid message, and the
// third, started by dropping that message, succeeds and closes the page.
TEST_F(RoomPickerPageTest, SourceHiddenSearchAndTheDropAndRetryFlow)
{
    // Declared before the spec because its callbacks hold references to these locals.
    QStringList forwardedTo;
    QList<QStringList> dropped;
    int attempt = 0;
    RoomPickerSpec spec;
    spec.kind = RoomForwardKind::Separate;
    spec.targets = { forwardTarget(u"r0"_s, u"来源群"_s, true), forwardTarget(u"r1"_s, u"面料群"_s, true),
        forwardTarget(u"r2"_s, u"王芳"_s, false) };
    // The source room is among the targets but must not be offered, so only r1 and r2 are expected
    // in the list.
    spec.currentRoomId = u"r0"_s;
    spec.sourceSummary = u"已选择 3 条消息，将按原顺序逐条转发"_s;
    spec.forward = [&](QString roomId) -> Task<RoomForwardOutcome> {
        forwardedTo.append(roomId);
        ++attempt;
        if (attempt == 1)
            throw StateError(u"offline"_s);
        if (attempt == 2)
            co_return RoomForwardOutcome { false, u"部分消息无法转发"_s, u"消息已被撤回"_s, { u"m2"_s }, true };
        co_return RoomForwardOutcome { true, {}, {}, {}, false };
    };
    spec.dropInvalid = [&](QStringList ids) -> Task<> {
        dropped.append(ids);
        co_return;
    };
    auto shown = showRoomPickerPage(&window, spec);
    auto* page = openPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->size(), QSize(560, 680));
    EXPECT_EQ(page->list()->keys(), (QStringList { roomPickerRowKey(u"r1"_s), roomPickerRowKey(u"r2"_s) }));
    EXPECT_TRUE(child<QWidget>(*page, u"room-picker-source"_s)->isVisible());

    page->searchField()->insert(u"面料"_s); // typed text, not keys: the test keyboard knows ASCII only
    EXPECT_EQ(page->list()->keys(), QStringList { roomPickerRowKey(u"r1"_s) });
    // Added behind the text already there, so the query becomes 面料xyz and matches no title.
    page->searchField()->insert(u"xyz"_s); // typed text, not keys: the test keyboard knows ASCII only
    EXPECT_TRUE(page->list()->keys().isEmpty());
    EXPECT_EQ(child<QLabel>(*page, u"room-picker-empty"_s)->text(), u"没有找到相关会话"_s);
    // Brings r2 back into the list; clickTarget below could not find it under the filter.
    page->searchField()->clear();

    auto* confirm = page->confirmButton();
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_EQ(confirm->text(), u"逐条转发"_s);
    clickTarget(*page, u"r2"_s);
    EXPECT_TRUE(confirm->isEnabled());

    // First attempt: the exception's own text, offline, is not shown but a general message. There
    // is no invalid message, so dropping is not offered.
    confirm->click();
    test::drainEvents();
    auto* error = child<QWidget>(*page, u"room-picker-error"_s);
    ASSERT_TRUE(error->isVisible());
    EXPECT_EQ(error->findChildren<QLabel*>().first()->text(), u"转发失败，请重试"_s);
    EXPECT_FALSE(child<QWidget>(*page, u"room-picker-drop-invalid"_s)->isVisible());

    // Second attempt, without choosing a target again: the selection outlives a failure.
    confirm->click();
    test::drainEvents();
    EXPECT_EQ(child<QLabel>(*page, u"room-picker-invalid"_s)->text(), u"1 条消息已失效"_s);
    auto* drop = child<StyledButton>(*page, u"room-picker-drop-invalid"_s);
    ASSERT_TRUE(drop->isVisible());
    // No further click on confirm follows, yet three forwards are expected below: dropping starts
    // the next forward by itself.
    drop->click();
    EXPECT_EQ(test::await(std::move(shown)), std::optional<bool>(true));
    EXPECT_EQ(dropped, QList<QStringList> { { u"m2"_s } });
    EXPECT_EQ(forwardedTo, (QStringList { u"r2"_s, u"r2"_s, u"r2"_s }));
}

TEST_F(RoomPickerPageTest, TargetRowsShowThePeersPhotoAndTheMembersTiles)
{
    const QColor peer(0xD0, 0x40, 0x30);
    const QColor member(0x30, 0x90, 0x50);
    test::LentPhotos photos(&window);
    RoomForwardTarget direct = forwardTarget(u"r1"_s, u"王芳"_s, false);
    direct.directPeerAvatarUrl = photos.serve(u"peer"_s, peer);
    RoomForwardTarget group = forwardTarget(u"r2"_s, u"面料群"_s, true);
    // Two tiles share the face: the left has a photo, the right has only a name.
    group.avatarTiles = { { u"李雷"_s, photos.serve(u"member"_s, member), false }, { u"韩梅梅"_s, std::nullopt, false } };
    RoomPickerSpec spec;
    spec.kind = RoomForwardKind::Separate;
    spec.targets = { direct, group };
    spec.forward = [](QString) -> Task<RoomForwardOutcome> { co_return RoomForwardOutcome { true, {}, {}, {}, false }; };
    auto shown = showRoomPickerPage(&window, spec);
    auto* page = openPage();
    ASSERT_TRUE(page);
    test::drainEvents();
    // The face: 9 into the card, 40 wide, centred.
    const auto colourAt = [&](const QString& roomId, qreal fraction) {
        // A fraction of 0.5 samples 29 pixels from the row's left edge. For the two tiles, 0.25
        // and 0.75 give 19 and 39, the middle of the left and the right half.
        const QRect box = page->list()->rectOfKey(roomPickerRowKey(roomId));
        return test::shownColour(page->list()->viewport(), QPointF(box.left() + 9 + 40 * fraction, box.center().y()));
    };
    // Photos arrive some time after the rows are drawn, so the colour is waited for.
    ASSERT_TRUE(test::runUntil([&] { return colourAt(u"r1"_s, 0.5) == peer; })) << colourAt(u"r1"_s, 0.5).name().toStdString();
    ASSERT_TRUE(test::runUntil([&] { return colourAt(u"r2"_s, 0.25) == member; }));
    // Checked after the left photo has arrived; earlier, the right half would differ merely
    // because nothing was loaded.
    EXPECT_NE(colourAt(u"r2"_s, 0.75), member) << "a tile without a photo keeps its initial";
}

TEST_F(RoomPickerPageTest, ClosingAnswersNothingAndWaitsForARunningForward)
{
    // Keeps the forward running until the test completes it, which leaves time to try closing in
    // between.
    Completer<RoomForwardOutcome> pending;
    RoomPickerSpec spec;
    spec.targets = { forwardTarget(u"r1"_s, u"面料群"_s, true) };
    spec.forward = [&](QString) -> Task<RoomForwardOutcome> { co_return co_await pending.future(); };
    auto shown = showRoomPickerPage(&window, spec);
    auto* page = openPage();
    ASSERT_NE(page, nullptr);
    // No kind is set in this spec, and the button has the general label instead of the one for
    // separate forwarding.
    EXPECT_EQ(page->confirmButton()->text(), u"转发"_s);
    clickTarget(*page, u"r1"_s);
    // Return in the search field submits the chosen target just as the button does.
    QTest::keyClick(page->searchField(), Qt::Key_Return);
    test::drainEvents();
    EXPECT_EQ(page->confirmButton()->text(), u"转发中…"_s);
    // Neither Escape nor cancel may close the page during a forward, since its answer would have
    // nowhere to appear; the same page must still be open below.
    QTest::keyClick(page, Qt::Key_Escape);
    child<StyledButton>(*page, u"room-picker-cancel"_s)->click();
    test::drainEvents();
    EXPECT_EQ(openPage(), page);
    pending.complete(RoomForwardOutcome { false, u"目标会话不可用"_s, {}, {}, false });
    test::drainEvents();
    EXPECT_TRUE(child<QWidget>(*page, u"room-picker-error"_s)->isVisible());
    // Once the failure has been answered, Escape closes again and the result holds no value.
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_FALSE(test::await(std::move(shown)));
}

} // namespace
} // namespace pelican
