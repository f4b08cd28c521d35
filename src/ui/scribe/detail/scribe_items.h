#pragma once

#include "scribe/scribe_action_item.h"

#include <QList>
#include <QStringList>
#include <QWidget>

namespace pelican {

/// The label of an "item_category" value ("risk" → "风险"); others as they are.
QString scribeItemCategory(const QString& value);

/// What one item card shows.
struct ScribeItemView {
    QString title;
    /// Category label and assignee, the non-empty ones joined by " | ".
    QString meta;
    /// Shown under the title when it differs from it.
    QString description;
    /// At most three.
    QStringList criteria;

    static ScribeItemView of(const ScribeActionItem& item);
};

/// The read-only list of a meeting's action items: a count head and one card per item.
class ScribeItems : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxCriteria = 3;

    explicit ScribeItems(QList<ScribeActionItem> items, QWidget* parent = nullptr);

    const QList<ScribeItemView>& views() const { return m_views; }

private:
    QList<ScribeItemView> m_views;
};

} // namespace pelican
