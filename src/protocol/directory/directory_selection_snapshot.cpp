/*
 * Reads the people a selection was resolved to and refuses the answer unless it is consistent in
 * itself and with the limit the caller asked for. The envelope comes first: exact keys, a zoned
 * time, and a total that matches the number of rows. The rows are then read in order, each one
 * receiving the staff id of the row before it. Snapshot id, time and department paths are checked
 * but not kept.
 */
#include "protocol/directory/directory_selection_snapshot.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/time_format.h"
#include "protocol/directory/directory_text.h"
#include "protocol/im/staff_principal.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

constexpr qsizetype kMaxTextPoints = 256;
constexpr qsizetype kMaxPrincipalPoints = 32;
constexpr qsizetype kMaxInstantPoints = 128;
// Up to this value a double holds every integer exactly, so an id survives JSON readers that store
// numbers as doubles.
constexpr qint64 kMaxSafeInteger = 9007199254740991; // 2^53 - 1
constexpr int kMaxMembers = 50;

/// An ISO-8601 date and time that names its zone ("Z" or an offset): an instant, not a local
/// time.
bool isZonedInstant(const QString& text)
{
    // The date part has "-" of its own (and may start with a signed year): look past the
    // separator of the time only.
    qsizetype separator = -1;
    // Starts at 1 because a separator needs a date before it.
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i] == u'T' || text[i] == u' ') {
            separator = i;
            break;
        }
    }
    if (separator < 0)
        return false;
    const QStringView time = QStringView(text).mid(separator + 1);
    // For "2024-05-01T10:00:00+08:00" the part after the "T" holds a "+", so it is zoned.
    // "2024-05-01T10:00:00" has hyphens only in its date and is refused.
    const bool zoned = time.endsWith(u'Z') || time.contains(u'+') || time.contains(u'-');
    // The zone test looks at single characters and would accept "xTZ", so the text must also
    // parse.
    return zoned && parseIsoMicros(text).has_value();
}

DirectorySelectionMember readMember(const Json& row, const QString& path, qint64 previousId)
{
    json::requireObject(row, path);
    if (!directory_text::keysExactly(row,
            { "principal", "staff_id", "name", "dep_name", "department_path", "is_team_member" }))
        directory_text::fail(path, u"unexpected keys");
    DirectorySelectionMember out;
    out.staffId = json::requireInt(row, "staff_id", path);
    // With `previousId` starting at 0, this one comparison makes the ids positive, unique and
    // ascending: 7 after 7 fails, and so does 5 after 7.
    if (out.staffId <= previousId || out.staffId > kMaxSafeInteger)
        directory_text::fail(json::fieldPath(path, "staff_id"), u"not ascending");
    out.principal = directory_text::strictText(directory_text::member(row, "principal"),
        json::fieldPath(path, "principal"), kMaxPrincipalPoints);
    // The two fields must agree: "staff:42" goes only with staff_id 42. A principal that is not
    // canonical fails here too.
    if (canonicalStaffId(out.principal) != out.staffId)
        directory_text::fail(json::fieldPath(path, "principal"), u"does not name staff_id");
    out.name = directory_text::strictText(
        directory_text::member(row, "name"), json::fieldPath(path, "name"), kMaxTextPoints);
    out.depName = directory_text::strictText(directory_text::member(row, "dep_name"),
        json::fieldPath(path, "dep_name"), kMaxTextPoints, true);
    const QString pathPath = json::fieldPath(path, "department_path");
    const Json& segments = json::requireArray(row, "department_path", path);
    // Only the upper bound is checked, so an empty path is accepted here, unlike in a department
    // search.
    if (qsizetype(segments.size()) > directory_text::kMaxPathEntries)
        directory_text::fail(pathPath, u"too many entries");
    for (size_t i = 0; i < segments.size(); ++i)
        directory_text::strictText(
            segments[i], json::indexPath(pathPath, qsizetype(i)), kMaxTextPoints);
    out.isTeamMember = json::requireBool(row, "is_team_member", path);
    return out;
}

} // namespace

DirectorySelectionSnapshot DirectorySelectionSnapshot::fromJson(const Json& data, int maxMembers)
{
    json::requireObject(data, u"data");
    if (!directory_text::keysExactly(
            data, { "snapshot_id", "generated_at", "unique_total", "members" }))
        directory_text::fail(u"data", u"unexpected keys");
    directory_text::strictText(
        directory_text::member(data, "snapshot_id"), u"data.snapshot_id", kMaxTextPoints);
    const QString generatedAt = directory_text::strictText(
        directory_text::member(data, "generated_at"), u"data.generated_at", kMaxInstantPoints);
    if (!isZonedInstant(generatedAt))
        directory_text::fail(u"data.generated_at", u"not a zoned instant");

    const qint64 total = json::requireInt(data, "unique_total", u"data");
    // The smaller limit wins: `maxMembers` 20 allows 1 to 20, and 80 still allows only 1 to 50. An
    // empty selection is an error.
    if (total < 1 || total > std::min(maxMembers, kMaxMembers))
        directory_text::fail(u"data.unique_total", u"out of range");
    const Json& rows = json::requireArray(data, "members", u"data");
    if (qint64(rows.size()) != total)
        directory_text::fail(u"data.members", u"does not match unique_total");

    DirectorySelectionSnapshot snapshot;
    // The range check above keeps the total at 50 or less, so the narrowing loses nothing.
    snapshot.uniqueTotal = int(total);
    qint64 previousId = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        auto row = readMember(rows[i], json::indexPath(u"data.members", qsizetype(i)), previousId);
        // Carries the id into the next call, which is what extends the ascending order over the
        // whole list.
        previousId = row.staffId;
        snapshot.members.append(std::move(row));
    }
    return snapshot;
}

} // namespace pelican
