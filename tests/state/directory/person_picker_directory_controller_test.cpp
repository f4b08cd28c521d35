/*
 * Tests the controller behind the person picker: it gathers chosen departments, chosen people and
 * exclusions, waits for a pause in the changes, and then asks the directory to resolve them to a
 * list of people. A fake clock runs out the pause, a recording directory holds the calls until a
 * test completes or fails them, and the phase is noted at each change signal, so tests can check
 * order, timing and the number of notifications. Further tests cover what remains after a
 * member-add outcome and the separate department search, which has its own phase, error and retry.
 */
#include "auth/signin/identity_api_exception.h"
#include "core/completer.h"
#include "core/errors.h"
#include "state/directory/person_picker_directory_controller.h"
#include "support/event_loop.h"
#include "support/future_task.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using Phase = PersonPickerResolvePhase;
using Code = DirectoryActionErrorCode;

using test::answerOf;

/// Records every directory call; the test answers each one when it wants. Calls still open at
/// the end fail, so nothing waits past the test.
class RecordingDirectory {
public:
    // resolves[i] and resolveAnswers[i] belong to the same call, as do searches[i] and
    // searchAnswers[i]. Tests rely on this to answer an older call after a newer one.
    QList<DirectorySelectionRequest> resolves;
    QList<Completer<DirectorySelectionSnapshot>> resolveAnswers;
    QList<DirectoryDepartmentSearchRequest> searches;
    QList<Completer<DirectoryDepartmentPage>> searchAnswers;

    ~RecordingDirectory()
    {
        for (auto& c : resolveAnswers)
            c.fail(std::make_exception_ptr(StateError(u"test ended"_s)));
        for (auto& c : searchAnswers)
            c.fail(std::make_exception_ptr(StateError(u"test ended"_s)));
    }

    PersonPickerDirectoryController::ResolveSelection resolve()
    {
        // The callback keeps a pointer to this object, so the directory must outlive the
        // controllers that were given it.
        return [this](DirectorySelectionRequest request) {
            resolves.append(std::move(request));
            resolveAnswers.append(Completer<DirectorySelectionSnapshot>());
            return answerOf(resolveAnswers.back().future());
        };
    }
    PersonPickerDirectoryController::SearchDepartments search()
    {
        return [this](DirectoryDepartmentSearchRequest request) {
            searches.append(std::move(request));
            searchAnswers.append(Completer<DirectoryDepartmentPage>());
            return answerOf(searchAnswers.back().future());
        };
    }
};

// The total is set from the member count because the controller refuses an answer in which the two
// differ; a test that wants such an answer changes uniqueTotal afterwards.
DirectorySelectionSnapshot snapshotOf(std::initializer_list<qint64> staffIds)
{
    DirectorySelectionSnapshot s;
    for (const qint64 id : staffIds)
        s.members.append({ u"staff:%1"_s.arg(id), id, u"员工%1"_s.arg(id), u"面料部"_s, false });
    s.uniqueTotal = int(s.members.size());
    return s;
}

PersonPickerPrincipal person(qint64 id)
{
    return PersonPickerPrincipal::make(u"staff:%1"_s.arg(id), u"员工%1"_s.arg(id));
}

PersonPickerDepartmentIntent department(const char* id)
{
    return PersonPickerDepartmentIntent::make(QString::fromLatin1(id), u"部门"_s);
}

QStringList principalsOf(const QList<PersonPickerResolvedPrincipal>& people)
{
    QStringList out;
    for (const auto& p : people)
        out.append(p.principal.principal);
    return out;
}

QStringList departmentIdsOf(const DirectorySelectionRequest& request)
{
    QStringList out;
    for (const auto& d : request.departments) {
        // Picker requests must cover the departments below the chosen one too, so this is checked
        // wherever the ids are read. It is a non-fatal check, and the list is still returned.
        EXPECT_TRUE(d.includeDescendants);
        out.append(d.departmentId);
    }
    return out;
}

class PersonPickerDirectoryControllerTest : public ::testing::Test {
protected:
    test::FakeClock fakeClock;
    RecordingDirectory directory;
    // The initializer runs make(50), which uses directory, so directory has to be declared above
    // it. Members are destroyed in reverse order, so the controller is also gone before the
    // directory's destructor fails the calls still open.
    std::unique_ptr<PersonPickerDirectoryController> controller = make(50);
    QList<Phase> phases;

    // The limit is the one setting that varies between tests; staff:1 is locked in each controller
    // made here. Assigning the result to the member replaces the default controller, while phases
    // keeps its earlier entries.
    std::unique_ptr<PersonPickerDirectoryController> make(int maxMembers)
    {
        auto c = std::make_unique<PersonPickerDirectoryController>(
            directory.search(), QStringList { u"staff:1"_s }, maxMembers, directory.resolve());
        // The slot is connected after construction, so phases holds no entry for it. The
        // controller is the context object as well, which ends the connection with it and keeps
        // raw valid whenever the slot runs.
        QObject::connect(c.get(), &PersonPickerDirectoryController::changed, c.get(),
            [this, raw = c.get()] { phases.append(raw->resolvePhase()); });
        return c;
    }
    /// Lets the debounce run out and the resolve start.
    void settle() { fakeClock.advance(PersonPickerDirectoryController::kResolveDebounceMs); }
    // Without an index the newest call is answered. The events are drained so that the controller
    // has handled the answer before the test looks at it.
    void answer(DirectorySelectionSnapshot snapshot, int index = -1)
    {
        directory.resolveAnswers[index < 0 ? directory.resolveAnswers.size() - 1 : index].complete(
            std::move(snapshot));
        test::drainEvents();
    }
    void fail(std::exception_ptr error)
    {
        directory.resolveAnswers.back().fail(std::move(error));
        test::drainEvents();
    }
    /// Departments d1 chosen, resolved to staff 2, 3 and 4.
    void resolveDepartmentWithThreePeople()
    {
        // The three people come from the answer, not from the choice itself, so the list can be
        // tested for exclusions and outcomes. The ASSERT below only leaves this helper; the
        // calling test goes on after a failure.
        controller->selectDepartment(department("d1"));
        settle();
        answer(snapshotOf({ 2, 3, 4 }));
        ASSERT_EQ(controller->resolvePhase(), Phase::Ready);
    }
};

// ---- Construction and records -----------------------------------------------------------------

TEST_F(PersonPickerDirectoryControllerTest, ConstructionAndRecordsRefuseBadInput)
{
    // The limit must lie within 1 to 50, and both neighbours of that range throw.
    EXPECT_THROW(make(0), RangeError);
    EXPECT_THROW(make(51), RangeError);
    // A locked principal needs the canonical form, so the leading zero in "staff:01" is refused at
    // construction.
    EXPECT_THROW(PersonPickerDirectoryController(
                     directory.search(), { u"staff:01"_s }, 50, directory.resolve()),
        ArgumentError);
    // The staff number must be positive and fit a signed 64-bit integer: 9223372036854775807 is
    // the largest accepted, and one more throws. A blank name is replaced by a label made from
    // that number.
    EXPECT_THROW(PersonPickerPrincipal::make(u"staff:0"_s, {}), ArgumentError);
    EXPECT_THROW(PersonPickerPrincipal::make(u"staff:9223372036854775808"_s, {}), ArgumentError);
    EXPECT_EQ(PersonPickerPrincipal::make(u"staff:9223372036854775807"_s, u"  "_s).name,
        u"员工 9223372036854775807"_s);
    // Ids are trimmed before the checks, so one made of blanks counts as empty. The length limit
    // is inclusive: 256 characters pass, 257 do not.
    EXPECT_EQ(PersonPickerDepartmentIntent::make(u"  d-1 "_s, u"面料部"_s).departmentId, u"d-1"_s);
    EXPECT_THROW(PersonPickerDepartmentIntent::make(u"   "_s, {}), ArgumentError);
    EXPECT_NO_THROW(PersonPickerDepartmentIntent::make(QString(256, u'd'), {}));
    EXPECT_THROW(PersonPickerDepartmentIntent::make(QString(257, u'd'), {}), ArgumentError);
    EXPECT_EQ(PersonPickerSubmissionFailure::make(u"staff:2"_s, u" MEMBER_LIMIT "_s).code,
        u"MEMBER_LIMIT"_s);
    // The refused codes differ from a good one in one respect each: lower case, a leading digit, a
    // hyphen, 65 characters, or nothing at all. Blanks around a good code are trimmed, as above.
    for (const auto& code :
        { u"member_limit"_s, u"1ABC"_s, u"A-B"_s, QString(65, u'A'), QString() })
        EXPECT_THROW(PersonPickerSubmissionFailure::make(u"staff:2"_s, code), ArgumentError)
            << code.toStdString();
}

// ---- Resolving --------------------------------------------------------------------------------

TEST_F(PersonPickerDirectoryControllerTest, ChangesWithinTheDebounceSendOneRequestWithTheLastState)
{
    // The pauses are 100, 149 and 149 ms, so 398 ms pass after the first change without a request:
    // a change starts the wait anew. The four Scheduled entries stand for the four accepted
    // choices; the locked staff:1 adds none.
    controller->selectDepartment(department("d2"));
    fakeClock.advance(100);
    controller->selectExplicit(person(10));
    fakeClock.advance(149);
    controller->selectExplicit(person(9));
    controller->selectDepartment(department("d1"));
    controller->selectExplicit(person(1)); // locked: nothing happens
    fakeClock.advance(149);
    EXPECT_TRUE(directory.resolves.isEmpty());
    EXPECT_EQ(phases, QList<Phase>(4, Phase::Scheduled));

    settle();
    ASSERT_EQ(directory.resolves.size(), 1);
    const auto& request = directory.resolves.front();
    EXPECT_EQ(departmentIdsOf(request), (QStringList { u"d2"_s, u"d1"_s }))
        << "in the order chosen";
    // staff:10 was chosen before staff:9, and comparing as text would also put it first, so this
    // order needs a numeric comparison.
    EXPECT_EQ(request.explicitPrincipals, (QStringList { u"staff:9"_s, u"staff:10"_s }))
        << "by staff number";
    EXPECT_EQ(request.excludedPrincipals, QStringList { u"staff:1"_s }) << "locked people always";
    EXPECT_EQ(request.maxMembers, 50);
    EXPECT_EQ(controller->resolvePhase(), Phase::Resolving);

    answer(snapshotOf({ 4, 9, 10 }));
    EXPECT_EQ(principalsOf(controller->resolvedPeople()),
        (QStringList { u"staff:4"_s, u"staff:9"_s, u"staff:10"_s }));
    EXPECT_EQ(controller->resolvedPeople().front().principal.subtitle, u"面料部"_s);
    EXPECT_EQ(phases.back(), Phase::Ready);
}

TEST_F(PersonPickerDirectoryControllerTest, OnlyTheNewestResolveApplies)
{
    controller->selectExplicit(person(2));
    settle();
    // The second change comes while the first request is open; that request is not waited for, and
    // a second one goes out after the pause.
    controller->selectExplicit(person(3));
    settle();
    ASSERT_EQ(directory.resolves.size(), 2);
    // Answering the older call first must leave the phase at Resolving, because the newer call is
    // still open and its answer describes the current choice.
    answer(snapshotOf({ 2 }), 0);
    EXPECT_EQ(controller->resolvePhase(), Phase::Resolving) << "the older answer is dropped";
    EXPECT_TRUE(controller->resolvedPeople().isEmpty());
    answer(snapshotOf({ 2, 3 }), 1);
    EXPECT_EQ(
        principalsOf(controller->resolvedPeople()), (QStringList { u"staff:2"_s, u"staff:3"_s }));

    controller->selectExplicit(person(4));
    settle();
    // Clearing outdates the open request. Its answer must neither bring the people back nor send a
    // change signal, hence the count taken before it.
    controller->clearSelection();
    const int notified = int(phases.size());
    answer(snapshotOf({ 2, 3, 4 }));
    EXPECT_TRUE(controller->resolvedPeople().isEmpty()) << "cleared meanwhile";
    EXPECT_EQ(controller->resolvePhase(), Phase::Idle);
    EXPECT_EQ(phases.size(), notified);

    controller->selectExplicit(person(5));
    settle();
    controller->dispose();
    answer(snapshotOf({ 5 }));
    // The two extra entries are Scheduled and Resolving from choosing staff:5. Neither the late
    // answer nor the later choice of staff:6 has an effect, so the explicit list stays at one
    // person.
    EXPECT_EQ(phases.size(), notified + 2) << "nothing after dispose";
    controller->selectExplicit(person(6));
    EXPECT_EQ(controller->explicitPeople().size(), 1);
}

TEST_F(PersonPickerDirectoryControllerTest, EmptyingTheIntentClearsAtOnceWithoutARequest)
{
    controller->selectDepartment(department("d1"));
    controller->selectExplicit(person(2));
    // Taking out the last choice goes straight to Idle and drops the scheduled request, so running
    // out the clock afterwards sends nothing.
    controller->removeDepartment(u"d1"_s);
    controller->removeExplicit(u"staff:2"_s);
    EXPECT_FALSE(controller->hasIntent());
    EXPECT_EQ(controller->resolvePhase(), Phase::Idle);
    settle();
    EXPECT_TRUE(directory.resolves.isEmpty());

    const int notified = int(phases.size());
    controller->removeExplicit(u"staff:2"_s);
    controller->removeDepartment(u"d1"_s);
    EXPECT_EQ(phases.size(), notified) << "removing what is not chosen changes nothing";
}

TEST_F(PersonPickerDirectoryControllerTest, ExclusionsLiveAsLongAsTheirDepartments)
{
    resolveDepartmentWithThreePeople();
    controller->selectDepartment(department("d2"));
    // The second department is chosen first so that the exclusion outlives the removal of d1
    // below. The person disappears locally at once, and the service learns of it with the next
    // request, next to the locked staff:1.
    controller->excludeResolved(u"staff:3"_s);
    EXPECT_EQ(
        principalsOf(controller->resolvedPeople()), (QStringList { u"staff:2"_s, u"staff:4"_s }))
        << "the list shrinks before the service answers";
    settle();
    EXPECT_EQ(
        directory.resolves.back().excludedPrincipals, (QStringList { u"staff:1"_s, u"staff:3"_s }));

    controller->removeDepartment(u"d1"_s);
    EXPECT_EQ(controller->excludedPrincipals(), (QStringList { u"staff:1"_s, u"staff:3"_s }))
        << "still anchored on d2";
    // With the last department gone there is nothing left that could bring staff:3 in, so the
    // exclusion is dropped; otherwise it would silently apply when d1 is chosen again.
    controller->removeDepartment(u"d2"_s);
    EXPECT_EQ(controller->excludedPrincipals(), QStringList { u"staff:1"_s });
    controller->selectDepartment(department("d1"));
    settle();
    EXPECT_EQ(directory.resolves.back().excludedPrincipals, QStringList { u"staff:1"_s })
        << "choosing the department again includes the person again";

    // Only someone in the resolved list can be excluded. Storing any other id would leave an
    // exclusion for a person who was never shown.
    controller->excludeResolved(u"staff:9"_s);
    EXPECT_EQ(controller->excludedPrincipals(), QStringList { u"staff:1"_s })
        << "not selected: ignored";
}

TEST_F(PersonPickerDirectoryControllerTest, ExplicitPeopleAndExclusionsReplaceEachOther)
{
    controller->selectExplicit(person(2));
    settle();
    answer(snapshotOf({ 2 }));
    // Staff 2 was chosen directly, so taking the person out removes that choice. An exclusion is
    // recorded only while a department is selected.
    controller->excludeResolved(u"staff:2"_s);
    EXPECT_FALSE(controller->hasIntent());
    EXPECT_EQ(controller->excludedPrincipals(), QStringList { u"staff:1"_s })
        << "no department chosen: nothing to exclude from";
    EXPECT_TRUE(controller->resolvedPeople().isEmpty());

    resolveDepartmentWithThreePeople();
    controller->excludeResolved(u"staff:3"_s);
    // Choosing an excluded person directly replaces the exclusion, so the same principal is not
    // sent both as wanted and as unwanted.
    controller->selectExplicit(person(3));
    EXPECT_EQ(controller->excludedPrincipals(), QStringList { u"staff:1"_s })
        << "the exclusion is lifted";
    settle();
    EXPECT_EQ(directory.resolves.back().explicitPrincipals, QStringList { u"staff:3"_s });

    const int notified = int(phases.size());
    // Choosing an equal record again is not a change: no signal is sent.
    controller->selectExplicit(person(3));
    EXPECT_EQ(phases.size(), notified) << "the very same record again changes nothing";
}

TEST_F(PersonPickerDirectoryControllerTest, ADepartmentBeyondTwentyIsRefused)
{
    for (int i = 0; i < 20; ++i)
        controller->selectDepartment(PersonPickerDepartmentIntent::make(u"d%1"_s.arg(i), {}));
    // d0 is already among the twenty, so choosing it again passes even at the limit and the count
    // stays the same. Only a new id, d20, throws, and the list keeps its twenty entries.
    controller->selectDepartment(department("d0"));
    EXPECT_THROW(controller->selectDepartment(department("d20")), StateError);
    EXPECT_EQ(controller->selectedDepartments().size(), 20);
}

TEST_F(PersonPickerDirectoryControllerTest, ARequestThatCannotBeBuiltFailsAsInvalid)
{
    // Numbers 2 to 52 are 51 people, one more than the limit of 50. The choices are accepted one
    // by one; the failure comes when the pause ends and the request is to be built, before the
    // directory is called.
    for (int i = 2; i <= 52; ++i)
        controller->selectExplicit(person(i));
    settle();
    EXPECT_TRUE(directory.resolves.isEmpty());
    EXPECT_EQ(controller->resolvePhase(), Phase::Failed);
    EXPECT_EQ(controller->resolveError(),
        (PersonPickerSafeDirectoryError { Code::InvalidRequest, std::nullopt }));
}

TEST_F(PersonPickerDirectoryControllerTest,
    AnAnswerBreakingTheRequestCountsAsUnavailableAndKeepsTheLastSelection)
{
    auto wrongTotal = snapshotOf({ 5 });
    wrongTotal.uniqueTotal = 2;
    auto tooMany = snapshotOf({ 2, 3, 4 });
    auto excluded = snapshotOf({ 2, 5 });
    struct Case {
        const char* name;
        DirectorySelectionSnapshot snapshot;
    };
    const Case cases[] = {
        { "total differs from members", wrongTotal },
        { "more than maxMembers", tooMany },
        { "holds an excluded person", excluded },
        { "a principal that is not canonical",
            DirectorySelectionSnapshot { 1, { { u"staff:007"_s, 7, {}, {}, false } } } },
    };
    // With a limit of 2 the three members of tooMany are too many, though the total is right.
    // Excluding staff:5 after the first answer leaves only staff:2 listed, and that is the list
    // the refused answers below must not touch.
    controller = make(2);
    controller->selectDepartment(department("d1"));
    settle();
    answer(snapshotOf({ 2, 5 }));
    controller->excludeResolved(u"staff:5"_s);
    // staff:3 is chosen but has not been part of an accepted answer, so the expected list below
    // does not contain the person.
    controller->selectExplicit(person(3));
    for (const auto& c : cases) {
        // A retry goes through the same pause as a change, so the clock has to run before there is
        // a new call to answer.
        controller->retryResolve();
        settle();
        answer(c.snapshot);
        EXPECT_EQ(controller->resolvePhase(), Phase::Failed) << c.name;
        EXPECT_EQ(controller->resolveError(),
            (PersonPickerSafeDirectoryError { Code::DirectoryUnavailable, std::nullopt }))
            << c.name;
        EXPECT_EQ(principalsOf(controller->resolvedPeople()), QStringList { u"staff:2"_s })
            << c.name;
    }
}

TEST_F(PersonPickerDirectoryControllerTest, FailuresLeaveOnlyAsSafeErrors)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        Phase phase;
        PersonPickerSafeDirectoryError safe;
    };
    // Builds a rejection with a matching numeric code where one is given. Only the code and, for a
    // selection that is too large, a positive total may reach the caller.
    const auto identity = [](std::optional<Code> code, std::optional<qint64> total = std::nullopt) {
        return std::make_exception_ptr(IdentityApiException(IdentityApiErrorKind::Rejected, 200,
            code ? std::optional<qint64>(actionCodeOf(*code)) : std::nullopt, code, total));
    };
    // The total of 57 is passed on, while 0 says nothing and becomes empty; the 9 beside
    // DepartmentNotFoundOrForbidden is dropped because the total belongs to TooLarge alone.
    // Network failures and unknown exceptions both end as DirectoryUnavailable, so the text of the
    // runtime_error does not get out.
    const Case cases[] = {
        { "too large", identity(Code::SelectionTooLarge, 57), Phase::TooLarge,
            { Code::SelectionTooLarge, 57 } },
        { "too large without a total", identity(Code::SelectionTooLarge, 0), Phase::TooLarge,
            { Code::SelectionTooLarge, std::nullopt } },
        { "empty selection", identity(Code::EmptySelection), Phase::Failed,
            { Code::EmptySelection, std::nullopt } },
        { "forbidden", identity(Code::DepartmentNotFoundOrForbidden, 9), Phase::Failed,
            { Code::DepartmentNotFoundOrForbidden, std::nullopt } },
        { "network", std::make_exception_ptr(IdentityApiException(IdentityApiErrorKind::Network)),
            Phase::Failed, { Code::DirectoryUnavailable, std::nullopt } },
        { "unexpected", std::make_exception_ptr(std::runtime_error("secret detail")), Phase::Failed,
            { Code::DirectoryUnavailable, std::nullopt } },
    };
    controller->selectDepartment(department("d1"));
    for (const auto& c : cases) {
        controller->retryResolve();
        settle();
        fail(c.error);
        EXPECT_EQ(controller->resolvePhase(), c.phase) << c.name;
        EXPECT_EQ(controller->resolveError(), c.safe) << c.name;
    }
    // The error is cleared as soon as the retry is scheduled, without waiting for the pause to end
    // or for an answer.
    controller->retryResolve();
    EXPECT_EQ(controller->resolveError(), std::nullopt) << "a new attempt clears the error";
}

TEST_F(PersonPickerDirectoryControllerTest, FromDirectModeAsksForAtMostFortyNine)
{
    controller = make(49);
    controller->selectDepartment(department("d1"));
    settle();
    EXPECT_EQ(directory.resolves.back().maxMembers, 49);
    // The limit given at construction goes into the request unchanged. A total of 50 is one above
    // it and is reported with the error, so the picker can tell how large the selection was.
    fail(std::make_exception_ptr(IdentityApiException(
        IdentityApiErrorKind::Rejected, 200, 46005, Code::SelectionTooLarge, 50)));
    EXPECT_EQ(controller->resolvePhase(), Phase::TooLarge);
    EXPECT_EQ(controller->resolveError()->uniqueTotal, 50);
}

// ---- Member-add outcomes ----------------------------------------------------------------------

TEST_F(PersonPickerDirectoryControllerTest, AFinalizedOutcomeKeepsOnlyThePeopleWhoFailed)
{
    resolveDepartmentWithThreePeople();
    // The failures are given as 4 and then 2, but the people keep their place in the list, 2
    // before 4, each with their own code. staff:3 is not named as failed and leaves the list.
    controller->applyMemberAddOutcome({ true,
        { PersonPickerSubmissionFailure::make(u"staff:4"_s, u"MEMBER_LIMIT"_s),
            PersonPickerSubmissionFailure::make(u"staff:2"_s, u"BLOCKED"_s) } });
    EXPECT_EQ(
        principalsOf(controller->resolvedPeople()), (QStringList { u"staff:2"_s, u"staff:4"_s }))
        << "in their previous order";
    EXPECT_EQ(controller->resolvedPeople().front().failureCode, u"BLOCKED"_s);
    EXPECT_EQ(controller->resolvedPeople().back().failureCode, u"MEMBER_LIMIT"_s);
    // The department must go, or the next resolve would bring back the people who were added.
    // Those who failed become explicit choices, so they can be tried again.
    EXPECT_TRUE(controller->selectedDepartments().isEmpty());
    EXPECT_EQ(controller->explicitPeople().size(), 2);
    EXPECT_EQ(controller->resolvePhase(), Phase::Ready);
    EXPECT_EQ(controller->submissionPhase(), PersonPickerSubmissionPhase::FinalizedWithFailures);
    // The list already matches the new choice, so the phase is Ready at once and running out the
    // clock adds no second call.
    settle();
    EXPECT_EQ(directory.resolves.size(), 1) << "no new resolve";

    // A finalized outcome without failures clears the whole selection, including the two people
    // kept before.
    controller->applyMemberAddOutcome({ true, {} });
    EXPECT_TRUE(controller->resolvedPeople().isEmpty());
    EXPECT_FALSE(controller->hasIntent());
    EXPECT_EQ(controller->resolvePhase(), Phase::Idle);
    EXPECT_EQ(controller->submissionPhase(), PersonPickerSubmissionPhase::FinalizedSuccess);
}

TEST_F(
    PersonPickerDirectoryControllerTest, AnOutcomeThatCannotBeTrustedIsAmbiguousAndChangesNothing)
{
    resolveDepartmentWithThreePeople();
    const auto failure = [](qint64 id) {
        return PersonPickerSubmissionFailure::make(u"staff:%1"_s.arg(id), u"FAILED"_s);
    };
    // The three outcomes are one that is not finalized, one naming staff:9, who is not in the
    // list, and one naming staff:2 twice. None of them tells reliably who was added, so people,
    // departments and resolve phase stay as they were.
    const PersonPickerSubmissionOutcome outcomes[] = {
        { false, {} },
        { true, { failure(9) } },
        { true, { failure(2), failure(2) } },
    };
    for (const auto& outcome : outcomes) {
        controller->applyMemberAddOutcome(outcome);
        EXPECT_EQ(controller->submissionPhase(), PersonPickerSubmissionPhase::Ambiguous);
        EXPECT_EQ(principalsOf(controller->resolvedPeople()),
            (QStringList { u"staff:2"_s, u"staff:3"_s, u"staff:4"_s }));
        EXPECT_EQ(controller->selectedDepartments().size(), 1);
        EXPECT_EQ(controller->resolvePhase(), Phase::Ready);
    }
    controller->selectExplicit(person(8));
    EXPECT_EQ(controller->submissionPhase(), PersonPickerSubmissionPhase::Idle)
        << "a change starts over";
}

// ---- Department lists -------------------------------------------------------------------------

TEST_F(PersonPickerDirectoryControllerTest, DepartmentListsApplyTheNewestAndRetryTheLast)
{
    // Without an earlier search the retry finishes by itself, with no call to the directory.
    test::await(controller->retryDepartmentSearch());
    EXPECT_TRUE(directory.searches.isEmpty()) << "nothing to retry yet";

    auto first = controller->searchDepartments(DirectoryDepartmentSearchRequest::make(u"面料"_s));
    auto second = controller->searchDepartments(
        DirectoryDepartmentSearchRequest::make(std::nullopt, u"d-1"_s));
    EXPECT_EQ(controller->directoryPhase(), PersonPickerDirectoryPhase::Loading);
    const DirectoryDepartmentPage newer { { { u"d-2"_s, u"里料部"_s, { u"总部"_s, u"里料部"_s } } },
        std::nullopt };
    // The second search is answered first and its page is shown; the empty page for the first one
    // then arrives late and must not replace it.
    directory.searchAnswers[1].complete(newer);
    test::await(std::move(second));
    directory.searchAnswers[0].complete(DirectoryDepartmentPage {});
    test::await(std::move(first));
    EXPECT_EQ(controller->departmentPage(), newer) << "the older answer is dropped";
    EXPECT_EQ(controller->directoryPhase(), PersonPickerDirectoryPhase::Ready);

    // A retry repeats the latest request, recognizable by the parent d-1, and not the text search
    // that came before it.
    auto failing = controller->retryDepartmentSearch();
    ASSERT_EQ(directory.searches.size(), 3);
    EXPECT_EQ(directory.searches.back().parentDepartmentId, u"d-1"_s);
    directory.searchAnswers.back().fail(std::make_exception_ptr(
        IdentityApiException(IdentityApiErrorKind::Rejected, 200, 46001, Code::AuthRequired)));
    test::await(std::move(failing));
    EXPECT_EQ(controller->directoryPhase(), PersonPickerDirectoryPhase::Failed);
    EXPECT_EQ(controller->directoryError(),
        (PersonPickerSafeDirectoryError { Code::AuthRequired, std::nullopt }));
    EXPECT_EQ(controller->departmentPage(), newer) << "the last page stays";

    // Disposing while a search is open freezes the state: the late page is ignored and the phase
    // stays at Loading. The future still completes, so a caller awaiting it does not hang.
    auto late = controller->retryDepartmentSearch();
    controller->dispose();
    directory.searchAnswers.back().complete(DirectoryDepartmentPage {});
    test::await(std::move(late));
    EXPECT_EQ(controller->departmentPage(), newer);
    EXPECT_EQ(controller->directoryPhase(), PersonPickerDirectoryPhase::Loading);
}

TEST_F(PersonPickerDirectoryControllerTest, RoomOfSixtyStaffStillResolvesADepartment)
{
    QStringList locked;
    for (int id = 101; id <= 160; ++id)
        locked.append(u"staff:%1"_s.arg(id));
    // This controller shares the recording directory with the fixture's own one, which has nothing
    // chosen and sends nothing, so call 0 belongs to this one. It is local to the test and ends
    // before the directory does.
    PersonPickerDirectoryController big(directory.search(), locked, 50, directory.resolve());
    big.selectDepartment(department("d1"));
    settle();
    ASSERT_EQ(directory.resolves.size(), 1);
    // Sixty people are locked but a request carries at most 50 exclusions, so ten are left out of
    // it and the service may return them.
    EXPECT_EQ(directory.resolves[0].excludedPrincipals.size(), 50);

    // A person taken out by hand is always sent; the locked people not sent are dropped here.
    answer(snapshotOf({ 2, 3, 159 }));
    ASSERT_EQ(big.resolvePhase(), Phase::Ready);
    EXPECT_EQ(principalsOf(big.resolvedPeople()), (QStringList { u"staff:2"_s, u"staff:3"_s }));
    big.excludeResolved(u"staff:3"_s);
    settle();
    // This refers to an entry in the recorded list, so it is read before the next settle() appends
    // another request. staff:3 takes one of the 50 places, which leaves 49 for locked people.
    const auto& sent = directory.resolves.back().excludedPrincipals;
    EXPECT_EQ(sent.size(), 50);
    EXPECT_TRUE(sent.contains(u"staff:3"_s));
    answer(snapshotOf({ 2, 160 }));
    EXPECT_EQ(principalsOf(big.resolvedPeople()), QStringList { u"staff:2"_s });
    // A sent exclusion coming back is still refused.
    big.excludeResolved(u"staff:2"_s);
    settle();
    // staff:3 was excluded by hand and therefore sent, so getting the person back breaks the
    // request and fails the resolve, unlike the locked staff:159 and staff:160 above, who were
    // filtered out quietly.
    answer(snapshotOf({ 3 }));
    EXPECT_EQ(big.resolvePhase(), Phase::Failed);
}

} // namespace
} // namespace pelican
