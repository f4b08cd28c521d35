/*
 * Ties each directory error to its wire number and its upper-case name through one constant table.
 * Going from number to error searches the table, while going from error to number or name indexes
 * it directly.
 */
#include "protocol/directory/directory_action_error_code.h"

namespace pelican {

namespace {

struct Entry {
    DirectoryActionErrorCode code;
    int actionCode;
    const char* name;
};

constexpr Entry kEntries[] = {
    { DirectoryActionErrorCode::AuthRequired, 46001, "AUTH_REQUIRED" },
    { DirectoryActionErrorCode::InvalidRequest, 46002, "INVALID_REQUEST" },
    { DirectoryActionErrorCode::CursorInvalid, 46003, "CURSOR_INVALID" },
    { DirectoryActionErrorCode::DepartmentNotFoundOrForbidden, 46004,
        "DEPARTMENT_NOT_FOUND_OR_FORBIDDEN" },
    { DirectoryActionErrorCode::SelectionTooLarge, 46005, "DIRECTORY_SELECTION_TOO_LARGE" },
    { DirectoryActionErrorCode::EmptySelection, 46006, "EMPTY_SELECTION" },
    { DirectoryActionErrorCode::DirectoryUnavailable, 46007, "DIRECTORY_UNAVAILABLE" },
};

// The enumerator's value is the row index, so the rows must stay in the order of the enum:
// `SelectionTooLarge` has value 4 and `kEntries[4]` holds 46005. A new enumerator needs its row at
// the same position.
const Entry& entryOf(DirectoryActionErrorCode code) { return kEntries[static_cast<int>(code)]; }

} // namespace

std::optional<DirectoryActionErrorCode> directoryActionErrorCodeFrom(qint64 actionCode)
{
    // A search, not 46001 subtracted as an offset, so an unlisted number simply ends in none.
    for (const auto& entry : kEntries) {
        if (entry.actionCode == actionCode)
            return entry.code;
    }
    return std::nullopt;
}

int actionCodeOf(DirectoryActionErrorCode code) { return entryOf(code).actionCode; }

QString codeNameOf(DirectoryActionErrorCode code)
{
    return QString::fromLatin1(entryOf(code).name);
}

bool isRetryable(DirectoryActionErrorCode code)
{
    return code == DirectoryActionErrorCode::DirectoryUnavailable;
}

} // namespace pelican
