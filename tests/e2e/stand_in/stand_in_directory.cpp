/*
 * Answers staff search, department browsing and selection resolving from a constant department
 * table and the people of the fixture passed in, keeping nothing between calls. The public entry
 * point picks a handler by action name, and each handler returns a complete gateway reply,
 * refusals included. People are tied to departments by name alone, so the table and the fixture's
 * department names have to agree. The tree helpers follow parent ids upwards through the table.
 */
#include "stand_in/stand_in_directory.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "stand_in/stand_in_form.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

// The root has a null `parent`, so code that follows it tests for null first. A parent id must
// name another row and must not form a cycle, or the upward walks would stop early or never end.
struct Department {
    const char* id;
    const char16_t* name;
    const char* parent;
};

// Parents before children.
const Department kDepartments[] = {
    { "d-orbel", u"鹈鹕服饰", nullptr },
    { "d-buy", u"采购部", "d-orbel" },
    { "d-fabric", u"面料组", "d-buy" },
    { "d-sample", u"打样间", "d-orbel" },
};

// Null for an unknown or empty id. The result points into the constant table, so it stays valid
// and can be kept.
const Department* department(const QString& id)
{
    for (const Department& d : kDepartments) {
        if (id == QLatin1String(d.id))
            return &d;
    }
    return nullptr;
}

// Walks from the department to the root, prepending each name, so the root comes first: "d-fabric"
// gives the names of d-orbel, d-buy and d-fabric in that order.
QStringList pathOf(const Department& d)
{
    QStringList path { QString::fromUtf16(d.name) };
    for (const Department* up = d.parent ? department(QString::fromLatin1(d.parent)) : nullptr; up;
         up = up->parent ? department(QString::fromLatin1(up->parent)) : nullptr)
        path.prepend(QString::fromUtf16(up->name));
    return path;
}

bool hasChildren(const Department& d)
{
    return std::any_of(std::begin(kDepartments), std::end(kDepartments),
        [&](const Department& c) { return c.parent && qstrcmp(c.parent, d.id) == 0; });
}

/// Whether `d` is `ancestor` or lies below it.
bool within(const Department& d, const QString& ancestor)
{
    // The walk starts at `d` itself, which makes a department lie within itself. For "d-fabric"
    // and ancestor "d-orbel" it visits d-fabric, d-buy, then d-orbel and succeeds.
    for (const Department* at = &d; at; at = at->parent ? department(QString::fromLatin1(at->parent)) : nullptr) {
        if (ancestor == QLatin1String(at->id))
            return true;
    }
    return false;
}

// Needs the exact department name. Null for a person whose department is not in the table; such a
// person can still be selected explicitly and then has an empty path.
const Department* departmentOf(const StandInPerson& p)
{
    for (const Department& d : kDepartments) {
        if (p.depName == QString::fromUtf16(d.name))
            return &d;
    }
    return nullptr;
}

// Sorted by staff id, so answers keep one order however the fixture lists its people.
QList<StandInPerson> everyone(const StandInFixture& fixture)
{
    QList<StandInPerson> people { fixture.me };
    people += fixture.others;
    std::sort(people.begin(), people.end(), [](const auto& a, const auto& b) { return a.staffId < b.staffId; });
    return people;
}

FakeHttpReply search(const Json& params, const StandInFixture& fixture)
{
    const QString query = json::stringOr(params, "query").trimmed();
    Json list = Json::array();
    for (const StandInPerson& p : everyone(fixture)) {
        // An empty query finds nobody rather than everybody. Otherwise a part of the name or of
        // the department name is enough, case-sensitively.
        if (query.isEmpty() || (!p.name.contains(query) && !p.depName.contains(query)))
            continue;
        list.push_back(Json { { "staff_id", p.staffId }, { "name", json::toStd(p.name) },
            { "dep_name", json::toStd(p.depName) }, { "is_team_member", true } });
    }
    const qint64 total = qint64(list.size());
    return gatewayReply(0, Json { { "list", std::move(list) }, { "total", total } });
}

FakeHttpReply departmentSearch(const Json& params)
{
    const QString query = json::stringOr(params, "query").trimmed();
    const QString parent = json::stringOr(params, "parent_department_id");
    // The parent is checked even when a query is given, although the query then decides the
    // matches alone.
    if (!parent.isEmpty() && !department(parent))
        return gatewayReply(46004, nullptr, "DEPARTMENT_NOT_FOUND_OR_FORBIDDEN");
    Json list = Json::array();
    for (const Department& d : kDepartments) {
        // A query searches the whole tree by name; without one the answer is a single level. No
        // parent gives the root d-orbel, and parent "d-orbel" gives d-buy and d-sample but not
        // d-fabric.
        const bool take = !query.isEmpty() ? QString::fromUtf16(d.name).contains(query)
            : parent.isEmpty()             ? d.parent == nullptr
                                           : d.parent && parent == QLatin1String(d.parent);
        if (!take)
            continue;
        Json path = Json::array();
        for (const QString& segment : pathOf(d))
            path.push_back(json::toStd(segment));
        list.push_back(Json { { "department_id", d.id },
            { "name", json::toStd(QString::fromUtf16(d.name)) },
            { "parent_department_id", d.parent ? Json(d.parent) : Json(nullptr) }, { "path", std::move(path) },
            { "has_children", hasChildren(d) } });
    }
    return gatewayReply(0, Json { { "list", std::move(list) } });
}

// Takes the union of the explicit principals and the departments' people, then removes the
// excluded ones, so exclusion wins. Each person is visited once and appears once, even when chosen
// in several ways.
FakeHttpReply selectionResolve(const Json& params, const StandInFixture& fixture)
{
    QStringList explicitPrincipals;
    for (const Json& p : json::fieldOrNull(params, "explicit_principals")) {
        if (p.is_string())
            explicitPrincipals.append(json::stringText(p));
    }
    QStringList excluded;
    for (const Json& p : json::fieldOrNull(params, "excluded_principals")) {
        if (p.is_string())
            excluded.append(json::stringText(p));
    }
    // Without a usable number the limit is 0, which refuses every selection that is not empty.
    const qint64 maxMembers = json::integerLiteral(json::fieldOrNull(params, "max_members")).value_or(0);
    Json members = Json::array();
    for (const StandInPerson& p : everyone(fixture)) {
        const Department* home = departmentOf(p);
        bool chosen = explicitPrincipals.contains(p.principal());
        for (const Json& d : json::fieldOrNull(params, "departments")) {
            const QString id = json::stringOr(d, "department_id");
            // Checked before `chosen` is considered, so one unknown department refuses the whole
            // selection even if the person is already chosen.
            if (!department(id))
                return gatewayReply(46004, nullptr, "DEPARTMENT_NOT_FOUND_OR_FORBIDDEN");
            const bool below = json::fieldOrNull(d, "include_descendants") == true;
            // Department "d-buy" alone takes staff 1001 of the standard fixture; with descendants
            // it also takes 1002, who sits in d-fabric.
            chosen = chosen || (home && (below ? within(*home, id) : id == QLatin1String(home->id)));
        }
        if (!chosen || excluded.contains(p.principal()))
            continue;
        Json path = Json::array();
        for (const QString& segment : home ? pathOf(*home) : QStringList())
            path.push_back(json::toStd(segment));
        members.push_back(Json { { "principal", json::toStd(p.principal()) }, { "staff_id", p.staffId },
            { "name", json::toStd(p.name) }, { "dep_name", json::toStd(p.depName) },
            { "department_path", std::move(path) }, { "is_team_member", true } });
    }
    if (members.empty())
        return gatewayReply(46006, nullptr, "EMPTY_SELECTION");
    // The limit itself is allowed: two members pass with a limit of 2 and fail with 1. An empty
    // selection has already been answered with its own code.
    if (qint64(members.size()) > maxMembers)
        return gatewayReply(46005, nullptr, "DIRECTORY_SELECTION_TOO_LARGE");
    // Counted before the list is moved into the reply.
    const qint64 total = qint64(members.size());
    return gatewayReply(0, Json { { "snapshot_id", "sel-1" }, { "generated_at", "2026-12-16T09:00:00Z" },
        { "unique_total", total }, { "members", std::move(members) } });
}

} // namespace

std::optional<FakeHttpReply> StandInDirectory::gatewayAction(
    const QString& action, const Json& params, const StandInFixture& fixture)
{
    if (action == u"obn-vantor-directory-search"_s)
        return search(params, fixture);
    if (action == u"obn-vantor-directory-departmentSearch"_s)
        return departmentSearch(params);
    if (action == u"obn-vantor-directory-selectionResolve"_s)
        return selectionResolve(params, fixture);
    // Means that the action is not a directory one. A failed directory action still returns a
    // reply, with its code in the body.
    return std::nullopt;
}

} // namespace pelican::test
