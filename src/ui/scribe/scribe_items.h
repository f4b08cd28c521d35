#pragma once

#include "core/json.h"

#include <QList>
#include <QStringList>
#include <QWidget>

namespace pelican {

/// The acceptance criteria of a criteria value: a JSON text is decoded (plain text stays one
/// criterion), a single value counts as a list of one, maps give their first of "text",
/// "content", "criteria", "quote", "summary"; blank entries are dropped.
QStringList scribeItemTexts(const Json& value);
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

    static ScribeItemView of(const Json& item);
};

/// The read-only list of a meeting's action items: a count head and one card per item.
class ScribeItems : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxCriteria = 3;

    explicit ScribeItems(QList<Json> items, QWidget* parent = nullptr);

    const QList<ScribeItemView>& views() const { return m_views; }

private:
    QList<ScribeItemView> m_views;
};

} // namespace pelican
