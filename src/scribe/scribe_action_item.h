#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

namespace pelican {

/// The acceptance criteria of a criteria value: a JSON text is decoded (plain text stays one
/// criterion), a single value counts as a list of one, maps give their first of "text",
/// "content", "criteria", "quote", "summary"; blank entries are dropped.
QStringList scribeItemTexts(const Json& value);

/// One action item of the AI "items" answer, decoded once where the answer is read. Sample:
/// {"item_id": 3, "title": "定价", "description": "细节", "item_category": "risk",
///  "assigned_staff_name": "王五", "criteria_json": "[\"a\",\"b\"]"}
struct ScribeActionItem {
    /// The page keeps only items whose "item_id" is above 0.
    qint64 itemId = 0;
    QString title;
    QString description;
    /// The raw category value ("risk", "follow_up", ...).
    QString itemCategory;
    QString assignedStaffName;
    /// `scribeItemTexts` of "criteria_json", all of them.
    QStringList criteria;

    /// Any value: a non-object reads as an empty item.
    static ScribeActionItem fromJson(const Json& value);

    bool operator==(const ScribeActionItem&) const = default;
};

} // namespace pelican
