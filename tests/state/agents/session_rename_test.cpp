/*
 * Checks renaming a session from the typed title to the title shown. The first two tests cover the
 * pure functions that turn errors and validation results into messages. The others use RenameTest,
 * which submits over the loopback link, answers as the hub would and compares the typed outcome
 * with the title held by the store. Several tests also count the session_rename frames, since a
 * refused or timed-out rename must not cause a further one.
 */
#include "session_detail_fixture.h"

#include "core/spawn.h"
#include "state/agents/session_rename.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// submit() starts a rename and leaves it running, answered() carries one through to its outcome,
// and reason() and shownTitle() read the state that decides or results from it.
class RenameTest : public test::SessionDetailFixture {
protected:
    using Kind = SessionRenameSubmitKind;

    // Static with by-value parameters, so the coroutine frame itself keeps the task and the slot
    // alive after submit() has returned.
    static Task<> intoSlot(Task<SessionRenameSubmission> task, std::shared_ptr<std::optional<SessionRenameSubmission>> out)
    {
        *out = co_await std::move(task);
    }
    // Returns at once with an empty slot that is filled when the rename ends. This lets a test act
    // while the request is open.
    std::shared_ptr<std::optional<SessionRenameSubmission>> submit(const QString& title, const char* source = "claude")
    {
        auto out = std::make_shared<std::optional<SessionRenameSubmission>>();
        spawn(intoSlot(submitAgentSessionRename(hub.get(), u"d1"_s, store.namespaceLease(), u"s1"_s,
                           QString::fromLatin1(source), &store, title),
            out));
        return out;
    }
    /// Sends a rename and answers it with `payload`.
    SessionRenameSubmission answered(const QString& title, Json payload, const std::function<void()>& between = {})
    {
        // Counted first so that a second call in the same test waits for its own frame and not for
        // an earlier one, whose correlation id would be the wrong one to answer.
        const auto before = sentOf("session_rename").size();
        const auto out = submit(title);
        EXPECT_TRUE(test::runUntil([&] { return sentOf("session_rename").size() > before; }));
        // Runs when the request is out and its answer is not, the only point where a change during
        // the wait can be staged.
        if (between)
            between();
        payload["op"] = "session_rename";
        sendFrame({ { "device_id", "d1" }, { "session_id", "s1" }, { "kind", "command_result" },
            { "corr_id", sentOf("session_rename").last()["corr_id"] }, { "payload", std::move(payload) } });
        EXPECT_TRUE(test::runUntil([&] { return out->has_value(); }));
        // EXPECT_TRUE doesn't stop the helper, so a rename that never ended yields this
        // recognisable outcome instead of reading an empty optional.
        return out->value_or(SessionRenameSubmission { Kind::Stale, u"none"_s });
    }
    // Takes a fresh lease on each call, so it can't show the effect of a namespace switch; that
    // case passes an older lease itself.
    std::optional<QString> reason(const char* source = "claude")
    {
        return sessionRenameUnavailableReason(*hub, u"d1"_s, store.namespaceLease(), u"s1"_s, QString::fromLatin1(source), store);
    }
    // Empty both for an unlisted session and for one without a subject. The sessions made by
    // sessionJson() have no subject, so text here comes from a rename.
    QString shownTitle() const
    {
        const auto s = store.observedSession(u"d1"_s, u"claude"_s, u"s1"_s);
        return s ? s->subject.value_or(QString()) : QString();
    }
};

TEST(RenameFailureMessage, FollowsTheTableInOrder)
{
    // The order matters where a text fits two rows: "invalid_title: offline" gets the offline
    // message, not the one for a bad title. Matching ignores case. An unknown text is trimmed and
    // shown after a prefix, so "  disk full  " ends in "disk full", while blank text and no text
    // share the general message.
    const std::pair<std::optional<QString>, QString> cases[] = {
        { u"device OFFLINE"_s, u"目标设备离线，请恢复连接后重试"_s },
        { u"invalid_title: offline"_s, u"目标设备离线，请恢复连接后重试"_s },
        { u"invalid_title"_s, u"标题不符合要求，请修改后重试"_s },
        { u"source_mismatch"_s, u"当前 Agent 不支持重命名"_s },
        { u"Session NOT FOUND"_s, u"会话已不存在，请返回列表刷新"_s },
        { u"只读设备不可操作"_s, u"当前账号没有控制权限"_s },
        { u"Unauthorized"_s, u"当前账号没有控制权限"_s },
        { u"cannot write index"_s, u"标题保存失败，请稍后重试"_s },
        { u"  disk full  "_s, u"保存失败：disk full"_s },
        { u"   "_s, u"保存失败，请稍后重试"_s },
        { std::nullopt, u"保存失败，请稍后重试"_s },
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(sessionRenameFailureMessage(error), text) << error.value_or(u"<none>"_s).toStdString();
}

TEST(RenameValidationMessage, NamesEachProblem)
{
    // One character over the limit of 50.
    const QString title51(51, u'长');
    struct Case {
        QString typed;
        QString source;
        std::optional<QString> message;
    };
    // The fourth row is the current title with spaces around it: it gives no message, although the
    // title is unchanged. The last two rows differ only in the source, which decides whether
    // renaming is supported.
    const Case cases[] = {
        { u"   "_s, u"claude"_s, u"标题不能为空"_s },
        { title51, u"claude"_s, u"标题最多 50 个字符"_s },
        { u"a\nb"_s, u"claude"_s, u"标题不能包含换行或控制字符"_s },
        { u"  旧标题 "_s, u"claude"_s, std::nullopt },
        { u"新标题"_s, u"pi"_s, std::nullopt },
        { u"新标题"_s, u"cursor"_s, u"当前 Agent 不支持重命名"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sessionRenameValidationMessage(validateSessionTitle(c.typed, u"旧标题"_s, c.source), c.typed), c.message)
            << c.typed.toStdString();
}

TEST_F(RenameTest, ConfirmedRenameInstallsTheOverride)
{
    live(Json::array({ sessionJson() }));
    EXPECT_EQ(reason(), std::nullopt);
    // The typed spaces are gone from the request, and the answer repeats the trimmed title and the
    // source. That echo is what confirms the rename and lets the store show the new title.
    const auto result = answered(u"  新标题 "_s, { { "ok", true }, { "data", { { "source", "claude" }, { "title", "新标题" } } } });
    EXPECT_EQ(result.kind, Kind::Success);
    EXPECT_EQ(sentOf("session_rename").last()["payload"], (Json { { "source", "claude" }, { "title", "新标题" } }));
    EXPECT_EQ(shownTitle(), u"新标题"_s);
}

TEST_F(RenameTest, AnswersThatDoNotConfirmAreTypedOutcomes)
{
    struct Case {
        Json payload;
        Kind kind;
        QString message;
    };
    // In the first row the echoed title has a trailing space, so it differs from the one sent and
    // confirms nothing. In the second, ok without data is taken as a device that doesn't know the
    // operation. The last two are refusals whose text goes through the failure table.
    const Case cases[] = {
        { { { "ok", true }, { "data", { { "source", "claude" }, { "title", "新标题 " } } } }, Kind::Malformed,
            u"未收到有效确认，请稍后重试"_s },
        { { { "ok", true } }, Kind::Unsupported, u"当前设备版本不支持重命名，请升级后重试"_s },
        { { { "ok", false }, { "error", "NOT FOUND" } }, Kind::Rejected, u"会话已不存在，请返回列表刷新"_s },
        { { { "ok", false }, { "error", "write failed" } }, Kind::Rejected, u"标题保存失败，请稍后重试"_s },
    };
    live(Json::array({ sessionJson() }));
    for (const auto& c : cases) {
        const auto result = answered(u"新标题"_s, c.payload);
        EXPECT_EQ(result.kind, c.kind) << c.payload.dump();
        EXPECT_EQ(result.message, c.message) << c.payload.dump();
    }
    // After all four answers the store still shows no title, not even after the two that said ok.
    EXPECT_EQ(shownTitle(), QString());
}

TEST_F(RenameTest, ASnapshotDuringTheWaitLeavesNoOverrideButSucceeds)
{
    live(Json::array({ sessionJson() }));
    // The snapshot applied during the wait carries no subject and is newer than the request. The
    // rename still succeeds, but its title is not laid over the newer state.
    const auto result = answered(u"新标题"_s, { { "ok", true }, { "data", { { "source", "claude" }, { "title", "新标题" } } } },
        [&] { live(Json::array({ sessionJson() })); });
    EXPECT_EQ(result.kind, Kind::Success);
    EXPECT_EQ(shownTitle(), QString());
}

TEST_F(RenameTest, NoAnswerIn30SecondsIsATimeOutAndNothingIsResent)
{
    live(Json::array({ sessionJson() }));
    const auto out = submit(u"新标题"_s);
    ASSERT_TRUE(test::runUntil([&] { return sentOf("session_rename").size() == 1; }));
    // Exactly the time limit; the slot fills although the hub has said nothing.
    clock.advance(30000);
    ASSERT_TRUE(test::runUntil([&] { return out->has_value(); }));
    EXPECT_EQ((*out)->kind, Kind::Timeout);
    EXPECT_EQ((*out)->message, u"未收到确认，标题可能稍后同步；不会自动重试"_s);
    // Another minute gives any retry timer time to fire, and the count must still be one.
    clock.advance(60000);
    EXPECT_EQ(sentOf("session_rename").size(), 1);
}

TEST_F(RenameTest, ReasonsComeInTheirOrderAndBlockSending)
{
    // Each step leaves one obstacle in place and restores the list where needed, so the reason
    // returned belongs to that obstacle.
    live(Json::array({ sessionJson() }));
    EXPECT_EQ(reason("cursor"), u"当前 Agent 不支持重命名"_s);
    // The session has no subject and its cwd is "/w"; submitting "w" is rejected before anything
    // is sent.
    const auto unchanged = test::await(
        submitAgentSessionRename(hub.get(), u"d1"_s, store.namespaceLease(), u"s1"_s, u"claude"_s, &store, u"w"_s));
    EXPECT_EQ(unchanged.kind, Kind::Rejected);
    EXPECT_EQ(unchanged.message, u"标题不符合要求，请修改后重试"_s);

    live(Json::array({ sessionJson() }), false);
    EXPECT_EQ(reason(), u"当前账号没有控制权限"_s);
    live(Json::array({}));
    EXPECT_EQ(reason(), u"会话已不在当前列表"_s);

    // Listed and controllable again, so that the dropped link is the only thing left to complain
    // about.
    live(Json::array({ sessionJson() }));
    server.drop();
    ASSERT_TRUE(test::runUntil([&] { return !hub->isConnected(); }));
    EXPECT_EQ(reason(), u"当前离线，无法保存；不会排队发送"_s);
    const auto offline = test::await(
        submitAgentSessionRename(hub.get(), u"d1"_s, store.namespaceLease(), u"s1"_s, u"claude"_s, &store, u"新"_s));
    EXPECT_EQ(offline.kind, Kind::Offline);

    // Taken before the switch on purpose: the lease then belongs to the former namespace, and this
    // reason comes ahead of the link still being down.
    const auto lease = store.namespaceLease();
    store.switchNamespace(PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"other"_s));
    EXPECT_EQ(sessionRenameUnavailableReason(*hub, u"d1"_s, lease, u"s1"_s, u"claude"_s, store),
        u"身份已切换，请重新打开后再试"_s);
    // Covers both submits above, the unchanged title and the offline one.
    EXPECT_TRUE(sentOf("session_rename").isEmpty());
}

TEST_F(RenameTest, ARequestOpensOnAListedSessionAndFollowsTheLink)
{
    live(Json::array({}));
    EXPECT_EQ(SessionRenameRequest(hub.get(), &store, u"d1"_s, u"s1"_s, u"claude"_s).refusal(), u"会话已不在当前列表"_s);

    live(Json::array({ sessionJson() }));
    // refusal() is the check that arms the request. Until it has been called and returned nothing,
    // unavailableReason() reports a changed session, even though the session is listed.
    SessionRenameRequest request(hub.get(), &store, u"d1"_s, u"s1"_s, u"claude"_s);
    EXPECT_EQ(request.unavailableReason(), u"会话状态已变化，请重新打开后再试"_s) << "nothing checked yet";
    ASSERT_EQ(request.refusal(), std::nullopt);
    EXPECT_EQ(request.session().sessionId, u"s1"_s);
    EXPECT_EQ(request.unavailableReason(), std::nullopt);
    int changes = 0;
    QObject::connect(&request, &SessionRenameRequest::changed, [&] { ++changes; });
    server.drop();
    ASSERT_TRUE(test::runUntil([&] { return !hub->isConnected(); }));
    EXPECT_GE(changes, 1);
    EXPECT_EQ(request.unavailableReason(), u"当前离线，无法保存；不会排队发送"_s);
    EXPECT_EQ(test::await(request.submit(u"新"_s)).kind, Kind::Offline);
    // Dropping the link may have raised more than one signal, so the snapshot is measured against
    // the current count.
    const int before = changes;
    live(Json::array({ sessionJson() }));
    EXPECT_GT(changes, before);
    // The request outlives the hub here and must notice that it is gone instead of using the
    // pointer it was given.
    hub.reset();
    EXPECT_EQ(request.unavailableReason(), u"会话状态已变化，请重新打开后再试"_s);
    EXPECT_TRUE(sentOf("session_rename").isEmpty());
}

} // namespace
} // namespace pelican
