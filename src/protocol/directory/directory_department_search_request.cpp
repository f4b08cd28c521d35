/*
 * Builds the parameters of a department search in two steps: `make` normalises and checks the
 * input, and `toJson` writes the result without checking it again. Requests should therefore come
 * from `make`, since the fields are public and can be set directly.
 */
#include "protocol/directory/directory_department_search_request.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/text.h"
#include "protocol/directory/directory_text.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

constexpr qsizetype kMaxQueryPoints = 128;

} // namespace

DirectoryDepartmentSearchRequest DirectoryDepartmentSearchRequest::make(
    std::optional<QString> query, std::optional<QString> parentDepartmentId,
    std::optional<QString> cursor)
{
    DirectoryDepartmentSearchRequest request;
    // A blank query such as "  " leaves `request.query` unset, so it does not clash with a parent
    // id in the exclusivity check below.
    if (query) {
        const QString trimmed = unicodeTrim(*query);
        if (!trimmed.isEmpty()) {
            // Line breaks at the ends are already trimmed, so this catches only those inside the
            // text.
            if (codePointCount(trimmed) > kMaxQueryPoints || trimmed.contains(u'\r')
                || trimmed.contains(u'\n'))
                throw ArgumentError(u"query"_s, u"must be at most 128 code points"_s, *query);
            request.query = trimmed;
        }
    }
    request.parentDepartmentId = directory_text::optionalOpaque(
        u"parentDepartmentId"_s, parentDepartmentId, directory_text::kMaxIdPoints);
    request.cursor
        = directory_text::optionalOpaque(u"cursor"_s, cursor, directory_text::kMaxCursorPoints);
    if (request.query && request.parentDepartmentId)
        throw ArgumentError(u"query"_s, u"query and parentDepartmentId are mutually exclusive"_s);
    return request;
}

Json DirectoryDepartmentSearchRequest::toJson() const
{
    Json params = Json::object();
    // Unset fields are left out instead of being sent as null.
    if (query)
        params["query"] = json::fromQString(*query);
    if (parentDepartmentId)
        params["parent_department_id"] = json::fromQString(*parentDepartmentId);
    if (cursor)
        params["cursor"] = json::fromQString(*cursor);
    params["limit"] = limit;
    return params;
}

} // namespace pelican
