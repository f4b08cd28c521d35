/*
 * Records list edits as ordered steps and works out the steps between two key lists. The recording
 * methods skip empty ranges, add nothing to a reset set, and join inserts, removals or updates
 * that continue the last step. The diff trims the common ends, then emits removals, then moves and
 * inserts from the top down, and finally updates. That order matters, since each step's indices
 * count on the steps before it.
 */
#include "core/list_change_set.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace pelican {

ListChangeSet ListChangeSet::makeReset()
{
    ListChangeSet set;
    set.m_reset = true;
    return set;
}

void ListChangeSet::insert(int first, int count)
{
    if (count <= 0 || m_reset)
        return;
    auto& steps = m_steps;
    // insert(2, 1) followed by insert(3, 1) becomes one step of two rows at 2. Only the last step
    // may grow, because a step in between could have shifted the indices.
    if (!steps.empty() && steps.back().kind == Kind::Insert
        && steps.back().first + steps.back().count == first) {
        steps.back().count += count;
        return;
    }
    steps.push_back({ Kind::Insert, first, count });
}

void ListChangeSet::remove(int first, int count)
{
    if (count <= 0 || m_reset)
        return;
    // Removing row 5 and then row 4 gives one step of two rows at 4; removing row 4 twice gives
    // the same step.
    if (!m_steps.empty() && m_steps.back().kind == Kind::Remove) {
        auto& last = m_steps.back();
        if (first + count == last.first) { // removing downwards
            last.first = first;
            last.count += count;
            return;
        }
        if (first == last.first) { // removing the rows that moved up
            last.count += count;
            return;
        }
    }
    m_steps.push_back({ Kind::Remove, first, count });
}

void ListChangeSet::move(int from, int count, int to)
{
    if (count <= 0 || from == to || m_reset)
        return;
    m_steps.push_back({ Kind::Move, from, count, to });
}

void ListChangeSet::update(int first, int count)
{
    if (count <= 0 || m_reset)
        return;
    if (!m_steps.empty() && m_steps.back().kind == Kind::Update
        && m_steps.back().first + m_steps.back().count == first) {
        m_steps.back().count += count;
        return;
    }
    m_steps.push_back({ Kind::Update, first, count });
}

ListChangeSet ListChangeSet::diff(const QStringList& before, const QStringList& after,
    const std::function<bool(const QString&)>& changed)
{
    if (!changed)
        return diffAt(before, after, {});
    return diffAt(before, after, [&](qsizetype afterIndex, qsizetype) { return changed(after[afterIndex]); });
}

ListChangeSet ListChangeSet::diffAt(const QStringList& before, const QStringList& after,
    const std::function<bool(qsizetype afterIndex, qsizetype beforeIndex)>& changedAt)
{
    ListChangeSet set;
    // A first fill or a clear needs no key lookups.
    if (before.isEmpty() || after.isEmpty()) {
        set.remove(0, int(before.size()));
        set.insert(0, int(after.size()));
        return set;
    }
    // Most changes touch a few rows: the keys before the first difference and after the last
    // stay where they are, and only the rows between them are matched up (with the same steps
    // as matching the whole lists).
    qsizetype head = 0;
    const qsizetype shorter = std::min(before.size(), after.size());
    while (head < shorter && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    // The bound keeps the tail from counting rows the head already took: for equal lists the head
    // takes them all and the tail stays 0.
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const int offset = int(head);
    const qsizetype beforeEnd = before.size() - tail;
    const qsizetype afterEnd = after.size() - tail;
    const qsizetype middle = afterEnd - head;
    bool movedUp = false;
    // Where each key of the middle stood before, once the middle is more than one row moved up.
    QHash<QString, qsizetype> placed;
    // From A B C D to A D B C the head is 1 and the middle is three rows, so the one step is
    // move(3, 1, 1).
    if (beforeEnd - head == middle && middle >= 2 && after[head] == before[beforeEnd - 1]
        && std::equal(before.begin() + head, before.begin() + beforeEnd - 1, after.begin() + head + 1)) {
        // One row moved up, as a new message does.
        set.move(int(beforeEnd - 1), 1, offset);
        movedUp = true;
    } else if (head < beforeEnd || head < afterEnd) {
        QSet<QString> kept(after.begin() + head, after.begin() + afterEnd);
        QStringList current;
        current.reserve(beforeEnd - head);
        // Removals from the bottom up keep earlier indices valid.
        for (qsizetype i = beforeEnd - 1; i >= head; --i) {
            if (!kept.contains(before[i]))
                set.remove(int(i), 1);
        }
        for (qsizetype i = head; i < beforeEnd; ++i) {
            if (kept.contains(before[i]))
                current.push_back(before[i]);
        }
        QSet<QString> present(current.begin(), current.end());
        // `current` mirrors the middle rows as the steps leave them, and after round i its first i
        // + 1 rows match `after`. From A B C to C X A the steps are remove(1, 1), move(1, 1, 0)
        // and insert(1, 1).
        for (int i = 0; i < int(middle); ++i) {
            const auto& key = after[head + i];
            if (i < current.size() && current[i] == key)
                continue;
            if (!present.contains(key)) {
                current.insert(i, key);
                set.insert(offset + i, 1);
                continue;
            }
            // Rows above i are settled and keys are unique, so a present key that is not at i
            // stands further down.
            const int from = int(current.indexOf(key, i + 1));
            current.move(from, i);
            set.move(offset + from, 1, offset + i);
        }
        if (changedAt) {
            placed.reserve(beforeEnd - head);
            for (qsizetype i = head; i < beforeEnd; ++i)
                placed.insert(before[i], i);
        }
    }
    if (changedAt) {
        // Updates come last, so `i` is already the row in the finished list. `was` is the same
        // row's place in `before`.
        for (qsizetype i = 0; i < after.size(); ++i) {
            qsizetype was = i;
            if (i >= afterEnd) {
                was = i - afterEnd + beforeEnd;
            } else if (i >= head) {
                if (movedUp) {
                    was = i == head ? beforeEnd - 1 : i - 1;
                } else {
                    const auto it = placed.constFind(after[i]);
                    // A key with no earlier place was inserted above, so it needs no update.
                    if (it == placed.constEnd())
                        continue;
                    was = *it;
                }
            }
            if (changedAt(i, was))
                set.update(int(i), 1);
        }
    }
    return set;
}

} // namespace pelican
