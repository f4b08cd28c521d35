/*
 * Holds the rows of the meeting list and keeps them in step with the server, the upload queue and
 * the recorder. initialize() opens the runtime, connects its signals and makes the first load;
 * until that succeeds, refresh() returns without doing anything. refresh() then serves three kinds
 * of load (replace, next page, quiet update), one at a time through m_loading. Two timers drive
 * the rest: one redraws running progress, the other quietly reloads while rows are in work.
 * sections() and pendingDrafts() derive what is shown from the stored rows and the queue on each
 * call.
 */
#include "scribe/scribe_list_model.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "scribe/scribe_exception.h"
#include "scribe/scribe_list_format.h"
#include "scribe/scribe_readers.h"
#include "scribe/scribe_recorder.h"
#include "scribe/scribe_runtime.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

/// Today first, then yesterday, then the rest.
int sectionRank(const QString& label)
{
    // Matches part of the label because scDate() puts the date beside the word, as in "今天 · 5月1日".
    if (label.contains(u"今天"_s))
        return 0;
    if (label.contains(u"昨天"_s))
        return 1;
    return 2;
}

} // namespace

QString scribeFailureText(const std::exception& error, const QString& fallback)
{
    // A ScribeException carries a sentence meant for the user; the text of other exceptions is
    // replaced by the fallback.
    if (const auto* scribe = dynamic_cast<const ScribeException*>(&error))
        return scribe->message();
    return fallback;
}

ScribeListModel::ScribeListModel(
    ScribeSession session, ScribeClient::IsCurrent isCurrent, bool reopenRecording, QObject* parent)
    : ControllerBase(parent)
    , m_session(std::move(session))
    , m_isCurrent(std::move(isCurrent))
    , m_reopenRecording(reopenRecording)
{
}

ScribeListModel::~ScribeListModel() { ScribeListModel::dispose(); }

void ScribeListModel::start()
{
    m_redraw.startRepeating(kRedrawMs, [this] { onRedrawTick(); });
    spawn(initialize());
    m_quiet.startRepeating(kQuietMs, [this] { onQuietTick(); });
}

void ScribeListModel::dispose()
{
    m_redraw.cancel();
    m_quiet.cancel();
    QObject::disconnect(m_queueLink);
    QObject::disconnect(m_recorderLink);
    ControllerBase::dispose();
}

// Without a callback the session counts as current.
bool ScribeListModel::isCurrent() const { return !m_isCurrent || m_isCurrent(); }

void ScribeListModel::setQuery(const QString& text)
{
    const QString query = text.trimmed();
    // The query filters loaded rows in sections() and sends no request, so a change just needs a
    // redraw.
    if (query == m_query)
        return;
    m_query = query;
    notifyChanged();
}

void ScribeListModel::setResumed(bool resumed)
{
    m_resumed = resumed;
    if (!resumed)
        return;
    spawn(refresh());
    if (m_runtime)
        m_runtime->retry();
}

void ScribeListModel::scrolled(double distanceToEnd)
{
    // A negative distance counts as 0, the end of the list. With 40 of 45 rows loaded the next
    // page is fetched; with 45 of 45 nothing happens.
    if (std::max(distanceToEnd, 0.0) < kMoreDistance && !m_loading && m_rows.size() < m_total)
        spawn(refresh(true));
}

Task<> ScribeListModel::initialize()
{
    if (m_initializing || m_runtime || isDisposed())
        co_return;
    const LifeToken life = token();
    m_initializing = true;
    notifyChanged();
    try {
        auto opening = ScribeRuntime::open(m_session, m_isCurrent);
        std::shared_ptr<ScribeRuntime> runtime = co_await std::move(opening);
        if (!life) {
            co_return;
        }
        // Stored after the life check, so a runtime that opens too late is not attached to a
        // disposed model.
        m_runtime = std::move(runtime);
        m_queueLink = connect(&m_runtime->queue(), &ScribeQueue::changed, this, &ScribeListModel::sourcesChanged);
        m_recorderLink = connect(&m_runtime->recorder(), &ScribeRecorder::changed, this, &ScribeListModel::sourcesChanged);
        // Sets the baseline before the first sourcesChanged(), which then sees no shrinkage and
        // leaves the first load to the refresh() below.
        m_lastQueueLength = m_runtime->queue().drafts().size();
        sourcesChanged();
        co_await refresh();
        // refresh() handles its own load failures, so an unfinished recording is reopened even
        // when the list could not be loaded.
        if (life && m_reopenRecording && m_runtime->recorder().draft())
            Q_EMIT recordingReopened();
    } catch (const std::exception& error) {
        if (life)
            m_error = scribeFailureText(error, kFallback);
    }
    if (life) {
        m_initializing = false;
        notifyChanged();
    }
}

Task<> ScribeListModel::reload()
{
    // A runtime that failed to open is tried again here; initialize() then loads the list itself.
    if (!m_runtime)
        co_await initialize();
    else
        co_await refresh();
}

Task<> ScribeListModel::refresh(bool more, bool quiet)
{
    if (!m_runtime || m_loading || isDisposed() || !isCurrent())
        co_return;
    const LifeToken life = token();
    // The local copy keeps the runtime alive while the call is suspended, even if the model goes
    // away.
    const std::shared_ptr<ScribeRuntime> runtime = m_runtime;
    m_loading = true;
    notifyChanged();
    const qint64 page = more ? m_page + 1 : 1;
    try {
        Json params = Json::object();
        params["pageNo"] = page;
        params["pageSize"] = kPageSize;
        auto call = runtime->client().call(u"list"_s, std::move(params));
        const Json answer = co_await std::move(call);
        if (!life)
            co_return;
        QList<ScribeMeetingRecord> fresh;
        if (const Json& rows = json::fieldOrNull(answer, "rows"); rows.is_array()) {
            for (const Json& row : rows)
                fresh.append(ScribeMeetingRecord::fromJson(row));
        }
        // Updates page 1 rows in place, matched by id. Rows are neither added nor removed and
        // m_page stays, so the list does not move under the user.
        if (quiet) {
            QHash<qint64, qsizetype> byId;
            for (qsizetype i = 0; i < fresh.size(); ++i)
                byId.insert(fresh[i].id, i);
            for (ScribeMeetingRecord& row : m_rows) {
                if (const auto hit = byId.constFind(row.id); hit != byId.constEnd())
                    row = fresh[*hit];
            }
        } else if (more) {
            // The list may shift between loads; a row already shown keeps its place.
            QSet<qint64> shown;
            for (const ScribeMeetingRecord& row : std::as_const(m_rows))
                shown.insert(row.id);
            // With 9, 8, 7 shown, a new record on the server can push 7 onto the next page; of an
            // answer 7, 6 just 6 is appended.
            for (ScribeMeetingRecord& row : fresh) {
                if (!shown.contains(row.id)) {
                    shown.insert(row.id);
                    m_rows.append(std::move(row));
                }
            }
            // Advanced after a successful load, so a failed page is requested again by the next
            // scroll.
            m_page = page;
        } else {
            m_rows = std::move(fresh);
            m_page = 1;
        }
        m_total = scribeInt(json::fieldOrNull(answer, "total"));
        m_error.reset();
    } catch (const std::exception& error) {
        if (!life)
            co_return;
        // The rows already loaded stay, and the error is kept beside them until a load succeeds.
        m_error = scribeFailureText(error, kFallback);
    }
    m_loading = false;
    notifyChanged();
}

QList<ScribeListModel::Section> ScribeListModel::sections() const
{
    QList<Section> sections;
    for (const ScribeMeetingRecord& row : m_rows) {
        if (!m_query.isEmpty() && !row.title.contains(m_query))
            continue;
        const QString label = scDate(row.createdDate).section;
        auto it = std::find_if(sections.begin(), sections.end(), [&](const Section& s) { return s.label == label; });
        if (it == sections.end()) {
            sections.append({ label, true, {} });
            // Fetched anew because append() may move the storage and leave the old iterator
            // dangling.
            it = sections.end() - 1;
        }
        it->rows.append(row);
    }
    // The sort is stable, so sections of equal rank keep the order in which their first rows came,
    // and rows inside a section keep the server's order.
    std::stable_sort(sections.begin(), sections.end(),
        [](const Section& a, const Section& b) { return sectionRank(a.label) < sectionRank(b.label); });
    // A lone "更早" section has nothing to be set apart from, so its heading is dropped.
    if (sections.size() == 1 && sections.front().label == u"更早")
        sections.front().heading = false;
    return sections;
}

QList<ScribeDraftPtr> ScribeListModel::pendingDrafts() const
{
    QList<ScribeDraftPtr> drafts;
    if (!m_runtime)
        return drafts;
    // A draft still being recorded or staged is not yet something the user can send or discard
    // from the list.
    for (const ScribeDraftPtr& draft : m_runtime->queue().drafts()) {
        if (!draft->recording && !draft->staging)
            drafts.append(draft);
    }
    return drafts;
}

QString ScribeListModel::subtitle() const
{
    qint64 todos = 0;
    for (const ScribeMeetingRecord& row : m_rows)
        todos += row.todoCount;
    // Counts loaded rows, regardless of the query and of m_total: 20 loaded out of 45 read "20
    // 条录音".
    QString text = QString::number(m_rows.size()) + u" 条录音"_s;
    if (todos >= 1)
        text += u" · "_s + QString::number(todos) + u" 项待办"_s;
    return text;
}

bool ScribeListModel::showsEmptyHint() const
{
    // sections() applies the query, so a search without a match brings up the hint too.
    return m_runtime && !m_loading && !m_error && sections().isEmpty() && pendingDrafts().isEmpty();
}

bool ScribeListModel::showsSpinner() const { return m_loading || (!m_runtime && !m_error); }

Task<> ScribeListModel::deleteRow(ScribeMeetingRecord row)
{
    if (!m_runtime)
        co_return;
    const LifeToken life = token();
    Json params = Json::object();
    params["meetingRecordId"] = row.idValue;
    auto call = m_runtime->client().call(u"delete"_s, std::move(params));
    // A failure leaves through this await to the caller, so the row disappears only after the
    // server accepted the deletion.
    co_await std::move(call);
    if (!life)
        co_return;
    m_rows.removeIf([&](const ScribeMeetingRecord& loaded) { return loaded.idValue == row.idValue; });
    notifyChanged();
}

Task<> ScribeListModel::send(ScribeDraftPtr draft)
{
    if (!m_runtime)
        co_return;
    const LifeToken life = token();
    const std::shared_ptr<ScribeRuntime> runtime = m_runtime;
    auto sending = ScribeUploadForeground::run(runtime->queue().send(std::move(draft)));
    const std::optional<qint64> id = co_await std::move(sending);
    // Without an id there is no new record to show, so the reload is skipped.
    if (id && life)
        co_await refresh();
}

Task<> ScribeListModel::discard(ScribeDraftPtr draft)
{
    if (!m_runtime)
        co_return;
    const std::shared_ptr<ScribeRuntime> runtime = m_runtime;
    // No reload is needed here: when the queue reports that it got shorter, sourcesChanged()
    // refreshes the list.
    co_await runtime->queue().discard(std::move(draft));
}

void ScribeListModel::sourcesChanged()
{
    if (!m_runtime || isDisposed())
        return;
    const qsizetype length = m_runtime->queue().drafts().size();
    // A shorter queue means an upload finished or a recording was dropped: page 1 changed.
    if (length < m_lastQueueLength && isCurrent())
        spawn(refresh());
    m_lastQueueLength = length;
    notifyChanged();
}

void ScribeListModel::onRedrawTick()
{
    // Progress of status 2 rows depends on the clock, so they need redrawing although no data
    // changed.
    if (m_resumed
        && std::any_of(m_rows.cbegin(), m_rows.cend(), [](const ScribeMeetingRecord& row) { return row.processStatus == 2; }))
        sourcesChanged();
}

void ScribeListModel::onQuietTick()
{
    if (!isCurrent()) {
        // Also redraws an empty list, so that it says the account has switched.
        m_rows.clear();
        notifyChanged();
        return;
    }
    // Background loads pause while the page is not resumed or the recorder holds a draft.
    if (!m_resumed || (m_runtime && m_runtime->recorder().draft()))
        return;
    // 0 counts as unfinished only if the status came as a number. With neither 0 nor 2 among the
    // rows, this timer sends no request.
    const bool working = std::any_of(m_rows.cbegin(), m_rows.cend(), [](const ScribeMeetingRecord& row) {
        return row.processStatusIsNumber && (row.processStatus == 0 || row.processStatus == 2);
    });
    if (working)
        spawn(refresh(false, true));
}

} // namespace pelican
