/*
 * Drives a remote session close from request to outcome, against a fake server and a hand-moved
 * clock. startClose() spawns the close, closeAnswered() waits for its frame and replies under the
 * same correlation id, and reason() and listed() then show what the coordinator and the store
 * kept. Coordinator state belongs to the store's current binding, so switching the namespace gives
 * a case a fresh start. The last tests go through SessionCloseRequest, which checks before asking
 * and then carries out the chosen action.
 */
#include "session_detail_fixture.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "state/agents/session_close_coordinator.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

const QString kUnconfirmed = u"结束结果未确认，会话已保留。请到目标电脑核对，本次运行不重复发送"_s;

class CloseTest : public test::SessionDetailFixture {
protected:
    // The defaults (mtime 1, running, pid 42) are what snapshot() captures as the session being
    // closed. Tests put a changed variant in the live list to make it differ. With nullopt,
    // claude_pid is left unset here.
    Json session(qint64 mtime = 1, const char* state = "running", std::optional<qint64> pid = 42) const
    {
        Json s = sessionJson("claude", state);
        s["mtime"] = mtime;
        if (pid)
            s["claude_pid"] = *pid;
        return s;
    }
    SessionSnapshot snapshot() const { return SessionSnapshot::fromJson(session()); }
    // Both parameters are taken by value, so the coroutine frame owns the task and a share of the
    // slot. The slot therefore outlives a test body that stops early on a failed assertion.
    static Task<> intoSlot(Task<SessionCloseOutcome> task, std::shared_ptr<std::optional<SessionCloseOutcome>> out)
    {
        *out = co_await std::move(task);
    }
    // Returns while the close is still waiting; an empty slot means no outcome yet. This lets a
    // test look at the state in between or move the clock.
    std::shared_ptr<std::optional<SessionCloseOutcome>> startClose()
    {
        auto out = std::make_shared<std::optional<SessionCloseOutcome>>();
        spawn(intoSlot(SessionCloseCoordinator::forStore(&store)->close(hub.get(), u"d1"_s, snapshot(), &store), out));
        return out;
    }
    /// Closes and answers with `payload` (op "session_close", this session unless told).
    SessionCloseOutcome closeAnswered(Json payload, const char* sessionId = "s1", const std::function<void()>& between = {})
    {
        // Loops close several times in one test, so the wait is for one frame more than before.
        // Otherwise last() could give the correlation id of an earlier close.
        const auto before = sentOf("session_close").size();
        const auto out = startClose();
        EXPECT_TRUE(test::runUntil([&] { return sentOf("session_close").size() > before; }));
        if (between)
            between();
        // A payload that brings its own "op" keeps it, which is how the "other op" case sends a
        // mismatched answer.
        if (!payload.contains("op"))
            payload["op"] = "session_close";
        // The correlation id is the right one in every case, so a rejected answer is rejected for
        // its session id or its payload.
        sendFrame({ { "device_id", "d1" }, { "session_id", sessionId }, { "kind", "command_result" },
            { "corr_id", sentOf("session_close").last()["corr_id"] }, { "payload", std::move(payload) } });
        EXPECT_TRUE(test::runUntil([&] { return out->has_value(); }));
        // If the wait fails, the fallback matches no expected message, so the caller's checks fail
        // too instead of reading an empty optional.
        return out->value_or(SessionCloseOutcome { false, u"none"_s });
    }
    // Asks the coordinator of the same store that startClose() uses, so a running or unconfirmed
    // close shows up here. nullopt means that ending the session is possible.
    std::optional<QString> reason()
    {
        return SessionCloseCoordinator::forStore(&store)->unavailableReason(*hub, u"d1"_s, snapshot(), store);
    }
    bool listed() const
    {
        // The session lists leave dismissed sessions out.
        for (const auto& d : store.devices())
            for (const auto& s : d.sessions)
                if (s.sessionId == u"s1"_s)
                    return true;
        return false;
    }
};

TEST_F(CloseTest, ConfirmedCloseHidesTheSessionOnce)
{
    live(Json::array({ session() }));
    const auto outcome = closeAnswered({ { "ok", true } });
    EXPECT_TRUE(outcome.closed);
    EXPECT_EQ(outcome.message, u"已结束执行"_s);
    EXPECT_EQ(sentOf("session_close").last()["payload"], (Json { { "source", "claude" } }));
    EXPECT_FALSE(listed());
}

TEST_F(CloseTest, AnswersThatProveNothingLeaveTheStateUnknownForGood)
{
    struct Case {
        const char* name;
        Json payload;
        const char* sessionId;
    };
    // Each answer has the right correlation id but one flaw. A success needs this session, the
    // matching op and a boolean true; the text "true" does not count. The delivery-unknown marker
    // outweighs even ok true, and it is also found inside a longer error text.
    const Case cases[] = {
        { "other session", { { "ok", true } }, "s2" },
        { "ok as text", { { "ok", "true" } }, "s1" },
        { "other op", { { "ok", true }, { "op", "session_rename" } }, "s1" },
        { "delivery code", { { "ok", true }, { "error_code", "session_close_delivery_unknown" } }, "s1" },
        { "delivery text", { { "ok", false }, { "error", "x session_close_delivery_unknown y" } }, "s1" },
    };
    for (const auto& c : cases) {
        // An unconfirmed close blocks further ones under the same binding, so each case gets its
        // own namespace. The session list has to be filled again after the switch.
        store.switchNamespace(PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, QString::fromLatin1(c.name)));
        live(Json::array({ session() }));
        const auto outcome = closeAnswered(c.payload, c.sessionId);
        EXPECT_FALSE(outcome.closed) << c.name;
        EXPECT_EQ(outcome.message, kUnconfirmed) << c.name;
        EXPECT_EQ(reason(), u"上次结束结果未确认，请到目标电脑核对；本次运行不重复发送"_s) << c.name;
        // Without proof that the session ended, it has to stay visible, as it may still be
        // running.
        EXPECT_TRUE(listed()) << c.name;
    }
}

TEST_F(CloseTest, NoAnswerIn30SecondsIsNeverResent)
{
    live(Json::array({ session() }));
    const auto out = startClose();
    ASSERT_TRUE(test::runUntil([&] { return sentOf("session_close").size() == 1; }));
    EXPECT_EQ(reason(), u"正在结束执行，请等待回执"_s);
    // Reaches the 30 s limit without real waiting; the close then ends as unconfirmed, not as
    // failed.
    clock.advance(30000);
    ASSERT_TRUE(test::runUntil([&] { return out->has_value(); }));
    EXPECT_EQ((*out)->message, kUnconfirmed);
    // The second close returns the blocking reason and sends no frame, so the count below stays at
    // 1. Sending again could end a session twice when only the first receipt was lost.
    const auto again = test::await(SessionCloseCoordinator::forStore(&store)->close(hub.get(), u"d1"_s, snapshot(), &store));
    EXPECT_EQ(again.message, u"上次结束结果未确认，请到目标电脑核对；本次运行不重复发送"_s);
    EXPECT_EQ(sentOf("session_close").size(), 1);

    // A new binding starts with a fresh coordinator.
    store.switchNamespace(PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"other"_s));
    live(Json::array({ session() }));
    EXPECT_EQ(reason(), std::nullopt);
}

TEST_F(CloseTest, RefusalsAreNamedByCode)
{
    // Known codes map to fixed texts, and the two queue codes share one. An unknown code shows the
    // "error" text, here 忙, and an answer with neither gets a default.
    const std::pair<Json, QString> cases[] = {
        { { { "ok", false }, { "error_code", "native_session_close_disabled" } }, u"该原生终端暂不支持远程结束，请到目标电脑操作"_s },
        { { { "ok", false }, { "error_code", "desktop_owner_not_found" } }, u"未找到该 Codex 会话的窗口，请到目标电脑核对"_s },
        { { { "ok", false }, { "error_code", "desktop_ipc_unavailable" } }, u"目标电脑的 Codex 控制连接不可用，请稍后重试"_s },
        { { { "ok", false }, { "error_code", "desktop_turn_identity_unknown" } }, u"无法确认该 Codex 当前任务，未执行结束操作"_s },
        { { { "ok", false }, { "error_code", "desktop_queue_unavailable" } }, u"无法确认该 Codex 的待执行消息，未执行结束操作"_s },
        { { { "ok", false }, { "error_code", "desktop_queue_unsupported" } }, u"无法确认该 Codex 的待执行消息，未执行结束操作"_s },
        { { { "ok", false }, { "error_code", "other" }, { "error", "忙" } }, u"结束失败：忙"_s },
        { { { "ok", false } }, u"结束失败：目标电脑未确认"_s },
    };
    live(Json::array({ session() }));
    for (const auto& [payload, message] : cases) {
        const auto outcome = closeAnswered(payload);
        EXPECT_FALSE(outcome.closed);
        EXPECT_EQ(outcome.message, message) << payload.dump();
        // A clear refusal proves that nothing was ended, so closing stays available. That is why
        // these cases can share one binding, unlike the unconfirmed ones.
        EXPECT_EQ(reason(), std::nullopt) << payload.dump();
    }
}

TEST_F(CloseTest, ConfirmedCloseKeepsASessionThatMovedOn)
{
    struct Case {
        const char* name;
        Json after;
        bool closed;
        QString message;
    };
    // Compared with the snapshot (mtime 1, pid 42) once the close is confirmed. A running session
    // with mtime 5 or with pid 7 counts as new activity and stays listed. An idle one, one without
    // a pid, or one gone from the list counts as ended.
    const Case cases[] = {
        { "newer and running", session(5, "running"), false, u"结束操作已确认，会话有新活动，已保留列表项"_s },
        { "newer but idle", session(5, "idle"), true, u"已结束执行"_s },
        { "other pid", session(1, "running", 7), false, u"结束操作已确认，会话有新活动，已保留列表项"_s },
        { "pid gone", session(1, "running", std::nullopt), true, u"已结束执行"_s },
        { "gone", Json(), true, u"已结束执行"_s },
    };
    for (const auto& c : cases) {
        store.switchNamespace(PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, QString::fromLatin1(c.name)));
        live(Json::array({ session() }));
        // The live list changes after the request has left and before its answer, so the check has
        // to read the store again when the receipt arrives. A null `after` stands for an empty
        // list.
        const auto outcome = closeAnswered({ { "ok", true } }, "s1", [&] {
            live(c.after.is_null() ? Json::array() : Json::array({ c.after }));
        });
        EXPECT_EQ(outcome.closed, c.closed) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
    }
}

TEST_F(CloseTest, HidingWorksOfflineEndingDoesNot)
{
    live(Json::array({ session() }));
    EXPECT_EQ(reason(), std::nullopt);
    Json otherPid = session(1, "running", 9);
    // Pid 9 instead of the snapshot's 42 means another process now runs this session, so the
    // user's confirmation no longer fits it.
    live(Json::array({ otherPid }));
    EXPECT_EQ(reason(), u"会话执行身份已变化，请重新确认"_s);
    // Puts the matching pid back first, so that the only thing left to refuse is the lost
    // connection.
    live(Json::array({ session() }));
    server.drop();
    ASSERT_TRUE(test::runUntil([&] { return !hub->isConnected(); }));
    EXPECT_EQ(reason(), u"设备离线，暂时无法结束执行"_s);
    // Hiding changes the local list only, so it needs no connection.
    EXPECT_TRUE(SessionCloseCoordinator::forStore(&store)->hide(u"d1"_s, snapshot(), store));
    EXPECT_FALSE(listed());

    // A store that was never bound to a namespace has no binding to keep a coordinator for, so
    // forStore() throws.
    TruthStore unbound;
    EXPECT_THROW(SessionCloseCoordinator::forStore(&unbound), StateError);
}

TEST_F(CloseTest, AnIdentityChangeDuringTheWaitIgnoresTheAnswer)
{
    live(Json::array({ session() }));
    // The receipt is a valid success, but the store belongs to another identity by then. It must
    // not be reported as closed there.
    const auto outcome = closeAnswered({ { "ok", true } }, "s1",
        [&] { store.switchNamespace(PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"x"_s)); });
    EXPECT_FALSE(outcome.closed);
    EXPECT_EQ(outcome.message, u"身份已切换，已忽略原会话回执"_s);
}

TEST_F(CloseTest, ARequestRefusesBeforeTheSheetAndNamesWhatStopsIt)
{
    // The second argument makes the device read-only, which refusal() reports before any choice is
    // offered.
    live(Json::array({ session() }), false);
    EXPECT_EQ(SessionCloseRequest(hub.get(), &store, u"d1"_s, snapshot()).refusal(), u"只读设备不可关闭会话"_s);

    live(Json::array({ session() }));
    SessionCloseRequest request(hub.get(), &store, u"d1"_s, snapshot());
    EXPECT_EQ(request.refusal(), std::nullopt);
    EXPECT_EQ(request.stopUnavailableReason(), std::nullopt);
    // The request already exists when the pid changes, and it still reports the change: the reason
    // is worked out at each call, not stored at construction.
    live(Json::array({ session(1, "running", 9) }));
    EXPECT_EQ(request.stopUnavailableReason(), u"会话执行身份已变化，请重新确认"_s);
}

TEST_F(CloseTest, ARequestCarriesOutTheAnswerOrSaysWhyNot)
{
    live(Json::array({ session() }));
    {
        SessionCloseRequest request(hub.get(), &store, u"d1"_s, snapshot());
        ASSERT_EQ(request.refusal(), std::nullopt);
        // The switch falls between refusal() and run(), as when the user changes identity with the
        // sheet open. run() checks the binding again, so even a local hide is turned down.
        store.switchNamespace(PrincipalCacheNamespace::forProvider(BusinessProviderCode::Birch, u"x"_s));
        const SessionCloseResult switched = test::await(request.run(u"hide"_s));
        EXPECT_FALSE(switched.closed);
        EXPECT_EQ(switched.notice, u"身份已切换，请重试"_s);
    }
    // Goes back to the fixture's own namespace so that the second request starts under a matching
    // binding.
    store.switchNamespace(kNs);
    live(Json::array({ session() }));
    SessionCloseRequest hiding(hub.get(), &store, u"d1"_s, snapshot());
    ASSERT_EQ(hiding.refusal(), std::nullopt);
    // Hiding removes the session from the list without a session_close frame, and a success
    // carries no notice.
    const SessionCloseResult hidden = test::await(hiding.run(u"hide"_s));
    EXPECT_TRUE(hidden.closed);
    EXPECT_EQ(hidden.notice, std::nullopt);
    EXPECT_FALSE(listed());
    EXPECT_TRUE(sentOf("session_close").isEmpty());
}

} // namespace
} // namespace pelican
