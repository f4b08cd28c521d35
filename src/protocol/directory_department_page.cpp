/*
 * Reads one page of the department list from an answer's `data`, refusing the whole page at the
 * first irregularity. The page reader checks the envelope and the list size, then hands each row
 * to the row reader with its indexed path, so that an error names the exact entry. Rules that span
 * rows, such as unique ids and a cursor only on a non-empty page, are kept by the page reader.
 */
#include "protocol/directory_department_page.h"

#include "core/json_read.h"
#include "protocol/directory_text.h"

#include <QSet>

#include <nlohmann/json.hpp>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

using directory_text::fail;
using directory_text::strictText;

constexpr qsizetype kMaxIdPoints = 256;
constexpr qsizetype kMaxCursorPoints = 4096;
constexpr qsizetype kMaxPathEntries = 64;

DirectoryDepartment readDepartment(const Json& row, const QString& path)
{
    json::requireObject(row, path);
    if (!directory_text::keysWithin(
            row, { "department_id", "name", "parent_department_id", "path", "has_children" }))
        fail(path, u"unknown key");
    DirectoryDepartment department;
    department.departmentId = strictText(directory_text::member(row, "department_id"),
        json::fieldPath(path, "department_id"), kMaxIdPoints);
    department.name = strictText(
        directory_text::member(row, "name"), json::fieldPath(path, "name"), kMaxIdPoints);
    // The parent id may be absent or null, but a present one must be canonical. It is checked
    // only, and not kept in the result.
    if (const auto it = row.find("parent_department_id"); it != row.end() && !it->is_null())
        strictText(*it, json::fieldPath(path, "parent_department_id"), kMaxIdPoints);

    const QString pathPath = json::fieldPath(path, "path");
    const Json& segments = json::requireArray(row, "path", path);
    // Refusing an empty path here also guarantees that `last()` below has an element.
    if (segments.empty() || qsizetype(segments.size()) > kMaxPathEntries)
        fail(pathPath, u"must hold 1 to 64 entries");
    for (size_t i = 0; i < segments.size(); ++i)
        department.path.append(
            strictText(segments[i], json::indexPath(pathPath, qsizetype(i)), kMaxIdPoints));
    // The path includes the department itself: the name "研发" fits ["总部", "研发"] but not ["总部"].
    if (department.path.last() != department.name)
        fail(pathPath, u"does not end with the name");
    // Called for its check alone; the value is not stored.
    json::requireBool(row, "has_children", path);
    return department;
}

} // namespace

DirectoryDepartmentPage DirectoryDepartmentPage::fromJson(const Json& data)
{
    json::requireObject(data, u"data");
    if (!directory_text::keysWithin(data, { "list", "next_cursor" }))
        fail(u"data", u"unknown key");
    const Json& list = json::requireArray(data, "list", u"data");
    if (qsizetype(list.size()) > kMaxDepartments)
        fail(u"data.list", u"too many departments");

    DirectoryDepartmentPage page;
    QSet<QString> seen;
    for (size_t i = 0; i < list.size(); ++i) {
        auto department = readDepartment(list[i], json::indexPath(u"data.list", qsizetype(i)));
        // The id has to be looked up before `department` is moved into the page.
        if (seen.contains(department.departmentId))
            fail(u"data.list", u"repeated department_id");
        seen.insert(department.departmentId);
        page.departments.append(std::move(department));
    }
    // An absent cursor is accepted, but a null one is refused because `strictText` wants a string.
    // This differs from the parent id, where null counts as absent.
    if (const auto it = data.find("next_cursor"); it != data.end()) {
        page.nextCursor = strictText(*it, u"data.next_cursor", kMaxCursorPoints);
        if (page.departments.isEmpty())
            fail(u"data.next_cursor", u"on an empty page");
    }
    return page;
}

} // namespace pelican
