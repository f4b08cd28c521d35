/*
 * Builds at most one home page card for the latest completed scribe minutes. It first looks for
 * the "scribe" entry in the home data and checks the client, so no request goes out when either is
 * lacking; then it asks under a time limit, validates the answer and fills the card.
 */
#include "scribe/scribe_workbench_activities.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/task_timeout.h"
#include "protocol/workbench/sdui_values.h"
#include "scribe/scribe_meeting_form.h"
#include "scribe/scribe_readers.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

constexpr qint64 kLatestTimeoutMs = 35000;

/// Keeps the client alive until its call ends, also when the time limit gave up on it first.
Task<Json> scribeLatestCompleted(std::shared_ptr<ScribeClient> client)
{
    co_return co_await client->call(u"latestCompleted"_s);
}

Json scribeActivityCard(const Json& app, const Json& latest, qint64 id)
{
    const QString title = scribeText(json::fieldOrNull(latest, "title"));
    Json card = Json::object();
    card["kind"] = "scribe";
    card["at"] = json::fromQString(scribeText(json::fieldOrNull(latest, "completedAt")));
    card["section"] = json::fromQString(u"奥贝笔录"_s);
    card["title"] = json::fromQString(title.isEmpty() ? u"会议纪要"_s : title);
    card["sub"] = json::fromQString(u"纪要已生成，点击查看"_s);
    card["status_text"] = json::fromQString(u"未读"_s);
    card["status_tone"] = "primary";
    card["icon"] = json::fieldOrNull(app, "icon");
    card["steps"] = Json::array();
    Json tap = Json::object();
    // For id 42 the target is "scribe/detail/42".
    tap["native"] = json::fromQString(u"scribe/detail/"_s + QString::number(id));
    tap["app_key"] = "scribe";
    card["tap"] = std::move(tap);
    return card;
}

} // namespace

// `homeData` is taken by value so that it lives in the coroutine through the wait: the app entry
// found in it is still read afterwards for the icon.
Task<Json> loadScribeWorkbenchActivities(Json homeData, std::shared_ptr<ScribeClient> client)
{
    const Json* app = nullptr;
    for (const Json& entry : sduiAsList(sduiMember(homeData, "apps"))) {
        const Json& map = sduiAsMap(entry);
        if (const std::optional<QString> key = sduiStringField(map, "key"); key && *key == u"scribe") {
            app = &map;
            break;
        }
    }
    if (!app || !client || !client->isActive())
        co_return Json::array();
    try {
        const Json answer = co_await withTimeout(scribeLatestCompleted(client), kLatestTimeoutMs);
        // The client may have become inactive during the wait; an exception here drops the answer.
        client->requireActive();
        const Json latest = scribeMap(json::fieldOrNull(answer, "latest"));
        const qint64 id = scribeInt(json::fieldOrNull(latest, "id"));
        const Json& read = json::fieldOrNull(latest, "read");
        const QString completed = scribeText(json::fieldOrNull(latest, "completedAt"));
        // "read" must be a real boolean false: a missing value or the text "false" gives no card,
        // as do a zero or negative id and a completion time that does not parse.
        if (id <= 0 || !read.is_boolean() || read.get<bool>() || !scribeParseMeetingTime(completed))
            co_return Json::array();
        Json cards = Json::array();
        cards.push_back(scribeActivityCard(*app, latest, id));
        co_return cards;
    } catch (const std::exception&) {
        // The card is a courtesy: the home page shows without it.
        co_return Json::array();
    }
}

} // namespace pelican
