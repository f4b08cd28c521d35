#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// A staff-directory failure that the identity gateway reports as an action code.
enum class DirectoryActionErrorCode {
    AuthRequired, ///< 46001
    InvalidRequest, ///< 46002
    CursorInvalid, ///< 46003
    DepartmentNotFoundOrForbidden, ///< 46004
    SelectionTooLarge, ///< 46005; the answer tells how many people the selection would hold
    EmptySelection, ///< 46006
    DirectoryUnavailable, ///< 46007; the only one worth offering again
};

/// The value with that action code, or none.
std::optional<DirectoryActionErrorCode> directoryActionErrorCodeFrom(qint64 actionCode);
/// 46001 to 46007.
int actionCodeOf(DirectoryActionErrorCode code);
/// "AUTH_REQUIRED", ..., "DIRECTORY_SELECTION_TOO_LARGE", ...
QString codeNameOf(DirectoryActionErrorCode code);
/// Whether sending the same request again can help (only `DirectoryUnavailable`).
bool isRetryable(DirectoryActionErrorCode code);

} // namespace pelican
