#pragma once

#include "core/list_change_set.h"

#include <QAbstractListModel>

#include <functional>

namespace pelican {

/// Qt item model over a list that a controller owns: rows and data are read through callbacks,
/// and `apply()` turns the controller's change set into Qt's begin/end signals, so a view
/// repaints only the rows that changed. Call `apply()` after the source has changed; while the
/// steps replay, data reads already see the new list (bounded to the rows the view knows).
class ListChangeModel : public QAbstractListModel {
    Q_OBJECT
public:
    using CountFn = std::function<int()>;
    using DataFn = std::function<QVariant(int row, int role)>;

    ListChangeModel(CountFn count, DataFn data, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void apply(const ListChangeSet& changes);

private:
    CountFn m_count;
    DataFn m_data;
    int m_rows = 0; ///< rows as the view knows them, while steps are replayed
};

} // namespace pelican
