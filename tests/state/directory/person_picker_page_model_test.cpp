/*
 * Drives the people picker's page model with no window and no server. Each test takes Inputs from
 * the Host, acts on the model as a user would, then settles the recorded calls by hand and checks
 * the state in between. Timed steps such as the search pause run on a fake clock, so a test must
 * advance it before the call it expects exists, and an answer reaches the model once the event
 * loop is drained. Models are locals of the test body, so they are gone before the fixture's Host
 * fails the calls still open.
 */
#include "auth/signin/identity_api_exception.h"
#include "core/completer.h"
#include "core/errors.h"
#include "state/directory/person_picker_page_model.h"
#include "support/event_loop.h"
#include "support/future_task.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using Mode = PersonPickerMode;
using Model = PersonPickerPageModel;

using test::answerOf;

// An empty name stands for the default one, so staff(4) is called 员工4. A person who really has no
// name must be built by hand, as the title test does for staff:9.
ImPersonOption staff(int id, QString name = {})
{
    return { u"staff:%1"_s.arg(id), name.isEmpty() ? u"员工%1"_s.arg(id) : name, u"面料部"_s,
        std::nullopt };
}

// The principal is a space rather than an empty string, so code has to trim before it can see that
// the id is missing. Both the search and the seeding tests expect this entry to be dropped.
ImPersonOption blank() { return { u" "_s, {}, {}, std::nullopt }; }

// Keeps order and duplicates but ignores names and departments, so comparing the result checks who
// is listed and where. Tests that care about a refreshed name check it separately.
QStringList principalsOf(const QList<ImPersonOption>& people)
{
    QStringList out;
    for (const auto& p : people)
        out.append(p.principal);
    return out;
}

/// Every host callback records its call; the test answers when it wants. Open calls fail at
/// the end so nothing waits past the test.
struct Host {
    // Each list of requests grows in step with its list of answers: entry i in both belongs to the
    // same call.
    QStringList queries;
    QList<Completer<QList<ImPersonOption>>> searchAnswers;
    QList<int> browseLimits;
    QList<Completer<ImPeoplePage>> browseAnswers;
    // Filled by both ways of creating a group, the plain one and the one that starts from a direct
    // chat.
    QList<std::pair<QString, QList<ImPersonOption>>> creates;
    QList<Completer<QString>> createAnswers;
    // The bool is the share-recent-history flag as it was when the members were sent.
    QList<std::pair<QList<ImPersonOption>, bool>> adds;
    QList<Completer<PersonPickerSubmissionOutcome>> addAnswers;
    QList<DirectoryDepartmentSearchRequest> departmentSearches;
    QList<Completer<DirectoryDepartmentPage>> departmentAnswers;
    QList<DirectorySelectionRequest> resolves;
    QList<Completer<DirectorySelectionSnapshot>> resolveAnswers;
    /// The agent each from-direct create received.
    QList<std::optional<ImAgent>> createAgents;
    QList<ImAgent> agentOpens;
    QList<Completer<QString>> agentAnswers;

    // The loop does not skip completers that were already answered, so it relies on a late fail()
    // being harmless for them.
    ~Host()
    {
        // Generic because every list holds a Completer of a different type.
        const auto end = [](auto& list) {
            for (auto& c : list)
                c.fail(std::make_exception_ptr(StateError(u"test ended"_s)));
        };
        end(searchAnswers);
        end(browseAnswers);
        end(createAnswers);
        end(addAnswers);
        end(resolveAnswers);
        end(departmentAnswers);
        end(agentAnswers);
    }

    // The lambdas capture this Host, so it must outlive each model built from them. Inputs from
    // repeated calls write to the same lists, which is why tests with several models look at the
    // last entry or count across all of them.
    Model::Inputs inputs(Mode mode, bool withDirectory = false)
    {
        Model::Inputs in;
        in.mode = mode;
        // The completer is stored before its future is taken, so the call stays open until the
        // test settles the entry in the list.
        in.searchPeople = [this](QString q) {
            queries.append(q);
            searchAnswers.emplace_back();
            return answerOf(searchAnswers.back().future());
        };
        // The first argument is not recorded; the tests look only at the requested page size.
        in.browseRecentPeople = [this](std::optional<QString>, int limit) {
            browseLimits.append(limit);
            browseAnswers.emplace_back();
            return answerOf(browseAnswers.back().future());
        };
        // Shared by both create callbacks, so creates and createAnswers stay aligned whichever one
        // the model uses.
        const auto create = [this](QString title, QList<ImPersonOption> people) {
            creates.append({ title, people });
            createAnswers.emplace_back();
            return answerOf(createAnswers.back().future());
        };
        in.createConversation = create;
        // Only this path adds to createAgents, so its indexes match those of creates as long as a
        // test creates groups solely from a direct chat.
        in.createFromDirectGroup = [this, create](QString title, QList<ImPersonOption> people,
                                       std::optional<ImAgent> agent) {
            createAgents.append(agent);
            return create(title, people);
        };
        // Finishes at once with an empty page. The tests pass agents straight to tapAgent, so this
        // loader matters only by being present: without it the model offers no agent choice.
        in.loadSharedAgents = [](QString, std::optional<QString>, int) -> Task<ImAgentPage> {
            co_return ImAgentPage {};
        };
        in.openAgentChat = [this](ImAgent agent) {
            agentOpens.append(agent);
            agentAnswers.emplace_back();
            return answerOf(agentAnswers.back().future());
        };
        in.submitMembers = [this](QList<ImPersonOption> people, bool share) {
            adds.append({ people, share });
            addAnswers.emplace_back();
            return answerOf(addAnswers.back().future());
        };
        // Left unset, these two callbacks give a model without a directory, where tapped people
        // count as selected at once instead of waiting for a resolve.
        if (withDirectory) {
            in.searchDepartments = [this](DirectoryDepartmentSearchRequest r) {
                departmentSearches.append(std::move(r));
                departmentAnswers.emplace_back();
                return answerOf(departmentAnswers.back().future());
            };
            in.resolveDepartmentSelection = [this](DirectorySelectionRequest r) {
                resolves.append(std::move(r));
                resolveAnswers.emplace_back();
                return answerOf(resolveAnswers.back().future());
            };
        }
        return in;
    }
};

// Settles the newest call, so the list must not be empty and older calls stay open. Draining
// afterwards lets the model's continuation run before the next check.
template <typename T> void answer(QList<Completer<T>>& list, T value)
{
    list.back().complete(std::move(value));
    test::drainEvents();
}

// The test framework builds a new fixture for each test, so time and recorded calls start fresh.
// Loops inside one test share both.
class PersonPickerPageModelTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    Host host;
};

// ---- Titles and sizes -------------------------------------------------------------------------

TEST_F(PersonPickerPageModelTest, GroupTitleFromMembersAndTypedText)
{
    // The spaces around 韩梅 check that names are trimmed. The last two people serve only to raise
    // the count.
    const QList<ImPersonOption> five { staff(1, u"王芳"_s), staff(2, u"李雷"_s),
        staff(3, u" 韩梅 "_s), staff(4), staff(5) };
    struct Case {
        QString typed;
        int members;
        QString expected;
    };
    // Twenty characters over the limit of 80, so the last case shows a plain cut with no ellipsis.
    const QString hundred = QString(100, u'长');
    // Starts as 41 null characters and swaps each for the emoji, since the QString fill
    // constructor repeats just one UTF-16 unit.
    const QString emoji = QString(41, QChar()).replace(QChar(), u"👍🏽"_s); // 82 code points
    // Up to three names are joined; with five members the suffix counts all five, not the two left
    // out. Typed text wins once trimmed, spaces alone count as nothing typed, and no members at
    // all gives the fixed fallback.
    const Case cases[] = {
        { u""_s, 3, u"王芳、李雷、韩梅"_s },
        { u"   "_s, 5, u"王芳、李雷、韩梅等5人"_s },
        { u""_s, 0, u"群聊"_s },
        { u" 面料群 "_s, 5, u"面料群"_s },
        { hundred, 1, QString(80, u'长') },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolvePersonPickerGroupTitle(c.typed, five.mid(0, c.members)), c.expected)
            << c.typed.toStdString();
    // Each emoji with its skin tone is one grapheme of two code points: 40 fit, never half.
    const QString cut = resolvePersonPickerGroupTitle(emoji, {});
    // The cut must be a plain prefix of the input, with nothing appended or replaced.
    EXPECT_EQ(cut, emoji.left(cut.size()));
    // Counted through toUcs4() because size() counts UTF-16 units: each emoji takes four, so the
    // 40 kept emojis are 160 units but 80 code points.
    EXPECT_EQ(cut.toUcs4().size(), 80);
    // A member without a name is named by the number after "staff:".
    EXPECT_EQ(resolvePersonPickerGroupTitle({}, { { u"staff:9"_s, {}, {}, std::nullopt } }), u"9"_s);
}

TEST_F(PersonPickerPageModelTest, DialogSizeShrinksToWindow)
{
    // The preferred size fits here. The limit is the window less 64 in each direction, 1536 by 936
    // in this case, so nothing shrinks.
    EXPECT_EQ(personPickerDialogSize({ 1600, 1000 }, { 1040, 740 }), QSize(1040, 740));
    // 900 - 64 = 836 and 700 - 64 = 636, both below the preferred size.
    EXPECT_EQ(personPickerDialogSize({ 900, 700 }, { 1040, 740 }), QSize(836, 636));
    EXPECT_EQ(personPickerDialogSize({ 1600, 1000 }, { 920, 700 }, { 760, 560 }), QSize(920, 700));
    // The window limit also beats the third argument: 700 - 64 = 636 and 500 - 64 = 436 are
    // returned although both are below 760 by 560.
    EXPECT_EQ(personPickerDialogSize({ 700, 500 }, { 920, 700 }, { 760, 560 }), QSize(636, 436));
}

// The width is tested on both sides of the limit, which is inclusive. The other two cases use 2000
// so that only the mode or the desktop flag can be what refuses the wide layout.
TEST_F(PersonPickerPageModelTest, WideLayoutFrom760InDesktopSelectionModes)
{
    auto in = host.inputs(Mode::Group);
    in.desktop = true;
    Model group(in);
    EXPECT_FALSE(group.wideLayoutFor(759));
    EXPECT_TRUE(group.wideLayoutFor(760));
    in.mode = Mode::Direct;
    EXPECT_FALSE(Model(in).wideLayoutFor(2000));
    in.mode = Mode::Pick;
    in.desktop = false;
    EXPECT_FALSE(Model(in).wideLayoutFor(2000));
}

// ---- Search and recent contacts ---------------------------------------------------------------

TEST_F(PersonPickerPageModelTest, SearchWaitsForPauseAndDropsStaleAnswers)
{
    // Each edit restarts the 300 ms pause, even the last one, which only adds a trailing space.
    // Had the timer kept running from the second edit, the search would have started 100 ms into
    // the 299 ms step.
    Model model(host.inputs(Mode::Group));
    model.setQuery(u"王"_s);
    model.setQuery(u"王芳"_s);
    clock.advance(200);
    model.setQuery(u"王芳 "_s);
    clock.advance(299);
    EXPECT_TRUE(host.queries.isEmpty());
    clock.advance(1);
    // One request for three edits, and the text is trimmed before it is sent.
    EXPECT_EQ(host.queries, QStringList { u"王芳"_s });
    EXPECT_TRUE(model.isSearching());

    // A later edit makes the answer in flight stale.
    model.setQuery(u"李"_s);
    // This answers the request for 王芳 while the box already says 李. The new search is still in its
    // pause, so the newest completer is the old one, and its people must not show up under the new
    // text.
    answer(host.searchAnswers, QList<ImPersonOption> { staff(1) });
    EXPECT_TRUE(model.results().isEmpty());
    EXPECT_FALSE(model.searchDone());

    clock.advance(300);
    // Same person as staff(2) once the id is trimmed, but with a newer name. The merged row keeps
    // the first position and takes the later name, so four entries become two rows.
    ImPersonOption padded = staff(2, u"新名"_s);
    padded.principal = u" staff:2 "_s;
    answer(host.searchAnswers, QList<ImPersonOption> { staff(2), staff(3), padded, blank() });
    EXPECT_EQ(principalsOf(model.results()), (QStringList { u"staff:2"_s, u"staff:3"_s }));
    EXPECT_EQ(model.results().front().name, u"新名"_s);
    EXPECT_TRUE(model.searchDone());

    // Blanks never search.
    model.setQuery(u"   "_s);
    // Far beyond the 300 ms pause, so a search that was merely delayed would have shown up in the
    // count. The blank text also takes back the done state of the earlier search.
    clock.advance(1000);
    EXPECT_EQ(host.queries.size(), 2);
    EXPECT_FALSE(model.searchDone());
}

TEST_F(PersonPickerPageModelTest, FailedSearchRetriesWithoutDebounce)
{
    Model model(host.inputs(Mode::Direct));
    model.setQuery(u"王"_s);
    clock.advance(300);
    // answer() can only succeed, so failures are set on the completer directly and need their own
    // drain.
    host.searchAnswers.back().fail(std::make_exception_ptr(StateError(u"down"_s)));
    test::drainEvents();
    EXPECT_TRUE(model.searchFailed());
    model.retrySearch();
    // The clock has not moved since the failure, so the second request can only have come from the
    // retry itself.
    EXPECT_EQ(host.queries.size(), 2);
    EXPECT_FALSE(model.searchFailed());
    answer(host.searchAnswers, QList<ImPersonOption> { staff(4) });
    EXPECT_EQ(model.results().size(), 1);
}

TEST_F(PersonPickerPageModelTest, SelfComesFirstWhenTheQueryMatchesIt)
{
    struct Case {
        QString query;
        bool first;
    };
    // The name matches on a part of it and the id matches as a whole, both ignoring case; the
    // number after the colon also counts as a whole id. A fragment such as 7 or the bare prefix
    // does not match, or the user would top nearly every numeric search.
    const Case cases[] = { { u"fang"_s, true }, { u"STAFF:77"_s, true }, { u"77"_s, true },
        { u"7"_s, false }, { u"staff:"_s, false } };
    for (const auto& c : cases) {
        auto in = host.inputs(Mode::Pick);
        in.selfOption = ImPersonOption { u"staff:77"_s, u"Wang Fang"_s, {}, std::nullopt };
        Model model(in);
        model.setQuery(c.query);
        clock.advance(300);
        // The answer holds only staff:5, so a first row of staff:77 must have been added from
        // selfOption.
        answer(host.searchAnswers, QList<ImPersonOption> { staff(5) });
        EXPECT_EQ(model.results().front().principal == u"staff:77"_s, c.first)
            << c.query.toStdString();
    }
    auto in = host.inputs(Mode::Pick);
    in.selfOption = ImPersonOption { u"staff:77"_s, u"Wang Fang"_s, {}, std::nullopt };
    // Hiding wins over self: the row is neither added from selfOption nor accepted when the search
    // itself returns it.
    in.hiddenPrincipals = { u"staff:77"_s };
    Model hidden(in);
    hidden.setQuery(u"fang"_s);
    clock.advance(300);
    answer(host.searchAnswers, QList<ImPersonOption> { staff(77) });
    EXPECT_TRUE(hidden.results().isEmpty());
}

TEST_F(PersonPickerPageModelTest, RecentContactsDropHiddenAndExistingAndRefuseOversizedPages)
{
    auto in = host.inputs(Mode::ManagementAdd);
    in.hiddenPrincipals = { u"staff:1"_s };
    in.existingPrincipals = { u"staff:2"_s };
    Model model(in);
    model.start();
    EXPECT_TRUE(model.browseLoading());
    EXPECT_EQ(host.browseLimits, QList<int> { 50 });
    // One person more than the 50 asked for. The whole page is refused instead of being cut to 50,
    // and the browse counts as failed until it is retried.
    ImPeoplePage big;
    for (int i = 1; i <= 51; ++i)
        big.people.append(staff(i));
    answer(host.browseAnswers, big);
    EXPECT_TRUE(model.browseFailed());

    model.retryBrowse();
    EXPECT_EQ(host.browseLimits, (QList<int> { 50, 50 }));
    // staff:1 is hidden and staff:2 is already a member, which leaves staff:3.
    answer(host.browseAnswers, ImPeoplePage { { staff(1), staff(2), staff(3) }, {} });
    EXPECT_FALSE(model.browseFailed());
    EXPECT_EQ(principalsOf(model.recentPeople()), QStringList { u"staff:3"_s });
}

// ---- Selection and capacities -----------------------------------------------------------------

TEST_F(PersonPickerPageModelTest, PickSeedingKeepsCapacityAndNamesWhatWasLeftOut)
{
    auto in = host.inputs(Mode::Pick);
    in.maxSelection = 2;
    in.hiddenPrincipals = { u"staff:9"_s };
    // Traced with room for two: the blank and the hidden staff:9 are dropped without being
    // counted, 1 and 2 fill the places, the second staff:1 just refreshes the name in place, and 3
    // and 4 are the two people the notice reports as left out.
    in.initialSelection = { blank(), staff(9), staff(1), staff(2), staff(1, u"新"_s), staff(3),
        staff(4) };
    Model model(in);
    EXPECT_EQ(principalsOf(model.selectedPeople()), (QStringList { u"staff:1"_s, u"staff:2"_s }));
    EXPECT_EQ(model.selectedPeople().front().name, u"新"_s);
    EXPECT_EQ(model.pickNotice(), u"已有选择超过上限 2 人，已保留前 2 人（2 人未纳入）"_s);
    EXPECT_TRUE(model.pickNoticeDanger());
    EXPECT_EQ(model.countLabel(), u"已选 2/2 人"_s);
}

TEST_F(PersonPickerPageModelTest, PickCapacityOneAndThree)
{
    {
        auto in = host.inputs(Mode::Pick);
        // With room for one, a second tap replaces the choice instead of being refused. That is
        // why no "full" status appears and the other rows stay enabled.
        in.maxSelection = 1;
        Model single(in);
        single.tapPerson(staff(1));
        single.tapPerson(staff(2));
        EXPECT_EQ(principalsOf(single.selectedPeople()), QStringList { u"staff:2"_s });
        EXPECT_FALSE(single.pickStatus());
        EXPECT_FALSE(single.isRowDisabled(u"staff:3"_s));
    }
    {
        auto in = host.inputs(Mode::Pick);
        in.maxSelection = 1;
        in.autoSubmitWhenFull = true;
        Model autoSingle(in);
        int finished = 0;
        // The signal is delivered directly on the same thread, so the count can be checked right
        // after the tap without draining events.
        QObject::connect(&autoSingle, &Model::finished, [&] { ++finished; });
        autoSingle.tapPerson(staff(1));
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(principalsOf(std::get<QList<ImPersonOption>>(*autoSingle.result())),
            QStringList { u"staff:1"_s });
    }
    auto in = host.inputs(Mode::Pick);
    in.maxSelection = 3;
    Model three(in);
    for (int i = 1; i <= 3; ++i)
        three.tapPerson(staff(i));
    // Once full, only people not yet selected are disabled; the selected ones must stay tappable
    // so that a place can be freed.
    EXPECT_TRUE(three.isRowDisabled(u"staff:4"_s));
    EXPECT_FALSE(three.isRowDisabled(u"staff:1"_s));
    EXPECT_EQ(three.pickStatus(), u"已选满 3 人，取消部分选择后可继续"_s);
    // The tap on a fourth person is refused but leaves a notice. Deselecting someone clears that
    // notice and enables the other rows again.
    three.tapPerson(staff(4));
    EXPECT_EQ(three.pickNotice(), u"最多选择 3 人，取消部分选择后可继续"_s);
    three.tapPerson(staff(2));
    EXPECT_FALSE(three.isRowDisabled(u"staff:4"_s));
    EXPECT_FALSE(three.pickNotice());

    // Tapping a selected person never submits, even when filling would.
    in.autoSubmitWhenFull = true;
    Model autoThree(in);
    autoThree.tapPerson(staff(1));
    autoThree.tapPerson(staff(1));
    EXPECT_FALSE(autoThree.result());
    // The two taps above cancel out, so the selection is empty again and exactly these three taps
    // bring it to 3 of 3, which submits.
    for (int i = 1; i <= 3; ++i)
        autoThree.tapPerson(staff(i));
    ASSERT_TRUE(autoThree.result());
}

TEST_F(PersonPickerPageModelTest, PickConfirmHonoursEmptySubmit)
{
    // The same Inputs serve both models, so the empty-submit flag is the only difference between
    // them.
    auto in = host.inputs(Mode::Pick);
    Model strict(in);
    EXPECT_FALSE(strict.canSubmitPick());
    strict.activateDefault();
    EXPECT_FALSE(strict.result());
    in.allowEmptySubmit = true;
    Model lenient(in);
    lenient.activateDefault();
    ASSERT_TRUE(lenient.result());
    // An empty list is a real result and differs from having no result, which is what the strict
    // model leaves.
    EXPECT_TRUE(std::get<QList<ImPersonOption>>(*lenient.result()).isEmpty());
}

TEST_F(PersonPickerPageModelTest, GroupCapacitiesWithoutDirectory)
{
    struct Case {
        Mode mode;
        int cap;
        QString error;
    };
    // The two modes differ in their cap and in the text that explains it.
    const Case cases[] = { { Mode::Group, 50, u"群聊最多选择 50 人"_s },
        { Mode::FromDirect, 49, u"除当前会话成员外，最多再选择 49 人"_s } };
    for (const auto& c : cases) {
        // The loop taps one person more than fits. The extra tap is refused and sets the error;
        // tapping staff(1) afterwards deselects them, which clears the error and leaves one place
        // free.
        Model model(host.inputs(c.mode));
        for (int i = 1; i <= c.cap + 1; ++i)
            model.tapPerson(staff(i));
        EXPECT_EQ(model.selectedPeople().size(), c.cap);
        EXPECT_EQ(model.error(), c.error);
        model.tapPerson(staff(1));
        EXPECT_FALSE(model.error());
        EXPECT_EQ(model.selectedPeople().size(), c.cap - 1);
    }
}

// ---- Finishing --------------------------------------------------------------------------------

TEST_F(PersonPickerPageModelTest, CreateGroupTitlesAndFailures)
{
    auto in = host.inputs(Mode::FromDirect);
    // The locked person is not part of the selection: they count as a participant and appear in
    // the title but are no addition, so the group cannot be created until someone is tapped.
    in.lockedPerson = ImPersonOption { u"staff:8"_s, u"对方"_s, {}, std::nullopt };
    Model model(in);
    EXPECT_FALSE(model.canCreateGroup());
    model.tapPerson(staff(1, u"王芳"_s));
    EXPECT_EQ(model.countLabel(), u"新增 1 位 · 共 3 位"_s);
    // While an input method is composing, the confirm key belongs to the text being typed, so
    // nothing may be submitted.
    model.activateDefault(/*composing=*/true);
    EXPECT_TRUE(host.creates.isEmpty());
    model.activateDefault();
    ASSERT_EQ(host.creates.size(), 1);
    // The title names the locked person first, while the list of people passed on holds just the
    // additions.
    EXPECT_EQ(host.creates[0].first, u"对方、王芳"_s);
    EXPECT_EQ(principalsOf(host.creates[0].second), QStringList { u"staff:1"_s });
    EXPECT_FALSE(host.createAgents[0]);
    EXPECT_TRUE(model.isSubmitting());
    // Leaving is blocked while the create is open.
    EXPECT_FALSE(model.canLeave());
    // The message of this exception type is shown to the user as it stands. The StateError further
    // down gets a fixed text instead, so its internal message does not reach the screen.
    host.createAnswers.back().fail(
        std::make_exception_ptr(FromDirectSourceChangedException(u"会话已变化"_s)));
    test::drainEvents();
    EXPECT_EQ(model.error(), u"会话已变化"_s);
    EXPECT_FALSE(model.isSubmitting());

    // The selection survived the failure, so the create can be repeated without tapping anyone
    // again.
    model.createGroup();
    host.createAnswers.back().fail(std::make_exception_ptr(StateError(u"x"_s)));
    test::drainEvents();
    EXPECT_EQ(model.error(), u"创建群聊失败，请重试"_s);
    model.createGroup();
    answer(host.createAnswers, u"room-1"_s);
    EXPECT_EQ(std::get<QString>(*model.result()), u"room-1"_s);
}

ImAgent sharedAgent(QString id, QString name, bool shared = true)
{
    ImAgent agent;
    agent.agentId = std::move(id);
    agent.displayName = std::move(name);
    agent.runtimeKind = u"codex"_s;
    agent.shared = shared;
    return agent;
}

TEST_F(PersonPickerPageModelTest, SharedAgentIsChoosableOnlyWhereItCanFinish)
{
    struct Case {
        Mode mode;
        bool withLoader;
        bool withFinisher;
        bool choosable;
    };
    // Choosing an agent takes a suitable mode, a loader for the list and a callback to finish
    // with. The last three rows have every callback and are still refused, because their modes
    // have no use for an agent.
    const Case cases[] = {
        { Mode::Direct, true, true, true },
        { Mode::Direct, false, true, false },
        { Mode::Direct, true, false, false },
        { Mode::FromDirect, true, true, true },
        { Mode::FromDirect, true, false, false },
        { Mode::Group, true, true, false },
        { Mode::ManagementAdd, true, true, false },
        { Mode::Pick, true, true, false },
    };
    for (const auto& c : cases) {
        auto in = host.inputs(c.mode);
        if (!c.withLoader)
            in.loadSharedAgents = {};
        // Direct finishes through openAgentChat and FromDirect through createFromDirectGroup;
        // clearing both lets one flag serve either mode.
        if (!c.withFinisher) {
            in.openAgentChat = {};
            in.createFromDirectGroup = {};
        }
        Model model(in);
        EXPECT_EQ(model.canPickAgent(), c.choosable) << int(c.mode);
        // Entering the view is silently ignored when no agent can be picked, so callers need not
        // check first.
        model.enterAgentView();
        EXPECT_EQ(model.isAgentView(), c.choosable) << int(c.mode);
    }
}

TEST_F(PersonPickerPageModelTest, DirectAgentOpensItsChatOrShowsTheFailure)
{
    auto in = host.inputs(Mode::Direct);
    in.desktop = true;
    Model model(in);
    EXPECT_EQ(model.titleFor(false), u"发起单聊"_s);
    model.enterAgentView();
    ASSERT_TRUE(model.isAgentView());
    EXPECT_EQ(model.titleFor(false), u"选择 Shared Agent"_s);

    // Agents not shared, or without an id, are never opened.
    model.tapAgent(sharedAgent(u"a0"_s, u"私有"_s, false));
    // The id is two spaces, so it counts as missing only after trimming.
    model.tapAgent(sharedAgent(u"  "_s, u"无名"_s));
    EXPECT_TRUE(host.agentOpens.isEmpty());

    model.tapAgent(sharedAgent(u"a1"_s, u"版型助手"_s));
    ASSERT_EQ(host.agentOpens.size(), 1);
    EXPECT_TRUE(model.isSubmitting());
    model.tapAgent(sharedAgent(u"a2"_s, u"面料助手"_s)); // a second one waits for the first
    EXPECT_EQ(host.agentOpens.size(), 1);
    // False tells the caller to keep the picker open. During a submission Escape does not even
    // leave the agent view, so the open request keeps its place on screen.
    EXPECT_FALSE(model.handleEscape());
    EXPECT_TRUE(model.isAgentView());
    host.agentAnswers.back().fail(std::make_exception_ptr(StateError(u"no room"_s)));
    test::drainEvents();
    EXPECT_FALSE(model.isSubmitting());
    EXPECT_EQ(model.error(), u"发起 Agent 会话失败，请重试"_s);
    EXPECT_TRUE(model.isAgentView()); // the list stays for another try

    // A blank room id is no room.
    model.tapAgent(sharedAgent(u"a1"_s, u"版型助手"_s));
    // The call succeeds here, but with an empty id. It must end like a failure, with the same text
    // and no result, or the caller would be sent to a room that does not exist.
    answer(host.agentAnswers, QString());
    EXPECT_FALSE(model.result());
    EXPECT_EQ(model.error(), u"发起 Agent 会话失败，请重试"_s);

    model.tapAgent(sharedAgent(u"a1"_s, u"版型助手"_s));
    // A new attempt clears the old error at once, before its answer arrives.
    EXPECT_FALSE(model.error());
    answer(host.agentAnswers, u"agent-room"_s);
    ASSERT_TRUE(model.result());
    EXPECT_EQ(std::get<QString>(*model.result()), u"agent-room"_s);
}

// Escape undoes one layer at a time: the first press closes the agent view and returns false, the
// next returns true because nothing is left to close but the picker.
TEST_F(PersonPickerPageModelTest, EscapeLeavesTheAgentViewBeforeThePicker)
{
    Model model(host.inputs(Mode::Direct));
    model.enterAgentView();
    EXPECT_FALSE(model.handleEscape());
    EXPECT_FALSE(model.isAgentView());
    EXPECT_TRUE(model.handleEscape());
}

TEST_F(PersonPickerPageModelTest, FromDirectTakesTheAgentApartFromThePeople)
{
    auto in = host.inputs(Mode::FromDirect);
    in.lockedPerson = ImPersonOption { u"staff:8"_s, u"对方"_s, {}, std::nullopt };
    Model model(in);
    EXPECT_FALSE(model.canCreateGroup());
    model.enterAgentView();
    // In this mode a tap stores the agent and returns to the people list. No chat is opened, since
    // the agent travels with the group create later.
    model.tapAgent(sharedAgent(u"a1"_s, u"版型助手"_s));
    EXPECT_FALSE(model.isAgentView());
    ASSERT_TRUE(model.chosenAgent());
    EXPECT_TRUE(host.agentOpens.isEmpty());
    // An agent alone is something to add.
    EXPECT_TRUE(model.canCreateGroup());
    // The agent counts as one addition, with the same label a single added person would give.
    EXPECT_EQ(model.countLabel(), u"新增 1 位 · 共 3 位"_s);
    EXPECT_TRUE(model.canClearSelection());

    // Choosing again replaces it.
    model.enterAgentView();
    model.tapAgent(sharedAgent(u"a2"_s, u"面料助手"_s));
    EXPECT_EQ(model.chosenAgent()->agentId, u"a2"_s);
    model.tapPerson(staff(1, u"王芳"_s));
    // One person and one agent. The participant count adds the two who were there before, hence 4.
    EXPECT_EQ(model.additionalSelectionCount(), 2);
    EXPECT_EQ(model.participantCount(), 4);
    EXPECT_EQ(model.countLabel(), u"新增 2 位 · 共 4 位"_s);

    model.createGroup();
    ASSERT_EQ(host.creates.size(), 1);
    // The agent's name comes last in the title, after the people. The agent itself is passed as a
    // separate argument and is not in the list of people.
    EXPECT_EQ(host.creates[0].first, u"对方、王芳、面料助手"_s);
    EXPECT_EQ(principalsOf(host.creates[0].second), QStringList { u"staff:1"_s });
    ASSERT_TRUE(host.createAgents[0]);
    EXPECT_EQ(host.createAgents[0]->agentId, u"a2"_s);
    // While the create runs the agent can be neither changed nor removed.
    model.enterAgentView();
    EXPECT_FALSE(model.isAgentView());
    model.removeChosenAgent();
    EXPECT_TRUE(model.chosenAgent());
    // The create has to end before the agent can be removed; until then the calls above are
    // ignored.
    host.createAnswers.back().fail(std::make_exception_ptr(StateError(u"x"_s)));
    test::drainEvents();

    model.removeChosenAgent();
    EXPECT_FALSE(model.chosenAgent());
    // Changing the selection also clears the error left by the failed create.
    EXPECT_FALSE(model.error());
    EXPECT_EQ(model.countLabel(), u"新增 1 位 · 共 3 位"_s);
    model.enterAgentView();
    model.tapAgent(sharedAgent(u"a1"_s, u"版型助手"_s));
    // Clears the people as well as the agent, so nothing remains to create a group with.
    model.clearSelection();
    EXPECT_FALSE(model.chosenAgent());
    EXPECT_FALSE(model.canCreateGroup());

    // With the directory the agent alone is enough too: there is nothing to resolve.
    auto withDirectory = host.inputs(Mode::FromDirect, /*withDirectory=*/true);
    withDirectory.lockedPerson = in.lockedPerson;
    Model directed(withDirectory);
    directed.enterAgentView();
    directed.tapAgent(sharedAgent(u"a1"_s, u"版型助手"_s));
    EXPECT_TRUE(directed.canCreateGroup());
    directed.tapPerson(staff(1, u"王芳"_s)); // now the person waits for the resolve
    // The clock was not advanced, so the person's resolve is still pending and blocks the create,
    // agent or not.
    EXPECT_FALSE(directed.canCreateGroup());
}

TEST_F(PersonPickerPageModelTest, MemberAddOutcomesWithoutDirectory)
{
    // The second argument is the failure code, which addFailure later returns unchanged for that
    // person.
    const auto failure = [](int id) {
        return PersonPickerSubmissionFailure::make(u"staff:%1"_s.arg(id), u"NOT_ALLOWED"_s);
    };
    auto in = host.inputs(Mode::ManagementAdd);
    in.existingPrincipals = { u"staff:9"_s };
    Model model(in);
    // An existing member cannot be selected; the count of three further down confirms that this
    // tap added nobody.
    model.tapPerson(staff(9));
    EXPECT_EQ(model.rowStatus(u"staff:9"_s), u"已在群聊"_s);
    for (int i = 1; i <= 3; ++i)
        model.tapPerson(staff(i));
    model.setShareRecentHistory(false);
    model.addMembers();
    // False means the add is not settled yet. The model locks the selection and blocks leaving,
    // because some people may already have been added.
    answer(host.addAnswers, PersonPickerSubmissionOutcome { false, {} });
    EXPECT_TRUE(model.isSubmissionLocked());
    EXPECT_EQ(model.error(), u"正在处理，请稍候后重试"_s);
    EXPECT_FALSE(model.canLeave());
    // Both changes are ignored while locked. The retry must repeat the first request exactly, so
    // neither the people nor the flag may move.
    model.tapPerson(staff(1));
    model.setShareRecentHistory(true);
    EXPECT_EQ(model.selectedPeople().size(), 3);
    EXPECT_FALSE(model.shareRecentHistory());

    // Pressing again sends the same people with the same flag.
    model.addMembers();
    ASSERT_EQ(host.adds.size(), 2);
    EXPECT_EQ(principalsOf(host.adds[1].first), principalsOf(host.adds[0].first));
    EXPECT_FALSE(host.adds[1].second);
    // Now the outcome is final. The lock is lifted, staff:2 was added and leaves the selection,
    // and the two who failed stay selected for another try.
    answer(host.addAnswers, PersonPickerSubmissionOutcome { true, { failure(1), failure(3) } });
    EXPECT_FALSE(model.isSubmissionLocked());
    EXPECT_EQ(principalsOf(model.selectedPeople()), (QStringList { u"staff:1"_s, u"staff:3"_s }));
    EXPECT_EQ(model.addFailure(u"staff:3"_s), u"NOT_ALLOWED"_s);
    EXPECT_EQ(model.error(), u"部分成员添加失败，请重试"_s);

    // A failure for someone not sent is untrustworthy.
    model.addMembers();
    // Only 1 and 3 were sent this time. An outcome naming someone else cannot be matched to the
    // request, so it is treated like an unsettled one and locks again.
    answer(host.addAnswers, PersonPickerSubmissionOutcome { true, { failure(7) } });
    EXPECT_TRUE(model.isSubmissionLocked());
    model.addMembers();
    answer(host.addAnswers, PersonPickerSubmissionOutcome { true, {} });
    EXPECT_TRUE(std::get<bool>(*model.result()));
}

TEST_F(PersonPickerPageModelTest, NonCanonicalRosterEntriesDoNotStopTheDirectory)
{
    auto in = host.inputs(Mode::ManagementAdd, /*withDirectory=*/true);
    // A number with leading zeros and an agent id are left out of the exclusions handed to the
    // directory, which get staff:5 alone. The directory has to start all the same.
    in.existingPrincipals = { u"staff:007"_s, u"agent:a1"_s, u"staff:5"_s };
    Model model(in);
    ASSERT_NE(model.directory(), nullptr);
    EXPECT_EQ(model.directory()->excludedPrincipals(), QStringList { u"staff:5"_s });
    // With a directory a tap only schedules a resolve. Adding stays disabled until the pause has
    // passed and the snapshot has arrived, because the members sent come from that snapshot.
    model.tapPerson(staff(2));
    EXPECT_FALSE(model.canAddMembers()); // resolve still scheduled
    clock.advance(PersonPickerDirectoryController::kResolveDebounceMs);
    ASSERT_EQ(host.resolves.size(), 1);
    DirectorySelectionSnapshot snapshot;
    snapshot.members.append({ u"staff:2"_s, 2, u"员工2"_s, u"面料部"_s, false });
    snapshot.uniqueTotal = 1;
    answer(host.resolveAnswers, snapshot);
    EXPECT_TRUE(model.canAddMembers());
    EXPECT_EQ(principalsOf(model.selectedPeople()), QStringList { u"staff:2"_s });
    model.addMembers();
    answer(host.addAnswers, PersonPickerSubmissionOutcome { true, {} });
    EXPECT_TRUE(std::get<bool>(*model.result()));
}

// ---- Department browsing ----------------------------------------------------------------------

TEST_F(PersonPickerPageModelTest, DepartmentDrillLoadsLevelsAndDirectMembers)
{
    auto in = host.inputs(Mode::Pick, /*withDirectory=*/true);
    in.hiddenPrincipals = { u"staff:1"_s, u"staff:007"_s };
    in.selfOption = ImPersonOption { u"staff:77"_s, u"我"_s, {}, std::nullopt };
    in.selfDepartmentId = u"d1"_s;
    Model model(in);
    model.startDirectory();
    ASSERT_EQ(host.departmentSearches.size(), 1);
    // The first load names no parent, which asks for the top level.
    EXPECT_FALSE(host.departmentSearches[0].parentDepartmentId);
    answer(host.departmentAnswers, DirectoryDepartmentPage { { { u"d1"_s, u"面料部"_s, { u"总部"_s } } }, {} });

    EXPECT_EQ(model.titleFor(false), u"选择联系人"_s);
    model.enterDepartmentDrill();
    EXPECT_EQ(model.titleFor(false), u"按部门选择"_s);
    EXPECT_EQ(model.titleFor(true), u"选择联系人"_s); // the wide layout names the crumbs instead
    EXPECT_TRUE(model.isDepartmentDrill());
    // Drilling starts two calls, one for the child departments and one for the people directly in
    // this department. Neither waits for the clock.
    model.drillIntoDepartment({ u"d1"_s, u"面料部"_s, { u"总部"_s } });
    EXPECT_EQ(model.breadcrumbs(), (QStringList { u"通讯录"_s, u"面料部"_s }));
    EXPECT_EQ(host.departmentSearches.back().parentDepartmentId, u"d1"_s);
    ASSERT_EQ(host.resolves.size(), 1);
    // Descendants are left out so that the list shows this level's own people; those of child
    // departments appear once the user drills further.
    EXPECT_FALSE(host.resolves[0].departments.front().includeDescendants);
    EXPECT_EQ(host.resolves[0].excludedPrincipals, QStringList { u"staff:1"_s });
    EXPECT_TRUE(model.departmentMembersLoading());
    DirectorySelectionSnapshot snapshot;
    snapshot.members.append({ u"staff:5"_s, 5, u"员工5"_s, u"面料部"_s, false });
    snapshot.uniqueTotal = 1;
    answer(host.resolveAnswers, snapshot);
    // The snapshot holds only staff:5. The user is put first because selfDepartmentId is the
    // department being shown.
    EXPECT_EQ(principalsOf(model.departmentMembers()), (QStringList { u"staff:77"_s, u"staff:5"_s }));

    // A search in the view also asks for departments; a cleared query reloads the level.
    model.setQuery(u"面料"_s);
    clock.advance(300);
    EXPECT_EQ(host.departmentSearches.back().query, u"面料"_s);
    // Clearing the text takes effect at once, with no pause, and reloads the department that was
    // open before the search instead of the top level.
    model.setQuery({});
    EXPECT_EQ(host.departmentSearches.back().parentDepartmentId, u"d1"_s);

    EXPECT_FALSE(model.handleEscape()); // one level up
    EXPECT_TRUE(model.departmentPath().isEmpty());
    // Going up drops the members of the level just left, so they cannot be shown under the parent.
    EXPECT_TRUE(model.departmentMembers().isEmpty());
    EXPECT_FALSE(model.handleEscape()); // out of the view
    EXPECT_FALSE(model.isDepartmentDrill());
    EXPECT_TRUE(model.handleEscape());
}

TEST_F(PersonPickerPageModelTest, OrganizationListStaysInTheDepartmentView)
{
    auto in = host.inputs(Mode::Direct, /*withDirectory=*/true);
    in.desktop = true;
    in.browseRecentPeople = {};
    QList<ImPersonOption> opened;
    // The coroutine refers to the local list above, which is declared before the model and so
    // outlives it.
    in.openOrganizationPerson = [&](ImPersonOption p) -> Task<> {
        opened.append(p);
        co_return;
    };
    Model model(in);
    model.startDirectory();
    EXPECT_TRUE(model.isDepartmentDrill());
    EXPECT_EQ(model.titleFor(false), u"组织架构"_s);
    // The department view is the starting point here, so Escape at its top level neither leaves
    // the view nor closes the page.
    EXPECT_FALSE(model.handleEscape());
    EXPECT_TRUE(model.isDepartmentDrill());
    model.tapPerson(staff(3));
    test::drainEvents();
    // The person is handed to the callback and the page stays usable: no result is set and no
    // submission remains open.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_FALSE(model.result());
    EXPECT_FALSE(model.isSubmitting());
}


// ---- Choosing whole departments -----------------------------------------------------------------

DirectorySelectionSnapshot membersSnapshot(const QList<int>& ids)
{
    // Stands in for the directory's answer to a resolve. The total equals the number of ids given,
    // so the snapshot describes a complete selection.
    DirectorySelectionSnapshot snapshot;
    for (int id : ids)
        snapshot.members.append({ u"staff:%1"_s.arg(id), id, u"员工%1"_s.arg(id), u"面料部"_s, false });
    snapshot.uniqueTotal = int(ids.size());
    return snapshot;
}

// The path ends with the department's own name. Most tests of whole departments share this one, so
// its id d1 and its name recur in their checks.
const DirectoryDepartment kFabric { u"d1"_s, u"面料部"_s, { u"总部"_s, u"面料部"_s } };

TEST_F(PersonPickerPageModelTest, PickDepartmentAddsItsNewPeopleOnceAndKeepsTheSelectionOverCapacity)
{
    auto in = host.inputs(Mode::Pick, /*withDirectory=*/true);
    in.maxSelection = 10;
    in.hiddenPrincipals = { u"staff:99"_s, u"staff:007"_s };
    in.existingPrincipals = { u"staff:98"_s };
    in.initialSelection = { staff(1), staff(2), staff(3), staff(4) };
    Model model(in);
    ASSERT_TRUE(model.isDepartmentSelectionMode());

    // 8 choosable people (the hidden and existing ones never count), 2 of them picked already:
    // with 5 picked the 6 new ones would pass the capacity of 10.
    model.tapPerson(staff(20));
    // In Pick mode the resolve starts at once and the clock is not touched. The other modes go
    // through the controller and wait for its pause.
    model.toggleDepartmentSelection(kFabric);
    EXPECT_EQ(model.pickStatus(), u"正在加载部门成员，现有选择已保留"_s);
    ASSERT_EQ(host.resolves.size(), 1);
    // Choosing a department covers its child departments too, unlike drilling into it.
    EXPECT_TRUE(host.resolves[0].departments.front().includeDescendants);
    // Only canonical staff can be excluded.
    EXPECT_EQ(host.resolves[0].excludedPrincipals, (QStringList { u"staff:98"_s, u"staff:99"_s }));
    // The answer includes 98 and 99 although the request excluded them, so the model has to filter
    // again. Ten ids less those two leave 8, less the picked 1 and 2 leave 6, and 5 + 6 = 11 is
    // one too many. Nothing is added rather than just the part that fits.
    answer(host.resolveAnswers, membersSnapshot({ 1, 2, 11, 12, 13, 14, 15, 16, 98, 99 }));
    EXPECT_EQ(model.pickStatus(),
        u"「面料部」还有 6 人未选，整选后会超过上限 10 人，已保留现有选择；请逐个选择或先取消部分选择"_s);
    EXPECT_TRUE(model.pickNoticeDanger());
    EXPECT_EQ(model.selectedPeople().size(), 5);
    EXPECT_FALSE(model.isDepartmentChecked(u"d1"_s));

    // With room for them the department is picked, checked and shown as a chip.
    model.tapPerson(staff(20));
    // staff:20 was tapped off again, so 4 + 6 = 10 fits exactly.
    model.toggleDepartmentSelection(kFabric);
    answer(host.resolveAnswers, membersSnapshot({ 1, 2, 11, 12, 13, 14, 15, 16, 98, 99 }));
    EXPECT_EQ(model.selectedPeople().size(), 10);
    EXPECT_TRUE(model.isDepartmentChecked(u"d1"_s));
    ASSERT_EQ(model.selectedDepartmentChips().size(), 1);
    EXPECT_FALSE(model.pickNotice());

    // Un-picking one of its people unchecks it; un-picking all it added removes it.
    model.removePicked(u"staff:1"_s);
    // staff:1 was picked before the department was, yet it still counts: a department is checked
    // only while all of its choosable people are selected.
    EXPECT_FALSE(model.isDepartmentChecked(u"d1"_s));
    EXPECT_TRUE(model.selectedDepartmentChips().isEmpty());
    // This leaves 2, 3 and 4; tapping staff(1) again brings the selection back to the four it
    // started with.
    for (int id = 11; id <= 16; ++id)
        model.removePicked(u"staff:%1"_s.arg(id));
    model.tapPerson(staff(1));
    model.toggleDepartmentSelection(kFabric);
    // Both people are already selected, so there is nothing to add. The department still becomes
    // checked, and the notice is plain information, not a warning.
    answer(host.resolveAnswers, membersSnapshot({ 1, 2 }));
    EXPECT_EQ(model.pickStatus(), u"「面料部」没有新增可选成员"_s);
    EXPECT_FALSE(model.pickNoticeDanger());
    EXPECT_TRUE(model.isDepartmentChecked(u"d1"_s));
    // Removing a department takes away just the people it brought in. This one brought none, so
    // all four stay.
    model.removeSelectedDepartment(u"d1"_s);
    EXPECT_TRUE(model.selectedDepartmentChips().isEmpty());
    EXPECT_EQ(model.selectedPeople().size(), 4); // it contributed nobody
}

TEST_F(PersonPickerPageModelTest, PickDepartmentFailuresLeaveTheSelection)
{
    using Code = DirectoryActionErrorCode;
    // Holding each failure as an exception_ptr lets one table mix exception types.
    struct Case {
        std::exception_ptr failure;
        QString notice;
        bool danger;
    };
    // The error code picks the text, and the 80 in the first case is the head count its notice
    // repeats. An empty department is no cause for alarm, so it alone is not marked as danger.
    // Failures of other kinds get the retry text.
    const Case cases[] = {
        { std::make_exception_ptr(IdentityApiException(IdentityApiErrorKind::Rejected, 200, 46005, Code::SelectionTooLarge, 80)),
            u"「面料部」（含子部门）共 80 人，超过单次整选上限 50 人；请钻入子部门，或搜索后逐个选择"_s, true },
        { std::make_exception_ptr(IdentityApiException(IdentityApiErrorKind::Rejected, 200, 46006, Code::EmptySelection)),
            u"「面料部」暂无可选成员"_s, false },
        { std::make_exception_ptr(StateError(u"offline"_s)), u"「面料部」成员加载失败，请重试"_s, true },
    };
    for (const auto& c : cases) {
        auto in = host.inputs(Mode::Pick, /*withDirectory=*/true);
        in.initialSelection = { staff(1) };
        Model model(in);
        model.toggleDepartmentSelection(kFabric);
        host.resolveAnswers.back().fail(c.failure);
        test::drainEvents();
        EXPECT_EQ(model.pickStatus(), c.notice);
        EXPECT_EQ(model.pickNoticeDanger(), c.danger);
        // The earlier choice survives each failure, since people are merged only after a
        // successful resolve.
        EXPECT_EQ(principalsOf(model.selectedPeople()), QStringList { u"staff:1"_s });
    }
}

TEST_F(PersonPickerPageModelTest, DepartmentsThroughTheControllerOutsidePick)
{
    auto in = host.inputs(Mode::Group, /*withDirectory=*/true);
    Model model(in);
    model.toggleDepartmentSelection(kFabric);
    // Outside Pick the department is checked as soon as it is toggled, before any resolve has run.
    EXPECT_TRUE(model.isDepartmentChecked(u"d1"_s));
    ASSERT_EQ(model.selectedDepartmentChips().size(), 1);
    // Adds d2 to d20, which with d1 makes exactly 20, so no error may show yet.
    for (int i = 2; i <= PersonPickerDirectoryController::kMaxDepartments; ++i)
        model.toggleDepartmentSelection({ u"d%1"_s.arg(i), u"部门%1"_s.arg(i), {} });
    EXPECT_FALSE(model.error());
    // The 21st is refused with an error, and the 20 already chosen stay.
    model.toggleDepartmentSelection({ u"d21"_s, u"部门21"_s, {} });
    EXPECT_EQ(model.error(), u"最多选择 20 个部门，请先移除部分已选部门"_s);
    EXPECT_EQ(model.selectedDepartmentChips().size(), 20);
    EXPECT_TRUE(model.canClearSelection());
    model.clearSelection();
    EXPECT_TRUE(model.selectedDepartmentChips().isEmpty());
    EXPECT_FALSE(model.error());
    // The toggles had scheduled a resolve. Clearing must drop it too, or a late snapshot could
    // bring back people the user has just removed.
    EXPECT_EQ(model.directory()->resolvePhase(), PersonPickerResolvePhase::Idle);

    // A single pick has no department choice.
    auto single = host.inputs(Mode::Pick, /*withDirectory=*/true);
    // A department may bring in many people, which makes no sense when only one can be chosen.
    single.maxSelection = 1;
    EXPECT_FALSE(Model(single).isDepartmentSelectionMode());
}

TEST_F(PersonPickerPageModelTest, DepartmentAddInARoomOfSixtyStaff)
{
    auto in = host.inputs(Mode::ManagementAdd, /*withDirectory=*/true);
    // Ids 101 to 160 are 60 members, ten more than a request may exclude.
    for (int id = 101; id <= 160; ++id)
        in.existingPrincipals.insert(u"staff:%1"_s.arg(id));
    Model model(in);
    model.toggleDepartmentSelection(kFabric);
    clock.advance(PersonPickerDirectoryController::kResolveDebounceMs);
    ASSERT_EQ(host.resolves.size(), 1);
    EXPECT_EQ(host.resolves[0].excludedPrincipals.size(), DirectorySelectionRequest::kMaxPrincipals);
    // 155 and 160 are already in the room. Whichever 50 exclusions were sent, the model must drop
    // both itself, which leaves staff:2 as the one person to add.
    answer(host.resolveAnswers, membersSnapshot({ 2, 155, 160 }));
    // Members beyond the request's 50 exclusions are dropped on the client.
    EXPECT_EQ(principalsOf(model.selectedPeople()), QStringList { u"staff:2"_s });
    EXPECT_TRUE(model.canAddMembers());
}

} // namespace
} // namespace pelican
