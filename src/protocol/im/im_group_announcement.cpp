/*
 * Decodes, checks and writes the announcement of a group room, the snapshot around it and the
 * request and answer for changing it. A set answer is first checked for its identity, then either
 * returned early as still applying or decoded as a snapshot, which in turn decodes the
 * announcement and its rich content. Decoding is all or nothing: a failed check throws
 * `FormatError`, so no half-filled struct reaches the caller. The encoders do not repeat these
 * checks.
 */
#include "protocol/im/im_group_announcement.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "core/time_format.h"
#include "protocol/im/im_json_access.h"

namespace pelican {

namespace {

// Being `[[noreturn]]`, it ends the decoder at the failed check, so the lines after a check may
// dereference the pointers and iterators it tested.
[[noreturn]] void announcementRecordFail(const char* message)
{
    throw FormatError(QString::fromLatin1(message));
}

// Missing, non-integer and negative values all come back as none, so callers need a single test.
// That test is for presence, not for the number: 0 is valid, while -1 is none.
std::optional<qint64> nonNegativeIntegerAt(const Json& json, const char* key)
{
    auto it = json.find(key);
    if (it == json.end())
        return std::nullopt;
    const auto value = json::integerLiteral(*it);
    if (!value || *value < 0)
        return std::nullopt;
    return value;
}

/// ISO-8601 UTC, always with at least three fraction digits.
QString formatAnnouncementTime(qint64 epochMicros)
{
    QString text = formatIsoUtc(epochMicros);
    // The insertion point is just before the last character, which relies on the text ending in
    // "Z": "2026-01-02T03:04:05Z" becomes "2026-01-02T03:04:05.000Z". A text that already has a
    // fraction is left alone.
    if (!text.contains(u'.'))
        text.insert(text.size() - 1, QStringLiteral(".000"));
    return text;
}

} // namespace

ImGroupAnnouncement ImGroupAnnouncement::fromJson(const Json& json)
{
    if (!json.is_object())
        announcementRecordFail("invalid group announcement");
    const std::string* content = im::stringAt(json, "content");
    const std::string* principal = im::stringAt(json, "publisher_principal");
    const std::string* display = im::stringAt(json, "publisher_display");
    const std::string* published = im::stringAt(json, "published_at");
    // All four texts must be there, but only the principal must be non-empty at this step. An
    // empty display name is accepted; empty content is left to the blank check below.
    if (!content || !principal || principal->empty() || !display || !published)
        announcementRecordFail("invalid group announcement");
    ImGroupAnnouncement a;
    a.content = json::toQString(*content);
    // The limit counts code points, not UTF-16 units, so an emoji that takes two units in a
    // `QString` counts once. Exactly 2000 passes and 2001 fails.
    if (isUnicodeBlank(a.content) || codePointCount(a.content) > kMaxContentCodePoints
        || !imAnnouncementTextIsWellFormed(a.content))
        announcementRecordFail("invalid group announcement");
    a.publisherPrincipal = json::toQString(*principal);
    a.publisherDisplay = json::toQString(*display);
    const auto at = parseIsoMicros(json::toQString(*published));
    if (!at)
        announcementRecordFail("invalid group announcement");
    a.publishedAt = *at;
    auto rich = json.find("rich_content");
    // A missing key and an explicit null both mean plain content only. Any other value that is not
    // an object is an error.
    if (rich != json.end() && !rich->is_null()) {
        if (!rich->is_object())
            announcementRecordFail("invalid announcement rich content");
        auto decoded = ImAnnouncementRichContent::fromJson(*rich);
        // Must run before the rich content is stored, because it is checked against the plain
        // content decoded above.
        decoded.validateForContent(a.content);
        a.richContent = std::move(decoded);
    }
    return a;
}

Json ImGroupAnnouncement::toJson() const
{
    Json out = Json::object();
    out["content"] = json::toStd(content);
    out["publisher_principal"] = json::toStd(publisherPrincipal);
    out["publisher_display"] = json::toStd(publisherDisplay);
    out["published_at"] = json::toStd(formatAnnouncementTime(publishedAt));
    if (richContent)
        out["rich_content"] = richContent->toJson();
    return out;
}

ImGroupAnnouncementSnapshot ImGroupAnnouncementSnapshot::fromJson(const Json& json)
{
    if (!json.is_object())
        announcementRecordFail("invalid group announcement snapshot");
    const std::string* roomId = im::stringAt(json, "room_id");
    auto available = json.find("available");
    auto canManage = json.find("can_manage");
    const auto revision = nonNegativeIntegerAt(json, "revision");
    auto announcement = json.find("announcement");
    // The "announcement" key is required even when there is none, in which case it must be null.
    // `!revision` tests whether a number was read, so revision 0 passes.
    if (!roomId || roomId->empty() || available == json.end() || !available->is_boolean()
        || canManage == json.end() || !canManage->is_boolean() || !revision || announcement == json.end()
        || !(announcement->is_null() || announcement->is_object()))
        announcementRecordFail("invalid group announcement snapshot");
    ImGroupAnnouncementSnapshot s;
    s.roomId = json::toQString(*roomId);
    s.available = available->get<bool>();
    s.canManage = canManage->get<bool>();
    s.revision = *revision;
    // An unavailable announcement can neither be managed nor have content; an answer that claims
    // otherwise contradicts itself and is refused.
    if (!s.available && (s.canManage || !announcement->is_null()))
        announcementRecordFail("invalid group announcement snapshot");
    if (announcement->is_object())
        s.announcement = ImGroupAnnouncement::fromJson(*announcement);
    return s;
}

Json ImGroupAnnouncementSnapshot::toJson() const
{
    Json out = Json::object();
    out["room_id"] = json::toStd(roomId);
    out["available"] = available;
    out["can_manage"] = canManage;
    out["revision"] = revision;
    // Written as null and not left out, because `fromJson` refuses a snapshot without this key.
    out["announcement"] = announcement ? announcement->toJson() : Json(nullptr);
    return out;
}

Json ImGroupAnnouncementSetRequest::toJson() const
{
    Json out = Json::object();
    out["schema_version"] = 1;
    out["operation"] = "announcement_set";
    out["room_id"] = json::toStd(roomId);
    out["content"] = json::toStd(content);
    out["expected_revision"] = expectedRevision;
    out["client_request_id"] = json::toStd(clientRequestId);
    if (richContent)
        out["rich_content"] = richContent->toJson();
    return out;
}

ImGroupAnnouncementSetResponse ImGroupAnnouncementSetResponse::fromJson(const Json& json)
{
    const std::string* clientRequestId = im::stringAt(json, "client_request_id");
    // The identity is checked before the status, so an answer that is still applying also needs
    // schema version 1 and a non-empty request id.
    if (!json.is_object() || !im::isNumberOne(im::valueAt(json, "schema_version")) || !clientRequestId
        || clientRequestId->empty())
        announcementRecordFail("invalid announcement mutation identity");
    ImGroupAnnouncementSetResponse r;
    r.clientRequestId = json::toQString(*clientRequestId);
    auto status = json.find("request_status");
    if (status != json.end() && status->is_string() && status->get_ref<const std::string&>() == "applying") {
        auto retry = json.find("retry_after_ms");
        // No delay, or null, leaves `retryAfterMs` empty. A delay of 0 is kept as a real value; a
        // negative or non-integer one fails.
        if (retry != json.end() && !retry->is_null()) {
            const auto delay = json::integerLiteral(*retry);
            if (!delay || *delay < 0)
                announcementRecordFail("invalid announcement retry delay");
            r.retryAfterMs = *delay;
        }
        r.status = Status::Applying;
        // Returns before the snapshot checks, since an unfinished change has no result fields to
        // require.
        return r;
    }
    // An answer without a status, or with null, counts as finalized. Any other text or type is
    // refused below.
    const bool finalized = status == json.end() || status->is_null()
        || (status->is_string() && status->get_ref<const std::string&>() == "finalized");
    // The sequence number and event id only have to be present and well typed; they are not kept
    // in the response.
    if (!finalized || !nonNegativeIntegerAt(json, "room_seq") || !im::stringAt(json, "management_event_id"))
        announcementRecordFail("invalid announcement mutation result");
    r.status = Status::Finalized;
    // The snapshot fields sit at the top level of the answer, beside "request_status", so the same
    // object is decoded again.
    r.snapshot = ImGroupAnnouncementSnapshot::fromJson(json);
    return r;
}

} // namespace pelican
