#include "core/list_change_model.h"
#include "core/list_change_set.h"
#include "support/fake_clock.h"
#include "ui/kit/lists/virtual_widget_list.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace pelican {
namespace {

using Origin = VirtualWidgetList::Origin;

/// 50-high items, each 10 after the one before, in a 400-high view; heights can be changed.
class VirtualWidgetListTest : public ::testing::TestWithParam<Origin> {
protected:
    void open(int count, VirtualWidgetList::ItemGap gap = [](int) { return 10; })
    {
        heights.assign(std::size_t(count), 50);
        model.apply(ListChangeSet::makeReset());
        list = std::make_unique<VirtualWidgetList>(GetParam());
        // Estimates that come true keep positions exact before items are built.
        list->setEstimatedHeight(50);
        list->setModel(
            &model,
            [this](int item) {
                auto* w = new QWidget;
                w->setFixedHeight(heights[std::size_t(item)]);
                return w;
            },
            std::move(gap));
        list->resize(300, 400);
        list->setAttribute(Qt::WA_DontShowOnScreen);
        list->show();
        test::drainEvents();
    }

    /// The top of an item's widget in the viewport, or INT_MIN when it is not built.
    int topOf(int item) const
    {
        const QWidget* w = list->itemWidget(item);
        return w ? w->y() : INT_MIN;
    }

    void setHeight(int item, int height)
    {
        heights[std::size_t(item)] = height;
        ListChangeSet change;
        change.update(item, 1);
        model.apply(change);
    }
    void insertAtOrigin(int count, int height)
    {
        heights.insert(heights.begin(), std::size_t(count), height);
        ListChangeSet change;
        change.insert(0, count);
        model.apply(change);
    }
    void removeAtOrigin(int count)
    {
        heights.erase(heights.begin(), heights.begin() + count);
        ListChangeSet change;
        change.remove(0, count);
        model.apply(change);
    }

    std::vector<int> heights;
    ListChangeModel model { [this] { return int(heights.size()); }, [](int, int) { return QVariant(); } };
    std::unique_ptr<VirtualWidgetList> list;
};

TEST_P(VirtualWidgetListTest, OnlyItemsNearTheScreenHaveWidgets)
{
    open(1000);
    const int vh = list->viewport()->height();
    // Each item takes 60 (with its gap): the screen and 100 either side hold a dozen.
    EXPECT_LE(list->builtItems().size(), std::size_t((vh + 200) / 60 + 2));
    EXPECT_EQ(list->builtItems().front(), 0);
    const bool top = GetParam() == Origin::Top;
    EXPECT_EQ(topOf(0), top ? 10 : vh - 60);
    EXPECT_EQ(list->verticalScrollBar()->value(), top ? 0 : list->verticalScrollBar()->maximum());

    list->jumpTo(30000);
    EXPECT_EQ(topOf(0), INT_MIN);
    EXPECT_NE(topOf(500), INT_MIN);
    EXPECT_LE(list->builtItems().size(), std::size_t((vh + 200) / 60 + 2));
}

TEST_P(VirtualWidgetListTest, HomeAndEndGoToTheTopAndTheBottom)
{
    // The items far from the origin, never built yet, are taller than estimated: the far end
    // moves as they are built.
    open(1000);
    for (int item = 900; item < 1000; ++item)
        heights[std::size_t(item)] = 90;
    const bool top = GetParam() == Origin::Top;
    const int vh = list->viewport()->height();
    QScrollBar* bar = list->verticalScrollBar();
    QTest::keyClick(list.get(), Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    const int last = top ? 999 : 0;
    ASSERT_NE(topOf(last), INT_MIN);
    EXPECT_EQ(topOf(last) + heights[std::size_t(last)] + (top ? 0 : 10), vh);
    QTest::keyClick(list.get(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    const int first = top ? 0 : 999;
    ASSERT_NE(topOf(first), INT_MIN);
    EXPECT_EQ(topOf(first), top ? 10 : 0);
    QTest::keyClick(list.get(), Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(bar->value(), 0) << "a selection key is not a scroll";
}

TEST_P(VirtualWidgetListTest, AClickOnARowLetsHomeAndEndReachTheList)
{
    open(1000);
    QApplication::setActiveWindow(list.get());
    QWidget* row = list->itemWidget(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(list->focusPolicy(), Qt::StrongFocus);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 5));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "a click in the list gives it the keyboard";
    QTest::keyClick(focused, Qt::Key_End);
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
}

TEST_P(VirtualWidgetListTest, ChangesBetweenTheOriginAndTheScreenKeepWhatIsRead)
{
    open(1000);
    list->jumpTo(2000);
    // Item 35 (2110 to 2160 from the origin) is on screen; item 32 (1930 to 1980) lies just
    // before it, built in the band.
    const int read = topOf(35);
    ASSERT_NE(read, INT_MIN);
    ASSERT_NE(topOf(32), INT_MIN);
    setHeight(32, 150);
    EXPECT_EQ(list->offset(), 2100);
    EXPECT_EQ(topOf(35), read);

    insertAtOrigin(3, 50);
    EXPECT_EQ(topOf(38), read) << "items inserted at the origin push the offset";
    removeAtOrigin(3);
    EXPECT_EQ(topOf(35), read);

    // At the origin an inserted item shows.
    list->jumpTo(0);
    insertAtOrigin(1, 80);
    EXPECT_EQ(list->offset(), 0);
    EXPECT_NE(topOf(0), INT_MIN);
    EXPECT_EQ(list->itemWidget(0)->height(), 80);
}

TEST_P(VirtualWidgetListTest, AListThatKeepsItsOffsetLetsInsertionsMoveTheScreen)
{
    open(1000);
    list->setKeepsOffsetOnInsertion(true);
    list->jumpTo(2000);
    const int read = topOf(35);
    ASSERT_NE(read, INT_MIN);
    const int away = GetParam() == Origin::Top ? 180 : -180;

    insertAtOrigin(3, 50);
    EXPECT_EQ(list->offset(), 2000);
    EXPECT_EQ(topOf(35), read);
    EXPECT_EQ(topOf(38), read + away) << "the item read moved away from the origin";
    removeAtOrigin(3);
    EXPECT_EQ(list->offset(), 2000);
    EXPECT_EQ(topOf(35), read);

    // A height that changes before the screen still moves the offset.
    setHeight(32, 150);
    EXPECT_EQ(list->offset(), 2100);
    EXPECT_EQ(topOf(35), read);
}

TEST_P(VirtualWidgetListTest, OffsetForPlacesAnItemAtAFractionOfTheViewport)
{
    open(1000);
    const int room = int(list->viewportHeight()) - 50;
    for (qreal fraction : { 0.0, 0.5, 1.0 }) {
        list->jumpTo(list->offsetFor(40, fraction));
        // The fraction counts from the origin's edge of the viewport.
        const qreal fromTop = GetParam() == Origin::Top ? fraction : 1 - fraction;
        EXPECT_EQ(topOf(40), qRound(fromTop * room)) << fraction;
    }
    EXPECT_EQ(list->offsetFor(1000, 0), list->offset()) << "an item out of range keeps the offset";
}

// Starts are kept up to date across insertions and removals rather than summed again; gaps that
// depend on a neighbour (a wider gap where the kind changes) must come out as a fresh sum would.
TEST_P(VirtualWidgetListTest, StartsFollowInsertionsAndRemovalsAnywhere)
{
    std::vector<int> kinds;
    const auto gap = [&kinds](int item) {
        return item > 0 && kinds[std::size_t(item)] != kinds[std::size_t(item - 1)] ? 20 : 4;
    };
    open(0, gap);
    const auto put = [&](int at, int count, int kind, int height) {
        heights.insert(heights.begin() + at, std::size_t(count), height);
        kinds.insert(kinds.begin() + at, std::size_t(count), kind);
        ListChangeSet change;
        change.insert(at, count);
        model.apply(change);
    };
    const auto take = [&](int at, int count) {
        heights.erase(heights.begin() + at, heights.begin() + at + count);
        kinds.erase(kinds.begin() + at, kinds.begin() + at + count);
        ListChangeSet change;
        change.remove(at, count);
        model.apply(change);
    };
    const auto expectFreshSums = [&](const char* step) {
        qreal start = 0;
        for (int i = 0; i < int(heights.size()); ++i) {
            EXPECT_EQ(list->offsetFor(i, 0), start + gap(i)) << step << " item " << i;
            start += gap(i) + heights[std::size_t(i)];
        }
        EXPECT_EQ(list->maxExtent(), std::max<qreal>(0, start - list->viewportHeight())) << step;
    };
    put(0, 300, 0, 50);
    expectFreshSums("filled");
    put(0, 1, 1, 50);
    expectFreshSums("at the origin");
    put(150, 2, 1, 50);
    expectFreshSums("between");
    put(int(heights.size()), 1, 2, 50);
    expectFreshSums("at the far end");
    take(150, 1);
    expectFreshSums("half a kind taken");
    take(0, 1);
    expectFreshSums("the origin taken");
    take(int(heights.size()) - 1, 1);
    expectFreshSums("the far end taken");
    // Items built at the origin with heights of their own: each moves the starts of all others.
    for (int i = 0; i < 40; ++i)
        put(0, 1, i % 3, 30 + i);
    expectFreshSums("many at the origin, each its own height");
    setHeight(1, 95);
    expectFreshSums("a height near the origin");
    take(0, 2);
    put(0, 1, 1, 70);
    expectFreshSums("the origin taken and put again");
}

/// A part that takes its height only once it is laid out at a width, as a table does.
class WidthTakingPart : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (width() > 0)
            setFixedHeight(36000 / width());
    }
};

TEST_P(VirtualWidgetListTest, AnItemWhosePartTakesItsHeightAtItsWidthIsMeasuredWholeWhenBuilt)
{
    list = std::make_unique<VirtualWidgetList>(GetParam());
    list->setEstimatedHeight(50);
    heights.assign(30, 0);
    model.apply(ListChangeSet::makeReset());
    list->setModel(&model, [](int) {
        auto* w = new QWidget;
        auto* column = new QVBoxLayout(w);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new WidthTakingPart(w));
        return w;
    });
    list->resize(300, 400);
    list->setAttribute(Qt::WA_DontShowOnScreen);
    list->show();
    test::drainEvents();
    const int part = 36000 / list->itemWidth();
    // Far from where it opened: every item there is built now, and at its whole height at once.
    for (const qreal to : { list->maxExtent(), list->maxExtent() / 2, qreal(0), list->maxExtent() }) {
        list->jumpTo(to);
        const qreal offset = list->offset();
        for (int item : list->builtItems())
            EXPECT_EQ(list->itemWidget(item)->height(), part) << "item " << item << " after a jump to " << to;
        test::drainEvents();
        EXPECT_EQ(list->offset(), offset) << "nothing grew under the reader after a jump to " << to;
    }
}

INSTANTIATE_TEST_SUITE_P(BothOrigins, VirtualWidgetListTest, ::testing::Values(Origin::Top, Origin::Bottom));

} // namespace
} // namespace pelican
