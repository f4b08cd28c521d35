#pragma once

#include "core/clock.h"
#include "core/controller_base.h"
#include "core/task.h"
#include "protocol/directory/directory_department_search_request.h"
#include "protocol/directory/directory_selection_request.h"
#include "protocol/directory/directory_selection_snapshot.h"
#include "state/directory/person_picker_directory_controller_records.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace pelican {

/// The directory side of one open person picker. The selection is an intent (whole departments,
/// people chosen one by one, people taken out of a chosen department again) that the identity
/// service resolves into people, 150 ms after the last change; only the newest resolve and the
/// newest department list count. Failures leave only as a `PersonPickerSafeDirectoryError`.
/// Every operation but the getters is a no-op after `dispose`. UI thread.
class PersonPickerDirectoryController : public ControllerBase {
    Q_OBJECT
public:
    using SearchDepartments
        = std::function<Task<DirectoryDepartmentPage>(DirectoryDepartmentSearchRequest request)>;
    using ResolveSelection
        = std::function<Task<DirectorySelectionSnapshot>(DirectorySelectionRequest request)>;

    static constexpr qint64 kResolveDebounceMs = 150;
    static constexpr int kMaxDepartments = 20;

    /// Throws `RangeError` for `maxMembers` outside 1..50 and `ArgumentError` ("principal") for
    /// a locked principal that is not canonical. Locked people are never resolved.
    PersonPickerDirectoryController(SearchDepartments searchDepartments,
        QStringList lockedPrincipals, int maxMembers, ResolveSelection resolveSelection,
        QObject* parent = nullptr);
    ~PersonPickerDirectoryController() override;

    int maxMembers() const { return m_maxMembers; }
    /// In the order chosen.
    const QList<PersonPickerDepartmentIntent>& selectedDepartments() const { return m_departments; }
    const QList<PersonPickerPrincipal>& explicitPeople() const { return m_explicit; }
    /// The current selection, in the service's order.
    const QList<PersonPickerResolvedPrincipal>& resolvedPeople() const { return m_resolved; }
    /// Locked people, then the people taken out; a copy.
    QStringList excludedPrincipals() const;
    bool hasIntent() const { return !m_departments.isEmpty() || !m_explicit.isEmpty(); }

    const std::optional<DirectoryDepartmentSearchRequest>& lastDepartmentRequest() const
    {
        return m_lastDepartmentRequest;
    }
    const std::optional<DirectoryDepartmentPage>& departmentPage() const
    {
        return m_departmentPage;
    }
    PersonPickerDirectoryPhase directoryPhase() const { return m_directoryPhase; }
    const std::optional<PersonPickerSafeDirectoryError>& directoryError() const
    {
        return m_directoryError;
    }
    PersonPickerResolvePhase resolvePhase() const { return m_resolvePhase; }
    const std::optional<PersonPickerSafeDirectoryError>& resolveError() const
    {
        return m_resolveError;
    }
    PersonPickerSubmissionPhase submissionPhase() const { return m_submissionPhase; }

    /// Loads one department list; never fails.
    Task<> searchDepartments(DirectoryDepartmentSearchRequest request);
    Task<> retryDepartmentSearch();

    /// Throws `StateError` when 20 departments are chosen already.
    void selectDepartment(const PersonPickerDepartmentIntent& intent);
    void removeDepartment(const QString& departmentId);
    void selectExplicit(const PersonPickerPrincipal& person);
    void removeExplicit(const QString& principal);
    /// Takes a selected person out; out of the chosen departments too while any is chosen.
    void excludeResolved(const QString& principal);
    void retryResolve();
    void clearSelection();
    /// Keeps only the people who could not be added; an untrustworthy outcome freezes nothing
    /// and reads as ambiguous.
    void applyMemberAddOutcome(const PersonPickerSubmissionOutcome& outcome);
    void dispose() override;

    /// The directory code of an identity failure that carries one, else `DirectoryUnavailable`.
    static PersonPickerSafeDirectoryError safeDirectoryError(const std::exception_ptr& error);

private:
    qsizetype explicitIndexOf(const QString& principal) const;
    qsizetype resolvedIndexOf(const QString& principal) const;
    void dropExclusion(const QString& principal);
    /// What one resolve request excludes: at most 50, locked people beyond that are filtered
    /// from the answer.
    QStringList requestExclusions() const;
    void selectionChanged();
    void scheduleResolve();
    void cancelResolve();
    /// Cancels the pending resolve and forgets departments, explicit people and exclusions.
    void endIntent();
    Task<> resolve(quint64 generation);
    Task<> runDepartmentSearch(DirectoryDepartmentSearchRequest request);

    SearchDepartments m_searchDepartments;
    ResolveSelection m_resolveSelection;
    int m_maxMembers = 1;
    QList<PersonPickerDepartmentIntent> m_departments;
    QList<PersonPickerPrincipal> m_explicit;
    QStringList m_lockedPrincipals;
    QStringList m_excluded;
    QHash<QString, QSet<QString>> m_exclusionAnchors;
    QList<PersonPickerResolvedPrincipal> m_resolved;
    Timer m_resolveTimer;
    quint64 m_resolveGeneration = 0;
    quint64 m_departmentSearchGeneration = 0;
    std::optional<DirectoryDepartmentSearchRequest> m_lastDepartmentRequest;
    std::optional<DirectoryDepartmentPage> m_departmentPage;
    PersonPickerDirectoryPhase m_directoryPhase = PersonPickerDirectoryPhase::Idle;
    std::optional<PersonPickerSafeDirectoryError> m_directoryError;
    PersonPickerResolvePhase m_resolvePhase = PersonPickerResolvePhase::Idle;
    std::optional<PersonPickerSafeDirectoryError> m_resolveError;
    PersonPickerSubmissionPhase m_submissionPhase = PersonPickerSubmissionPhase::Idle;
};

} // namespace pelican
