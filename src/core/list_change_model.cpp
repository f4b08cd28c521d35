/*
 * Replays a recorded list change as Qt model signals while keeping its own row count. The count
 * comes from the source at construction; after that apply() moves it step by step, so a view sees
 * the count that fits the signal it is handling, and the end result is checked against the source.
 */
#include "core/list_change_model.h"

namespace pelican {

// `m_count` is declared before `m_rows`, so the stored callback is ready when it gives the first
// count here.
ListChangeModel::ListChangeModel(CountFn count, DataFn data, QObject* parent)
    : QAbstractListModel(parent)
    , m_count(std::move(count))
    , m_data(std::move(data))
    , m_rows(m_count())
{
}

int ListChangeModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant ListChangeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    return m_data(index.row(), role);
}

void ListChangeModel::apply(const ListChangeSet& changes)
{
    const int target = m_count();
    if (changes.isReset()) {
        beginResetModel();
        m_rows = target;
        endResetModel();
        return;
    }
    using Kind = ListChangeSet::Kind;
    for (const auto& step : changes.steps()) {
        switch (step.kind) {
        case Kind::Insert:
            beginInsertRows({}, step.first, step.first + step.count - 1);
            m_rows += step.count;
            endInsertRows();
            break;
        case Kind::Remove:
            beginRemoveRows({}, step.first, step.first + step.count - 1);
            m_rows -= step.count;
            endRemoveRows();
            break;
        case Kind::Move: {
            // Qt counts the destination in the list before the move.
            const int dest = step.to > step.first ? step.to + step.count : step.to;
            // One row moved from 1 to 3 gives `dest` 4, the row it lands in front of. Qt returns
            // false for a move it rejects, and endMoveRows() must not follow then.
            if (beginMoveRows({}, step.first, step.first + step.count - 1, {}, dest))
                endMoveRows();
            break;
        }
        case Kind::Update:
            Q_EMIT dataChanged(index(step.first), index(step.first + step.count - 1));
            break;
        }
    }
    if (m_rows != target) {
        // A change set that does not add up: fall back to a full rebuild rather than lie.
        beginResetModel();
        m_rows = target;
        endResetModel();
    }
}

} // namespace pelican
