#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace pelican {

/// Row-level changes of a list, in the order they were applied: each step's indices refer to
/// the list as it stands after the steps before it (the order Qt's model signals expect).
/// A reset means "rebuild everything" and carries no steps.
class ListChangeSet {
public:
    enum class Kind { Insert, Remove, Move, Update };
    struct Step {
        Kind kind;
        int first; ///< first row (for Move: the source row)
        int count;
        int to = -1; ///< Move only: the row where the first moved row ends up
        bool operator==(const Step&) const = default;
    };

    static ListChangeSet makeReset();

    void insert(int first, int count);
    void remove(int first, int count);
    void move(int from, int count, int to);
    void update(int first, int count);

    bool isReset() const { return m_reset; }
    bool isEmpty() const { return !m_reset && m_steps.empty(); }
    const std::vector<Step>& steps() const { return m_steps; }

    /// Steps that turn the list `before` into `after` (keys unique in each list). Rows whose key
    /// stays but for which `changed(key)` answers true become updates.
    static ListChangeSet diff(const QStringList& before, const QStringList& after,
        const std::function<bool(const QString&)>& changed = {});
    /// `diff`, asking `changedAt(afterIndex, beforeIndex)` of each kept row by its places in
    /// both lists: the caller finds the rows without a lookup by key.
    static ListChangeSet diffAt(const QStringList& before, const QStringList& after,
        const std::function<bool(qsizetype afterIndex, qsizetype beforeIndex)>& changedAt);

    bool operator==(const ListChangeSet&) const = default;

private:
    std::vector<Step> m_steps;
    bool m_reset = false;
};

} // namespace pelican
