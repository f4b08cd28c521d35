#include "core/list_change_set.h"

#include <QHash>
#include <QSet>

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
    ListChangeSet set;
    // A first fill or a clear needs no key lookups.
    if (before.isEmpty() || after.isEmpty()) {
        set.remove(0, int(before.size()));
        set.insert(0, int(after.size()));
        return set;
    }
    QSet<QString> kept(after.begin(), after.end());
    QStringList current;
    current.reserve(before.size());
    // Removals from the bottom up keep earlier indices valid.
    for (int i = int(before.size()) - 1; i >= 0; --i) {
        if (!kept.contains(before[i]))
            set.remove(i, 1);
    }
    for (const auto& key : before) {
        if (kept.contains(key))
            current.push_back(key);
    }
    QSet<QString> present(current.begin(), current.end());
    for (int i = 0; i < after.size(); ++i) {
        const auto& key = after[i];
        if (i < current.size() && current[i] == key)
            continue;
        if (!present.contains(key)) {
            current.insert(i, key);
            set.insert(i, 1);
            continue;
        }
        const int from = int(current.indexOf(key, i + 1));
        current.move(from, i);
        set.move(from, 1, i);
    }
    if (changed) {
        QSet<QString> existed(before.begin(), before.end());
        for (int i = 0; i < after.size(); ++i) {
            if (existed.contains(after[i]) && changed(after[i]))
                set.update(i, 1);
        }
    }
    return set;
}

} // namespace pelican
