/*
 * Checks how late answers are dropped and how list changes reach a view. Controllers and epochs
 * hand out tokens that go stale on disposal or advance, and work resumed after an await tests its
 * token before it touches state. Change sets are checked by replaying their steps on the old list
 * and comparing with the new one, for chosen cases and for random edits. The list model then turns
 * such a set into Qt row signals.
 */
#include "core/controller_base.h"
#include "core/completer.h"
#include "core/identity_epoch.h"
#include "core/list_change_model.h"
#include "core/list_change_set.h"
#include "support/event_loop.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <random>

namespace pelican {
namespace {
using namespace Qt::Literals::StringLiterals;

// A controller with one answer that may come late. The value is written and announced only if
// neither dispose nor restart came between the start of the wait and its end.
class Counter : public ControllerBase {
public:
    int value = 0;
    Task<> addLater(SharedFuture<int> f)
    {
        // Taken before the suspension on purpose: a token taken after it would belong to whatever
        // generation is then running, and an outdated answer would pass.
        const auto life = token();
        const int v = co_await f;
        if (!life.isCurrent())
            co_return;
        value += v;
        notifyChanged();
    }
    void restart() { bumpGeneration(); }
};

TEST(ControllerBaseTest, DisposeStopsResumedWorkAndNotifications)
{
    Counter c;
    QSignalSpy spy(&c, &ChangeNotifier::changed);
    Completer<int> first;
    auto running = c.addLater(first.future());
    c.dispose();
    // The future still resumes the coroutine after dispose; the token check ends it before the
    // value or the signal. The await below shows that the task finishes normally.
    first.complete(5);
    test::await(std::move(running));
    EXPECT_EQ(c.value, 0);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(c.token());
    c.dispose(); // idempotent
}

TEST(ControllerBaseTest, NewGenerationDropsOlderAnswers)
{
    Counter c;
    Completer<int> old;
    Completer<int> fresh;
    auto a = c.addLater(old.future());
    c.restart();
    auto b = c.addLater(fresh.future());
    // This token dates from before the restart, so 1 is dropped and only 10 is added; without the
    // check the sum would be 11.
    old.complete(1);
    fresh.complete(10);
    test::await(std::move(a));
    test::await(std::move(b));
    EXPECT_EQ(c.value, 10);
}

TEST(IdentityEpochTest, TicketsGoStaleOnAdvanceAndCopiesShareTheCounter)
{
    IdentityEpoch epoch;
    const auto copy = epoch;
    const auto ticket = copy.ticket();
    EXPECT_TRUE(ticket.isCurrent());
    // The ticket came from the copy, yet advancing the original makes it stale, because both look
    // at one counter. A ticket taken afterwards is current again.
    epoch.advance();
    EXPECT_FALSE(ticket.isCurrent());
    EXPECT_TRUE(copy.ticket().isCurrent());
    EXPECT_FALSE(IdentityEpoch::Ticket().isCurrent());
}

// Applies the steps in order, each to the rows as the steps before left them. An inserted row is
// looked up in `after` at its insertion index, so the replay succeeds only if that index is
// already the row's final place. Updates leave the keys alone.
QStringList replay(QStringList rows, const ListChangeSet& set, const QStringList& after)
{
    for (const auto& s : set.steps()) {
        switch (s.kind) {
        case ListChangeSet::Kind::Insert:
            for (int i = 0; i < s.count; ++i)
                rows.insert(s.first + i, after.value(s.first + i));
            break;
        case ListChangeSet::Kind::Remove:
            rows.remove(s.first, s.count);
            break;
        case ListChangeSet::Kind::Move:
            // `to` is where the block's first row stands after the move. Upwards, row i goes from
            // first + i to to + i. Downwards, the row at `first` goes to the block's last place
            // each time, as the rest closes up: for a, b, c with first 0, count 2 and to 1, the
            // list becomes b, c, a and then c, a, b.
            for (int i = 0; i < s.count; ++i)
                rows.move(s.first + (s.to < s.first ? i : 0), s.to + (s.to < s.first ? i : s.count - 1));
            break;
        case ListChangeSet::Kind::Update:
            break;
        }
    }
    return rows;
}

TEST(ListChangeSetTest, DiffReplaysToTheNewList)
{
    const QList<std::pair<QStringList, QStringList>> cases {
        { {}, { u"a"_s, u"b"_s } },
        { { u"a"_s, u"b"_s, u"c"_s }, {} },
        { { u"a"_s, u"b"_s, u"c"_s }, { u"c"_s, u"a"_s, u"b"_s } },
        { { u"a"_s, u"b"_s, u"c"_s, u"d"_s }, { u"d"_s, u"x"_s, u"b"_s } },
        { { u"a"_s, u"b"_s, u"c"_s }, { u"a"_s, u"b"_s, u"c"_s } },
        { { u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s }, { u"e"_s, u"d"_s, u"c"_s, u"b"_s, u"a"_s } },
    };
    for (const auto& [before, after] : cases) {
        const auto set = ListChangeSet::diff(before, after);
        EXPECT_EQ(replay(before, set, after), after) << before.join(u',').toStdString();
    }
    EXPECT_TRUE(ListChangeSet::diff({ u"a"_s }, { u"a"_s }).isEmpty());
    // A first fill and a clear are one step each, so a model signals them once.
    const QStringList three { u"a"_s, u"b"_s, u"c"_s };
    EXPECT_EQ(ListChangeSet::diff({}, three).steps(),
        std::vector<ListChangeSet::Step>({ { ListChangeSet::Kind::Insert, 0, 3 } }));
    EXPECT_EQ(ListChangeSet::diff(three, {}).steps(),
        std::vector<ListChangeSet::Step>({ { ListChangeSet::Kind::Remove, 0, 3 } }));
}

TEST(ListChangeSetTest, AdjacentStepsMergeAndChangedRowsBecomeUpdates)
{
    const auto set = ListChangeSet::diff({ u"a"_s, u"b"_s, u"c"_s, u"d"_s },
        { u"a"_s, u"d"_s, u"n1"_s, u"n2"_s }, [](const QString& k) { return k == u"a"_s; });
    using K = ListChangeSet::Kind;
    // Removing "b" and "c" as one block leaves a, d; the two new rows then go in at 2. The update
    // for "a" comes last and counts rows in the new list. "d" is kept too, but the predicate calls
    // it unchanged.
    const std::vector<ListChangeSet::Step> expected { { K::Remove, 1, 2 }, { K::Insert, 2, 2 },
        { K::Update, 0, 1 } };
    EXPECT_EQ(set.steps(), expected);
}

TEST(ListChangeSetTest, RowsAroundTheChangeStayAndEveryEditReplays)
{
    // One row moved up between rows that stay: one move, updates where the row changed.
    QStringList asked;
    const auto set = ListChangeSet::diff({ u"p"_s, u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"s"_s },
        { u"p"_s, u"d"_s, u"a"_s, u"b"_s, u"c"_s, u"s"_s }, [&](const QString& k) {
            asked.append(k);
            return k == u"d"_s || k == u"s"_s;
        });
    using K = ListChangeSet::Kind;
    // "d" goes from row 4 to row 1 while "a", "b" and "c" stay in order, so one move is enough.
    // The updates name the new rows of "d" and "s", 1 and 5.
    const std::vector<ListChangeSet::Step> expected { { K::Move, 4, 1, 1 }, { K::Update, 1, 1 },
        { K::Update, 5, 1 } };
    EXPECT_EQ(set.steps(), expected);
    // All six rows were there before, and each is asked about once, moved or not.
    EXPECT_EQ(asked.size(), 6);

    // Random edits of a long list, near its ends and in the middle, replay to the new list and
    // ask only about the rows that were there before.
    std::mt19937 random(7);
    QStringList rows;
    for (int i = 0; i < 40; ++i)
        rows.append(u"r%1"_s.arg(i));
    // Numbering the inserted rows keeps the keys of a list unique; a removed key does not return
    // either.
    int fresh = 0;
    for (int round = 0; round < 300; ++round) {
        QStringList next = rows;
        const int edits = int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The list may have become empty, and a remainder by zero is undefined.
            const int at = next.isEmpty() ? 0 : int(random() % next.size());
            switch (random() % 3) {
            case 0:
                next.insert(at, u"n%1"_s.arg(fresh++));
                break;
            case 1:
                if (!next.isEmpty())
                    next.removeAt(at);
                break;
            default:
                if (!next.isEmpty())
                    next.move(at, int(random() % next.size()));
            }
        }
        QStringList keyed;
        const auto change = ListChangeSet::diff(rows, next, [&](const QString& k) {
            EXPECT_TRUE(rows.contains(k)) << k.toStdString();
            keyed.append(k);
            return k.endsWith(u'3');
        });
        ASSERT_EQ(replay(rows, change, next), next) << round;
        // Asked by place, each kept row is named by where it stands in both lists.
        QStringList placed;
        const auto byPlace = ListChangeSet::diffAt(rows, next, [&](qsizetype now, qsizetype before) {
            EXPECT_EQ(rows.value(before), next.value(now)) << round;
            placed.append(next[now]);
            return next[now].endsWith(u'3');
        });
        // Both variants must ask about the same rows in the same order, and so reach the same
        // steps.
        EXPECT_EQ(placed, keyed) << round;
        EXPECT_EQ(byPlace, change) << round;
        // The next round starts from this list, so the edits pile up over the rounds.
        rows = next;
    }
}

TEST(ListChangeModelTest, AppliesStepsAsQtSignalsThatAddUp)
{
    QStringList rows { u"a"_s, u"b"_s, u"c"_s, u"d"_s };
    // The model keeps no rows of its own; it asks these callbacks for the count and the data.
    ListChangeModel model([&] { return int(rows.size()); },
        [&](int row, int role) { return role == Qt::DisplayRole ? QVariant(rows.value(row)) : QVariant(); });
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    const QStringList next { u"d"_s, u"x"_s, u"b"_s, u"y"_s };
    const auto set = ListChangeSet::diff(rows, next, [](const QString& k) { return k == u"b"_s; });
    // The rows are replaced before apply, since whoever reads the model during the signals gets
    // its answers from this list.
    rows = next;
    model.apply(set);
    EXPECT_EQ(resets.count(), 0);
    // "x" and "y" end up at rows 1 and 3 with "b" between them, so they cannot share one insert
    // signal.
    EXPECT_EQ(inserts.count(), 2);
    ASSERT_EQ(model.rowCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(model.data(model.index(i), Qt::DisplayRole).toString(), next[i]);

    // A set that does not add up rebuilds instead of leaving the view wrong.
    rows.append(u"z"_s);
    // The model last knew 4 rows and the empty set adds none, but the callback now reports 5, so
    // it resets.
    model.apply(ListChangeSet {});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 5);
}

} // namespace
} // namespace pelican
