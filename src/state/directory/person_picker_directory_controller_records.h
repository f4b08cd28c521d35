#pragma once

#include "protocol/directory/directory_action_error_code.h"
#include "protocol/directory/directory_department_page.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QString>

#include <optional>

namespace pelican {

/// One staff member of a picker selection.
struct PersonPickerPrincipal {
    /// Canonical "staff:<positive integer>".
    QString principal;
    /// Trimmed; "员工 <number>" when blank.
    QString name;
    /// The department name, may be empty.
    QString subtitle;

    /// Throws `ArgumentError` ("principal") for a principal that is not canonical.
    static PersonPickerPrincipal make(QString principal, QString name, QString subtitle = {});

    friend bool operator==(const PersonPickerPrincipal&, const PersonPickerPrincipal&) = default;
};

/// A department chosen whole, always with all of its sub-departments.
struct PersonPickerDepartmentIntent {
    QString departmentId;
    QString name;

    /// Trims the id; throws `ArgumentError` ("departmentId") when it is empty or longer than
    /// 256 code points.
    static PersonPickerDepartmentIntent make(QString departmentId, QString name);
    static PersonPickerDepartmentIntent fromDirectory(const DirectoryDepartment& department);

    friend bool operator==(const PersonPickerDepartmentIntent&, const PersonPickerDepartmentIntent&)
        = default;
};

/// A person of the current selection; `failureCode` only for one whose addition failed.
struct PersonPickerResolvedPrincipal {
    PersonPickerPrincipal principal;
    std::optional<QString> failureCode;

    friend bool operator==(
        const PersonPickerResolvedPrincipal&, const PersonPickerResolvedPrincipal&)
        = default;
};

/// The only form a directory failure leaves the controller in: a code and, for a too-large
/// selection, how many people it would hold (at least 1).
struct PersonPickerSafeDirectoryError {
    DirectoryActionErrorCode code = DirectoryActionErrorCode::DirectoryUnavailable;
    std::optional<qint64> uniqueTotal;

    friend bool operator==(
        const PersonPickerSafeDirectoryError&, const PersonPickerSafeDirectoryError&)
        = default;
};

/// One person a member-add submission could not add.
struct PersonPickerSubmissionFailure {
    QString principal;
    /// A machine code: ^[A-Z][A-Z0-9_]{0,63}$ after trimming.
    QString code;

    /// Throws `ArgumentError` ("principal" or "code").
    static PersonPickerSubmissionFailure make(QString principal, QString code);
};

/// What the host's member-add call reports; an outcome that is not finalized has no failures.
struct PersonPickerSubmissionOutcome {
    bool finalized = false;
    QList<PersonPickerSubmissionFailure> failures;
};

enum class PersonPickerDirectoryPhase { Idle, Loading, Ready, Failed };
enum class PersonPickerResolvePhase { Idle, Scheduled, Resolving, Ready, Failed, TooLarge };
enum class PersonPickerSubmissionPhase { Idle, Ambiguous, FinalizedSuccess, FinalizedWithFailures };

/// The canonical staff principals of `principals` (trimmed), in staff-number order, at most
/// `max`: the only ones a directory request can exclude.
QStringList canonicalStaffPrincipals(const QSet<QString>& principals, qsizetype max = -1);

/// Throws `ArgumentError` ("principal", "must be canonical staff:<positive integer>").
void requireCanonicalStaffPrincipal(const QString& principal);

} // namespace pelican
