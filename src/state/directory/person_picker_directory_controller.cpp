/*
 * Holds what the user picks in a person picker (departments, single people and people taken out)
 * and keeps a resolved list of members in step with it. Each change of the picks goes through one
 * scheduler, which cancels the previous resolve, waits a short while and then asks the service.
 * Department searches run beside this with a generation counter of their own, so neither kind of
 * request outdates the other. Answers are applied only while their generation is the latest. A
 * submission outcome then either ends the selection, reduces it to the people who failed, or
 * leaves it untouched as ambiguous.
 */
#include "state/directory/person_picker_directory_controller.h"

#include "auth/signin/identity_api_exception.h"
#include "core/errors.h"
#include "core/spawn.h"
#include "protocol/im/staff_principal.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// Sorts by the numeric staff id, so 9 comes before 10, which a text sort would reverse. A
// principal without a canonical id counts as 0.
QStringList pickerSortedPrincipals(QStringList principals)
{
    std::stable_sort(principals.begin(), principals.end(), [](const QString& a, const QString& b) {
        return canonicalStaffId(a).value_or(0) < canonicalStaffId(b).value_or(0);
    });
    return principals;
}

// The finished task handed back when a call is ignored, so callers can await it all the same.
Task<> pickerNothing() { co_return; }

} // namespace

PersonPickerDirectoryController::PersonPickerDirectoryController(
    SearchDepartments searchDepartments, QStringList lockedPrincipals, int maxMembers,
    ResolveSelection resolveSelection, QObject* parent)
    : ControllerBase(parent)
    , m_searchDepartments(std::move(searchDepartments))
    , m_resolveSelection(std::move(resolveSelection))
    , m_maxMembers(maxMembers)
{
    // Refused at construction, since this limit goes into each resolve request and is checked
    // against each answer.
    if (maxMembers < 1 || maxMembers > DirectorySelectionRequest::kMaxMembers)
        throw RangeError(u"maxMembers: must be between 1 and 50"_s);
    for (const auto& principal : lockedPrincipals) {
        requireCanonicalStaffPrincipal(principal);
        // Repeats are dropped; the first occurrence sets the order.
        if (!m_lockedPrincipals.contains(principal))
            m_lockedPrincipals.append(principal);
    }
}

PersonPickerDirectoryController::~PersonPickerDirectoryController() = default;

QStringList PersonPickerDirectoryController::excludedPrincipals() const
{
    QStringList out = m_lockedPrincipals;
    for (const auto& principal : m_excluded)
        if (!out.contains(principal))
            out.append(principal);
    return out;
}

qsizetype PersonPickerDirectoryController::explicitIndexOf(const QString& principal) const
{
    for (qsizetype i = 0; i < m_explicit.size(); ++i)
        if (m_explicit.at(i).principal == principal)
            return i;
    return -1;
}

qsizetype PersonPickerDirectoryController::resolvedIndexOf(const QString& principal) const
{
    for (qsizetype i = 0; i < m_resolved.size(); ++i)
        if (m_resolved.at(i).principal.principal == principal)
            return i;
    return -1;
}

// The exclusion list and its anchors describe the same people, so both entries must go together.
void PersonPickerDirectoryController::dropExclusion(const QString& principal)
{
    m_excluded.removeAll(principal);
    m_exclusionAnchors.remove(principal);
}

// ---- Department lists -------------------------------------------------------------------------

Task<> PersonPickerDirectoryController::searchDepartments(DirectoryDepartmentSearchRequest request)
{
    if (isDisposed())
        return pickerNothing();
    return runDepartmentSearch(std::move(request));
}

Task<> PersonPickerDirectoryController::retryDepartmentSearch()
{
    if (isDisposed() || !m_lastDepartmentRequest)
        return pickerNothing();
    return runDepartmentSearch(*m_lastDepartmentRequest);
}

Task<> PersonPickerDirectoryController::runDepartmentSearch(
    DirectoryDepartmentSearchRequest request)
{
    const auto life = token();
    // Each search takes a new number. If search 2 starts while 1 is waiting, the answer to 1 no
    // longer matches and is dropped, whichever arrives first.
    const quint64 generation = ++m_departmentSearchGeneration;
    // Kept before the request is moved away below, so that a failed search can be repeated.
    m_lastDepartmentRequest = request;
    m_directoryPhase = PersonPickerDirectoryPhase::Loading;
    m_directoryError.reset();
    notifyChanged();

    std::optional<DirectoryDepartmentPage> page;
    std::exception_ptr failure;
    try {
        // Thrown inside the try, so a missing callback ends in the Failed phase like any other
        // failure.
        if (!m_searchDepartments)
            throw StateError(u"no department search"_s);
        auto searching = m_searchDepartments(std::move(request));
        page = co_await std::move(searching);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before any member is written, on success and failure alike, because the controller
    // may be disposed or a newer search started during the wait.
    if (!life || isDisposed() || generation != m_departmentSearchGeneration)
        co_return;
    if (page) {
        m_departmentPage = std::move(*page);
        m_directoryPhase = PersonPickerDirectoryPhase::Ready;
        m_directoryError.reset();
    } else {
        // The page of an earlier search is left in place.
        m_directoryPhase = PersonPickerDirectoryPhase::Failed;
        m_directoryError = safeDirectoryError(failure);
    }
    notifyChanged();
}

// ---- Choosing and removing ------------------------------------------------------------------

void PersonPickerDirectoryController::selectDepartment(const PersonPickerDepartmentIntent& intent)
{
    if (isDisposed())
        return;
    // Checked before the limit, so choosing a department again is ignored, not refused, when the
    // list is full.
    for (const auto& chosen : m_departments)
        if (chosen.departmentId == intent.departmentId)
            return;
    if (m_departments.size() >= kMaxDepartments)
        throw StateError(u"at most 20 departments may be selected"_s);
    m_departments.append(intent);
    selectionChanged();
}

void PersonPickerDirectoryController::removeDepartment(const QString& departmentId)
{
    if (isDisposed())
        return;
    const auto removed = m_departments.removeIf(
        [&](const PersonPickerDepartmentIntent& d) { return d.departmentId == departmentId; });
    if (removed == 0)
        return;
    // An exclusion lives only while a department it was made against is still chosen.
    const QStringList excluded = m_excluded;
    // Walks a copy, because `dropExclusion` removes from `m_excluded`. Someone excluded while A
    // and B were chosen stays excluded when A goes, and is released when B goes too. Departments
    // chosen later are not added to the anchors.
    for (const auto& principal : excluded) {
        auto& anchors = m_exclusionAnchors[principal];
        anchors.remove(departmentId);
        if (anchors.isEmpty())
            dropExclusion(principal);
    }
    selectionChanged();
}

void PersonPickerDirectoryController::selectExplicit(const PersonPickerPrincipal& person)
{
    if (isDisposed() || m_lockedPrincipals.contains(person.principal))
        return;
    const qsizetype index = explicitIndexOf(person.principal);
    if (index >= 0) {
        // An identical entry changes nothing and starts no resolve; one with other details
        // replaces the old entry in its place.
        if (m_explicit.at(index) == person)
            return;
        m_explicit[index] = person;
    } else {
        m_explicit.append(person);
    }
    // A person chosen by hand must not stay excluded, or the request would ask for and exclude the
    // same principal.
    dropExclusion(person.principal);
    selectionChanged();
}

void PersonPickerDirectoryController::removeExplicit(const QString& principal)
{
    if (isDisposed())
        return;
    const qsizetype index = explicitIndexOf(principal);
    if (index < 0)
        return;
    // Takes back only the single choice. The person can still come in through a chosen department;
    // `excludeResolved` is what prevents that.
    m_explicit.removeAt(index);
    selectionChanged();
}

void PersonPickerDirectoryController::excludeResolved(const QString& principal)
{
    if (isDisposed())
        return;
    const qsizetype explicitIndex = explicitIndexOf(principal);
    const qsizetype resolvedIndex = resolvedIndexOf(principal);
    if (explicitIndex < 0 && resolvedIndex < 0)
        return;
    if (explicitIndex >= 0)
        m_explicit.removeAt(explicitIndex);
    // Without departments only the explicit entry brought the person in, and that is gone by now,
    // so no exclusion is needed.
    if (m_departments.isEmpty()) {
        dropExclusion(principal);
    } else {
        QSet<QString> anchors;
        for (const auto& d : m_departments)
            anchors.insert(d.departmentId);
        if (!m_excluded.contains(principal))
            m_excluded.append(principal);
        // Replaces older anchors with the departments chosen at this moment.
        m_exclusionAnchors.insert(principal, anchors);
    }
    // Taken off the shown list at once, ahead of the resolve that `selectionChanged` schedules.
    if (resolvedIndex >= 0)
        m_resolved.removeAt(resolvedIndex);
    selectionChanged();
}

void PersonPickerDirectoryController::retryResolve()
{
    if (isDisposed() || !hasIntent())
        return;
    scheduleResolve();
}

void PersonPickerDirectoryController::clearSelection()
{
    if (isDisposed())
        return;
    // Also cancels a waiting or running resolve, which could otherwise fill the list again after
    // it is cleared. Locked people and the department page stay.
    endIntent();
    m_resolved.clear();
    m_resolvePhase = PersonPickerResolvePhase::Idle;
    m_resolveError.reset();
    m_submissionPhase = PersonPickerSubmissionPhase::Idle;
    notifyChanged();
}

// ---- Resolving ------------------------------------------------------------------------------

void PersonPickerDirectoryController::selectionChanged()
{
    // The result of an earlier submission no longer describes the changed selection.
    m_submissionPhase = PersonPickerSubmissionPhase::Idle;
    scheduleResolve();
}

void PersonPickerDirectoryController::endIntent()
{
    cancelResolve();
    m_departments.clear();
    m_explicit.clear();
    m_excluded.clear();
    m_exclusionAnchors.clear();
}

void PersonPickerDirectoryController::cancelResolve()
{
    // Both steps are needed: the timer stops a resolve that has not begun, and the new generation
    // makes one already waiting for the service drop its answer.
    m_resolveTimer.cancel();
    ++m_resolveGeneration;
}

void PersonPickerDirectoryController::scheduleResolve()
{
    cancelResolve();
    // Read after `cancelResolve` has raised it, so the timer below carries the number that counts
    // as current.
    const quint64 generation = m_resolveGeneration;
    m_resolveError.reset();
    // With nothing chosen there is nothing to ask, so the list is emptied here without a request.
    if (!hasIntent()) {
        m_resolved.clear();
        m_resolvePhase = PersonPickerResolvePhase::Idle;
        notifyChanged();
        return;
    }
    m_resolvePhase = PersonPickerResolvePhase::Scheduled;
    notifyChanged();
    // Each further change cancels this timer and starts another, so a quick series of picks leads
    // to one request.
    m_resolveTimer.start(kResolveDebounceMs, [this, generation] { spawn(resolve(generation)); });
}

QStringList PersonPickerDirectoryController::requestExclusions() const
{
    // People taken out by hand first: nothing else keeps them out of a chosen department.
    QStringList out;
    for (const auto& principal : m_excluded)
        if (!out.contains(principal))
            out.append(principal);
    // Locked people fill only the room left up to the limit: with 48 taken out by hand and a limit
    // of 50, two of them fit. `resolve` filters the others from the answer.
    for (const auto& principal : m_lockedPrincipals) {
        if (out.size() >= DirectorySelectionRequest::kMaxPrincipals)
            break;
        if (!out.contains(principal))
            out.append(principal);
    }
    return out;
}

Task<> PersonPickerDirectoryController::resolve(quint64 generation)
{
    // The selection may have changed or ended between the timer's start and this point.
    if (isDisposed() || generation != m_resolveGeneration || !hasIntent())
        co_return;
    const auto life = token();

    std::optional<DirectorySelectionRequest> request;
    // A selection that cannot form a request fails here as InvalidRequest, without asking the
    // service.
    try {
        QList<DirectoryDepartmentSelection> departments;
        for (const auto& d : m_departments)
            departments.append(DirectoryDepartmentSelection::make(d.departmentId, true));
        QStringList explicitPrincipals;
        for (const auto& p : m_explicit)
            explicitPrincipals.append(p.principal);
        // Sorted, so that the order in which people were picked does not alter these two lists.
        request = DirectorySelectionRequest::make(m_maxMembers, std::move(departments),
            pickerSortedPrincipals(std::move(explicitPrincipals)),
            pickerSortedPrincipals(requestExclusions()));
    } catch (...) {
        request.reset();
    }
    if (!request) {
        m_resolvePhase = PersonPickerResolvePhase::Failed;
        m_resolveError = PersonPickerSafeDirectoryError { DirectoryActionErrorCode::InvalidRequest,
            std::nullopt };
        notifyChanged();
        co_return;
    }

    m_resolvePhase = PersonPickerResolvePhase::Resolving;
    notifyChanged();
    std::optional<QList<PersonPickerResolvedPrincipal>> resolved;
    std::exception_ptr failure;
    try {
        if (!m_resolveSelection)
            throw StateError(u"no selection resolve"_s);
        auto resolving = m_resolveSelection(std::move(*request));
        const DirectorySelectionSnapshot snapshot = co_await std::move(resolving);
        // Must come before the checks below, which read members that may be gone or changed after
        // the wait. The same test after the try block covers the path where the service threw.
        if (!life || isDisposed() || generation != m_resolveGeneration || !hasIntent())
            co_return;
        // The service's answer is checked against what was asked before it is shown.
        if (snapshot.uniqueTotal != snapshot.members.size() || snapshot.uniqueTotal > m_maxMembers)
            throw FormatError(u"selection snapshot: unique_total does not match its members"_s);
        // Built anew but equal to what was sent: a change of the exclusions raises the generation,
        // and the test above would have left.
        const QStringList sent = requestExclusions();
        QList<PersonPickerResolvedPrincipal> people;
        for (const auto& member : snapshot.members) {
            if (sent.contains(member.principal))
                throw FormatError(u"selection snapshot: holds an excluded principal"_s);
            // Locked people past what one request may exclude are dropped here instead.
            if (m_lockedPrincipals.contains(member.principal))
                continue;
            people.append(
                { PersonPickerPrincipal::make(member.principal, member.name, member.depName),
                    std::nullopt });
        }
        resolved = std::move(people);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life || isDisposed() || generation != m_resolveGeneration || !hasIntent())
        co_return;
    if (resolved) {
        // Replaces the whole list, including failure codes left from a submission.
        m_resolved = std::move(*resolved);
        m_resolvePhase = PersonPickerResolvePhase::Ready;
        m_resolveError.reset();
    } else {
        // The last good selection stays on screen.
        m_resolveError = safeDirectoryError(failure);
        // Too many people gets a phase of its own, so it can be told apart from a failure worth
        // repeating unchanged.
        m_resolvePhase = m_resolveError->code == DirectoryActionErrorCode::SelectionTooLarge
            ? PersonPickerResolvePhase::TooLarge
            : PersonPickerResolvePhase::Failed;
    }
    notifyChanged();
}

PersonPickerSafeDirectoryError PersonPickerDirectoryController::safeDirectoryError(
    const std::exception_ptr& error)
{
    PersonPickerSafeDirectoryError safe;
    // No exception gives the default error; `std::rethrow_exception` must not be called with a
    // null pointer.
    if (!error)
        return safe;
    try {
        std::rethrow_exception(error);
    } catch (const IdentityApiException& e) {
        if (const auto code = e.directoryCode()) {
            safe.code = *code;
            // The total is passed on only with the code for too many people, and only when it is
            // at least 1.
            if (*code == DirectoryActionErrorCode::SelectionTooLarge && e.uniqueTotal()
                && *e.uniqueTotal() >= 1)
                safe.uniqueTotal = e.uniqueTotal();
        }
    } catch (...) {
        // Transport, contract and unexpected failures alike: no detail leaves the controller.
    }
    return safe;
}

// ---- Submission -----------------------------------------------------------------------------

void PersonPickerDirectoryController::applyMemberAddOutcome(
    const PersonPickerSubmissionOutcome& outcome)
{
    if (isDisposed())
        return;
    // The outcome counts only if it is final and its failures name different people, each in the
    // resolved list. If one does not fit, the phase becomes Ambiguous, while the picks and the
    // resolved list stay as they are.
    bool trusted = outcome.finalized;
    QHash<QString, QString> failures;
    if (trusted) {
        for (const auto& failure : outcome.failures) {
            if (failures.contains(failure.principal) || resolvedIndexOf(failure.principal) < 0) {
                trusted = false;
                break;
            }
            failures.insert(failure.principal, failure.code);
        }
    }
    if (!trusted) {
        m_submissionPhase = PersonPickerSubmissionPhase::Ambiguous;
        notifyChanged();
        return;
    }
    // Must come before the loop below, which refills `m_explicit`. It also cancels a pending
    // resolve, whose answer would overwrite the failure codes.
    endIntent();
    m_resolveError.reset();
    if (failures.isEmpty()) {
        m_resolved.clear();
        m_resolvePhase = PersonPickerResolvePhase::Idle;
        m_submissionPhase = PersonPickerSubmissionPhase::FinalizedSuccess;
    } else {
        QList<PersonPickerResolvedPrincipal> kept;
        // Keeps the failed people only. With A, B and C resolved and B failed, B stays with its
        // code and becomes an explicit choice, while the departments are gone. No resolve is
        // scheduled, so the code stays visible until the selection changes or a resolve is
        // retried.
        for (const auto& person : std::as_const(m_resolved)) {
            const auto it = failures.constFind(person.principal.principal);
            if (it == failures.cend())
                continue;
            kept.append({ person.principal, it.value() });
            m_explicit.append(person.principal);
        }
        m_resolved = std::move(kept);
        m_resolvePhase = PersonPickerResolvePhase::Ready;
        m_submissionPhase = PersonPickerSubmissionPhase::FinalizedWithFailures;
    }
    notifyChanged();
}

void PersonPickerDirectoryController::dispose()
{
    if (isDisposed())
        return;
    // Stops the timer and outdates both kinds of request before the base class is disposed, so a
    // late answer changes nothing and notifies nobody.
    m_resolveTimer.cancel();
    ++m_resolveGeneration;
    ++m_departmentSearchGeneration;
    ControllerBase::dispose();
}

} // namespace pelican
