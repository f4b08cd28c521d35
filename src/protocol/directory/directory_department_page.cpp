/*
 * Reads one page of departments out of parsed JSON and rejects the whole page at the first field
 * that breaks a rule. The page reader checks the envelope and the row count, has each row read on
 * its own, and then applies the rules that span rows: unique ids, and no cursor without rows. Some
 * fields are checked but not kept, so a malformed answer is noticed even where its value is not
 * needed.
 */
#include "protocol/directory/directory_department_page.h"

#include "core/json_object.h"
#include "core/json_read.h"
#include "protocol/directory/directory_text.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

DirectoryDepartment readDepartment(const Json& row, const QString& path)
{
    json::requireObject(row, path);
    if (!directory_text::keysWithin(
            row, { "department_id", "name", "parent_department_id", "path", "has_children" }))
        directory_text::fail(path, u"unknown key");
    DirectoryDepartment department;
    department.departmentId
        = directory_text::strictText(directory_text::member(row, "department_id"),
            json::fieldPath(path, "department_id"), directory_text::kMaxIdPoints);
    department.name = directory_text::strictText(directory_text::member(row, "name"),
        json::fieldPath(path, "name"), directory_text::kMaxIdPoints);
    // Absent and null both pass; any other value must be valid text, and the result is dropped.
    if (const auto it = row.find("parent_department_id"); it != row.end() && !it->is_null())
        directory_text::strictText(
            *it, json::fieldPath(path, "parent_department_id"), directory_text::kMaxIdPoints);

    const QString pathPath = json::fieldPath(path, "path");
    const Json& segments = json::requireArray(row, "path", path);
    if (segments.empty() || qsizetype(segments.size()) > directory_text::kMaxPathEntries)
        directory_text::fail(pathPath, u"must hold 1 to 64 entries");
    for (size_t i = 0; i < segments.size(); ++i)
        department.path.append(directory_text::strictText(
            segments[i], json::indexPath(pathPath, qsizetype(i)), directory_text::kMaxIdPoints));
    // `last()` needs a non-empty list, which the size check above ensures. A path of "总部", "面料部"
    // fits only the name "面料部".
    if (department.path.last() != department.name)
        directory_text::fail(pathPath, u"does not end with the name");
    // Must be present as a boolean, though `DirectoryDepartment` has no field for it.
    json::requireBool(row, "has_children", path);
    return department;
}

} // namespace

DirectoryDepartmentPage DirectoryDepartmentPage::fromJson(const Json& data)
{
    json::requireObject(data, u"data");
    if (!directory_text::keysWithin(data, { "list", "next_cursor" }))
        directory_text::fail(u"data", u"unknown key");
    const Json& list = json::requireArray(data, "list", u"data");
    // Checked before the loop, so an oversized list is refused without reading its rows.
    if (qsizetype(list.size()) > kMaxDepartments)
        directory_text::fail(u"data.list", u"too many departments");

    DirectoryDepartmentPage page;
    QSet<QString> seen;
    for (size_t i = 0; i < list.size(); ++i) {
        auto department = readDepartment(list[i], json::indexPath(u"data.list", qsizetype(i)));
        if (seen.contains(department.departmentId))
            directory_text::fail(u"data.list", u"repeated department_id");
        seen.insert(department.departmentId);
        page.departments.append(std::move(department));
    }
    // Unlike the parent id, a null is not skipped here: a key that is present goes through the
    // text check.
    if (const auto it = data.find("next_cursor"); it != data.end()) {
        page.nextCursor = directory_text::strictText(
            *it, u"data.next_cursor", directory_text::kMaxCursorPoints);
        if (page.departments.isEmpty())
            directory_text::fail(u"data.next_cursor", u"on an empty page");
    }
    return page;
}

} // namespace pelican
