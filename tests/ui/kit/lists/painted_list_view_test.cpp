/*
 * Checks that a painted list which keeps its own row positions puts rows where the list's own
 * layout would put them. Twin views get the same keys, and their scroll range, row rectangles and
 * hit tests are compared after each change. Further tests apply change sets and count how often a
 * height is measured, then use keys and mouse on kept positions. Heights depend only on the key,
 * so the expected tops can be worked out again as a running sum.
 */
#include "ui/kit/lists/painted_list_view.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QHash>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// Row heights by key: "t" rows are taller, so places depend on which rows lie above.
int keyedHeight(const QString& key) { return key.startsWith(u't') ? 73 : 41; }

/// The same rows in a view that keeps its own places and in one that lets the list lay out,
/// so every change can be checked against the list's own layout.
struct TwinLists {
    PaintedListView kept;
    PaintedListView laidOut;

    // The callbacks hold pointers to the two member views and look keys up at the time of the
    // call, so a view must already have its new keys when it measures a row.
    TwinLists()
    {
        kept.setKeepsRowPositions(true);
        for (auto* view : { &kept, &laidOut }) {
            view->setPainter([](QPainter&, const PaintContext&, const QRectF&, int) {},
                [view](int row, int) { return keyedHeight(view->keys().value(row)); });
            // The 400 matches the range of y values probed in expectSamePlaces().
            view->resize(240, 400);
            view->setAttribute(Qt::WA_DontShowOnScreen);
            view->show();
        }
    }
    void setKeys(const QStringList& keys)
    {
        for (auto* view : { &kept, &laidOut })
            view->setKeys(keys, [](const QString&) { return false; });
        // The list may put its layout off until later, so it is forced here before anything is
        // compared. The kept view gets no such help: its positions have to be right as soon as
        // setKeys() returns.
        laidOut.doItemsLayout();
    }
};

// Scrolls both views and leaves them at the bottom. Counts and scroll range are asserted first,
// since the row by row checks index into both lists; a failed ASSERT leaves this helper only.
void expectSamePlaces(TwinLists& twins, const char* step)
{
    auto& kept = twins.kept;
    auto& laidOut = twins.laidOut;
    ASSERT_EQ(kept.model()->rowCount(), laidOut.model()->rowCount()) << step;
    ASSERT_EQ(kept.verticalScrollBar()->maximum(), laidOut.verticalScrollBar()->maximum()) << step;
    const int rows = kept.model()->rowCount();
    // One entry more than there are rows: the last is the total height. Keys t1, s2, t3 give 0,
    // 73, 114 and 187, and an empty list gives a single 0.
    ASSERT_EQ(kept.rowTops().size(), std::size_t(rows) + 1) << step;
    int top = 0;
    for (int row = 0; row < rows; ++row) {
        EXPECT_EQ(kept.rowTops()[std::size_t(row)], top) << step << " row " << row;
        top += keyedHeight(kept.keys()[row]);
    }
    EXPECT_EQ(kept.rowTops().back(), top) << step;
    // The middle offset lands inside a row rather than on its edge. When the rows are shorter than
    // the view, as after "clear" and "refill", the scroll bar clamps each offset to 0.
    for (int offset : { 0, 97, kept.verticalScrollBar()->maximum() }) {
        kept.verticalScrollBar()->setValue(offset);
        laidOut.verticalScrollBar()->setValue(offset);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex a = kept.model()->index(row, 0);
            const QModelIndex b = laidOut.model()->index(row, 0);
            EXPECT_EQ(kept.visualRect(a).top(), laidOut.visualRect(b).top()) << step << " row " << row << " at " << offset;
            EXPECT_EQ(kept.visualRect(a).height(), laidOut.visualRect(b).height()) << step << " row " << row;
        }
        // Steps of 13 are smaller than the shortest row, 41, so no fully visible row is skipped.
        // Below the last row both views must report -1.
        for (int y = 0; y < 400; y += 13) {
            EXPECT_EQ(kept.indexAt(QPoint(100, y)).row(), laidOut.indexAt(QPoint(100, y)).row())
                << step << " y " << y << " at " << offset;
        }
    }
}

TEST(PaintedListViewPlaces, KeptPlacesMatchTheListLayoutAfterInsertsMovesAndRemovals)
{
    TwinLists twins;
    QStringList keys;
    // Every fourth row is tall, so a move changes the tops of the rows it passes: 8 × 73 + 22 × 41
    // = 1486 pixels in all.
    for (int i = 0; i < 30; ++i)
        keys.append((i % 4 == 0 ? u"t"_s : u"s"_s) + QString::number(i));
    twins.setKeys(keys);
    expectSamePlaces(twins, "first fill");

    // The steps build on each other through the shared key list, so their order matters: the fixed
    // indexes and the key t8 rely on what the earlier steps left.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        { "insert at the top", [&] { keys.insert(0, u"t-new"_s); } },
        { "insert in the middle", [&] { keys.insert(12, u"s-mid"_s); } },
        { "move one up", [&] { keys.move(25, 1); } },
        { "move one down", [&] { keys.move(2, 20); } },
        { "remove a tall row", [&] { keys.removeAll(u"t8"_s); } },
        { "remove the last rows", [&] { keys.remove(keys.size() - 5, 5); } },
        { "reverse", [&] { std::reverse(keys.begin(), keys.end()); } },
        { "clear", [&] { keys.clear(); } },
        { "refill", [&] { keys = { u"t1"_s, u"s2"_s, u"t3"_s }; } },
    };
    for (const auto& [name, change] : steps) {
        change();
        twins.setKeys(keys);
        expectSamePlaces(twins, name);
    }
}

TEST(PaintedListViewPlaces, MovesAndUpdatesCarryKeysAndPlaces)
{
    TwinLists twins;
    QStringList keys;
    for (int i = 0; i < 20; ++i)
        keys.append((i % 3 == 0 ? u"t"_s : u"s"_s) + QString::number(i));
    twins.setKeys(keys);
    int moved = 0;
    QObject::connect(twins.kept.model(), &QAbstractItemModel::rowsMoved, [&] { ++moved; });
    twins.kept.setCurrentIndex(twins.kept.model()->index(15, 0));

    ListChangeSet changes;
    changes.move(15, 1, 2);
    // Rows in an update are numbered after the moves, so this names the row that has just arrived
    // at 2.
    changes.update(2, 1);
    twins.kept.applyMovesAndUpdates(changes);
    // Repeats the move on the plain list to get the expected order, which the twin then receives
    // as a whole new list.
    keys.move(15, 2);
    twins.laidOut.setKeys(keys, [](const QString&) { return false; });
    twins.laidOut.doItemsLayout();

    EXPECT_EQ(twins.kept.keys(), keys);
    EXPECT_EQ(moved, 1) << "one move, no reset";
    EXPECT_EQ(twins.kept.currentIndex().row(), 2) << "the current row moves with its row";
    expectSamePlaces(twins, "after the move");
}

TEST(PaintedListViewPlaces, MovesAndUpdatesMeasureOnlyTheRowsTheyName)
{
    PaintedListView view;
    view.setKeepsRowPositions(true);
    QHash<QString, int> heights;
    int measured = 0;
    // Counts each height request, which is how the tests below see which work was skipped.
    view.setPainter([](QPainter&, const PaintContext&, const QRectF&, int) {}, [&](int row, int) {
        ++measured;
        return heights.value(view.keys().value(row), 20);
    });
    view.resize(240, 400);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QStringList keys;
    for (int i = 0; i < 200; ++i)
        keys.append(u"k"_s + QString::number(i));
    heights.insert(u"k3"_s, 50);
    heights.insert(u"k150"_s, 70);
    view.setKeys(keys, [](const QString&) { return false; });
    ASSERT_EQ(view.rowTops().back(), 198 * 20 + 50 + 70);

    // Works out the tops again from the test's own keys and heights, so it never calls the view's
    // height callback and leaves the count alone.
    const auto expectTops = [&](const char* step) {
        int top = 0;
        for (int row = 0; row < keys.size(); ++row) {
            ASSERT_EQ(view.rowTops()[std::size_t(row)], top) << step << " row " << row;
            top += heights.value(keys[row], 20);
        }
        EXPECT_EQ(view.rowTops().back(), top) << step;
    };
    // Up: the tall row lands at the top and the rows it passed keep their heights.
    measured = 0;
    ListChangeSet up;
    up.move(150, 1, 0);
    view.applyMovesAndUpdates(up);
    keys.move(150, 0);
    expectTops("one moved up");
    // Only the moved row is measured; the 150 rows it passed shift down by its 70 pixels with the
    // heights already known.
    EXPECT_EQ(measured, 1);
    // Down, and a row whose height changed with its content.
    measured = 0;
    heights.insert(u"k10"_s, 33);
    ListChangeSet down;
    // After the first move, row 4 is k3, the 50 pixel row, so a tall row travels down as well.
    down.move(4, 1, 120);
    down.update(10, 1);
    view.applyMovesAndUpdates(down);
    keys.move(4, 120);
    // Confirms the numbering: k10 stood at row 11 after the first move, and taking k3 out from
    // above it brings it to row 10, the one named in the update.
    ASSERT_EQ(keys[10], u"k10"_s);
    expectTops("one moved down, one updated");
    // One measurement for the moved row and one for the updated row, whose height went from 20 to
    // 33.
    EXPECT_EQ(measured, 2);
}

TEST(PaintedListViewPlaces, KeysScrollAndHitTestOnKeptPlaces)
{
    PaintedListView view;
    view.setKeepsRowPositions(true);
    QStringList keys;
    for (int i = 0; i < 200; ++i)
        keys.append(u"s"_s + QString::number(i));
    view.setPainter([](QPainter&, const PaintContext&, const QRectF&, int) {},
        [&view](int row, int) { return keyedHeight(view.keys().value(row)); });
    view.setKeys(keys, [](const QString&) { return false; });
    view.resize(240, 400);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    view.setFocus();
    std::vector<int> clicked;
    QObject::connect(&view, &PaintedListView::rowClicked, [&](int row, QPointF) { clicked.push_back(row); });

    view.setCurrentIndex(view.model()->index(0, 0));
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.currentIndex().row(), 1);
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(view.currentIndex().row(), 199);
    EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(view.currentIndex()))) << "the current row is scrolled into view";
    QTest::keyClick(&view, Qt::Key_PageUp);
    // Row 199 starts at 199 × 41 = 8159; one view height up is 7759, which lies in row 189.
    EXPECT_EQ(view.currentIndex().row(), (199 * 41 - 400) / 41) << "a page up moves one view height";
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(view.currentIndex().row(), 0);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    QTest::keyClick(&view, Qt::Key_Return);
    // Return on the current row is reported through the same signal as a click.
    ASSERT_EQ(clicked, std::vector<int> { 0 });

    // The view is scrolled to the top and row 120 starts at 120 × 41 = 4920, far below its 400
    // pixels, so the hit test has to work for rows out of sight too.
    const QRect row120 = view.rectOfKey(u"s120"_s);
    ASSERT_FALSE(row120.isEmpty());
    EXPECT_EQ(view.indexAt(row120.center()).row(), 120);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, row120.center());
    EXPECT_EQ(clicked.back(), 120);
    EXPECT_EQ(view.currentIndex().row(), 120);
    // Each key here starts with "s", so each row is 41 high: 8200 - 400 = 7800.
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 200 * 41 - 400);
}

} // namespace
} // namespace pelican
