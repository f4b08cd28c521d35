/*
 * Validates what was picked in the people chooser and writes it as request parameters. `make`
 * checks sizes first, then that something is selected, then each entry, and fills the request only
 * when all of that has passed. `toJson` trusts the fields as they are, so a request filled by hand
 * goes out unchecked.
 */
#include "protocol/directory/directory_selection_request.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/directory/directory_text.h"
#include "protocol/im/staff_principal.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

// Both bounds are allowed. For `maxMembers` 51 the message reads "maxMembers: 51 is not in 1..50".
void checkRange(const char* name, qsizetype value, qsizetype low, qsizetype high)
{
    if (value < low || value > high)
        throw RangeError(QString::fromLatin1(name) + u": "_s + QString::number(value)
            + u" is not in "_s + QString::number(low) + u".."_s + QString::number(high));
}

// Each call looks at one list only, so a principal that is both explicit and excluded is accepted.
// The error carries the whole list, which the earlier size check has limited to 50 entries.
void checkPrincipals(const char* name, const QStringList& principals)
{
    QSet<QString> seen;
    for (const auto& principal : principals) {
        if (!canonicalStaffId(principal) || seen.contains(principal))
            throw ArgumentError(QString::fromLatin1(name),
                u"must contain unique canonical staff principals"_s, principals.join(u", "_s));
        seen.insert(principal);
    }
}

Json textList(const QStringList& texts)
{
    // Starts as an array so that an empty list is written as [] and not as null.
    Json list = Json::array();
    for (const auto& text : texts)
        list.push_back(json::fromQString(text));
    return list;
}

} // namespace

DirectoryDepartmentSelection DirectoryDepartmentSelection::make(
    QString departmentId, bool includeDescendants)
{
    // Must run before the return, which moves the id away.
    directory_text::requireOpaque(u"departmentId"_s, departmentId, directory_text::kMaxIdPoints);
    return { std::move(departmentId), includeDescendants };
}

DirectorySelectionRequest DirectorySelectionRequest::make(int maxMembers,
    QList<DirectoryDepartmentSelection> departments, QStringList explicitPrincipals,
    QStringList excludedPrincipals)
{
    checkRange("departments", departments.size(), 0, kMaxDepartments);
    checkRange("explicitPrincipals", explicitPrincipals.size(), 0, kMaxPrincipals);
    checkRange("excludedPrincipals", excludedPrincipals.size(), 0, kMaxPrincipals);
    checkRange("maxMembers", maxMembers, 1, kMaxMembers);
    // Exclusions alone do not count as a selection, because they only take people away.
    if (departments.isEmpty() && explicitPrincipals.isEmpty())
        throw ArgumentError(
            u"departments"_s, u"departments and explicitPrincipals cannot both be empty"_s);
    QSet<QString> seen;
    for (const auto& department : departments) {
        // A record built by hand skipped `DirectoryDepartmentSelection::make`.
        directory_text::requireOpaque(
            u"departmentId"_s, department.departmentId, directory_text::kMaxIdPoints);
        // Only the id is compared: the same department once with and once without its descendants
        // is still a duplicate.
        if (seen.contains(department.departmentId))
            throw ArgumentError(u"departments"_s, u"must not contain duplicate department ids"_s);
        seen.insert(department.departmentId);
    }
    checkPrincipals("explicitPrincipals", explicitPrincipals);
    checkPrincipals("excludedPrincipals", excludedPrincipals);

    // The arguments are moved from here on, so every check that reads them has to stand above this
    // line.
    DirectorySelectionRequest request;
    request.departments = std::move(departments);
    request.explicitPrincipals = std::move(explicitPrincipals);
    request.excludedPrincipals = std::move(excludedPrincipals);
    request.maxMembers = maxMembers;
    return request;
}

Json DirectorySelectionRequest::toJson() const
{
    Json list = Json::array();
    for (const auto& department : departments) {
        Json entry = Json::object();
        entry["department_id"] = json::fromQString(department.departmentId);
        entry["include_descendants"] = department.includeDescendants;
        list.push_back(std::move(entry));
    }
    // All four keys are written even when their lists are empty.
    Json params = Json::object();
    params["departments"] = std::move(list);
    params["explicit_principals"] = textList(explicitPrincipals);
    params["excluded_principals"] = textList(excludedPrincipals);
    params["max_members"] = maxMembers;
    return params;
}

} // namespace pelican
