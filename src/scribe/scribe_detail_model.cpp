/*
 * Keeps the state behind one meeting record's page up to date while the server's side may still
 * change. start() hooks the queue, loads once and starts the poll; load() stores the detail and,
 * at status 1, sets off loadItems(). onPoll() and onQueueChanged() decide when load() runs again,
 * and m_queued bridges the gap between handing over a recording and the server leaving status 4.
 */
#include "scribe/scribe_detail_model.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_exception.h"
#include "scribe/scribe_list_format.h"
#include "scribe/scribe_list_model.h"
#include "scribe/scribe_queue.h"
#include "scribe/scribe_runtime.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

ScribeDetailModel::ScribeDetailModel(
    ScribeClient& client, qint64 recordId, std::shared_ptr<ScribeRuntime> runtime, QObject* parent)
    : ControllerBase(parent)
    , m_client(client)
    , m_recordId(recordId)
    , m_runtime(std::move(runtime))
{
}

ScribeDetailModel::~ScribeDetailModel() { ScribeDetailModel::dispose(); }

void ScribeDetailModel::start()
{
    if (m_runtime)
        m_queueLink = connect(&m_runtime->queue(), &ScribeQueue::changed, this, &ScribeDetailModel::onQueueChanged);
    spawn(load());
    m_poll.startRepeating(kPollMs, [this] { onPoll(); });
}

void ScribeDetailModel::dispose()
{
    m_poll.cancel();
    QObject::disconnect(m_queueLink);
    ControllerBase::dispose();
}

bool ScribeDetailModel::isClientActive() const { return m_client.isActive(); }

// 0 also stands for a detail that has not loaded yet, which makes onPoll() keep asking.
qint64 ScribeDetailModel::status() const { return m_detail ? m_detail->detailStatus() : 0; }

bool ScribeDetailModel::isDone() const { return status() == 1 && m_detail && !m_detail->summaryHtml.isEmpty(); }

bool ScribeDetailModel::isWaiting() const { return status() == 4 && !m_queued; }

// Without an explicit right the role decides: role 1 may edit, roles 2 and 3 may not.
bool ScribeDetailModel::canEdit() const
{
    return m_detail && scribeRowRight(m_detail->canEdit, m_detail->role);
}

// A failed load closes sharing too, even though the previous detail is still held.
bool ScribeDetailModel::canShare() const
{
    return m_detail && m_detail->canShare && m_client.isActive() && !m_error;
}

Task<> ScribeDetailModel::load()
{
    // A call made while a load runs is dropped, not postponed; the poll asks again if the state
    // still needs it.
    if (m_loading || isDisposed())
        co_return;
    const LifeToken life = token();
    m_loading = true;
    notifyChanged();
    try {
        Json params = Json::object();
        params["id"] = m_recordId;
        auto call = m_client.call(u"detail"_s, std::move(params));
        const Json answer = co_await std::move(call);
        // The model may be gone after the wait, so no member may be touched before this test.
        if (!life)
            co_return;
        m_detail = ScribeMeetingRecord::fromJson(answer);
        ++m_revision;
        m_error.reset();
        // Status 4 may still describe the time before the upload arrived, so the flag survives it;
        // another status clears it.
        if (status() != 4)
            m_queued = false;
        if (status() == 1)
            spawn(loadItems());
    } catch (const std::exception& error) {
        if (!life)
            co_return;
        m_error = scribeFailureText(error, u"加载失败，请重试"_s);
    }
    m_loading = false;
    notifyChanged();
}

Task<> ScribeDetailModel::loadItems()
{
    const LifeToken life = token();
    // With requests 1 and 2 under way, the answer to 1 finds m_itemsRequest at 2 and is dropped.
    const quint64 request = ++m_itemsRequest;
    try {
        Json body = Json::object();
        body["recordId"] = m_recordId;
        auto asking = m_client.ai(u"items"_s, std::move(body), kItemsTimeoutMs);
        const Json answer = co_await std::move(asking);
        if (!life || request != m_itemsRequest)
            co_return;
        const Json& items = json::fieldOrNull(answer, "items");
        // An answer without an array leaves the earlier items in place; an empty array clears
        // them.
        if (!items.is_array())
            co_return;
        QList<ScribeActionItem> kept;
        for (const Json& element : items) {
            ScribeActionItem item = ScribeActionItem::fromJson(element);
            if (item.itemId > 0)
                kept.append(std::move(item));
        }
        m_items = std::move(kept);
        notifyChanged();
    } catch (const std::exception&) {
        // Action items are optional: the minutes' own to-do section stands in for them.
    }
}

void ScribeDetailModel::markQueued()
{
    m_queued = true;
    notifyChanged();
}

// After true the caller must reach endShare(), also when share() throws, or m_sharing refuses
// later shares.
bool ScribeDetailModel::beginShare()
{
    if (!canShare() || m_sharing)
        return false;
    m_sharing = true;
    notifyChanged();
    return true;
}

void ScribeDetailModel::endShare()
{
    if (!m_sharing || isDisposed())
        return;
    m_sharing = false;
    notifyChanged();
}

Task<> ScribeDetailModel::share(QList<qint64> staffIds)
{
    m_client.requireActive();
    Json params = Json::object();
    params["meetingRecordId"] = m_recordId;
    Json ids = Json::array();
    for (const qint64 id : staffIds)
        ids.push_back(id);
    params["staffIds"] = std::move(ids);
    auto call = m_client.call(u"share"_s, std::move(params));
    co_await std::move(call);
}

void ScribeDetailModel::onPoll()
{
    if (!m_client.isActive()) {
        m_detail.reset();
        ++m_revision;
        m_items.clear();
        m_error = kSwitched;
        notifyChanged();
        return;
    }
    const qint64 s = status();
    // Statuses 1 and 3 are polled only while m_queued is set. Status 4 is also polled for a viewer
    // who cannot edit.
    if (m_queued || s == 0 || s == 2 || (s == 4 && !canEdit()))
        spawn(load());
}

void ScribeDetailModel::onQueueChanged()
{
    if (!m_queued || isDisposed())
        return;
    QList<ScribeDraftPtr> mine;
    for (const ScribeDraftPtr& draft : m_runtime->queue().drafts()) {
        if (draft->meetingId == m_recordId)
            mine.append(draft);
    }
    // A draft that stopped with a message ends the queued state, so a status 4 record reads as
    // waiting again.
    if (std::any_of(mine.cbegin(), mine.cend(), [](const ScribeDraftPtr& d) { return d->message && !d->uploading; })) {
        m_queued = false;
        notifyChanged();
    } else if (mine.isEmpty()) {
        // No draft of this meeting is left, so the server is asked; m_queued stays set until
        // load() sees a status other than 4.
        spawn(load());
    }
}

} // namespace pelican
