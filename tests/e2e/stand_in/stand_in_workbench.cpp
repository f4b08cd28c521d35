/*
 * Serves a test client canned workbench pages, plus a meeting-minutes service holding one fixed
 * finished meeting beside the records the client books. `install` registers plain HTTP routes,
 * which check the caller themselves and keep question history per person. `gatewayAction` is
 * called with an already known staff id and the caller's `booked` list, which it changes in place.
 * A record moves from booked (4) through transcribing (2) to ready (1): an upload starts the
 * transcription, and later "list" or "detail" calls finish it, so progress depends on requests and
 * not on a clock.
 */
#include "stand_in/stand_in_workbench.h"

#include <algorithm>

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "stand_in/stand_in_form.h"

#include <map>
#include <mutex>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

/// The home's template: the greeting with the to-do count, the apps, and one card per activity
/// (the meeting minutes add theirs) whose tap is the activity's own.
constexpr auto kHomeTemplate = R"({"w": "column", "a": {"gap": 8}, "c": [
    {"w": "header", "a": {"title": "工作台", "size": "large",
        "subtitle": {"tpl": ["今天有 ", {"p": ["todo", "pending"]}, " 项待办"]}}},
    {"w": "text", "a": {"text": "我的应用", "size": 15, "weight": "600"}},
    {"w": "grid", "a": {"cols": 2, "gap": 12}, "c": [
        {"w": "app_icon", "a": {"name": "样衣订单", "hint": {"tpl": [{"p": ["orders", "late"]}, " 单已逾期"]},
            "badge": {"p": ["orders", "late"]}, "icon": {"lit": {"name": "fact_check"}},
            "on_tap": {"lit": {"open": "orders", "app_key": "orders"}}}},
        {"w": "app_icon", "a": {"name": "打样申请", "hint": "新款打样、寄样", "icon": {"lit": {"glyph": "样"}},
            "on_tap": {"lit": {"open": "sample/new", "app_key": "sample_request"}}}}]},
    {"w": "card", "a": {"on_tap": {"native": "scribe"}}, "c": [
        {"w": "text", "a": {"text": "奥贝笔录", "size": 16, "weight": "600"}},
        {"w": "text", "a": {"text": "录音转写，自动生成会议纪要", "color": "muted"}}]},
    {"w": "text", "a": {"text": "最新动态", "size": 15, "weight": "600"}},
    {"w": "card", "each": {"as": "item", "in": {"p": ["activity"]}},
        "a": {"on_tap": {"native": {"p": ["item", "tap", "native"]}}}, "c": [
        {"w": "text", "a": {"text": {"p": ["item", "section"]}, "color": "muted"}},
        {"w": "text", "a": {"text": {"p": ["item", "title"]}, "size": 16, "weight": "600"}},
        {"w": "text", "a": {"text": {"p": ["item", "sub"]}}},
        {"w": "tag", "a": {"text": {"p": ["item", "status_text"]}, "tone": {"p": ["item", "status_tone"]}}}]}]})";

// A fixed label, not computed from the template: editing `kHomeTemplate` leaves it unchanged.
constexpr auto kHomeTemplateHash = "stand-in-home-1";

// Start and end lie 75 minutes apart, which is the 4500 seconds `meetingRow` gives as
// "audioDuration"; change them together.
constexpr auto kMeetingTime = "2026-12-16 09:30:00";
constexpr auto kMeetingEnd = "2026-12-16 10:45:00";
constexpr auto kCompletedAt = "2026-12-16 11:02:00";

// Sent for the fixed meeting and for every booked record that is ready, whatever its title. The
// `__ZRK_M_…__` marks go out as they stand.
constexpr auto kSummaryHtml = R"(<div class="hero"><div class="hero-title">春季面料订货会</div><div class="metas"><span class="meta">__ZRK_M_TIME__</span><span class="meta">__ZRK_M_DUR__</span></div></div><div id="p-brief"><div class="tldr"><div class="lb">一句话总结</div><div class="tx">府绸与天丝追加订货，雪纺等供应商回复后再定。</div></div><div class="sec"><div class="sec-t">关键结论</div></div><div class="bul"><span class="stat">确定</span><span class="txt">府绸追加 800 米，月底前到货</span></div><div class="bul"><span class="stat">待定</span><span class="txt">雪纺的交期等供应商周五回复</span></div></div><div id="p-todo"><div class="zrk-todo"><span class="zrk-todo-tx">李娜跟进雪纺交期</span></div></div>)";

// Built anew on each call, so nothing a client does changes this meeting; "read" stays false.
// Status 1 is the value "detail" takes as ready.
Json meetingRow()
{
    return Json { { "id", StandInWorkbench::kMeetingId }, { "title", json::toStd(QString::fromUtf16(StandInWorkbench::kMeetingTitle)) },
        { "processStatus", 1 }, { "meetingTime", kMeetingTime }, { "meetingEndTime", kMeetingEnd },
        { "createdDate", kMeetingTime }, { "completedAt", kCompletedAt }, { "audioDuration", 4500 },
        { "location", "3F 大会议室" }, { "speakerCount", 2 }, { "read", false } };
}

// Starts from the list row so that list and detail agree. Booked records borrow the transcript
// from here once they are ready.
Json meetingDetail()
{
    Json detail = meetingRow();
    detail["summaryHtml"] = kSummaryHtml;
    // The recogniser's form: a speaker number and the turn's span in seconds.
    detail["transcript"] = "[说话人1][1.0s - 9.5s] 先看府绸的到货，这周追加 800 米，月底前到。\n"
                           "[说话人2][12.0s - 19.8s] 天丝这周能到，等检验报告出来再定。";
    // Matches "update", which searches only the booked records and so refuses this meeting's id.
    detail["canEdit"] = false;
    detail["canShare"] = false;
    detail["participants"] = Json::array({ Json { { "name", "王小明" }, { "depName", "面料部" } },
        Json { { "name", "李娜" }, { "depName", "采购部" } } });
    return detail;
}

// The template's {"p": […]} paths name keys of "data": ["orders", "late"] leads to the 3 below.
// Renaming a key on one side only breaks that link. "activity" starts as an empty list.
Json homeDocument()
{
    Json data = Json::object();
    data["todo"] = Json { { "pending", StandInWorkbench::kPendingTodos } };
    data["apps"] = Json::array({ Json { { "key", "orders" }, { "name", "样衣订单" } },
        Json { { "key", "sample_request" }, { "name", "打样申请" } }, Json { { "key", "scribe" }, { "name", "奥贝笔录" } } });
    data["orders"] = Json { { "late", 3 } };
    data["activity"] = Json::array();
    Json doc = Json::object();
    doc["page_id"] = "wb.home";
    doc["title"] = "工作台";
    // The template is parsed at run time, so a syntax slip in the literal still compiles and shows
    // up as an exception on the first home request.
    doc["template"] = Json { { "hash", kHomeTemplateHash }, { "root", Json::parse(kHomeTemplate) } };
    doc["data"] = std::move(data);
    return doc;
}

} // namespace

QString StandInWorkbench::homeTemplate() { return QString::fromUtf8(kHomeTemplate); }

// Each handler holds its own copy of `access`, because it runs long after this call and its
// reference have ended.
void StandInWorkbench::install(FakeHttpServer& http, const StandInWorkbenchAccess& access)
{
    // The home is the one route here that checks a workflow bearer; the scribe routes read the
    // "X-App-Session" header.
    http.respond("GET", u"/wf/api/wb/apps"_s, access.answer([access](const FakeHttpRecord& request) {
        if (!access.workflowBearer(request))
            return jsonReply(401, Json { { "error", Json { { "code", "unauthorized" }, { "message", "请重新登录" } } } });
        return jsonReply(200, homeDocument());
    }));

    // The action items of finished minutes: none beyond the minutes' own to-dos.
    http.respond("POST", u"/api/v1/scribe-app/items"_s, access.answer([access](const FakeHttpRecord& request) {
        // A staff id of 0 means the session belongs to nobody.
        if (!access.sessionStaff(QString::fromUtf8(request.header("X-App-Session"))))
            return jsonReply(401, Json::object());
        return jsonReply(200, Json { { "code", 0 }, { "data", Json { { "items", Json::array() } } } });
    }));
    installQuestions(http, access);
}

namespace {

/// The answer to every question about the meeting, with its two citations of the transcript.
const char16_t kQaAnswer[] = u"订货会确定了春季府绸追加 800 米〔1〕，天丝等检验报告出来再定〔2〕。";

// Tied to two other texts: the anchors are the 〔1〕 and 〔2〕 of `kQaAnswer`, and the times are the
// starts of the transcript's turns, 1.0s as "00:01" and 12.0s as "00:12".
Json qaCitations()
{
    return Json::array({ Json { { "anchor", 1 }, { "mmss", "00:01" } }, Json { { "anchor", 2 }, { "mmss", "00:12" } } });
}

} // namespace

void StandInWorkbench::installQuestions(FakeHttpServer& http, const StandInWorkbenchAccess& access)
{
    // Each person's questions about the meeting, answered in the order asked.
    struct Asked {
        // HTTP answers run on the server's threads, so two requests may reach the map at once;
        // both handlers lock before touching it.
        std::mutex mutex;
        // Keyed by staff id; each value is an array in which a user entry is followed by its
        // assistant entry.
        std::map<qint64, Json> messages;
    };
    // Shared by both handlers and kept alive by them after this function returns. Each call makes
    // a new one, so a fresh install starts without history.
    auto asked = std::make_shared<Asked>();
    http.respond("POST", u"/api/v1/scribe-app/qa/history"_s, access.answer([access, asked](const FakeHttpRecord& request) {
        const qint64 staff = access.sessionStaff(QString::fromUtf8(request.header("X-App-Session")));
        if (!staff)
            return jsonReply(401, Json::object());
        // Held until the reply is built, since the list is copied out of the map there.
        std::lock_guard lock(asked->mutex);
        // `find` rather than `[]`, so that reading the history adds no entry; somebody who never
        // asked gets an empty array.
        const auto it = asked->messages.find(staff);
        return jsonReply(200, Json { { "code", 0 },
            { "data", Json { { "messages", it == asked->messages.end() ? Json::array() : it->second } } } });
    }));
    http.respond("POST", u"/api/v1/scribe-app/qa/ask"_s, access.answer([access, asked](const FakeHttpRecord& request) {
        const qint64 staff = access.sessionStaff(QString::fromUtf8(request.header("X-App-Session")));
        if (!staff)
            return jsonReply(401, Json::object());
        const auto body = json::parseJson(request.body);
        // The conditional yields a temporary copy, and binding it to the reference keeps it alive
        // to the end of the handler.
        const Json& question = body ? json::fieldOrNull(*body, "question") : Json();
        // `!body` has to come first, as the last test dereferences it. Only the fixed meeting can
        // be asked about; a booked record's id is refused too. The refusal is HTTP 200 with its
        // code in the body.
        if (!body || !question.is_string() || json::fieldOrNull(*body, "recordId") != Json(kMeetingId))
            return jsonReply(200, Json { { "code", 7 }, { "msg", "记录不存在" } });
        const QString answer = QString::fromUtf16(kQaAnswer);
        {
            // Both entries go in under one lock, so simultaneous questions of one person cannot
            // separate a question from its answer. The block ends before the stream is put
            // together.
            std::lock_guard lock(asked->mutex);
            Json& list = asked->messages[staff];
            // `[]` creates a null value on a person's first question; it becomes an array before
            // the entries are added.
            if (!list.is_array())
                list = Json::array();
            list.push_back(Json { { "role", "user" }, { "content", question } });
            list.push_back(Json { { "role", "assistant" }, { "content", json::toStd(answer) }, { "citations", qaCitations() },
                { "thinkSecs", 2 } });
        }
        // One server-sent event: a "data:" line closed by a blank line, which is what separates it
        // from the next.
        const auto event = [](const Json& data) { return "data: " + json::writeCompact(data) + "\n\n"; };
        // Counted in UTF-16 units: 37 / 2 gives 18, so the first piece ends after "米" and the
        // second starts at "〔1〕". A character outside the basic plane at the middle would be cut
        // in two.
        const qsizetype half = answer.size() / 2;
        // The two text pieces joined equal the "answer" of the closing event, the only one that
        // carries citations.
        return FakeHttpReply::sse({ event(Json { { "type", "text" }, { "content", json::toStd(answer.left(half)) } }),
            event(Json { { "type", "text" }, { "content", json::toStd(answer.mid(half)) } }),
            event(Json { { "type", "done" }, { "answer", json::toStd(answer) }, { "citations", qaCitations() } }) });
    }));
}

namespace {

/// The participants of a booking as the detail lists them, in the order chosen.
Json participantsOf(const Json& ids, const StandInFixture& fixture)
{
    Json out = Json::array();
    for (const Json& id : ids) {
        // Dropped without an error, so the counts taken from the result can be lower than the
        // number of ids sent.
        if (!id.is_number_integer())
            continue;
        const qint64 staffId = id.get<qint64>();
        // An id the fixture does not know stays in the list, with empty name and department.
        const StandInPerson* p = fixture.findPerson([&](const StandInPerson& q) { return q.staffId == staffId; });
        out.push_back(Json { { "staffId", staffId }, { "name", json::toStd(p ? p->name : QString()) },
            { "depName", json::toStd(p ? p->depName : QString()) } });
    }
    return out;
}

/// A record without the stand-in's own bookkeeping ("polls": answers left before its minutes are ready).
Json visible(Json row)
{
    // `row` is a copy, so the stored record keeps its counter.
    row.erase("polls");
    return row;
}

/// A record whose recording was uploaded is transcribing for one more look, then has its minutes.
void advance(Json& row)
{
    // Booked (4) and ready (1) records stay as they are, so advancing a record too often does no
    // harm.
    if (row.value("processStatus", 0) != 2)
        return;
    // An upload sets 1. The first look lowers it to 0 and still shows status 2; the second finds 0
    // and makes the record ready. A record without the counter is ready at its first look.
    const qint64 polls = row.value("polls", qint64(0));
    if (polls > 0) {
        row["polls"] = polls - 1;
        return;
    }
    row["processStatus"] = 1;
    row["completedAt"] = kCompletedAt;
    row["summaryBrief"] = "录音已整理成纪要";
}

} // namespace

// Answers `nullopt` for another action, so the caller can try elsewhere; its own action gets a
// reply on every path. `booked` must be an array, and no lock is taken here, so the caller has to
// keep other threads off it during the call.
std::optional<FakeHttpReply> StandInWorkbench::gatewayAction(
    const QString& action, const Json& params, qint64 staffId, Json& booked, const StandInFixture& fixture)
{
    if (action != QString::fromUtf16(kGatewayAction))
        return std::nullopt;
    const Json& call = json::fieldOrNull(params, "params");
    const Json& operation = json::fieldOrNull(params, "operation");
    // An operation that is not a string becomes empty, matches no branch and ends in the 40400
    // reply.
    const QString op = operation.is_string() ? json::stringText(operation) : QString();
    // The client names a record "meetingRecordId" in every call but "detail".
    const Json& id = json::fieldOrNull(call, "meetingRecordId").is_null() ? json::fieldOrNull(call, "id")
                                                                           : json::fieldOrNull(call, "meetingRecordId");
    // Searches afresh on each call, because inserting or erasing makes earlier iterators invalid.
    // Every stored row must have an "id", as the const lookup may not be used on a missing key.
    const auto bookedAt = [&]() {
        return std::find_if(booked.begin(), booked.end(), [&](const Json& row) { return row["id"] == id; });
    };
    // The type is tested before `get`, which would throw on a string id.
    const bool theMeeting = id.is_number_integer() && id.get<qint64>() == kMeetingId;
    if (op == u"latestCompleted"_s)
        return gatewayReply(0, Json { { "latest", meetingRow() } });
    if (op == u"list"_s) {
        Json rows = Json::array();
        // By reference, so that `advance` changes the stored record. One "list" counts as a look
        // at every record in it.
        for (Json& row : booked) {
            advance(row);
            rows.push_back(visible(row));
        }
        // The fixed meeting comes last and is always there, so the list is never empty.
        rows.push_back(meetingRow());
        // Taken before `rows` is moved into the reply. Two booked records give 3.
        const qint64 total = qint64(rows.size());
        return gatewayReply(0, Json { { "rows", std::move(rows) }, { "total", total } });
    }
    if (op == u"detail"_s) {
        // Opening a record counts as a look as well, so `advance` runs before readiness is judged:
        // after an upload, a "list" followed by a "detail" already shows the minutes.
        if (const auto it = bookedAt(); it != booked.end()) {
            advance(*it);
            Json detail = visible(*it);
            const bool ready = detail.value("processStatus", 0) == 1;
            detail["summaryHtml"] = ready ? Json(kSummaryHtml) : Json("");
            // The temporary detail lives until the end of this statement, long enough for its
            // transcript to be copied.
            detail["transcript"] = ready ? json::fieldOrNull(meetingDetail(), "transcript") : Json("");
            detail["canEdit"] = true;
            detail["canShare"] = ready;
            // A record created by an upload alone has no participants; the reply still carries an
            // array.
            if (!detail.contains("participants"))
                detail["participants"] = Json::array();
            return gatewayReply(0, std::move(detail));
        }
        if (!theMeeting)
            return gatewayReply(7, nullptr, "记录不存在");
        return gatewayReply(0, meetingDetail());
    }
    // A booking needs a title and at least one participant; an edit may drop them all. It is
    // listed until deleted.
    if (op == u"create"_s || op == u"update"_s) {
        // Trimmed, so a title of spaces counts as empty, for an edit too.
        const QString title = json::fieldOrNull(call, "title").is_string() ? json::stringText(call["title"]).trimmed() : QString();
        const Json& people = json::fieldOrNull(call, "participantStaffIds");
        if (title.isEmpty() || (op == u"create"_s && (!people.is_array() || people.empty())))
            return gatewayReply(40000, nullptr, "会议主题和参会人不能为空");
        // Looked up only after the title has passed, so an edit with no title gets 40000 even when
        // its record does not exist.
        auto it = op == u"update"_s ? bookedAt() : booked.end();
        if (op == u"update"_s && it == booked.end())
            return gatewayReply(7, nullptr, "记录不存在");
        // An edit works on a copy of the stored row and so keeps its id, status, owner and
        // recording. A new booking starts at status 4 and stays there until a recording is
        // uploaded.
        Json row = op == u"update"_s ? *it
                                     : Json { { "id", kMeetingId + 1 + qint64(booked.size()) }, { "processStatus", 4 },
                                           { "createdDate", "2026-12-16T09:00:00Z" }, { "completedAt", nullptr },
                                           { "audioDuration", 0 }, { "read", true }, { "ownerStaffId", staffId },
                                           { "sourceType", 1 } };
        // These fields are replaced as a set, not merged: an edit that leaves out "location" or
        // the participants clears them.
        row["title"] = json::toStd(title);
        row["meetingTime"] = json::fieldOrNull(call, "meetingTime");
        row["meetingEndTime"] = json::fieldOrNull(call, "meetingEndTime");
        row["location"] = json::fieldOrNull(call, "location");
        row["autoSend"] = json::fieldOrNull(call, "autoSend").is_boolean() ? call["autoSend"] : Json(false);
        row["participants"] = people.is_array() ? participantsOf(people, fixture) : Json::array();
        // Counted from the list just built, not from the ids sent: two integers and one string
        // give 2 here and 3 speakers below.
        row["participantCount"] = qint64(row["participants"].size());
        row["speakerCount"] = qint64(row["participants"].size() + 1);
        // `it` is still valid, as nothing was inserted since the lookup. New bookings go to the
        // front, so the list shows the newest first.
        if (op == u"update"_s)
            *it = row;
        else
            booked.insert(booked.begin(), row);
        return gatewayReply(0, Json { { "id", row["id"] } });
    }
    if (op == u"delete"_s) {
        const auto it = bookedAt();
        // The fixed meeting is not in `booked`, so it cannot be deleted.
        if (it == booked.end())
            return gatewayReply(7, nullptr, "记录不存在");
        booked.erase(it);
        return gatewayReply(0, Json { { "deleted", true } });
    }
    if (op == u"share"_s) {
        const Json& to = json::fieldOrNull(call, "staffIds");
        // Checks the record, then the recipients, and stores nothing: a share leaves no trace in
        // later replies.
        if (!theMeeting && bookedAt() == booked.end())
            return gatewayReply(7, nullptr, "记录不存在");
        if (!to.is_array() || to.empty())
            return gatewayReply(40000, nullptr, "请选择分享对象");
        return gatewayReply(0, Json::object());
    }
    // A recording: into its booked meeting, or a record of its own; transcribed by the next look.
    if (op == u"upload"_s) {
        const QString docId = json::fieldOrNull(call, "docId").is_string() ? json::stringText(call["docId"]) : QString();
        const Json& duration = json::fieldOrNull(call, "durationSec");
        // The duration must be a JSON integer; 12.5 is refused.
        if (docId.isEmpty() || !duration.is_number_integer())
            return gatewayReply(40000, nullptr, "录音文件无效");
        auto it = booked.end();
        // Only "meetingRecordId" selects an existing record; when present it is also what `id`
        // holds, so `bookedAt` finds the right row. Uploading again to a record restarts its
        // transcription.
        if (!json::fieldOrNull(call, "meetingRecordId").is_null()) {
            it = bookedAt();
            if (it == booked.end())
                return gatewayReply(7, nullptr, "记录不存在");
        } else {
            // Unlike a booking, an upload may come without a title, which is then stored empty.
            const QString title = json::fieldOrNull(call, "title").is_string() ? json::stringText(call["title"]) : QString();
            booked.insert(booked.begin(),
                Json { { "id", kMeetingId + 1 + qint64(booked.size()) }, { "title", json::toStd(title) },
                    { "createdDate", "2026-12-16T09:00:00Z" }, { "completedAt", nullptr }, { "read", false },
                    { "ownerStaffId", staffId }, { "sourceType", 0 }, { "speakerCount", 2 } });
            // Taken again after the insertion, which invalidates earlier iterators; the shared
            // assignments below write through it.
            it = booked.begin();
        }
        (*it)["docId"] = json::toStd(docId);
        (*it)["audioDuration"] = duration;
        (*it)["processStatus"] = 2;
        (*it)["estSeconds"] = 30;
        (*it)["polls"] = 1;
        return gatewayReply(0, Json { { "id", (*it)["id"] } });
    }
    if (op == u"identity"_s)
        return gatewayReply(0, Json { { "staffId", staffId }, { "depId", nullptr } });
    return gatewayReply(40400, nullptr, "暂不支持该操作");
}

} // namespace pelican::test
