/*
 * Decodes a meeting answer once into a plain record, so that later code needs no JSON lookups.
 * Each field is fetched through `json::fieldOrNull` and read on its own, so one odd value doesn't
 * spoil the rest. Where the plain value would hide a difference, such as absent against 0, a flag
 * or an optional is stored beside it.
 */
#include "scribe/scribe_meeting_record.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "scribe/scribe_readers.h"

namespace pelican {

namespace {

// A staff id as the services spell it: a number's integer part, else the text as an integer.
std::optional<qint64> meetingStaffId(const Json& value)
{
    if (value.is_number())
        return scribeInt(value);
    // Text must be an integer as a whole after trimming: " 12 " gives 12, while "12a" and the
    // empty text give none.
    bool ok = false;
    const qint64 id = scribeText(value).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

std::optional<bool> boolField(const Json& value)
{
    // Only a real JSON bool counts; the number 1 or the text "true" gives none, which lets the
    // user of `canEdit` and `canDelete` fall back to the role.
    if (value.is_boolean())
        return value.get<bool>();
    return std::nullopt;
}

} // namespace

ScribeMeetingRecord ScribeMeetingRecord::fromJson(const Json& value)
{
    // Returns references, not copies, so `value` has to outlive the fields held below.
    const auto field = [&value](const char* key) -> const Json& { return json::fieldOrNull(value, key); };
    const auto text = [&field](const char* key) { return scribeText(field(key)); };
    const auto integer = [&field](const char* key) { return scribeInt(field(key)); };
    ScribeMeetingRecord r;
    r.idValue = field("id");
    r.id = scribeInt(r.idValue);
    r.idText = scribeText(r.idValue);
    r.title = text("title");
    r.createdDate = text("createdDate");
    const Json& process = field("processStatus");
    r.processStatus = scribeInt(process);
    // An absent status and a 0 both read as 0, and this flag tells them apart for `detailStatus`.
    // The text "1" sets this flag but not the number flag.
    r.hasProcessStatus = !process.is_null();
    r.processStatusIsNumber = process.is_number();
    r.status = integer("status");
    r.todoCount = integer("todoCount");
    r.canEdit = boolField(field("canEdit"));
    r.canDelete = boolField(field("canDelete"));
    r.role = integer("role");
    r.canShare = boolField(field("canShare")).value_or(false);
    r.claimedAt = text("claimedAt");
    r.audioDuration = integer("audioDuration");
    r.estSeconds = integer("estSeconds");
    r.summaryBrief = text("summaryBrief");
    r.summaryHtml = text("summaryHtml");
    r.sourceType = integer("sourceType");
    r.speakerCount = integer("speakerCount");
    const Json& count = field("participantCount");
    r.participantCount = scribeInt(count);
    r.hasParticipantCount = !count.is_null();
    r.participantCountIsNumber = count.is_number();
    if (const Json& people = field("participants"); people.is_array()) {
        // Each element adds one person, even without a readable id, so the list matches the answer
        // in length and order.
        for (const Json& element : people) {
            ScribeMeetingPerson person;
            const Json& staffId = json::fieldOrNull(element, "staffId");
            person.staffId = meetingStaffId(staffId);
            person.staffIdText = scribeText(staffId);
            person.name = scribeText(json::fieldOrNull(element, "name"));
            person.depName = scribeText(json::fieldOrNull(element, "depName"));
            r.participants.append(std::move(person));
        }
    }
    r.meetingTime = text("meetingTime");
    r.meetingEndTime = text("meetingEndTime");
    r.location = text("location");
    r.docId = text("docId");
    r.transcript = text("transcript");
    r.error = text("error");
    const Json& autoSend = field("autoSend");
    // Written as a denial so that anything unclear leaves sending on: false and 0 switch it off,
    // while an absent field, null or the text "false" doesn't.
    r.autoSend = !((autoSend.is_boolean() && !autoSend.get<bool>()) || (autoSend.is_number() && autoSend == 0));
    return r;
}

ScribeMeetingRecord ScribeMeetingRecord::withId(qint64 id)
{
    // Going through `fromJson` keeps the raw id, the number and the text in step and gives the
    // other fields the same defaults as a sparse answer.
    Json row = Json::object();
    row["id"] = id;
    return fromJson(row);
}

} // namespace pelican
