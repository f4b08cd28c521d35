#include "activity/activity_registry.h"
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

constexpr qint64 kSecond = 1000000;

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

class AssistantControllerTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    test::TempDir dir;
    PlatformPathsOverride paths { dir.path() };
    ActivityRegistry registry;
    std::shared_ptr<JsonAssistantHistoryStore> store = std::make_shared<JsonAssistantHistoryStore>(
        PrincipalCacheNamespace::forProvider(BusinessProviderCode::Crm, u"s"_s));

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

    template<typename Service>
    std::unique_ptr<AssistantController> loadedControllerOver(std::shared_ptr<Service> service)
    {
        auto controller = controllerOver(std::move(service));
        test::await(controller->initialization());
        return controller;
    }

    void cache(const QList<AssistantConversation>& list)
    {
        ASSERT_TRUE(test::await(store->save(list)).ok);
    }

    QList<AssistantConversation> onDisk() { return test::await(store->load()).conversations; }

    static const AssistantMessage& lastMessage(const AssistantController& c)
    {
        return c.currentAssistantMessages().last();
    }
};

TEST_F(AssistantControllerTest, LoadedHistoryIsNormalizedCappedAndSaved)
{
    QList<AssistantConversation> list;
    for (int i = 0; i < 60; ++i) {
        list.append(stored(u"a%1"_s.arg(i, 2, 10, QChar(u'0')), (100 + i) * kSecond, 2));
        list.append(stored(u"z%1"_s.arg(i, 2, 10, QChar(u'0')), (100 + i) * kSecond, 2, kSecond));
    }
    list.append(stored(u"long"_s, 500 * kSecond, 150));
    list.append(stored(u"long"_s, 600 * kSecond, 2));
    cache(list);

    auto service = std::make_shared<test::FakeSableService>();
    auto controller = controllerOver(service);
    EXPECT_TRUE(controller->historyLoading());
    EXPECT_TRUE(controller->sendingDisabled());
    EXPECT_TRUE(controller->showHistorySkeleton());
    test::await(controller->initialization());

    EXPECT_FALSE(controller->historyLoading());
    EXPECT_EQ(controller->currentConversationId(), u"long"_s);
    EXPECT_EQ(controller->currentAssistantMessages().size(), 100);
    EXPECT_EQ(controller->currentConversation().messageCount, 150);
    EXPECT_EQ(controller->currentAssistantMessages().first().id, u"m0050"_s);
    const QList<AssistantConversation>& history = controller->orderedHistory();
    int archived = 0;
    for (const AssistantConversation& c : history)
        archived += c.isArchived() ? 1 : 0;
    EXPECT_EQ(history.size() - archived, 50);
    EXPECT_EQ(archived, 50);
    EXPECT_TRUE(ids(history).contains(u"a59"_s));
    EXPECT_FALSE(ids(history).contains(u"a10"_s));
    EXPECT_EQ(ids(onDisk()), ids(history));
}

TEST_F(AssistantControllerTest, EmptyOrArchivedHistoryInstallsAFreshDraft)
{
    auto service = std::make_shared<test::FakeSableService>();
    auto empty = controllerOver(service);
    const QString first = empty->currentConversationId();
    test::await(empty->initialization());
    EXPECT_NE(empty->currentConversationId(), first);
    EXPECT_EQ(empty->currentConversation().title, u"新对话"_s);
    EXPECT_TRUE(empty->currentConversationId().startsWith(u"c_"_s));
    EXPECT_EQ(empty->currentConversationId().size(), 26);
    EXPECT_TRUE(onDisk().isEmpty());

    cache({ stored(u"old"_s, 10 * kSecond, 2, kSecond) });
    auto archived = loadedControllerOver(service);
    EXPECT_NE(archived->currentConversationId(), u"old"_s);
    EXPECT_EQ(archived->currentConversation().messageCount, 0);
    EXPECT_EQ(ids(onDisk()), QStringList { u"old"_s });
}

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
    EXPECT_FALSE(test::await(controller->send(u"   "_s)));
    EXPECT_TRUE(service->requests.isEmpty());

    QString committed;
    auto sending = controller->send(u"  请   汇总\n本周  销售数据并按区域拆分，给出同比和环比变化  "_s,
        [&](const QString& id) { committed = id; });
    EXPECT_EQ(committed, controller->currentConversationId());
    EXPECT_TRUE(controller->isSending());
    EXPECT_TRUE(controller->sendingDisabled());
    EXPECT_FALSE(test::await(controller->send(u"又一个"_s)));
    test::drainEvents();
    ASSERT_EQ(service->requests.size(), 1);
    const AssistantRequest first = service->requests.first();
    EXPECT_TRUE(first.generateTitle);
    EXPECT_EQ(first.text, u"请   汇总\n本周  销售数据并按区域拆分，给出同比和环比变化"_s);
    EXPECT_EQ(controller->currentConversation().title, u"请 汇总 本周 销售数据并按区域拆分，给出同比和…"_s);
    // The question and its pending answer are stored before the back end answers.
    ASSERT_EQ(onDisk().size(), 1);
    EXPECT_EQ(onDisk().first().messages.size(), 2);

    service->answer(first.clientMessageId, test::replyFor(first.clientMessageId, u"这是汇总"_s));
    EXPECT_TRUE(test::await(std::move(sending)));
    EXPECT_EQ(lastMessage(*controller).status, AssistantMessageStatus::Completed);
    EXPECT_EQ(lastMessage(*controller).markdown, u"这是汇总"_s);
    EXPECT_FALSE(controller->isSending());
    EXPECT_EQ(onDisk().first().messages.last().markdown, u"这是汇总"_s);

    auto second = controller->send(u"再问"_s);
    test::drainEvents();
    EXPECT_FALSE(service->requests.last().generateTitle);
    service->answer(service->requests.last().clientMessageId,
        test::replyFor(service->requests.last().clientMessageId));
    EXPECT_TRUE(test::await(std::move(second)));
    EXPECT_EQ(controller->currentConversation().title, u"请 汇总 本周 销售数据并按区域拆分，给出同比和…"_s);
    EXPECT_EQ(controller->currentConversation().messageCount, 4);
}

TEST_F(AssistantControllerTest, FailuresBecomeTextsByKind)
{
    struct Case {
        std::exception_ptr error;
        QString text;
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
        test::drainEvents();
        service->fail(service->requests.last().clientMessageId, c.error);
        EXPECT_TRUE(test::await(std::move(sending)));
        EXPECT_EQ(lastMessage(*controller).status, AssistantMessageStatus::Failed);
        EXPECT_EQ(lastMessage(*controller).markdown, c.text);
        EXPECT_EQ(controller->canRetry(lastMessage(*controller).id), c.retriable) << c.text.toStdString();
    }
}

TEST_F(AssistantControllerTest, StopAndRetryDropLateAnswers)
{
    auto service = std::make_shared<test::FakeSableService>();
    auto controller = loadedControllerOver(service);
    EXPECT_FALSE(test::await(controller->stopCurrentResponse()));

    auto sending = controller->send(u"问"_s);
    test::drainEvents();
    const QString r1 = service->requests.last().clientMessageId;
    EXPECT_TRUE(test::await(controller->stopCurrentResponse()));
    EXPECT_EQ(service->cancelled, QStringList { r1 });
    EXPECT_TRUE(test::await(std::move(sending)));
    const AssistantMessage stopped = lastMessage(*controller);
    EXPECT_EQ(stopped.markdown, u"已停止生成"_s);
    EXPECT_EQ(stopped.failureMeta->kind, AssistantErrorKind::Interrupted);
    EXPECT_EQ(onDisk().first().messages.last().markdown, u"已停止生成"_s);

    // A user message, the first message and a stopped answer under way are no targets.
    EXPECT_FALSE(controller->canRetry(controller->currentAssistantMessages().first().id));
    auto retrying = controller->retry(stopped.id);
    test::drainEvents();
    EXPECT_FALSE(test::await(controller->retry(stopped.id)));
    const QString r2 = service->requests.last().clientMessageId;
    EXPECT_NE(r2, r1);
    EXPECT_EQ(service->requests.last().text, u"问"_s);
    EXPECT_FALSE(service->requests.last().generateTitle);
    EXPECT_EQ(lastMessage(*controller).id, stopped.id);
    EXPECT_EQ(lastMessage(*controller).status, AssistantMessageStatus::Pending);
    service->answer(r1, test::replyFor(r1, u"迟到"_s));
    service->answer(r2, test::replyFor(r2, u"重答"_s));
    EXPECT_TRUE(test::await(std::move(retrying)));
    EXPECT_EQ(lastMessage(*controller).markdown, u"重答"_s);
    EXPECT_EQ(controller->currentAssistantMessages().size(), 2);
}

TEST_F(AssistantControllerTest, TrimmedConversationKeepsItsFullCount)
{
    cache({ stored(u"big"_s, 500 * kSecond, 150, std::nullopt, 152) });
    auto service = std::make_shared<test::FakeSableService>();
    auto controller = loadedControllerOver(service);
    ASSERT_EQ(controller->currentConversationId(), u"big"_s);
    EXPECT_EQ(controller->currentConversation().messageCount, 152);

    auto sending = controller->send(u"问"_s);
    test::drainEvents();
    EXPECT_EQ(controller->currentAssistantMessages().size(), 100);
    EXPECT_EQ(controller->currentAssistantMessages().first().id, u"m0052"_s);
    EXPECT_EQ(controller->currentConversation().messageCount, 154);
    service->answer(service->requests.last().clientMessageId,
        test::replyFor(service->requests.last().clientMessageId));
    EXPECT_TRUE(test::await(std::move(sending)));
    EXPECT_EQ(controller->currentConversation().messageCount, 154);
    EXPECT_EQ(onDisk().first().messageCount, 154);
}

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
        test::drainEvents();
        service->answer(service->requests.last().clientMessageId,
            test::replyFor(service->requests.last().clientMessageId));
        EXPECT_TRUE(test::await(std::move(sending)));
        EXPECT_GT(controller->currentConversation().updatedAt, lastUpdate);
        lastUpdate = controller->currentConversation().updatedAt;
    }
    for (const AssistantMessage& m : controller->currentAssistantMessages()) {
        EXPECT_GT(m.createdAt, lastTime);
        lastTime = m.createdAt;
        EXPECT_FALSE(seen.contains(m.id));
        seen.insert(m.id);
    }
    EXPECT_EQ(seen.size(), 6);
}

TEST_F(AssistantControllerTest, SelectionLoadsMessagesAndRetriesAFailedLoad)
{
    auto service = std::make_shared<test::FakeRemoteHistory<test::FakeSableService>>();
    service->listed = { AssistantConversation::make(u"r1"_s, u"远端"_s, kSecond, 20 * kSecond, {},
                            { .messageCount = 2, .messagesLoaded = false }),
        AssistantConversation::make(u"r2"_s, u"远端"_s, kSecond, 10 * kSecond, {},
            { .messageCount = 2, .messagesLoaded = false }) };
    service->messagesGate.emplace();
    auto controller = controllerOver(service);
    test::drainEvents();
    EXPECT_FALSE(controller->historyLoading());
    EXPECT_EQ(controller->currentConversationId(), u"r1"_s);
    EXPECT_TRUE(controller->showHistorySkeleton());
    EXPECT_TRUE(controller->sendingDisabled());
    service->messagesGate->fail(std::make_exception_ptr(std::runtime_error("gone")));
    test::await(controller->initialization());
    EXPECT_EQ(controller->persistenceNotice(), u"会话历史加载失败，重新点击该会话可重试"_s);
    EXPECT_FALSE(controller->showHistorySkeleton());
    EXPECT_TRUE(controller->sendingDisabled());

    service->messagesGate.emplace();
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
    EXPECT_EQ(controller->conversations().size(), 2) << "the empty draft is gone";
    EXPECT_FALSE(ids(controller->conversations()).contains(fresh));
}

TEST_F(AssistantControllerTest, DisposeDropsThePendingAnswerAndFencesEverything)
{
    auto service = std::make_shared<test::FakeSableService>();
    auto controller = loadedControllerOver(service);
    auto sending = controller->send(u"问"_s);
    test::drainEvents();
    const QString r1 = service->requests.last().clientMessageId;
    int notified = 0;
    QObject::connect(controller.get(), &ChangeNotifier::changed, [&] { ++notified; });
    controller->dispose();
    test::await(controller->drain());
    EXPECT_EQ(service->closeCount, 1);
    service->answer(r1, test::replyFor(r1));
    test::drainEvents();
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(onDisk().first().messages.last().status, AssistantMessageStatus::Pending);
    EXPECT_FALSE(controller->selectConversation(controller->currentConversationId()));
    controller->newConversation();
    EXPECT_TRUE(controller->sendingDisabled());
    EXPECT_FALSE(test::await(controller->send(u"再问"_s)));
    EXPECT_FALSE(test::await(controller->authorizeTransmission()));
}

TEST_F(AssistantControllerTest, RefusedConsentSendsNothing)
{
    auto service = std::make_shared<test::FakeSableService>();
    bool allow = false;
    auto controller = controllerOver(service, [&]() -> Task<bool> { co_return allow; });
    test::await(controller->initialization());
    EXPECT_FALSE(test::await(controller->send(u"问"_s)));
    EXPECT_TRUE(service->requests.isEmpty());
    EXPECT_EQ(controller->currentConversation().messageCount, 0);
    allow = true;
    EXPECT_TRUE(test::await(controller->authorizeTransmission()));
}

TEST_F(AssistantControllerTest, TitlesForQuestions)
{
    EXPECT_EQ(AssistantController::titleForQuestion(u" a \t b\n\nc "_s), u"a b c"_s);
    EXPECT_EQ(AssistantController::titleForQuestion(QString(24, u'字')), QString(24, u'字'));
    EXPECT_EQ(AssistantController::titleForQuestion(QString(25, u'字')), QString(23, u'字') + u"…"_s);
    const QString emoji = u"😀"_s;
    EXPECT_EQ(AssistantController::titleForQuestion(emoji.repeated(30)), emoji.repeated(23) + u"…"_s);
}

} // namespace assistant_controller_test
} // namespace pelican

namespace pelican {
namespace assistant_controller_test {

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
    EXPECT_EQ(service->mutated.size(), 1);
    test::await(controller->renameConversation(u"c1"_s, QString(30, u'名')));
    EXPECT_EQ(controller->currentConversation().title, QString(23, u'名') + u"…"_s);

    service->mutationError = std::make_exception_ptr(std::runtime_error("down"));
    test::await(controller->renameConversation(u"c1"_s, u"失败"_s));
    EXPECT_EQ(controller->currentConversation().title, QString(23, u'名') + u"…"_s);
    EXPECT_EQ(controller->persistenceNotice(), u"历史未保存，当前对话仍可继续使用"_s);

    Q_EMIT service->feed.titleUpdated({ u"c1"_s, u"  推送\t标题 "_s });
    Q_EMIT service->feed.titleUpdated({ u"unknown"_s, u"x"_s });
    controller->newConversation();
    Q_EMIT service->feed.titleUpdated({ controller->currentConversationId(), u"空"_s });
    test::drainEvents();
    EXPECT_EQ(controller->currentConversation().title, u"新对话"_s);
    EXPECT_EQ(onDisk().first().title, u"推送 标题"_s);
    EXPECT_FALSE(controller->persistenceNotice()) << "a later save clears the notice";
}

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
    EXPECT_EQ(service->archiveCalls, 1);
    EXPECT_NE(controller->currentConversationId(), u"c1"_s);
    EXPECT_EQ(controller->currentConversation().title, u"新对话"_s);
    EXPECT_EQ(ids(controller->archivedConversations()), QStringList { u"c1"_s });
    EXPECT_TRUE(onDisk().first().isArchived() || onDisk().last().isArchived());

    auto back = controller->unarchiveConversation(u"c1"_s);
    auto archiveAgain = controller->archiveConversation(u"c1"_s);
    EXPECT_TRUE(test::await(std::move(back)));
    EXPECT_TRUE(test::await(std::move(archiveAgain)));
    EXPECT_EQ(service->archiveCalls, 3);

    service->archiveAnswer = AssistantConversationArchiveState { u"c2"_s, false, std::nullopt };
    EXPECT_FALSE(test::await(controller->archiveConversation(u"c2"_s)));
    EXPECT_EQ(ids(controller->archivedConversations()), QStringList { u"c1"_s });
    EXPECT_FALSE(test::await(controller->archiveConversation(controller->currentConversationId())));
}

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
    EXPECT_TRUE(controller->archivedConversations().isEmpty());
    EXPECT_EQ(controller->persistenceNotice(), u"历史未保存，当前对话仍可继续使用"_s);
}

TEST_F(AssistantControllerTest, DayGroupsFollowLocalMidnight)
{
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
    EXPECT_EQ(ids(groups[AssistantHistoryGroup::today]), (QStringList { u"future"_s, u"today"_s }));
    EXPECT_EQ(ids(groups[AssistantHistoryGroup::recent]), (QStringList { u"yesterday"_s, u"six"_s }));
    EXPECT_EQ(ids(groups[AssistantHistoryGroup::earlier]), QStringList { u"seven"_s });
    qunsetenv("TZ");
    tzset();
}

} // namespace assistant_controller_test
} // namespace pelican
