/*
 * Reads a page document into a payload and derives changed copies of it. `parse` goes through the
 * loose readers, so a missing or mistyped part ends up as its default. The `with…` methods leave
 * the payload they are called on as it was; the home page merge builds new data and hands it to
 * `withData`.
 */
#include "protocol/workbench/sdui_page_payload.h"

#include "core/json_object.h"
#include "core/time_format.h"
#include "protocol/workbench/sdui_values.h"

#include <QSet>

#include <algorithm>

namespace pelican {

namespace {

// An activity's "at" as epoch microseconds; the epoch when it is not a date-time.
qint64 activityTime(const Json& activity)
{
    // With 0 as the fallback, undated cards sort behind those dated after 1970.
    return parseIsoMicros(sduiStringify(sduiMember(activity, "at"))).value_or(0);
}

} // namespace

SduiPagePayload SduiPagePayload::parse(const Json& value)
{
    const Json& doc = sduiAsMap(value);
    SduiPagePayload payload;
    payload.version = sduiAsInt(sduiMember(doc, "v"), 1);
    payload.pageId = sduiStringField(doc, "page_id").value_or(QString());
    payload.title = sduiStringField(doc, "title").value_or(QString());
    const Json& tpl = sduiAsMap(sduiMember(doc, "template"));
    payload.templateHash = sduiStringField(tpl, "hash");
    // Null when the template has no readable root node.
    payload.root = SduiNode::parse(sduiMember(tpl, "root"));
    payload.data = SduiJson(sduiAsMap(sduiMember(doc, "data")));
    for (const auto& [name, member] : sduiAsMap(sduiMember(doc, "actions")).items()) {
        if (auto action = SduiAction::parse(member))
            payload.actions.insert_or_assign(QString::fromStdString(name), std::move(*action));
    }
    payload.refreshInterval
        = sduiAsInt(sduiMember(sduiAsMap(sduiMember(doc, "refresh")), "interval"), 0);
    return payload;
}

// The pointer leads into `actions`, so it is valid only while this payload lives and the entry
// stays in the map.
const SduiAction* SduiPagePayload::action(const QString& name) const
{
    const auto it = actions.find(name);
    return it == actions.end() ? nullptr : &it->second;
}

SduiPagePayload SduiPagePayload::withRoot(SduiNodePtr newRoot) const
{
    SduiPagePayload copy = *this;
    copy.root = std::move(newRoot);
    return copy;
}

SduiPagePayload SduiPagePayload::withData(Json newData) const
{
    SduiPagePayload copy = *this;
    copy.data = SduiJson(std::move(newData));
    return copy;
}

// Gathers the page's own cards first, then the matching extra ones, and sorts them together. The
// page's own cards are not filtered by app. Data members other than "activity" are kept.
SduiPagePayload SduiPagePayload::withHomeActivities(const Json& extra) const
{
    if (pageId != QLatin1String("wb.home"))
        return *this;
    const Json& map = *data;
    QSet<QString> appKeys;
    for (const Json& app : sduiAsList(sduiMember(map, "apps"))) {
        if (const auto key = sduiStringField(sduiAsMap(app), "key"))
            appKeys.insert(*key);
    }
    std::vector<Json> activities;
    for (const Json& activity : sduiAsList(sduiMember(map, "activity")))
        activities.push_back(sduiAsMap(activity));
    for (const Json& card : sduiAsList(extra)) {
        // A card is matched by its tap's "app_key" against the "key" of the page's apps; one
        // without a text "app_key" is left out.
        const auto appKey = sduiStringField(sduiAsMap(sduiMember(card, "tap")), "app_key");
        if (appKey && appKeys.contains(*appKey))
            activities.push_back(sduiAsMap(card));
    }
    // Sorts pairs of time and position instead of the JSON itself, so each time is parsed once.
    // Own cards at 10 and 30 with an extra one at 30 give (10,0), (30,1), (30,2) and end in the
    // order 1, 2, 0: on equal times the page's own card comes first.
    std::vector<std::pair<qint64, std::size_t>> order;
    order.reserve(activities.size());
    for (std::size_t i = 0; i < activities.size(); ++i)
        order.emplace_back(activityTime(activities[i]), i);
    std::stable_sort(order.begin(), order.end(),
        [](const auto& a, const auto& b) { return a.first > b.first; });
    Json sorted = Json::array();
    // Each position occurs once in `order`, so moving the card out is fine.
    for (const auto& [at, index] : order)
        sorted.push_back(std::move(activities[index]));
    Json merged = map.is_object() ? map : Json::object();
    merged["activity"] = std::move(sorted);
    return withData(std::move(merged));
}

} // namespace pelican
