/*
 * Tests an assistant conversation controller, its image and file drafts, and the download of
 * documents from replies, with fakes in place of the network. Conversation and draft tests store
 * history in a temporary directory, build a controller, await its initialization, send a question,
 * wait until it reaches the fake service, answer it, and compare the controller's memory with a
 * new load from disk. Download tests script one answer per address and check outcomes, snapshots,
 * files and leases. The clock and the answers are driven by hand, so late answers, cancels and
 * timeouts come at chosen points.
 */
#include "activity/activity_registry.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/platform_paths.h"
#include "state/artifact/unavailable_artifact_access.h"
#include "state/assistant/assistant_controller.h"
#include "state/assistant/assistant_fakes.h"
#include "state/assistant/json_assistant_history_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelican {
// Named: batched with other test files in one unit, whose helpers share names with these.
namespace assistant_controller_test {

// One second in microseconds, the unit of the stored times and of FakeClock::setNowMicros.
constexpr qint64 kSecond = 1000000;

/// The first save runs on a worker: the question reaches the back end once it has ended.
void awaitAsked(test::FakeAnsweringService& service)
{
    // Waits on `pending` and not on `requests`, because `requests` still holds questions that were
    // answered and would end the wait at once from the second question on. ASSERT_TRUE leaves only
    // this helper, so after a failed wait the calling test carries on.
    ASSERT_TRUE(test::runUntil([&] { return !service.pending.isEmpty(); }));
}

// Roles alternate from a user message at index 0, and times rise by one second per index. Index 5
// gives id m0005, an assistant message created at second 6. The padded id shows a message's
// original position, which the trimming tests rely on.
AssistantMessage storedMessage(const QString& conversation, int i)
{
    AssistantMessage m;
    m.id = u"m%1"_s.arg(i, 4, 10, QChar(u'0'));
    m.conversationId = conversation;
    m.role = i % 2 == 0 ? AssistantMessageRole::User : AssistantMessageRole::Assistant;
    m.markdown = u"x"_s;
    m.createdAt = (i + 1) * kSecond;
    return m;
}

// `messages` is the number of messages really held, while `count` can state a larger full count
// for a conversation that was trimmed before, such as 150 held and 152 counted. A value in
// `archivedAt` makes it archived. Creation is fixed at second 1, so the order of conversations in
// these tests rests on `updatedAt`.
AssistantConversation stored(const QString& id, qint64 updatedAt, int messages,
    std::optional<qint64> archivedAt = std::nullopt, std::optional<qint64> count = std::nullopt)
{
    QList<AssistantMessage> list;
    for (int i = 0; i < messages; ++i)
        list.append(storedMessage(id, i));
    return AssistantConversation::make(id, u"t"_s, kSecond, updatedAt, std::move(list),
        { .archivedAt = archivedAt, .messageCount = count });
}

QStringList ids(const QList<AssistantConversation>& list)
{
    QStringList out;
    for (const AssistantConversation& c : list)
        out.append(c.id);
    return out;
}

// Members are built in this order and destroyed in reverse. The path override takes the temporary
// directory's path, and the store is created after the override, so `dir`, `paths` and `store`
// must keep their order. Controllers are locals of the tests and end before the registry they
// point to.
class AssistantControllerTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    ActivityRegistry registry;
    // One store object serves the test and the controllers it builds, so a test can read back what
    // a controller saved, and a second controller in the same test starts from the same file.
    std::shared_ptr<JsonAssistantHistoryStore> store = std::make_shared<JsonAssistantHistoryStore>(
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"s"_s));

    // The service keeps its concrete type up to the repository's constructor, so one helper serves
    // fakes with different capabilities. The controller is returned while its history is still
    // loading, which lets a test inspect that state or act in it before awaiting initialization().
    // The artifact guard always answers true, and the consent hook stays empty unless a test
    // passes one.
    template<typename Service>
    std::unique_ptr<AssistantController> controllerOver(std::shared_ptr<Service> service,
        AssistantController::ConsentHook consent = {})
    {
        auto access = std::make_shared<SessionGuardedArtifactAccess>(
            UnavailableArtifactAccess::instance(), [] { return true; });
        auto repository = std::make_shared<AssistantRepository>(
            std::move(service), false, &registry, store, 120000, std::move(access));
        return std::make_unique<AssistantController>(std::move(repository), u"principal"_s,
            BusinessProviderCode::Sable, &registry, std::move(consent));
    }

    // The load has ended when this returns, so whatever the controller should find must have been
    // written with cache() beforehand.
    template<typename Service>
    std::unique_ptr<AssistantController> loadedControllerOver(std::shared_ptr<Service> service)
    {
        auto controller = controllerOver(std::move(service));
        test::await(controller->initialization());
        return controller;
    }

    // Call this before building the controller that should read the list, since a controller is
    // already loading when its constructor returns.
    void cache(const QList<AssistantConversation>& list)
    {
        ASSERT_TRUE(test::await(store->save(list)).ok);
    }

    // Reads through load() and not from a controller's memory. Loading turns a pending answer into
    // an interrupted failure, so a message seen here can differ in status from the one a running
    // controller holds.
    QList<AssistantConversation> onDisk() { return test::await(store->load()).conversations; }

    // The current conversation must hold at least one message, because QList::last() may not be
    // called on an empty list.
    static const AssistantMessage& lastMessage(const AssistantController& c)
    {
        return c.currentAssistantMessages().last();
    }
};

// Stores 60 active and 60 archived conversations plus `long`, 121 in all. Loading must cut the
// active and the archived ones to 50 each, cut the messages of `long` to 100, open the most
// recently updated active conversation, and write the shortened history back to the file.
TEST_F(AssistantControllerTest, LoadedHistoryIsNormalizedCappedAndSaved)
{
    QList<AssistantConversation> list;
    for (int i = 0; i < 60; ++i) {
        // Active a00 to a59 and archived z00 to z59 share the same times, seconds 100 to 159, so
        // one cap over both groups together would show up in the two counts checked below.
        list.append(stored(u"a%1"_s.arg(i, 2, 10, QChar(u'0')), (100 + i) * kSecond, 2));
        list.append(stored(u"z%1"_s.arg(i, 2, 10, QChar(u'0')), (100 + i) * kSecond, 2, kSecond));
    }
    // Second 500 makes this the newest conversation, which is why it is the one opened after the
    // load.
    list.append(stored(u"long"_s, 500 * kSecond, 150));
    // The file refuses equal ids; a merged list may still hold them: the first wins.
    const QList<AssistantConversation> normalized
        = AssistantController::normalizeLoaded({ list.last(), stored(u"long"_s, 600 * kSecond, 2) });
    ASSERT_EQ(normalized.size(), 1);
    // The copy with 150 messages stands first and wins, although the other one was updated later,
    // at second 600 against 500. Position decides here, not time.
    EXPECT_EQ(normalized.first().messageCount, 150);
    cache(list);

    auto service = std::make_shared<test::FakeSableService>();
    auto controller = controllerOver(service);
    // Checked before initialization is awaited: the stored history is not in yet, so the skeleton
    // is shown and sending is blocked.
    EXPECT_TRUE(controller->historyLoading());
    EXPECT_TRUE(controller->sendingDisabled());
    EXPECT_TRUE(controller->showHistorySkeleton());
    test::await(controller->initialization());

    EXPECT_FALSE(controller->historyLoading());
    EXPECT_EQ(controller->currentConversationId(), u"long"_s);
    EXPECT_EQ(controller->currentAssistantMessages().size(), 100);
    EXPECT_EQ(controller->currentConversation().messageCount, 150);
    // Of m0000 to m0149 the newest 100 stay, so the first one left is m0050. The message count
    // remains 150 because it includes the messages that were cut.
    EXPECT_EQ(controller->currentAssistantMessages().first().id, u"m0050"_s);
    const QList<AssistantConversation>& history = controller->orderedHistory();
    int archived = 0;
    for (const AssistantConversation& c : history)
        archived += c.isArchived() ? 1 : 0;
    EXPECT_EQ(history.size() - archived, 50);
    EXPECT_EQ(archived, 50);
    // `long` takes one of the 50 active places, and the other 49 go to the most recently updated,
    // a59 down to a11. So a10 is the first one to fall out.
    EXPECT_TRUE(ids(history).contains(u"a59"_s));
    EXPECT_FALSE(ids(history).contains(u"a10"_s));
    // The file keeps the active ones first, then the archived ones.
    QStringList saved = ids(onDisk());
    QStringList shown = ids(history);
    saved.sort();
    shown.sort();
    EXPECT_EQ(saved, shown);
}

// With nothing stored, or with archived conversations only, the controller must open a new empty
// conversation, and that empty draft must not reach the file.
TEST_F(AssistantControllerTest, EmptyOrArchivedHistoryInstallsAFreshDraft)
{
    auto service = std::make_shared<test::FakeSableService>();
    auto empty = controllerOver(service);
    const QString first = empty->currentConversationId();
    test::await(empty->initialization());
    // The draft shown before the load ended gives way to another one, so an id read before
    // initialization is not one to hold on to.
    EXPECT_NE(empty->currentConversationId(), first);
    EXPECT_EQ(empty->currentConversation().title, u"新对话"_s);
    EXPECT_TRUE(empty->currentConversationId().startsWith(u"c_"_s));
    // The prefix takes 2 characters, which leaves 24 for the rest of the id.
    EXPECT_EQ(empty->currentConversationId().size(), 26);
    EXPECT_TRUE(onDisk().isEmpty());

    // The single stored conversation is archived. It stays in the file and in the history, but it
    // is not opened in place of a draft.
    cache({ stored(u"old"_s, 10 * kSecond, 2, kSecond) });
    auto archived = loadedControllerOver(service);
    EXPECT_NE(archived->currentConversationId(), u"old"_s);
    EXPECT_EQ(archived->currentConversation().messageCount, 0);
    EXPECT_EQ(ids(onDisk()), QStringList { u"old"_s });

    // A controller must know whose history it keeps.
    auto repository = std::make_shared<AssistantRepository>(service, false, &registry, store, 120000,
        std::make_shared<SessionGuardedArtifactAccess>(UnavailableArtifactAccess::instance(), [] { return true; }));
    try {
        AssistantController nobody(repository, QString(), BusinessProviderCode::Sable, &registry);
        // Reached only if the constructor accepts the empty string. The expected path throws while
        // `nobody` is being built, so no controller exists and nothing needs disposing.
        ADD_FAILURE() << "an empty principal namespace was taken";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), u"principalNamespace"_s);
        EXPECT_EQ(e.message(), u"must not be empty"_s);
    }
}

// A conversation begun before the load ends stays the current one, and the stored history is still
// merged in behind it. The save that follows the first question shows this: without the merge it
// would write the local conversation alone and lose c1 and c2.
TEST_F(AssistantControllerTest, LocalWorkDuringTheLoadKeepsTheStoredHistory)
{
    cache({ stored(u"c1"_s, 10 * kSecond, 2), stored(u"c2"_s, 20 * kSecond, 2) });
    auto service = std::make_shared<test::FakeSableService>();
    auto controller = controllerOver(service);
    controller->newConversation();
    const QString local = controller->currentConversationId();
    test::await(controller->initialization());

    EXPECT_EQ(controller->currentConversationId(), local);
    auto sending = controller->send(u"第一个问题"_s);
    ASSERT_TRUE(test::runUntil([&] { return !service->requests.isEmpty(); }));
    service->answer(service->requests.last().clientMessageId,
        test::replyFor(service->requests.last().clientMessageId));
    EXPECT_TRUE(test::await(std::move(sending)));
    QStringList saved = ids(onDisk());
    saved.sort();
    QStringList expected { u"c1"_s, u"c2"_s, local };
    expected.sort();
    EXPECT_EQ(saved, expected);
}

TEST_F(AssistantControllerTest, QuestionAndAnswerReachTheFileAndTitleTheConversation)
{
    auto service = std::make_shared<test::FakeSableService>();
    auto controller = loadedControllerOver(service);
    // Text that is blank after trimming is refused with false and leaves no request behind.
    EXPECT_FALSE(test::await(controller->send(u"   "_s)));
    EXPECT_TRUE(service->requests.isEmpty());

    QString committed;
    auto sending = controller->send(u"  请   汇总\n本周  销售数据并按区域拆分，给出同比和环比变化  "_s,
        [&](const QString& id) { committed = id; });
    // The callback has already run here, although the event loop has not turned since send() was
    // called. A caller learns which conversation took the question without waiting for the answer.
    EXPECT_EQ(committed, controller->currentConversationId());
    EXPECT_TRUE(controller->isSending());
    EXPECT_TRUE(controller->sendingDisabled());
    // One question at a time: while the first is under way a second send gives false, and the
    // request count checked below stays at 1.
    EXPECT_FALSE(test::await(controller->send(u"又一个"_s)));
    awaitAsked(*service);
    ASSERT_EQ(service->requests.size(), 1);
    const AssistantRequest first = service->requests.first();
    EXPECT_TRUE(first.generateTitle);
    // The back end gets the text with its outer blanks removed but its inner spaces and line break
    // untouched. The title is the part in which runs of blanks are collapsed.
    EXPECT_EQ(first.text, u"请   汇总\n本周  销售数据并按区域拆分，给出同比和环比变化"_s);
    // Collapsing each run of blanks to one space and cutting gives 23 characters plus the
    // ellipsis, 24 in all.
    EXPECT_EQ(controller->currentConversation().title, u"请 汇总 本周 销售数据并按区域拆分，给出同比…"_s);
    // The question and its pending answer are stored before the back end answers.
    ASSERT_EQ(onDisk().size(), 1);
    EXPECT_EQ(onDisk().first().messages.size(), 2);

    service->answer(first.clientMessageId, test::replyFor(first.clientMessageId, u"这是汇总"_s));
    // The future of send() ends only once the answer has been taken in, so memory and file can
    // both be compared from here on.
    EXPECT_TRUE(test::await(std::move(sending)));
    EXPECT_EQ(lastMessage(*controller).status, AssistantMessageStatus::Completed);
    EXPECT_EQ(lastMessage(*controller).markdown, u"这是汇总"_s);
    EXPECT_FALSE(controller->isSending());
    EXPECT_EQ(onDisk().first().messages.last().markdown, u"这是汇总"_s);

    auto second = controller->send(u"再问"_s);
    awaitAsked(*service);
    // The first question settled the title, so later ones do not ask for one, and the title
    // checked below is unchanged.
    EXPECT_FALSE(service->requests.last().generateTitle);
    service->answer(service->requests.last().clientMessageId,
        test::replyFor(service->requests.last().clientMessageId));
    EXPECT_TRUE(test::await(std::move(second)));
    EXPECT_EQ(controller->currentConversation().title, u"请 汇总 本周 销售数据并按区域拆分，给出同比…"_s);
    EXPECT_EQ(controller->currentConversation().messageCount, 4);
}

// The conversation is reused for all the cases, which also shows that a failed answer does not
// block the next question. The expected text follows from the error's kind, unless a specific code
// such as image_unsupported selects a narrower one.
TEST_F(AssistantControllerTest, FailuresBecomeTextsByKind)
{
    struct Case {
        std::exception_ptr error;
        QString text;
        // Equals the flag given to the AssistantException. An exception of another type carries no
        // such flag and is expected not to be retriable.
        bool retriable;
    };
    const QList<Case> cases {
        { std::make_exception_ptr(AssistantException(AssistantErrorKind::Unauthenticated, false)),
            u"登录状态已失效，请重新登录"_s, false },
        { std::make_exception_ptr(AssistantException(AssistantErrorKind::Forbidden, false)),
            u"当前账号无权使用此能力，请联系管理员"_s, false },
        { std::make_exception_ptr(AssistantException(AssistantErrorKind::Unavailable, true)),
            u"服务暂不可用，请稍后重试"_s, true },
        { std::make_exception_ptr(AssistantException(AssistantErrorKind::BadResponse, false)),
            u"回答数据异常，请稍后再试"_s, false },
        { std::make_exception_ptr(AssistantException(
              AssistantErrorKind::Unavailable, true, u"image_unsupported"_s)),
            u"当前服务暂不支持图片，请稍后重试"_s, true },
        { std::make_exception_ptr(std::runtime_error("boom")), u"回答失败，请稍后再试"_s, false },
    };
    auto service = std::make_shared<test::FakeSableService>();
    auto controller = loadedControllerOver(service);
    for (const Case& c : cases) {
        auto sending = controller->send(u"问"_s);
        awaitAsked(*service);
        service->fail(service->requests.last().clientMessageId, c.error);
        // True although the answer failed: the result says that the question was taken and brought
        // to an end, while the failure itself is in the message's status and text.
        EXPECT_TRUE(test::await(std::move(sending)));
        EXPECT_EQ(lastMessage(*controller).status, AssistantMessageStatus::Failed);
        EXPECT_EQ(lastMessage(*controller).markdown, c.text);
        EXPECT_EQ(controller->canRetry(lastMessage(*controller).id), c.retriable) << c.text.toStdString();
    }
}

// Follows one answer through stop and retry. The retry goes out under a new client message id and
// refills the same message, so an answer to the earlier request can be told apart and dropped.
TEST_F(AssistantControllerTest, StopAndRetryDropLateAnswers)
{
    auto service = std::make_shared<test::FakeSableService>();
    auto controller = loadedControllerOver(service);
    // With no answer under way there is nothing to stop, and the call reports false.
    EXPECT_FALSE(test::await(controller->stopCurrentResponse()));

    auto sending = controller->send(u"问"_s);
    awaitAsked(*service);
    const QString r1 = service->requests.last().clientMessageId;
    // Stopping cancels the request at the service and also ends the waiting send(), which still
    // gives true because its question was committed.
    EXPECT_TRUE(test::await(controller->stopCurrentResponse()));
    EXPECT_EQ(service->cancelled, QStringList { r1 });
    EXPECT_TRUE(test::await(std::move(sending)));
    // Taken as a copy, because the retry below changes this message in place and its id is needed
    // afterwards.
    const AssistantMessage stopped = lastMessage(*controller);
    EXPECT_EQ(stopped.markdown, u"已停止生成"_s);
    // A stop is recorded as an interrupted failure with its own text, in memory and in the file,
    // so the stopped state outlives the controller.
    EXPECT_EQ(stopped.failureMeta->kind, AssistantErrorKind::Interrupted);
    EXPECT_EQ(onDisk().first().messages.last().markdown, u"已停止生成"_s);

    // A user message, the first message and a stopped answer under way are no targets.
    EXPECT_FALSE(controller->canRetry(controller->currentAssistantMessages().first().id));
    auto retrying = controller->retry(stopped.id);
    awaitAsked(*service);
    // The first retry is still pending, so a second one for the same message is refused and
    // creates no further request.
    EXPECT_FALSE(test::await(controller->retry(stopped.id)));
    const QString r2 = service->requests.last().clientMessageId;
    // The new id is what makes the late answer below harmless: r1 no longer names a request that
    // the controller is waiting for.
    EXPECT_NE(r2, r1);
    EXPECT_EQ(service->requests.last().text, u"问"_s);
    EXPECT_FALSE(service->requests.last().generateTitle);
    EXPECT_EQ(lastMessage(*controller).id, stopped.id);
    EXPECT_EQ(lastMessage(*controller).status, AssistantMessageStatus::Pending);
    // The old request is answered before the new one on purpose. If answers were matched by
    // conversation alone, this text would land in the pending message and the one for r2 would
    // come too late.
    service->answer(r1, test::replyFor(r1, u"迟到"_s));
    service->answer(r2, test::replyFor(r2, u"重答"_s));
    EXPECT_TRUE(test::await(std::move(retrying)));
    EXPECT_EQ(lastMessage(*controller).markdown, u"重答"_s);
    // Still one question and one answer, since the retry replaced the message and did not append
    // another.
    EXPECT_EQ(controller->currentAssistantMessages().size(), 2);
}

// The message list is capped at 100, while messageCount keeps the full number. The stored
// conversation holds m0000 to m0149 but counts 152, as two older messages were gone before it was
// written.
TEST_F(AssistantControllerTest, TrimmedConversationKeepsItsFullCount)
{
    cache({ stored(u"big"_s, 500 * kSecond, 150, std::nullopt, 152) });
    auto service = std::make_shared<test::FakeSableService>();
    auto controller = loadedControllerOver(service);
    ASSERT_EQ(controller->currentConversationId(), u"big"_s);
    EXPECT_EQ(controller->currentConversation().messageCount, 152);

    auto sending = controller->send(u"问"_s);
    awaitAsked(*service);
    EXPECT_EQ(controller->currentAssistantMessages().size(), 100);
    // Loading keeps m0050 to m0149. The question and its pending answer make 102, so two more fall
    // off the front and m0052 comes first, while the count grows from 152 to 154.
    EXPECT_EQ(controller->currentAssistantMessages().first().id, u"m0052"_s);
    EXPECT_EQ(controller->currentConversation().messageCount, 154);
    service->answer(service->requests.last().clientMessageId,
        test::replyFor(service->requests.last().clientMessageId));
    EXPECT_TRUE(test::await(std::move(sending)));
    // The answer fills the pending message that was counted when the question was sent, so the
    // count does not rise again.
    EXPECT_EQ(controller->currentConversation().messageCount, 154);
    EXPECT_EQ(onDisk().first().messageCount, 154);

    // Stop and retry replace the answer in place: the count stays.
    auto again = controller->send(u"再问"_s);
    awaitAsked(*service);
    EXPECT_TRUE(test::await(controller->stopCurrentResponse()));
    EXPECT_TRUE(test::await(std::move(again)));
    // The second question adds two once more, 154 to 156. From here the stop, the retry and the
    // new answer all work on the same last message.
    EXPECT_EQ(controller->currentConversation().messageCount, 156);
    auto retrying = controller->retry(lastMessage(*controller).id);
    awaitAsked(*service);
    EXPECT_EQ(controller->currentConversation().messageCount, 156);
    service->answer(service->requests.last().clientMessageId,
        test::replyFor(service->requests.last().clientMessageId));
    EXPECT_TRUE(test::await(std::move(retrying)));
    EXPECT_EQ(controller->currentConversation().messageCount, 156);
    EXPECT_EQ(controller->currentAssistantMessages().size(), 100);
    EXPECT_EQ(onDisk().first().messageCount, 156);
}

// Times must rise strictly even when the clock does not. Three questions are sent and the clock is
// set back ten seconds before the third, yet the update time has to grow at each step and the
// creation times from message to message.
TEST_F(AssistantControllerTest, TimesAndIdsNeverRepeatOrGoBack)
{
    auto service = std::make_shared<test::FakeSableService>();
    auto controller = loadedControllerOver(service);
    qint64 lastTime = 0;
    qint64 lastUpdate = 0;
    QSet<QString> seen;
    for (int step = 0; step < 3; ++step) {
        if (step == 2)
            clock.setNowMicros(clock.nowMicros() - 10 * kSecond);
        auto sending = controller->send(u"问%1"_s.arg(step));
        awaitAsked(*service);
        service->answer(service->requests.last().clientMessageId,
            test::replyFor(service->requests.last().clientMessageId));
        EXPECT_TRUE(test::await(std::move(sending)));
        EXPECT_GT(controller->currentConversation().updatedAt, lastUpdate);
        lastUpdate = controller->currentConversation().updatedAt;
    }
    for (const AssistantMessage& m : controller->currentAssistantMessages()) {
        // Strictly greater, so a question and its answer may not share a time either, although
        // both are created for the same send.
        EXPECT_GT(m.createdAt, lastTime);
        lastTime = m.createdAt;
        EXPECT_FALSE(seen.contains(m.id));
        seen.insert(m.id);
    }
    // Three questions and three answers, each with an id of its own.
    EXPECT_EQ(seen.size(), 6);
}

// The remote list arrives without messages, so opening a conversation needs a second load. The
// gate holds that load open, which lets the test look at the state between the two, fail the first
// attempt and let the second succeed.
TEST_F(AssistantControllerTest, SelectionLoadsMessagesAndRetriesAFailedLoad)
{
    auto service = std::make_shared<test::FakeRemoteHistory<test::FakeSableService>>();
    // r1 has the later update time, second 20 against 10, so it is opened first and its messages
    // are the ones requested.
    service->listed = { AssistantConversation::make(u"r1"_s, u"远端"_s, kSecond, 20 * kSecond, {},
                            { .messageCount = 2, .messagesLoaded = false }),
        AssistantConversation::make(u"r2"_s, u"远端"_s, kSecond, 10 * kSecond, {},
            { .messageCount = 2, .messagesLoaded = false }) };
    service->messagesGate.emplace();
    auto controller = controllerOver(service);
    ASSERT_TRUE(test::runUntil([&] { return !service->loadedIds.isEmpty(); }));
    // The list is in but the messages of r1 are not. That is why historyLoading() is already false
    // while the skeleton is still shown and sending is still blocked.
    EXPECT_FALSE(controller->historyLoading());
    EXPECT_EQ(controller->currentConversationId(), u"r1"_s);
    EXPECT_TRUE(controller->showHistorySkeleton());
    EXPECT_TRUE(controller->sendingDisabled());
    // The gate has to fail before initialization is awaited, because the notice of the failed
    // message load is expected as soon as that await returns.
    service->messagesGate->fail(std::make_exception_ptr(std::runtime_error("gone")));
    test::await(controller->initialization());
    EXPECT_EQ(controller->persistenceNotice(), u"会话历史加载失败，重新点击该会话可重试"_s);
    EXPECT_FALSE(controller->showHistorySkeleton());
    // Sending stays blocked after the failure, since the conversation's messages are still not
    // known.
    EXPECT_TRUE(controller->sendingDisabled());

    // A gate that has failed is used up, so the next attempt gets a new one. It must be in place
    // before the selection that starts the load.
    service->messagesGate.emplace();
    // Selecting the conversation that is already open is accepted here because its messages are
    // not loaded. This is the user's way to try again, and its success clears the notice.
    EXPECT_TRUE(controller->selectConversation(u"r1"_s));
    EXPECT_TRUE(controller->showHistorySkeleton());
    service->messagesGate->complete({ storedMessage(u"r1"_s, 0), storedMessage(u"r1"_s, 1) });
    test::drainEvents();
    EXPECT_TRUE(controller->currentConversation().messagesLoaded);
    EXPECT_EQ(controller->currentAssistantMessages().size(), 2);
    EXPECT_FALSE(controller->persistenceNotice());
    EXPECT_FALSE(controller->sendingDisabled());

    EXPECT_FALSE(controller->selectConversation(u"unknown"_s));
    controller->newConversation();
    const QString fresh = controller->currentConversationId();
    EXPECT_TRUE(controller->selectConversation(u"r1"_s));
    // Only r1 and r2 are left. An empty draft is dropped when another conversation is selected, so
    // drafts do not pile up.
    EXPECT_EQ(controller->conversations().size(), 2) << "the empty draft is gone";
    EXPECT_FALSE(ids(controller->conversations()).contains(fresh));
}

// After dispose() the answer under way must reach neither the listeners nor the file, and each
// later call must be refused without raising an error.
TEST_F(AssistantControllerTest, DisposeDropsThePendingAnswerAndFencesEverything)
{
    auto service = std::make_shared<test::FakeSableService>();
    auto controller = loadedControllerOver(service);
    auto sending = controller->send(u"问"_s);
    awaitAsked(*service);
    const QString r1 = service->requests.last().clientMessageId;
    int notified = 0;
    // Connected before dispose(), so a signal from the dispose itself would be counted along with
    // one from the late answer.
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] { ++notified; });
    controller->dispose();
    // Work that was already running is awaited first, so the answer given below really comes after
    // the end of it.
    test::await(controller->drain());
    EXPECT_EQ(service->closeCount, 1);
    service->answer(r1, test::replyFor(r1));
    test::drainEvents();
    EXPECT_EQ(notified, 0);
    // Still the pending answer, which loading turns into an interrupted failure.
    EXPECT_EQ(onDisk().first().messages.last().markdown, QString());
    EXPECT_EQ(onDisk().first().messages.last().failureMeta->kind, AssistantErrorKind::Interrupted);
    EXPECT_FALSE(controller->selectConversation(controller->currentConversationId()));
    // Called to show that starting a conversation after the dispose does not enable sending again.
    controller->newConversation();
    EXPECT_TRUE(controller->sendingDisabled());
    EXPECT_FALSE(test::await(controller->send(u"再问"_s)));
    EXPECT_FALSE(test::await(controller->authorizeTransmission()));
}

// The hook is asked before anything is committed. A refusal therefore leaves no request and no
// message, and the conversation remains an empty draft.
TEST_F(AssistantControllerTest, RefusedConsentSendsNothing)
{
    auto service = std::make_shared<test::FakeSableService>();
    bool allow = false;
    // The hook refers to `allow`, so the flag is declared before the controller and outlives it.
    // It is read at each call, which lets the test change the answer later.
    auto controller = controllerOver(service, [&]() -> Task<bool> { co_return allow; });
    test::await(controller->initialization());
    EXPECT_FALSE(test::await(controller->send(u"问"_s)));
    EXPECT_TRUE(service->requests.isEmpty());
    EXPECT_EQ(controller->currentConversation().messageCount, 0);
    allow = true;
    // The hook is asked again here, so an earlier refusal is not remembered.
    EXPECT_TRUE(test::await(controller->authorizeTransmission()));
}

// Titles are at most 24 characters long. Exactly 24 pass whole, while 25 are cut to 23 plus the
// ellipsis, so the result is again 24.
TEST_F(AssistantControllerTest, TitlesForQuestions)
{
    EXPECT_EQ(AssistantController::titleForQuestion(u" a \t b\n\nc "_s), u"a b c"_s);
    EXPECT_EQ(AssistantController::titleForQuestion(QString(24, u'字')), QString(24, u'字'));
    EXPECT_EQ(AssistantController::titleForQuestion(QString(25, u'字')), QString(23, u'字') + u"…"_s);
    const QString emoji = u"😀"_s;
    // Each emoji takes two UTF-16 units, so 30 of them are 60 units. Keeping 23 whole emoji means
    // counting code points. A cut after 23 units would split a surrogate pair.
    EXPECT_EQ(AssistantController::titleForQuestion(emoji.repeated(30)), emoji.repeated(23) + u"…"_s);
}

} // namespace assistant_controller_test
} // namespace pelican

namespace pelican {
namespace assistant_controller_test {

// A renamed title goes through the same blank collapsing and 24 character limit as a question's
// title and is sent to the service before it counts. Titles pushed by the service are cleaned up
// the same way, and are taken only for a known conversation that is not an empty draft.
TEST_F(AssistantControllerTest, RenameAndPushedTitles)
{
    cache({ stored(u"c1"_s, 10 * kSecond, 2) });
    auto service = std::make_shared<test::FakeTitles<test::FakeMutation<test::FakeSableService>>>();
    auto controller = loadedControllerOver(service);
    test::await(controller->renameConversation(u"c1"_s, u"  新 \n\n 名字  "_s));
    EXPECT_EQ(controller->currentConversation().title, u"新 名字"_s);
    EXPECT_EQ(onDisk().first().title, u"新 名字"_s);
    test::await(controller->renameConversation(u"c1"_s, u"新 名字"_s));
    test::await(controller->renameConversation(u"c1"_s, u"   "_s));
    // The repeated title and the blank one send nothing, so the service has seen just the first
    // rename.
    EXPECT_EQ(service->mutated.size(), 1);
    test::await(controller->renameConversation(u"c1"_s, QString(30, u'名')));
    EXPECT_EQ(controller->currentConversation().title, QString(23, u'名') + u"…"_s);

    service->mutationError = std::make_exception_ptr(std::runtime_error("down"));
    test::await(controller->renameConversation(u"c1"_s, u"失败"_s));
    // The refused rename leaves the previous title in place and is reported through the
    // persistence notice.
    EXPECT_EQ(controller->currentConversation().title, QString(23, u'名') + u"…"_s);
    EXPECT_EQ(controller->persistenceNotice(), u"历史未保存，当前对话仍可继续使用"_s);

    Q_EMIT service->feed.titleUpdated({ u"c1"_s, u"  推送\t标题 "_s });
    Q_EMIT service->feed.titleUpdated({ u"unknown"_s, u"x"_s });
    controller->newConversation();
    // An empty draft keeps its default title even though its id is known to the controller.
    Q_EMIT service->feed.titleUpdated({ controller->currentConversationId(), u"空"_s });
    // Lets the handling of the pushed titles and the save that follows finish before memory and
    // file are compared.
    test::drainEvents();
    EXPECT_EQ(controller->currentConversation().title, u"新对话"_s);
    EXPECT_EQ(onDisk().first().title, u"推送 标题"_s);
    EXPECT_FALSE(controller->persistenceNotice()) << "a later save clears the notice";
}

// Three requests are started without awaiting any of them. Each is judged against the state left
// by the one before: the second archive finds c1 already archived, and c2 was never archived, so
// both succeed without a call.
TEST_F(AssistantControllerTest, ReversibleArchiveRunsInTurnAndLeavesTheCurrentConversation)
{
    cache({ stored(u"c1"_s, 20 * kSecond, 2), stored(u"c2"_s, 10 * kSecond, 2) });
    auto service = std::make_shared<test::FakeArchiveState<test::FakeSableService>>();
    auto controller = loadedControllerOver(service);
    ASSERT_EQ(controller->currentConversationId(), u"c1"_s);
    auto archive = controller->archiveConversation(u"c1"_s);
    auto again = controller->archiveConversation(u"c1"_s);
    auto unarchive = controller->unarchiveConversation(u"c2"_s);
    EXPECT_TRUE(test::await(std::move(archive)));
    EXPECT_TRUE(test::await(std::move(again)));
    EXPECT_TRUE(test::await(std::move(unarchive)));
    // Had the second archive been judged when it was requested, with c1 still active, there would
    // have been two calls.
    EXPECT_EQ(service->archiveCalls, 1);
    EXPECT_NE(controller->currentConversationId(), u"c1"_s);
    EXPECT_EQ(controller->currentConversation().title, u"新对话"_s);
    EXPECT_EQ(ids(controller->archivedConversations()), QStringList { u"c1"_s });
    EXPECT_TRUE(onDisk().first().isArchived() || onDisk().last().isArchived());

    auto back = controller->unarchiveConversation(u"c1"_s);
    // Requested while c1 is still archived, but run after the unarchive, so it does have work to
    // do. Both requests reach the service, and the count goes from 1 to 3.
    auto archiveAgain = controller->archiveConversation(u"c1"_s);
    EXPECT_TRUE(test::await(std::move(back)));
    EXPECT_TRUE(test::await(std::move(archiveAgain)));
    EXPECT_EQ(service->archiveCalls, 3);

    // The service's answer says that c2 is not archived after it was asked to archive it. The
    // controller goes by the answer, reports false and keeps c2 active.
    service->archiveAnswer = AssistantConversationArchiveState { u"c2"_s, false, std::nullopt };
    EXPECT_FALSE(test::await(controller->archiveConversation(u"c2"_s)));
    EXPECT_EQ(ids(controller->archivedConversations()), QStringList { u"c1"_s });
    // The current conversation is the empty draft that replaced c1, and there is nothing in it to
    // archive.
    EXPECT_FALSE(test::await(controller->archiveConversation(controller->currentConversationId())));
}

// This service offers the plain mutation without the reversible archive state. Archiving is sent
// to it, while unarchiving changes the local history only, so `mutated` still has one entry after
// both.
TEST_F(AssistantControllerTest, LegacyArchiveIsOneWayRemoteAndUnarchivesLocally)
{
    cache({ stored(u"c1"_s, 20 * kSecond, 2) });
    auto service = std::make_shared<test::FakeMutation<test::FakeSableService>>();
    auto controller = loadedControllerOver(service);
    EXPECT_TRUE(test::await(controller->archiveConversation(u"c1"_s)));
    EXPECT_EQ(service->mutated, QStringList { u"c1"_s });
    EXPECT_EQ(ids(controller->archivedConversations()), QStringList { u"c1"_s });
    EXPECT_TRUE(test::await(controller->unarchiveConversation(u"c1"_s)));
    EXPECT_EQ(service->mutated.size(), 1);
    EXPECT_TRUE(controller->archivedConversations().isEmpty());
    EXPECT_FALSE(onDisk().first().isArchived());

    service->mutationError = std::make_exception_ptr(std::runtime_error("down"));
    EXPECT_FALSE(test::await(controller->archiveConversation(u"c1"_s)));
    // The remote refusal must not leave c1 archived locally, or the two sides would disagree.
    EXPECT_TRUE(controller->archivedConversations().isEmpty());
    EXPECT_EQ(controller->persistenceNotice(), u"历史未保存，当前对话仍可继续使用"_s);
}

// With the local time at 15:00 on 10 March, today starts at midnight of the 10th and the recent
// group at midnight of the 4th, six days earlier. Anything before that, such as 23:00 on the 3rd,
// is earlier. The archived conversation belongs to no group.
TEST_F(AssistantControllerTest, DayGroupsFollowLocalMidnight)
{
    // The zone must be set, and tzset() called to make the C library read it, before any local
    // time below is computed. Otherwise the midnights would be those of the machine's own zone.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    // 2026-03-10 15:00 local.
    const qint64 now = QDateTime(QDate(2026, 3, 10), QTime(15, 0)).toMSecsSinceEpoch() * 1000;
    clock.setNowMicros(now);
    auto at = [](int year, int month, int day, int hour) {
        return QDateTime(QDate(year, month, day), QTime(hour, 0)).toMSecsSinceEpoch() * 1000;
    };
    cache({ stored(u"today"_s, at(2026, 3, 10, 0), 2), stored(u"future"_s, at(2026, 3, 12, 9), 2),
        stored(u"yesterday"_s, at(2026, 3, 9, 23), 2), stored(u"six"_s, at(2026, 3, 4, 0), 2),
        stored(u"seven"_s, at(2026, 3, 3, 23), 2),
        stored(u"archived"_s, at(2026, 3, 10, 1), 2, kSecond) });
    auto controller = loadedControllerOver(std::make_shared<test::FakeSableService>());
    const auto groups = controller->groupedHistory();
    EXPECT_EQ(groups.keys(),
        (QList { AssistantHistoryGroup::today, AssistantHistoryGroup::recent, AssistantHistoryGroup::earlier }));
    // A time in the future counts as today, and midnight itself already belongs to the new day.
    EXPECT_EQ(ids(groups[AssistantHistoryGroup::today]), (QStringList { u"future"_s, u"today"_s }));
    EXPECT_EQ(ids(groups[AssistantHistoryGroup::recent]), (QStringList { u"yesterday"_s, u"six"_s }));
    EXPECT_EQ(ids(groups[AssistantHistoryGroup::earlier]), QStringList { u"seven"_s });
    // The environment belongs to the whole process, so the zone is taken back for the tests that
    // run after this one.
    qunsetenv("TZ");
    tzset();
}

} // namespace assistant_controller_test
} // namespace pelican

namespace pelican {
namespace assistant_controller_test {

// Gives the typed tests the same fixture for each service type. The base class depends on the
// template parameter here, which is why the test body reaches its helpers through `this->`.
template<typename Service>
class AssistantCapabilityMixTest : public AssistantControllerTest { };

using CapabilityMixes = ::testing::Types<test::FakeSableService, test::FakeBirchService, test::FakeBeaconService>;
TYPED_TEST_SUITE(AssistantCapabilityMixTest, CapabilityMixes);

// Runs the three late answer cases in one conversation for each listed service: after a stop,
// around a retry, and after a dispose.
TYPED_TEST(AssistantCapabilityMixTest, LateAnswersAfterStopRetryAndDisposeAreDropped)
{
    auto service = std::make_shared<TypeParam>();
    auto controller = this->loadedControllerOver(service);
    auto sending = controller->send(u"问"_s);
    awaitAsked(*service);
    const QString r1 = service->requests.last().clientMessageId;
    EXPECT_TRUE(test::await(controller->stopCurrentResponse()));
    EXPECT_TRUE(test::await(std::move(sending)));
    // Answered while nothing is under way, so unlike the later retry there is no pending message
    // that could take the text by mistake.
    service->answer(r1, test::replyFor(r1, u"迟到"_s));
    const QString answerId = controller->currentAssistantMessages().last().id;
    EXPECT_EQ(controller->currentAssistantMessages().last().markdown, u"已停止生成"_s);

    auto retrying = controller->retry(answerId);
    awaitAsked(*service);
    const QString r2 = service->requests.last().clientMessageId;
    service->answer(r2, test::replyFor(r2, u"重答"_s));
    EXPECT_TRUE(test::await(std::move(retrying)));
    EXPECT_EQ(controller->currentAssistantMessages().last().markdown, u"重答"_s);
    EXPECT_EQ(controller->currentConversation().messageCount, 2);

    auto third = controller->send(u"再问"_s);
    awaitAsked(*service);
    const QString r3 = service->requests.last().clientMessageId;
    controller->dispose();
    test::await(controller->drain());
    service->answer(r3, test::replyFor(r3, u"太迟"_s));
    // True because the question was committed before the dispose, although its answer was never
    // taken in.
    EXPECT_TRUE(test::await(std::move(third)));
    // In memory the message stays pending, as nothing updates it after the dispose. The file holds
    // it with empty text, while the retried answer before it is kept.
    EXPECT_EQ(controller->currentAssistantMessages().last().status, AssistantMessageStatus::Pending);
    const QList<AssistantMessage> stored = this->onDisk().first().messages;
    EXPECT_EQ(stored.last().markdown, QString()) << "nothing is saved after the dispose";
    EXPECT_EQ(stored[1].markdown, u"重答"_s);
}

} // namespace assistant_controller_test
} // namespace pelican

// Image and file drafts.
#include "activity/activity_registry.h"
#include "core/platform_paths.h"
#include "media/upload/doc_upload_client.h"
#include "media/upload/doc_upload_exception.h"
#include "media/upload/im_media_upload_client.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/im_upload_request.h"
#include "media/upload/vod_upload_exception.h"
#include "state/artifact/unavailable_artifact_access.h"
#include "state/assistant/assistant_controller.h"
#include "state/assistant/assistant_fakes.h"
#include "state/assistant/json_assistant_history_store.h"
#include "state/report/report_canvas_controller.h"
#include "state/report/report_test_fixtures.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace pelican {
namespace assistant_controller_drafts_test {

using assistant_controller_test::awaitAsked;

// The signature bytes are genuine and the rest is filler, which is enough for a check that looks
// at the start of the file and does not decode the picture.
const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(40, 'p');
const QByteArray kJpeg = QByteArray::fromHex("ffd8ffe0") + QByteArray(40, 'j');
const QByteArray kBmp = "BM" + QByteArray(40, 'b');

/// The document and video legs of a real router: each upload waits for the test unless
/// `autoAnswer`; a cancelled token fails it from the event loop, as a socket would.
struct FakeUploads {
    // File names in the order in which the uploads began, so a test can see which drafts a second
    // send uploads again.
    QStringList started;
    // Uploads waiting for answer(), keyed by file name. Names must differ within a test, or the
    // later upload takes the place of the earlier one.
    QMap<QString, Completer<DocUploadResult>> pending;
    QSet<QString> failing;
    bool autoAnswer = true;

    // A static coroutine with its arguments by value, so they live in its own frame for as long as
    // the upload waits. A name in `failing` is refused at once, even when `autoAnswer` is off.
    static Task<DocUploadResult> docLeg(FakeUploads* self, ImUploadRequest request)
    {
        self->started.append(request.fileName);
        if (self->failing.contains(request.fileName))
            throw DocUploadException(u"doc_upload_rejected"_s, u"upload"_s, false);
        const DocUploadResult result { u"doc-"_s + request.fileName, u"https://docs.orbel.example/"_s + request.fileName };
        if (self->autoAnswer)
            co_return result;
        // Copies of the completer share one result: the copy in `pending` is completed by the
        // test, the copy in the listener is failed by a cancel, and this function awaits the
        // outcome of either.
        Completer<DocUploadResult> done;
        self->pending.insert(request.fileName, done);
        // Lives in the coroutine's frame, so it lasts for the time that the upload is waiting.
        ImUploadCancelRegistration registration;
        registration.remove = request.cancelToken->addListener([done]() mutable {
            QTimer::singleShot(0, [done]() mutable {
                // The test may have answered between the cancel and this turn of the event loop,
                // and a finished upload must not be failed as well.
                if (!done.future().isFinished())
                    done.fail(std::make_exception_ptr(DocUploadException::cancelled()));
            });
        });
        const SharedFuture<DocUploadResult> answered = done.future();
        co_return co_await answered;
    }
    // Ends at once whatever `autoAnswer` says, so video uploads are never in `pending`. The
    // request must carry an expected size, as it is read without a check.
    static Task<ImFileUploadResult> vodLeg(FakeUploads* self, ImUploadRequest request)
    {
        self->started.append(request.fileName);
        co_return ImFileUploadResult::vod(u"vod-"_s + request.fileName, *request.expectedSize, u"https://v.example/1"_s);
    }
    // The functions keep a pointer to this object, so it has to outlive the controller that
    // receives the client. The fixture declares it earlier for that reason.
    std::shared_ptr<const ImMediaUploadClient> client()
    {
        return std::make_shared<const ImMediaUploadClient>(
            [this](ImUploadRequest r) { return docLeg(this, std::move(r)); },
            [this](ImUploadRequest r) { return vodLeg(this, std::move(r)); });
    }
    // The upload must be waiting. For an unknown name take() returns a fresh completer, and
    // completing that one wakes nobody.
    void answer(const QString& name)
    {
        auto done = pending.take(name);
        done.complete(DocUploadResult { u"doc-"_s + name, u"https://docs.orbel.example/"_s + name });
    }
};

class AssistantDraftsTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    ActivityRegistry registry;
    FakeUploads uploads;
    std::shared_ptr<test::FakeSableService> service = std::make_shared<test::FakeSableService>();
    std::shared_ptr<JsonAssistantHistoryStore> store = std::make_shared<JsonAssistantHistoryStore>(
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"s"_s));

    // The service and the store are the fixture's own, so a test can build a second controller
    // over the same history. The uploader is set before the controller is handed out, as sending
    // with drafts needs it.
    std::unique_ptr<AssistantController> make()
    {
        auto access = std::make_shared<SessionGuardedArtifactAccess>(
            UnavailableArtifactAccess::instance(), [] { return true; });
        auto repository = std::make_shared<AssistantRepository>(service, false, &registry, store, 120000, access);
        auto controller = std::make_unique<AssistantController>(
            std::move(repository), u"principal"_s, BusinessProviderCode::Sable, &registry);
        controller->setMediaUploader(uploads.client());
        return controller;
    }
    // Declared after the members it is built from, because loaded() uses them while the fixture is
    // being constructed. It is also the first to be destroyed.
    std::unique_ptr<AssistantController> controller = loaded();

    std::unique_ptr<AssistantController> loaded()
    {
        auto c = make();
        test::await(c->initialization());
        return c;
    }

    // `size` overrides the reported size, so limits of about 100 MB can be tested with a file of a
    // few bytes. `owned` marks a temporary copy that the controller has to delete, as opposed to a
    // file that the user picked.
    LocalFile file(const QString& name, const QByteArray& bytes, bool owned = false, std::optional<qint64> size = {})
    {
        LocalFile f;
        f.path = dir.writeFile(name, bytes);
        f.name = name;
        f.size = size.value_or(bytes.size());
        f.ownedTemporary = owned;
        return f;
    }

    // Needs a question that is on its way or already waiting, and answers the latest one.
    void answerLast()
    {
        ASSERT_TRUE(test::runUntil([&] { return !service->pending.isEmpty(); }));
        const QString id = service->requests.last().clientMessageId;
        service->answer(id, test::replyFor(id));
    }
    QList<AssistantConversation> onDisk() { return test::await(store->load()).conversations; }
};

using Notice = AssistantImageStageNotice;

// The four numbers of a notice are the drafts accepted, too large, of the wrong kind and over the
// count. Images are limited to 4 and files to 3, and the two limits do not share places.
TEST_F(AssistantDraftsTest, StagingChecksKindSizeAndCountApart)
{
    EXPECT_EQ(controller->addImageDrafts({ file(u"first.png"_s, kPng) }), (Notice { 1, 0, 0, 0 }));
    QList<LocalFile> six;
    for (int i = 0; i < 6; ++i)
        six.append(file(u"p%1.png"_s.arg(i), kPng));
    // One image is staged already, so three of the six fit and the other three are over the count.
    EXPECT_EQ(controller->addImageDrafts(six), (Notice { 3, 0, 0, 3 }));

    const QString left = controller->currentConversationId();
    controller->newConversation();
    EXPECT_TRUE(controller->imageDraftsOf(left).isEmpty()) << "leaving an empty conversation drops its drafts";
    LocalFile missing;
    missing.path = dir.filePath(u"missing.png"_s);
    missing.name = u"missing.png"_s;
    missing.size = 10;
    // exact.png lies on the limit and passes, and one byte more is too large. named.jpg passes on
    // its PNG bytes. The bitmap and the missing file are of the wrong kind, and so is huge.bmp,
    // because the kind is checked before the size.
    const QList<LocalFile> images {
        file(u"exact.png"_s, kPng, false, 104857600),
        file(u"over.png"_s, kPng, false, 104857601),
        file(u"picture.bmp"_s, kBmp),
        file(u"named.jpg"_s, kPng),
        missing,
        file(u"huge.bmp"_s, kBmp, false, 200000000),
        file(u"photo.jpeg"_s, kJpeg),
    };
    EXPECT_EQ(controller->addImageDrafts(images), (Notice { 3, 1, 3, 0 }));

    const QList<LocalFile> files {
        file(u"notes.txt"_s, "text"), file(u"clip.mp4"_s, "mp4"), file(u"clip.m4v"_s, "m4v"),
        file(u"a.pdf"_s, "pdf"), file(u"b.docx"_s, "docx"), file(u"c.pdf"_s, "pdf"),
    };
    // The text file and the m4v are of the wrong kind. The mp4, a.pdf and b.docx fill the three
    // places for files, so c.pdf is over the count even though only three images are staged.
    EXPECT_EQ(controller->addFileDrafts(files), (Notice { 3, 0, 2, 1 }));
    EXPECT_EQ(controller->addImageDrafts({ file(u"last.png"_s, kPng) }), (Notice { 1, 0, 0, 0 }));
    EXPECT_EQ(controller->addImageDrafts({ file(u"fifth.png"_s, kPng) }), (Notice { 0, 0, 0, 1 }));
    EXPECT_EQ(controller->currentImageDrafts().size(), 4);
    EXPECT_EQ(controller->currentFileDrafts().size(), 3);
    const QList<AssistantImageDraft> all = controller->imageDraftsOf(controller->currentConversationId());
    EXPECT_TRUE(all.first().id.startsWith(u"imgdraft-"_s));
    EXPECT_NE(all[0].id, all[1].id);
    // imageDraftsOf() lists images and files together in the order they were staged, so the image
    // added after the files comes last.
    EXPECT_EQ(all.last().file.name, u"last.png"_s);
}

// Deleting goes by path and ownership. A rejected temporary copy is removed unless an accepted
// draft uses the same path, and a picked file is left alone in any case.
TEST_F(AssistantDraftsTest, RejectedOwnedCopiesAreDeletedUnlessAnAcceptedDraftUsesThem)
{
    ASSERT_EQ(controller->addImageDrafts({ file(u"a.png"_s, kPng), file(u"b.png"_s, kPng), file(u"c.png"_s, kPng) }).accepted, 3);
    const LocalFile shared = file(u"shared.png"_s, kPng, true);
    const LocalFile ownedBmp = file(u"owned.bmp"_s, kBmp, true);
    const LocalFile pickedBmp = file(u"picked.bmp"_s, kBmp);
    // Three places are taken. The first `shared` gets the fourth, the second is over the count,
    // and the two bitmaps are of the wrong kind.
    EXPECT_EQ(controller->addImageDrafts({ shared, shared, ownedBmp, pickedBmp }), (Notice { 1, 0, 2, 1 }));
    // The rejected second entry is an owned copy too, but deleting its file would take it away
    // from the accepted first one.
    EXPECT_TRUE(QFile::exists(shared.path));
    EXPECT_FALSE(QFile::exists(ownedBmp.path));
    EXPECT_TRUE(QFile::exists(pickedBmp.path)) << "a file the user picked is never deleted";

    // While the conversation is sending nothing is staged and owned copies go at once.
    controller->newConversation();
    auto sending = controller->send(u"问"_s);
    const LocalFile late = file(u"late.png"_s, kPng, true);
    EXPECT_EQ(controller->addImageDrafts({ late }), Notice {});
    EXPECT_EQ(controller->addFileDrafts({ file(u"late.pdf"_s, "pdf", true) }), Notice {});
    EXPECT_FALSE(QFile::exists(late.path));
    EXPECT_FALSE(QFile::exists(dir.filePath(u"late.pdf"_s)));
    answerLast();
    EXPECT_TRUE(test::await(std::move(sending)));
}

// Four drafts upload side by side. c.pdf fails at once, v.mp4 ends at once, and the two images
// wait for the test. The send gives up as a whole, but the uploads that succeeded are kept for the
// next attempt.
TEST_F(AssistantDraftsTest, UploadsRunTogetherAndAFailureKeepsTheDraftsAndTheirResults)
{
    uploads.autoAnswer = false;
    uploads.failing.insert(u"c.pdf"_s);
    controller->addImageDrafts({ file(u"a.png"_s, kPng), file(u"b.jpg"_s, kJpeg) });
    controller->addFileDrafts({ file(u"c.pdf"_s, "pdf"), file(u"v.mp4"_s, "video") });
    auto sending = controller->send(u"看图"_s);
    // All four names are there before any upload has been answered, in staging order, so no upload
    // waits for the one before it.
    EXPECT_EQ(uploads.started, (QStringList { u"a.png"_s, u"b.jpg"_s, u"c.pdf"_s, u"v.mp4"_s }));
    EXPECT_TRUE(controller->isUploadingImages());
    EXPECT_TRUE(controller->sendingDisabled());
    // Nothing can be staged while uploads run, so the set of drafts that will be committed stays
    // fixed.
    EXPECT_EQ(controller->addImageDrafts({ file(u"x.png"_s, kPng) }), Notice {});
    uploads.answer(u"b.jpg"_s);
    uploads.answer(u"a.png"_s);
    EXPECT_FALSE(test::await(std::move(sending)));
    EXPECT_EQ(controller->imageSendNotice(),
        (AssistantImageSendNotice { 3, u"文件未被文档服务接受，请检查文件格式，或压缩为 ZIP 后重试"_s }));
    EXPECT_FALSE(controller->isUploadingImages());
    // The question is committed after the uploads, so a failed one leaves neither a request nor a
    // message.
    EXPECT_TRUE(service->requests.isEmpty());
    EXPECT_EQ(controller->currentConversation().messageCount, 0);
    const QList<AssistantImageDraft> drafts = controller->imageDraftsOf(controller->currentConversationId());
    ASSERT_EQ(drafts.size(), 4);
    EXPECT_TRUE(drafts[0].uploadResult && drafts[1].uploadResult && drafts[3].uploadResult);
    // Index 2 is c.pdf, the third draft staged and the only one without a result.
    EXPECT_FALSE(drafts[2].uploadResult);

    // The second send uploads only what has no result, then commits all of it.
    controller->clearImageSendNotice();
    uploads.failing.clear();
    uploads.started.clear();
    auto again = controller->send(u"看图"_s);
    EXPECT_EQ(uploads.started, QStringList { u"c.pdf"_s });
    uploads.answer(u"c.pdf"_s);
    ASSERT_TRUE(test::runUntil([&] { return !service->requests.isEmpty(); }));
    ASSERT_EQ(service->requests.size(), 1);
    const AssistantRequest request = service->requests.first();
    EXPECT_EQ(request.attachments.size(), 2);
    // This result comes from the first send, as a.png was not uploaded again.
    EXPECT_EQ(request.attachments.first().docId, u"doc-a.png"_s);
    ASSERT_EQ(request.inputDocFiles.size(), 1);
    EXPECT_EQ(request.inputDocFiles.first().docId, u"doc-c.pdf"_s);
    // The content written for c.pdf is the three letters "pdf".
    EXPECT_EQ(request.inputDocFiles.first().declaredSize, 3);
    ASSERT_EQ(request.inputVodFiles.size(), 1);
    EXPECT_EQ(request.inputVodFiles.first().vodFileId, u"vod-v.mp4"_s);
    EXPECT_EQ(request.inputVodFiles.first().mime, u"video/mp4"_s);
    const AssistantMessage question = controller->currentAssistantMessages().first();
    EXPECT_EQ(question.images.size(), 2);
    EXPECT_EQ(question.files.size(), 2);
    EXPECT_TRUE(question.files.last().isVod());
    // The drafts are gone as soon as the question is committed, before the answer arrives.
    EXPECT_TRUE(controller->imageDraftsOf(controller->currentConversationId()).isEmpty());
    answerLast();
    EXPECT_TRUE(test::await(std::move(again)));
}

// Removing a draft takes it off the list at once and cancels its upload, but the cancel takes
// effect on a later turn of the event loop. Until then the upload may still be reading the
// temporary copy, so its deletion waits for the end of the upload.
TEST_F(AssistantDraftsTest, RemovingAnUploadingDraftCancelsItAndDeletesItsCopyAfterwards)
{
    uploads.autoAnswer = false;
    const LocalFile pasted = file(u"pasted.png"_s, kPng, true);
    controller->addImageDrafts({ pasted });
    // Empty text is accepted here because an image is staged.
    auto sending = controller->send(u""_s);
    ASSERT_EQ(uploads.started.size(), 1);
    controller->removeImageDraft(controller->currentImageDrafts().first().id);
    EXPECT_TRUE(controller->currentImageDrafts().isEmpty());
    EXPECT_TRUE(QFile::exists(pasted.path)) << "the upload still reads it";
    // The removal fails the whole send, so no question goes out without the image that was meant
    // to go with it.
    EXPECT_FALSE(test::await(std::move(sending)));
    EXPECT_FALSE(QFile::exists(pasted.path));
    EXPECT_TRUE(controller->imageSendNotice());
    EXPECT_TRUE(service->requests.isEmpty());

    // A draft removed while nothing uploads goes at once; a picked file stays.
    const LocalFile owned = file(u"owned.png"_s, kPng, true);
    const LocalFile picked = file(u"picked.png"_s, kPng);
    controller->addImageDrafts({ owned, picked });
    for (const AssistantImageDraft& d : controller->currentImageDrafts())
        controller->removeImageDraft(d.id);
    EXPECT_FALSE(QFile::exists(owned.path));
    EXPECT_TRUE(QFile::exists(picked.path));
}

// The dispose has the same duty as a removal: cancel the upload, let it end, and only then delete
// the temporary copy. The waiting send ends with false, and no question is sent.
TEST_F(AssistantDraftsTest, DisposeDuringAnUploadDeletesTheCopyOnceTheUploadEnds)
{
    uploads.autoAnswer = false;
    const LocalFile pasted = file(u"pasted.png"_s, kPng, true);
    controller->addImageDrafts({ pasted });
    auto sending = controller->send(u"问"_s);
    ASSERT_EQ(uploads.started.size(), 1);
    controller->dispose();
    EXPECT_TRUE(QFile::exists(pasted.path)) << "the upload still reads it";
    EXPECT_FALSE(test::await(std::move(sending)));
    EXPECT_FALSE(QFile::exists(pasted.path));
    EXPECT_TRUE(service->requests.isEmpty());
    test::await(controller->drain());
}

// Follows the local copy of a sent image. While its conversation is open the question shows the
// picture from that file. On leaving, the file is deleted, and the message keeps the document id
// but no local path.
TEST_F(AssistantDraftsTest, SentImagesStayUntilTheConversationIsLeftOrTheControllerFenced)
{
    const LocalFile pasted = file(u"pasted.png"_s, kPng, true);
    controller->addImageDrafts({ pasted });
    controller->addFileDrafts({ file(u"a.pdf"_s, "pdf") });
    auto sending = controller->send(u"  "_s);
    answerLast();
    EXPECT_TRUE(test::await(std::move(sending)));
    const QString sent = controller->currentConversationId();
    // A question without text takes its title from its attachments, and with an image and a file
    // together the image decides.
    EXPECT_EQ(controller->currentConversation().title, u"[图片]"_s);
    EXPECT_TRUE(QFile::exists(pasted.path)) << "the question shows it";
    const AssistantMessage question = controller->currentAssistantMessages().first();
    ASSERT_EQ(question.images.size(), 1);
    EXPECT_EQ(question.images.first().localPath, pasted.path);
    EXPECT_TRUE(question.images.first().ownsLocalFile);
    EXPECT_EQ(question.markdown, QString());

    controller->newConversation();
    EXPECT_FALSE(QFile::exists(pasted.path));
    const AssistantConversation* left = nullptr;
    for (const AssistantConversation& c : controller->conversations())
        if (c.id == sent)
            left = &c;
    // Ends the test when the conversation is not found, as the pointer is used right after.
    ASSERT_TRUE(left);
    const AssistantMessage kept = left->messages.first();
    EXPECT_EQ(kept.images.first().docId, u"doc-pasted.png"_s);
    // The path is cleared together with the deletion, so the message does not point to a file that
    // is gone.
    EXPECT_FALSE(kept.images.first().localPath);
    EXPECT_FALSE(kept.images.first().ownsLocalFile);
    EXPECT_EQ(kept.files.size(), 1);
    EXPECT_EQ(left->messageCount, 2);

    // A file-only first question; then fencing retires what is staged.
    controller->addFileDrafts({ file(u"b.pdf"_s, "pdf") });
    auto fileOnly = controller->send(u""_s);
    answerLast();
    EXPECT_TRUE(test::await(std::move(fileOnly)));
    EXPECT_EQ(controller->currentConversation().title, u"[文件]"_s);
    const LocalFile staged = file(u"staged.png"_s, kPng, true);
    controller->addImageDrafts({ staged });
    controller->dispose();
    // A staged copy with no upload running can be deleted within the dispose itself.
    EXPECT_FALSE(QFile::exists(staged.path));
    EXPECT_TRUE(controller->imageDraftsOf(controller->currentConversationId()).isEmpty());
    test::await(controller->drain());
}

// Both a new conversation and a staged image exist before the load ends. Each must survive it, and
// the image has to go out with the first question.
TEST_F(AssistantDraftsTest, ANewConversationAndAnImageDraftDuringTheLoadKeepTheHistory)
{
    QList<AssistantConversation> cached;
    for (const char* id : { "c1", "c2" }) {
        AssistantMessage m;
        m.id = u"m1"_s;
        m.conversationId = QString::fromLatin1(id);
        m.markdown = u"x"_s;
        m.createdAt = 1000000;
        cached.append(AssistantConversation::make(QString::fromLatin1(id), u"t"_s, 1000000, 2000000, { m }));
    }
    ASSERT_TRUE(test::await(store->save(cached)).ok);
    // A second controller over the same store. The fixture's own has finished loading, so it
    // cannot show what happens during a load.
    auto during = make();
    ASSERT_TRUE(during->historyLoading());
    during->newConversation();
    const QString local = during->currentConversationId();
    EXPECT_EQ(during->addImageDrafts({ file(u"early.png"_s, kPng) }).accepted, 1);
    test::await(during->initialization());
    EXPECT_EQ(during->currentConversationId(), local);
    EXPECT_EQ(during->currentImageDrafts().size(), 1);
    // The local conversation is still empty and therefore does not appear in the history, which
    // leaves c1 and c2.
    EXPECT_EQ(during->orderedHistory().size(), 2) << "the stored conversations were taken in";

    auto sending = during->send(u"第一个问题"_s);
    answerLast();
    EXPECT_TRUE(test::await(std::move(sending)));
    QStringList saved;
    for (const AssistantConversation& c : onDisk())
        saved.append(c.id);
    // The conversation that was just used comes first, followed by the stored ones in their
    // earlier order.
    EXPECT_EQ(saved, (QStringList { local, u"c1"_s, u"c2"_s }));
    EXPECT_EQ(service->requests.last().attachments.size(), 1);
}

// The text is chosen by the error's code, so two exception types that both mean cancelled give the
// same words. A code without a text of its own, or no exception at all, falls back to the general
// upload failure.
TEST(AssistantDraftUploadTextTest, FailuresGetTheirUserTexts)
{
    const QList<std::pair<std::exception_ptr, QString>> cases {
        { std::make_exception_ptr(VodUploadException(u"vod_upload_cancelled"_s, std::nullopt, false)), u"已取消发送"_s },
        { std::make_exception_ptr(ImMediaUploadException(u"im_media_size_drift"_s, u"preflight"_s)),
            u"文件在发送前被修改，请重新选择"_s },
        { std::make_exception_ptr(ImMediaUploadException(u"im_media_vod_leg_wrong_storage"_s, u"vod"_s)),
            u"上传失败，请稍后重试"_s },
        { std::make_exception_ptr(DocUploadException(u"doc_upload_network"_s, u"upload"_s, false)), u"网络异常"_s },
        { std::make_exception_ptr(DocUploadException::cancelled()), u"已取消发送"_s },
        { nullptr, u"上传失败，请稍后重试"_s },
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(assistantImageUploadFailureText(error), text) << text.toStdString();
}

// Connects the canvas to a real controller and lets an answer carry a report reference. The canvas
// must then request the report's bundle once, with the id from the reference, and take the current
// conversation as its source.
TEST_F(AssistantDraftsTest, TheReportCanvasReadsTheRealController)
{
    auto gateway = std::make_shared<test::ReportGatewayFake>();
    {
        // The canvas works through a plain pointer to the controller. The inner block ends the
        // canvas first, before the open gateway call is failed and before the fixture's controller
        // goes.
        ReportCanvasController canvas(controller.get(), gateway);
        canvas.setAssistantForeground(true);
        auto sending = controller->send(u"做个报表"_s);
        awaitAsked(*service);
        EXPECT_TRUE(controller->isConversationSending(controller->currentConversationId()));
        ReportRefV1 ref;
        ref.reportId = u"rp1"_s;
        ref.sourceConversationId = controller->currentConversationId();
        ref.statusText = u"ready"_s;
        ref.presentationHint = u"open_sidebar"_s;
        ref.title = u"周报"_s;
        const QString id = service->requests.last().clientMessageId;
        service->answer(id, AssistantReply(id, u"好了"_s, AssistantResultState::Success, 0, { u"L"_s }, {}, {}, ref));
        EXPECT_TRUE(test::await(std::move(sending)));
        ASSERT_EQ(gateway->bundles.size(), 1u);
        EXPECT_EQ(gateway->bundles.calls[0]->argument, u"rp1"_s);
        EXPECT_EQ(canvas.state().source->sourceConversationId, controller->currentConversationId());
    }
    // The bundle request was never answered, so it is ended here instead of being left waiting
    // when the test is over.
    gateway->failPending();
}

} // namespace assistant_controller_drafts_test
} // namespace pelican

// Reply document downloads.
#include "activity/activity_registry.h"
#include "core/completer.h"
#include "state/assistant/assistant_doc_download_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace pelican {
namespace assistant_doc_download_test {

// Documents under this address are accepted without a host test of their own, as the fixture's
// options set none.
const QString kHost = u"https://docs.orbel.example"_s;

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Size and digest describe `body`, so a test makes a mismatch by serving other bytes or by passing
// another size. Different paths keep the scripted answers apart, because they are looked up by
// address.
AssistantDocFileV1 docOf(const QByteArray& body, const QString& path = u"/d1"_s, const QString& name = u"周报.xlsx"_s,
    std::optional<qint64> size = std::nullopt)
{
    return AssistantDocFileV1(u"d1"_s, name, u"application/octet-stream"_s, size.value_or(body.size()),
        sha256Hex(body), kHost + path);
}

/// One scripted answer: a head, then body chunks; `holdAfter` chunks are sent before the body
/// waits for `release()` (or an abort).
struct ScriptedAnswer {
    int status = 200;
    std::optional<qint64> contentLength;
    std::optional<QString> location;
    QList<QByteArray> chunks;
    // The default of -1 never holds. A value of 1 sends the first chunk and then waits, and a
    // value equal to the number of chunks or above waits after the last one.
    int holdAfter = -1;
};

ScriptedAnswer statusAnswer(int code, std::optional<QString> location = std::nullopt)
{
    ScriptedAnswer answer;
    answer.status = code;
    answer.location = std::move(location);
    return answer;
}

ScriptedAnswer chunkedAnswer(QList<QByteArray> chunks, int holdAfter = -1, std::optional<qint64> contentLength = std::nullopt)
{
    ScriptedAnswer answer;
    answer.chunks = std::move(chunks);
    answer.holdAfter = holdAfter;
    answer.contentLength = contentLength;
    return answer;
}

class ScriptedDocTransport final : public AssistantDocTransport {
public:
    // Plays one request: note the address, hand out the abort function, report the head, then pass
    // on the chunks. The address is noted even after close(), so a test can tell a request that
    // was refused from one that was never made.
    Task<AssistantDocResponseHead> get(
        QUrl url, HeadFn onHead, ChunkFn onChunk, std::function<void(AbortFn)> setAbort) override
    {
        requested.append(url.toString());
        if (closed)
            throw AssistantDocDownloadException(AssistantDocDownloadFailure::unavailable);
        // Copied, because a test may put a new answer under the same address while this request is
        // being held. An address without a script answers 404.
        const ScriptedAnswer answer = answers.value(url.toString(), statusAnswer(404));
        auto gate = std::make_shared<Completer<>>();
        // Shared with the abort function, which can outlive the request. An abort that comes after
        // the end finds false here, so it is not counted and does not touch the gate.
        auto open = std::make_shared<bool>(true);
        setAbort([this, gate, open] {
            if (!*open)
                return;
            ++aborts;
            // Like a socket: the request ends later, from the event loop.
            QTimer::singleShot(0, [gate] {
                gate->fail(std::make_exception_ptr(AssistantDocDownloadException(AssistantDocDownloadFailure::unavailable)));
            });
        });
        struct Close {
            std::shared_ptr<bool> open;
            // A destructor clears the flag on each way out, whether by a return or by an exception
            // thrown from a callback or from the gate.
            ~Close() { *open = false; }
        } close { open };
        AssistantDocResponseHead head { answer.status, answer.contentLength, answer.location };
        onHead(head);
        // Other codes have no body in these scripts. Redirects return here too, so following them
        // is left to the caller.
        if (answer.status != 200)
            co_return head;
        for (int i = 0; i < answer.chunks.size(); ++i) {
            if (i == answer.holdAfter) {
                // Publishing the gate is the signal that the tests wait for: once it is set, the
                // earlier chunks have been handed over.
                held = gate;
                const SharedFuture<> released = gate->future();
                co_await released;
            }
            onChunk(answer.chunks[i]);
        }
        if (answer.holdAfter >= answer.chunks.size()) {
            held = gate;
            const SharedFuture<> released = gate->future();
            co_await released;
        }
        co_return head;
    }
    // Requests that are already running are not touched. Only later calls to get() fail.
    void close() override { closed = true; }

    void release()
    {
        // Clearing the pointer in the same step lets a second call do nothing, so a gate is not
        // completed twice.
        if (auto gate = std::exchange(held, nullptr))
            gate->complete();
    }

    QMap<QString, ScriptedAnswer> answers;
    QStringList requested;
    // Set when a request starts waiting and cleared by release() alone. An abort leaves it set, so
    // a test that holds a second request must release the first one, or its wait for the second
    // would end at once.
    std::shared_ptr<Completer<>> held;
    int aborts = 0;
    bool closed = false;
};

class AssistantDocDownloadTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::TempDir dir;
    ActivityRegistry registry;
    std::shared_ptr<ScriptedDocTransport> transport = std::make_shared<ScriptedDocTransport>();
    // Built by make(), which reads the transport and `this`, so it stays the last data member.
    std::unique_ptr<AssistantDocDownloadController> controller = make();

    std::unique_ptr<AssistantDocDownloadController> make(QString root = u"pelican_assistant_doc"_s)
    {
        AssistantDocDownloadController::Options options;
        options.temporaryRootName = std::move(root);
        options.transport = transport;
        options.temporaryDirectory = [this] { return dir.path(); };
        return std::make_unique<AssistantDocDownloadController>(&registry, u"provider:sable:u1"_s, options);
    }

    // Without chunks the body is sent in two halves, which gives a progress step in the middle: 16
    // bytes arrive as 8 and 8. A later call for the same document replaces its answer.
    void serve(const AssistantDocFileV1& doc, const QByteArray& body, ScriptedAnswer answer = {})
    {
        if (answer.chunks.isEmpty() && answer.status == 200)
            answer.chunks = { body.left(body.size() / 2), body.mid(body.size() / 2) };
        transport->answers.insert(doc.url(), answer);
    }

    AssistantDocDownloadOutcome fetch(const AssistantDocFileV1& doc, const QString& conversation = u"c1"_s)
    {
        return test::await(controller->download(doc, conversation));
    }

    // Looks exactly one level below the root, where each document and conversation has its folder.
    // Unfinished .part files are listed as well, so an empty result means that nothing was left
    // behind.
    QStringList filesUnderRoot()
    {
        QStringList out;
        QDir root(controller->temporaryRoot());
        for (const QString& sub : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& f : QDir(root.filePath(sub)).entryList(QDir::Files))
                out.append(f);
        return out;
    }
};

// Watches one download of 16 bytes from start to end: at least four snapshots, one lease while it
// runs and none afterwards, and the .part file gone once the final name exists.
TEST_F(AssistantDocDownloadTest, DownloadsIntoTheScopeFolderAndPublishesProgress)
{
    const QByteArray body = "0123456789abcdef";
    const AssistantDocFileV1 doc = docOf(body);
    serve(doc, body);
    QList<AssistantDocDownloadSnapshot> seen;
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] { seen.append(controller->snapshotOf(doc, u"c1"_s)); });
    // Sampled at each change of the registry, because the lease is already returned when the
    // outcome arrives.
    int peakLeases = 0;
    QObject::connect(&registry, &ChangeNotifier::changed, [&] { peakLeases = std::max(peakLeases, registry.liveLeaseCount()); });

    const AssistantDocDownloadOutcome outcome = fetch(doc);
    ASSERT_TRUE(outcome.localPath);
    EXPECT_FALSE(outcome.failure);
    EXPECT_TRUE(outcome.localPath->startsWith(controller->temporaryRoot() + u'/'));
    EXPECT_TRUE(outcome.localPath->endsWith(u"/周报.xlsx"_s));
    QFile file(*outcome.localPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    EXPECT_FALSE(QFile::exists(*outcome.localPath + u".part"_s));
    ASSERT_GE(seen.size(), 4);
    EXPECT_EQ(seen.first(), (AssistantDocDownloadSnapshot { AssistantDocDownloadPhase::downloading, 0, 16, {}, {} }));
    // The first of the two 8 byte halves has arrived.
    EXPECT_EQ(seen[1].receivedBytes, 8);
    EXPECT_EQ(seen.last(), (AssistantDocDownloadSnapshot { AssistantDocDownloadPhase::ready, 16, 16, outcome.localPath, {} }));
    EXPECT_EQ(peakLeases, 1);
    EXPECT_EQ(registry.liveLeaseCount(), 0);

    // The same document in another conversation has its own folder and state.
    const AssistantDocDownloadOutcome other = fetch(doc, u"c2"_s);
    ASSERT_TRUE(other.localPath);
    EXPECT_NE(*other.localPath, *outcome.localPath);
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s).localPath, outcome.localPath);
    controller->discard(doc, u"c2"_s);
    EXPECT_FALSE(QFile::exists(*other.localPath));
    EXPECT_TRUE(QFile::exists(*outcome.localPath));
    EXPECT_EQ(controller->snapshotOf(doc, u"c2"_s), AssistantDocDownloadSnapshot::idle());
}

// Each case has its own path, one scripted answer and the number of requests allowed. Besides the
// reason for the failure, each must leave no file under the root and no lease.
TEST_F(AssistantDocDownloadTest, FailuresByStatusSizeDigestAndAddress)
{
    const QByteArray body = "0123456789";
    struct Case {
        const char* name;
        AssistantDocFileV1 doc;
        ScriptedAnswer answer;
        AssistantDocDownloadFailure failure;
        // Stays at 1 for the redirects too, since a target that is refused must not be contacted
        // at all.
        int requests;
    };
    // The declared body is 10 bytes long. A length header of 11 and a body of 4 bytes are
    // integrity failures, but an eleventh byte received is oversize. The wrong digest case keeps
    // the length at 10, so only the hash can tell.
    const QList<Case> cases {
        { "404", docOf(body, u"/a"_s), statusAnswer(404), AssistantDocDownloadFailure::unavailable, 1 },
        { "503", docOf(body, u"/b"_s), statusAnswer(503), AssistantDocDownloadFailure::offline, 1 },
        { "content length differs", docOf(body, u"/c"_s), chunkedAnswer({ body }, -1, 11), AssistantDocDownloadFailure::integrity, 1 },
        { "body longer than declared", docOf(body, u"/d"_s), chunkedAnswer({ body, "x" }), AssistantDocDownloadFailure::oversize, 1 },
        { "body shorter", docOf(body, u"/e"_s), chunkedAnswer({ body.left(4) }), AssistantDocDownloadFailure::integrity, 1 },
        { "wrong digest", docOf(body, u"/f"_s), chunkedAnswer({ "9876543210" }), AssistantDocDownloadFailure::integrity, 1 },
        { "redirect without target", docOf(body, u"/g"_s), statusAnswer(302), AssistantDocDownloadFailure::unavailable, 1 },
        { "redirect off the trusted hosts", docOf(body, u"/h"_s), statusAnswer(301, u"https://evil.example/x"_s),
            AssistantDocDownloadFailure::untrusted, 1 },
        { "redirect to http", docOf(body, u"/i"_s), statusAnswer(307, u"http://docs.orbel.example/x"_s),
            AssistantDocDownloadFailure::untrusted, 1 },
        { "redirect with user info", docOf(body, u"/j"_s),
            statusAnswer(308, u"https://u:p@docs.orbel.example/x"_s), AssistantDocDownloadFailure::untrusted, 1 },
    };
    for (const Case& c : cases) {
        transport->requested.clear();
        serve(c.doc, body, c.answer);
        const AssistantDocDownloadOutcome outcome = fetch(c.doc);
        EXPECT_FALSE(outcome.localPath) << c.name;
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        EXPECT_EQ(transport->requested.size(), c.requests) << c.name;
        const AssistantDocDownloadSnapshot snapshot = controller->snapshotOf(c.doc, u"c1"_s);
        EXPECT_EQ(snapshot.phase, AssistantDocDownloadPhase::failed) << c.name;
        EXPECT_EQ(snapshot.failure, c.failure) << c.name;
        EXPECT_TRUE(filesUnderRoot().isEmpty()) << c.name << " left " << filesUnderRoot().join(u',').toStdString();
    }
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

// 10000000 bytes are accepted and 10000001 are not. The larger document is refused by the
// constructor, so the exception comes from docOf() before any controller is involved.
TEST_F(AssistantDocDownloadTest, SizeLimitIsTenMillionBytes)
{
    const QByteArray big(10000000, 'x');
    const AssistantDocFileV1 exact = docOf(big, u"/exact"_s);
    serve(exact, big, chunkedAnswer({ big.left(4000000), big.mid(4000000) }));
    EXPECT_TRUE(fetch(exact).localPath);
    // A larger document never passes the format, so it never reaches a download.
    EXPECT_THROW(docOf(QByteArray(10000001, 'x'), u"/over"_s), AssistantDocFormatException);
}

// r0 to r4 are five redirects and r5 has the body, which makes six requests. The targets are
// relative paths, so each must be resolved against the address that sent it.
TEST_F(AssistantDocDownloadTest, RedirectsAreFollowedByHandUpToFive)
{
    const QByteArray body = "redirected";
    const AssistantDocFileV1 doc = docOf(body, u"/r0"_s);
    for (int i = 0; i < 5; ++i)
        transport->answers.insert(kHost + u"/r%1"_s.arg(i), statusAnswer(302, u"/r%1"_s.arg(i + 1)));
    transport->answers.insert(kHost + u"/r5"_s, chunkedAnswer({ body }));
    const AssistantDocDownloadOutcome followed = fetch(doc);
    EXPECT_TRUE(followed.localPath);
    EXPECT_EQ(transport->requested.size(), 6);
    EXPECT_EQ(transport->requested.last(), kHost + u"/r5"_s);

    transport->requested.clear();
    transport->answers.insert(kHost + u"/r5"_s, statusAnswer(303, u"/r6"_s));
    transport->answers.insert(kHost + u"/r6"_s, chunkedAnswer({ body }));
    // Now r5 redirects as well. That would be the sixth hop, so the download stops after the same
    // six requests and r6 is not asked. It also shows that a document already downloaded is
    // fetched again on request.
    EXPECT_EQ(fetch(doc).failure, AssistantDocDownloadFailure::unavailable);
    EXPECT_EQ(transport->requested.size(), 6);

    for (const QString& url : { u"http://docs.orbel.example/d1"_s, u"https://u@docs.orbel.example/d1"_s }) {
        transport->requested.clear();
        EXPECT_THROW(AssistantDocFileV1(u"d1"_s, u"a.pdf"_s, u"application/pdf"_s, 1, sha256Hex("a"), url),
            AssistantDocFormatException);
    }
}

// The script sends 5 of 10 bytes and then waits, so the cancel meets an open request and a partly
// written file.
TEST_F(AssistantDocDownloadTest, CancelMidBodyClosesTheRequestAndLeavesNothing)
{
    const QByteArray body = "0123456789";
    const AssistantDocFileV1 doc = docOf(body);
    serve(doc, body, chunkedAnswer({ body.left(5), body.mid(5) }, 1));
    auto running = controller->download(doc, u"c1"_s);
    ASSERT_TRUE(test::runUntil([&] { return transport->held != nullptr; }));
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s).receivedBytes, 5);
    EXPECT_EQ(registry.liveLeaseCount(), 1);
    // The second request for the same document is refused at once and leaves the first one
    // running, as the abort count below confirms.
    EXPECT_EQ(test::await(controller->download(doc, u"c1"_s)).failure, AssistantDocDownloadFailure::unavailable)
        << "one download per document";

    controller->cancel(doc, u"c1"_s);
    EXPECT_EQ(transport->aborts, 1);
    // Idle already, although the aborted request ends only on a later turn of the event loop. It
    // must still be idle after that, so the late failure may not overwrite the snapshot.
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s), AssistantDocDownloadSnapshot::idle());
    const AssistantDocDownloadOutcome outcome = test::await(std::move(running));
    EXPECT_EQ(outcome.failure, AssistantDocDownloadFailure::unavailable);
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s), AssistantDocDownloadSnapshot::idle());
    EXPECT_TRUE(filesUnderRoot().isEmpty());
    EXPECT_EQ(registry.liveLeaseCount(), 0);

    // Nothing runs: cancel does nothing; a new download starts afresh.
    controller->cancel(doc, u"c1"_s);
    serve(doc, body);
    EXPECT_TRUE(fetch(doc).localPath);
}

// No byte arrives for 30 seconds. At 29999 milliseconds the download is still running and has not
// been aborted, and one more ends it.
TEST_F(AssistantDocDownloadTest, AStalledBodyFailsOfflineAfterThirtySeconds)
{
    const QByteArray body = "0123456789";
    const AssistantDocFileV1 doc = docOf(body);
    serve(doc, body, chunkedAnswer({ body.left(5), body.mid(5) }, 1));
    auto running = controller->download(doc, u"c1"_s);
    ASSERT_TRUE(test::runUntil([&] { return transport->held != nullptr; }));
    clock.advance(29999);
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s).phase, AssistantDocDownloadPhase::downloading);
    EXPECT_EQ(transport->aborts, 0);
    clock.advance(1);
    const AssistantDocDownloadOutcome outcome = test::await(std::move(running));
    // The transport reports an aborted request as unavailable. The outcome is offline, so the
    // reason for the abort takes precedence over the error that the abort causes.
    EXPECT_EQ(outcome.failure, AssistantDocDownloadFailure::offline);
    EXPECT_EQ(transport->aborts, 1);
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s).failure, AssistantDocDownloadFailure::offline);
    EXPECT_TRUE(filesUnderRoot().isEmpty());
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

// Covers the ways in which a finished or running download loses its state, and which files may be
// deleted with it. Files under the root belong to the controller, and a copy saved elsewhere
// belongs to the user.
TEST_F(AssistantDocDownloadTest, DiscardAdoptBindingChangeAndDispose)
{
    const QByteArray body = "0123456789";
    const AssistantDocFileV1 doc = docOf(body);
    serve(doc, body);
    const QString managed = *fetch(doc).localPath;

    // A saved copy outside the root is adopted; the managed copy goes.
    const QString saved = dir.writeFile(u"saved.xlsx"_s, body);
    controller->adoptSavedCopy(doc, u"c1"_s, saved);
    EXPECT_FALSE(QFile::exists(managed));
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s).localPath, saved);
    controller->discard(doc, u"c1"_s);
    EXPECT_TRUE(QFile::exists(saved)) << "the user's copy is never deleted";
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s), AssistantDocDownloadSnapshot::idle());

    // A discard during the download keeps its late snapshots out.
    serve(doc, body, chunkedAnswer({ body.left(5), body.mid(5) }, 1));
    auto running = controller->download(doc, u"c1"_s);
    ASSERT_TRUE(test::runUntil([&] { return transport->held != nullptr; }));
    controller->discard(doc, u"c1"_s);
    transport->release();
    // Unlike cancel(), a discard lets the running download finish and return its path. Only its
    // snapshots are kept out, so the document still reads as idle.
    EXPECT_TRUE(test::await(std::move(running)).localPath);
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s), AssistantDocDownloadSnapshot::idle());

    // A change of conversation stops downloads and removes the root.
    serve(doc, body, chunkedAnswer({ body.left(5), body.mid(5) }, 1));
    auto second = controller->download(doc, u"c2"_s);
    ASSERT_TRUE(test::runUntil([&] { return transport->held != nullptr; }));
    // The wait covers the end of the running download, so the root can be removed without a write
    // still going on in it.
    test::await(controller->bindingChanged());
    EXPECT_EQ(test::await(std::move(second)).failure, AssistantDocDownloadFailure::unavailable);
    EXPECT_FALSE(QDir(controller->temporaryRoot()).exists());
    EXPECT_EQ(controller->snapshotOf(doc, u"c1"_s), AssistantDocDownloadSnapshot::idle());

    serve(doc, body);
    // A change of conversation is not final: the next download creates the root again. After
    // dispose() the same call fails.
    EXPECT_TRUE(fetch(doc).localPath);
    int notified = 0;
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] { ++notified; });
    controller->dispose();
    EXPECT_TRUE(transport->closed);
    EXPECT_FALSE(QDir(controller->temporaryRoot()).exists());
    EXPECT_EQ(test::await(controller->download(doc, u"c1"_s)).failure, AssistantDocDownloadFailure::unavailable);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

// A root name needs the pelican_ prefix, at least one character after it, and no hyphen, dot or
// slash. This matters because the controller removes the whole root, and a name such as
// pelican_../x would lead out of the temporary directory.
TEST_F(AssistantDocDownloadTest, TemporaryRootNamesAreChecked)
{
    for (const QString& bad : { u"assistant_doc"_s, u"pelican_"_s, u"pelican_a-b"_s, u"pelican_../x"_s })
        EXPECT_THROW(make(bad), ArgumentError) << bad.toStdString();
    EXPECT_NO_THROW(make(u"pelican_sheet_preview_1"_s));
}

// Sends the build's document host to the loopback server; every other host passes as it is.
class LoopbackDocTransport final : public AssistantDocTransport {
public:
    explicit LoopbackDocTransport(quint16 port)
        : m_port(port)
    {
    }
    // Host and port are changed only here, below the controller, so its own checks still see the
    // original address. The inner transport receives the callbacks unchanged and does the real
    // work.
    Task<AssistantDocResponseHead> get(
        QUrl url, HeadFn onHead, ChunkFn onChunk, std::function<void(AbortFn)> setAbort) override
    {
        if (url.host() == u"docs.orbel.example"_s) {
            url.setHost(u"127.0.0.1"_s);
            url.setPort(m_port);
        }
        return m_inner.get(std::move(url), std::move(onHead), std::move(onChunk), std::move(setAbort));
    }
    void close() override { m_inner.close(); }

private:
    IoAssistantDocTransport m_inner;
    quint16 m_port;
};

// Once over real HTTPS: a redirect to another host name, checked by the injected host test.
TEST(AssistantDocDownloadHttpsTest, StreamsOverHttpsThroughARedirect)
{
    // Runs the whole path over a local HTTPS server. The first host is mapped to loopback, and the
    // redirect leads to the name localhost, which passes only because the injected host test
    // accepts it.
    test::FakeHttpServer server { test::FakeHttpServer::Scheme::Https };
    test::TempDir dir;
    ActivityRegistry registry;
    // 200003 bytes with a distinct end, so a lost or misplaced tail changes the content.
    const QByteArray body = QByteArray(200000, 'z') + "end";
    server.route("GET", u"/d1"_s, test::FakeHttpReply::redirect(302, server.localhostUrl(u"/blob"_s).toEncoded()));
    server.route("GET", u"/blob"_s, test::FakeHttpReply::chunked({ body.left(100000), body.mid(100000) }));
    server.route("GET", u"/gone"_s, test::FakeHttpReply::text(410, "gone"));
    AssistantDocDownloadController::Options options;
    options.transport = std::make_shared<LoopbackDocTransport>(server.port());
    options.temporaryDirectory = [&] { return dir.path(); };
    options.trustedHost = [](const QString& host) { return host == u"docs.orbel.example"_s || host == u"localhost"_s; };
    AssistantDocDownloadController controller(&registry, u"p"_s, options);

    const AssistantDocFileV1 doc(
        u"d1"_s, u"a.bin"_s, u"application/octet-stream"_s, body.size(), sha256Hex(body), kHost + u"/d1"_s);
    const AssistantDocDownloadOutcome outcome = test::await(controller.download(doc, u"c1"_s));
    ASSERT_TRUE(outcome.localPath) << (outcome.failure ? assistantDocDownloadFailureName(*outcome.failure).toStdString() : "");
    QFile file(*outcome.localPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.lastRequest().path, u"/blob"_s);
    // The body must come without a content encoding, since the declared size and digest describe
    // the plain bytes.
    EXPECT_EQ(server.lastRequest().header("Accept-Encoding"), "identity");

    const AssistantDocFileV1 gone(
        u"d2"_s, u"b.bin"_s, u"application/octet-stream"_s, 4, sha256Hex("gone"), kHost + u"/gone"_s);
    // 410 is treated like 404. The document's size and digest match the error's own text, so the
    // status alone must make the download fail.
    EXPECT_EQ(test::await(controller.download(gone, u"c1"_s)).failure, AssistantDocDownloadFailure::unavailable);
    EXPECT_EQ(registry.liveLeaseCount(), 0);
}

} // namespace assistant_doc_download_test
} // namespace pelican
