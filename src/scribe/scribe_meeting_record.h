#pragma once

#include "core/json.h"
#include "core/json_object.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelican {

/// One entry of a meeting's "participants": {"staffId": 12, "name": "张三", "depName": "面料部"}.
/// A non-object entry reads as an empty one.
struct ScribeMeetingPerson {
    /// "staffId" as the booking form reads it: a number's integer part, else its text as an
    /// integer; none when neither reads.
    std::optional<qint64> staffId;
    /// "staffId" as text, shown after "员工" when the name is empty.
    QString staffIdText;
    QString name;
    QString depName;

    bool operator==(const ScribeMeetingPerson&) const = default;
};

/// A meeting record as the gateway's "list" rows and its "detail" answer describe it, decoded
/// once where the answer is read. Every field is read leniently (`scribeText`, `scribeInt`); the
/// flags keep what the screens tell apart beyond the value. Sample:
/// {"id": 12, "title": "周会", "processStatus": 1, "createdDate": "2026-03-15 08:00:00",
///  "audioDuration": 1800, "summaryHtml": "<div class=\"hero\">…", "canEdit": true, "docId": "d-1"}
struct ScribeMeetingRecord {
    /// "id" exactly as the gateway gave it: "delete" sends it back unchanged and rows with an
    /// equal value go.
    Json idValue;
    qint64 id = 0;
    /// "id" as text: the key of the row's card.
    QString idText;
    QString title;
    QString createdDate;
    /// 1 finished, 2 (and 0) in progress, 3 failed, 4 booked and not recorded yet.
    qint64 processStatus = 0;
    /// "processStatus" holds a value (neither absent nor null); a detail falls back to "status".
    bool hasProcessStatus = false;
    /// "processStatus" is a JSON number: only those make the list refresh quietly.
    bool processStatusIsNumber = false;
    qint64 status = 0;
    qint64 todoCount = 0;
    /// The value of "canEdit" / "canDelete" when it is a bool; otherwise "role" decides.
    std::optional<bool> canEdit;
    std::optional<bool> canDelete;
    qint64 role = 0;
    /// Only the bool true grants it.
    bool canShare = false;
    QString claimedAt;
    qint64 audioDuration = 0;
    qint64 estSeconds = 0;
    QString summaryBrief;
    QString summaryHtml;
    qint64 sourceType = 0;
    qint64 speakerCount = 0;
    qint64 participantCount = 0;
    /// "participantCount" holds a value (neither absent nor null).
    bool hasParticipantCount = false;
    /// "participantCount" is a JSON number.
    bool participantCountIsNumber = false;
    /// One entry per element of "participants" (none when it is no list).
    QList<ScribeMeetingPerson> participants;
    QString meetingTime;
    QString meetingEndTime;
    QString location;
    QString docId;
    QString transcript;
    QString error;
    /// Off only when "autoSend" is false or the number 0.
    bool autoSend = true;

    /// Any value: a non-object reads as an empty record.
    static ScribeMeetingRecord fromJson(const Json& value);
    /// A record that holds only `id` (a meeting just saved, before its row is loaded).
    static ScribeMeetingRecord withId(qint64 id);

    /// The status of a detail: "processStatus" when it holds a value, else "status".
    qint64 detailStatus() const { return hasProcessStatus ? processStatus : status; }

    bool operator==(const ScribeMeetingRecord&) const = default;
};

} // namespace pelican
