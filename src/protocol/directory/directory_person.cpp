/*
 * Turns the rows of a people search into a list of persons, keeping their order. The envelope is
 * checked before any row is read, and one bad row fails the whole answer, so a caller gets either
 * the full list or an exception.
 */
#include "protocol/directory/directory_person.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "protocol/directory/directory_text.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

constexpr qsizetype kMaxRows = 50;

} // namespace

QList<DirectoryPerson> DirectoryPerson::listFromSearchData(const Json& data)
{
    json::requireObject(data, u"data");
    const Json& list = json::requireArray(data, "list", u"data");
    const qint64 total = json::requireInt(data, "total", u"data");
    if (qsizetype(list.size()) > kMaxRows)
        directory_text::fail(u"data.list", u"too many rows");
    // "total" counts the rows of this answer, not all matches: 50 rows with a total of 60 are
    // refused.
    if (total != qint64(list.size()))
        directory_text::fail(u"data.total", u"does not match the rows");

    QList<DirectoryPerson> people;
    QSet<qint64> seen;
    for (qsizetype i = 0; i < qsizetype(list.size()); ++i) {
        const QString path = json::indexPath(u"data.list", i);
        const Json& row = json::requireObject(list[size_t(i)], path);
        DirectoryPerson person;
        person.staffId = json::requireInt(row, "staff_id", path);
        // Covers zero, negative and repeated ids in one test.
        if (person.staffId < 1 || seen.contains(person.staffId))
            directory_text::fail(path, u"staff_id is not a new positive id");
        seen.insert(person.staffId);
        person.name = json::optionalString(row, "name", path);
        person.depName = json::optionalString(row, "dep_name", path);
        person.isTeamMember = json::requireBool(row, "is_team_member", path);
        // Read only for this check and not stored. A missing id passes, and a blank one fails only
        // for a team member.
        const auto hubUser = json::optionalString(row, "compass_user_id", path);
        if (person.isTeamMember && hubUser && isUnicodeBlank(*hubUser))
            directory_text::fail(path, u"compass_user_id is blank");
        people.append(std::move(person));
    }
    return people;
}

} // namespace pelican
