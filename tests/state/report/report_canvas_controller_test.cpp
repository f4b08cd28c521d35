/*
 * Tests how the report canvas decides what to open and what to show, with a fake assistant as the
 * source of chat messages and a fake gateway whose bundle requests wait until a test answers them.
 * Message changes reach the controller through the assistant's notifier and may lead it to restore
 * or auto-open a report. Each open or refresh adds one gateway call, and tests answer these by
 * index, in any order and also too late. The resulting phase, bundle and labels are read from the
 * controller's state.
 */
#include "core/errors.h"
#include "core/spawn.h"
#include "state/report/report_canvas_controller.h"
#include "state/report/report_gateway_exception.h"
#include "state/report/report_test_fixtures.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using Message = ReportCanvasAssistant::Message;
using Role = ReportCanvasAssistant::Role;
using CanvasStatus = ReportCanvasAssistant::Status;

// Is its own notifier. Tests change the public fields freely and nothing is announced until
// touch(), so several changes can reach the controller as one.
class AssistantFake final : public ChangeNotifier, public ReportCanvasAssistant {
public:
    ChangeNotifier* changes() override { return this; }
    QString currentConversationId() const override
    {
        // Having no conversation is reported by throwing, not by an empty id, so the controller's
        // code has to cope with that.
        if (conversationId.isEmpty())
            throw StateError(u"no current conversation"_s);
        return conversationId;
    }
    std::vector<Message> currentMessages() const override
    {
        // Called only for its exception: without a conversation there are no messages either.
        currentConversationId();
        return messages;
    }
    bool currentMessagesLoaded() const override { return loaded; }
    bool isLoadingInitialHistory() const override { return initialLoading; }
    bool isConversationSending(const QString& id) const override { return id == sending; }
    void touch() { notifyChanged(); }

    QString conversationId = u"c1"_s;
    std::vector<Message> messages;
    bool loaded = true;
    bool initialLoading = false;
    QString sending;
};

// The defaults describe a reply that may open by itself: a ready reference that asks for the
// sidebar. Tests override just the part that should change the outcome, and without a report id
// the message has no reference at all.
Message reply(const QString& id, CanvasStatus status, std::optional<QString> reportId = std::nullopt,
    const char* refStatus = "ready", const char* hint = "open_sidebar", const QString& conversation = u"c1"_s)
{
    Message message { id, conversation, Role::assistant, status, std::nullopt };
    if (reportId) {
        ReportRefV1 ref;
        ref.reportId = *reportId;
        ref.sourceConversationId = conversation;
        ref.statusText = QString::fromLatin1(refStatus);
        ref.presentationHint = QString::fromLatin1(hint);
        ref.title = u"周报"_s;
        message.reportRef = ref;
    }
    return message;
}

class ReportCanvasControllerTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    AssistantFake assistant;
    std::shared_ptr<test::ReportGatewayFake> gateway = std::make_shared<test::ReportGatewayFake>();
    std::unique_ptr<ReportCanvasController> canvas;

    // Calls left waiting would keep their coroutines, and the gateway they hold, alive.
    ~ReportCanvasControllerTest() override
    {
        // The controller goes first, so the failures handed to the waiting calls afterwards find
        // no canvas left to update.
        canvas.reset();
        gateway->failPending();
    }

    // Separate from the constructor so that a test can set up messages first and have the
    // controller meet them as existing history.
    void create() { canvas = std::make_unique<ReportCanvasController>(&assistant, gateway); }
    auto& bundles() { return gateway->bundles; }
    ReportCanvasPhase phase() const { return canvas->state().phase; }
};

// Tells two ways of opening apart: a report found in the history is restored, while a reply opens
// its report only if the controller saw that same message pending before it completed.
TEST_F(ReportCanvasControllerTest, AutoOpensOnlyRepliesSeenPendingAndOnlyOnce)
{
    assistant.messages = { reply(u"old"_s, CanvasStatus::completed, u"rp0"_s) };
    create();
    canvas->setAssistantForeground(true);
    // The old reply is restored (the newest ready reference), not auto-opened.
    ASSERT_EQ(bundles().size(), 1u);
    EXPECT_EQ(bundles().calls[0]->argument, u"rp0"_s);
    bundles().complete(0, ReportBundleEnvelope::fromJson(test::reportEnvelopeJson(u"rp0"_s, u"v1"_s)));
    EXPECT_EQ(phase(), ReportCanvasPhase::ready);

    // The touch() between the two states matters. Without it the controller would first see m1 as
    // already completed, like a reply from the history.
    assistant.messages.push_back(reply(u"m1"_s, CanvasStatus::pending));
    assistant.touch();
    assistant.messages.back() = reply(u"m1"_s, CanvasStatus::completed, u"rp1"_s);
    assistant.touch();
    ASSERT_EQ(bundles().size(), 2u);
    EXPECT_EQ(bundles().calls[1]->argument, u"rp1"_s);
    EXPECT_EQ(phase(), ReportCanvasPhase::loading);
    EXPECT_EQ(canvas->state().source->sourceConversationId, u"c1"_s);
    EXPECT_EQ(canvas->openCount(), 2u);
    // The same completed reply announced again must not open a second time.
    assistant.touch();
    EXPECT_EQ(bundles().size(), 2u);

    gateway->answerBundle(1, u"rp1"_s, u"v7"_s);
    EXPECT_EQ(phase(), ReportCanvasPhase::ready);
    EXPECT_EQ(canvas->state().bundle->versionId, u"v7"_s);
    EXPECT_EQ(gateway->states.size(), 2u); // the query controller was activated for each open

    // A reply without the hint still reopens the report on show; the bundle stays meanwhile.
    assistant.messages.push_back(reply(u"m2"_s, CanvasStatus::pending));
    assistant.touch();
    // This reply lacks the sidebar hint and its reference names another conversation; the matching
    // report id rp1 is what makes it reopen.
    assistant.messages.back() = reply(u"m2"_s, CanvasStatus::completed, u"rp1"_s, "ready", "none", u"c9"_s);
    assistant.touch();
    ASSERT_EQ(bundles().size(), 3u);
    EXPECT_EQ(phase(), ReportCanvasPhase::ready);
    // Not ready: never auto-opens.
    assistant.messages.push_back(reply(u"m3"_s, CanvasStatus::pending));
    assistant.touch();
    assistant.messages.back() = reply(u"m3"_s, CanvasStatus::completed, u"rp9"_s, "empty");
    assistant.touch();
    EXPECT_EQ(bundles().size(), 3u);
}

// Restoring searches from the newest reply back: rp4 is unknown and rp3 failed, so both are passed
// over, and rp2 is taken although it is empty. The older rp1 is not reached even though it is
// ready.
TEST_F(ReportCanvasControllerTest, RestoreTakesEmptyReferencesAndPassesOverFailedOnes)
{
    assistant.messages = { reply(u"a"_s, CanvasStatus::completed, u"rp1"_s),
        reply(u"b"_s, CanvasStatus::completed, u"rp2"_s, "empty"), reply(u"c"_s, CanvasStatus::completed, u"rp3"_s, "failed"),
        reply(u"d"_s, CanvasStatus::completed, u"rp4"_s, "unknown") };
    assistant.loaded = false;
    create();
    canvas->setAssistantForeground(true);
    EXPECT_EQ(bundles().size(), 0u); // messages not loaded yet: still pending
    assistant.loaded = true;
    assistant.touch();
    ASSERT_EQ(bundles().size(), 1u);
    EXPECT_EQ(bundles().calls[0]->argument, u"rp2"_s);
    // The restore is used up after one try, so later notifications do not repeat it.
    assistant.touch();
    EXPECT_EQ(bundles().size(), 1u);

    // Another conversation closes the own report.
    assistant.conversationId = u"c2"_s;
    assistant.messages.clear();
    assistant.touch();
    EXPECT_EQ(phase(), ReportCanvasPhase::closed);
    bundles().complete(0, ReportBundleEnvelope::fromJson(test::reportEnvelopeJson(u"rp2"_s, u"v1"_s)));
    EXPECT_EQ(phase(), ReportCanvasPhase::closed); // the late answer is dropped
}

// Follows one shared report from opening through a temporary failure to its revocation, and checks
// that the status kept for the share changes along with the canvas.
TEST_F(ReportCanvasControllerTest, SharesFailuresAndWarnings)
{
    create();
    ReportRoomRefV1 ref { 1, u"rp1"_s, u"sh1"_s, u"周报"_s, u"v1"_s, 1, QString() };
    // Started but not awaited, because the fake gateway leaves the request open until the test
    // answers it further down.
    spawn(canvas->openShared(ref));
    ASSERT_EQ(bundles().calls[0]->argument, u"share:sh1"_s);
    Json envelope = test::reportEnvelopeJson(u"rp1"_s, u"v3"_s, 3, u"sh1"_s);
    // The reference names version 1 and the envelope version 3. The status below shows 3, so it
    // comes from the answer and not from the reference.
    envelope["updated_since_share"] = true;
    bundles().complete(0, ReportBundleEnvelope::fromJson(envelope));
    EXPECT_EQ(canvas->sharedStatusOf(u"sh1"_s), (ReportSharedStatus { 3, true, std::nullopt }));
    EXPECT_TRUE(canvas->state().isShared());

    // A temporary failure while shown keeps the bundle with a warning.
    spawn(canvas->refresh());
    bundles().fail(1, ReportGatewayException(ReportErrorCode::ledgerUnavailable, QString(), u"ledger_unavailable"_s, true));
    EXPECT_EQ(phase(), ReportCanvasPhase::ready);
    EXPECT_EQ(canvas->state().message, u"暂时无法打开"_s);
    ASSERT_TRUE(canvas->state().bundle);

    spawn(canvas->refresh());
    // Unlike the temporary failure before, a revoked share takes the bundle off the screen and
    // marks the share itself with the label.
    bundles().fail(2, ReportGatewayException(ReportErrorCode::shareRevoked, u"x"_s, u"share_revoked"_s, false));
    EXPECT_EQ(phase(), ReportCanvasPhase::revoked);
    EXPECT_EQ(canvas->state().errorLabel, u"已撤销"_s);
    EXPECT_FALSE(canvas->state().bundle);
    EXPECT_EQ(canvas->sharedStatusOf(u"sh1"_s).label, u"已撤销"_s);
    EXPECT_EQ(canvas->sharedStatusOf(u"other"_s), ReportSharedStatus {});

    // Rollback needs an own report.
    auto rolled = canvas->rollback(u"v1"_s);
    // The refusal arrives as an exception when the task is awaited, not from the call that created
    // it.
    try {
        test::await(std::move(rolled));
        ADD_FAILURE() << "rollback of a share";
    } catch (const ReportGatewayException& e) {
        EXPECT_EQ(e.message(), u"没有打开的报表"_s);
    }
    // The refusal comes before the gateway is reached, so no rollback request was made.
    EXPECT_EQ(gateway->rollbacks.size(), 0u);
}

// Each row gives the same request a different bad answer and names the phase and label it must
// lead to. What went wrong with the content stays distinct from lost access, which has its own
// phase.
TEST_F(ReportCanvasControllerTest, FetchFailureTable)
{
    create();
    struct Case {
        const char* name;
        // Takes the index of the call to answer, since the requests of earlier rows stay in the
        // fake's list.
        std::function<void(test::ReportGatewayFake&, size_t)> answer;
        ReportCanvasPhase phase;
        QString label;
    };
    const Case cases[] = {
        { "other report", [](auto& g, size_t i) { g.answerBundle(i, u"rpX"_s, u"v1"_s); }, ReportCanvasPhase::error,
            u"暂时无法打开"_s },
        { "integrity", [](auto& g, size_t i) {
             // The envelope is valid except for its size, which no longer fits the bundle text, so
             // the integrity check has to catch it.
             Json e = test::reportEnvelopeJson(u"rp1"_s, u"v1"_s);
             e["size"] = 3;
             g.bundles.complete(i, ReportBundleEnvelope::fromJson(e));
         }, ReportCanvasPhase::error, u"报表内容校验未通过"_s },
        { "format", [](auto& g, size_t i) {
             // Size 2 and the hash both match the text "[]", so the integrity check passes and the
             // failure can only come from reading the content, an array that holds no report.
             Json e = test::reportEnvelopeJson(u"rp1"_s, u"v1"_s);
             const std::string text = "[]";
             e["bundle_json"] = text;
             e["size"] = 2;
             e["sha256"] = QCryptographicHash::hash("[]", QCryptographicHash::Sha256).toHex().toStdString();
             g.bundles.complete(i, ReportBundleEnvelope::fromJson(e));
         }, ReportCanvasPhase::error, u"报表内容无法解析"_s },
        { "not member", [](auto& g, size_t i) {
             g.bundles.fail(i, ReportGatewayException(ReportErrorCode::notMember, u"x"_s, u"not_member"_s, false));
         }, ReportCanvasPhase::permissionChanged, u"权限已变化"_s },
        { "other error", [](auto& g, size_t i) { g.bundles.fail(i, std::runtime_error("x")); },
            ReportCanvasPhase::error, u"暂时无法打开"_s },
    };
    for (const Case& c : cases) {
        // Clears what the previous row left behind, so its phase or label cannot pass for the
        // result of this one.
        canvas->invalidate();
        spawn(canvas->openReport(u"rp1"_s, std::nullopt, std::nullopt));
        c.answer(*gateway, bundles().size() - 1);
        EXPECT_EQ(phase(), c.phase) << c.name;
        EXPECT_EQ(canvas->state().errorLabel, c.label) << c.name;
    }
}

// Covers the answers that must change nothing: those arriving after a close, an invalidation or a
// dispose. Gateway calls are numbered 0 to 3 in the order in which the opens were started.
TEST_F(ReportCanvasControllerTest, LateAnswersAreDroppedAndUnavailableGatewaysOpenNothing)
{
    create();
    spawn(canvas->openReport(u"rp1"_s, u"c1"_s, std::nullopt));
    canvas->close();
    gateway->answerBundle(0, u"rp1"_s, u"v1"_s);
    EXPECT_EQ(phase(), ReportCanvasPhase::closed);

    spawn(canvas->openReport(u"rp1"_s, u"c1"_s, std::nullopt));
    canvas->invalidate();
    gateway->answerBundle(1, u"rp1"_s, u"v1"_s);
    EXPECT_EQ(phase(), ReportCanvasPhase::closed);

    spawn(canvas->openReport(u"rp1"_s, u"c1"_s, std::nullopt));
    gateway->answerBundle(2, u"rp1"_s, u"v1"_s);
    // The flag follows the conversation of the report on show, c1, which the assistant now reports
    // as sending.
    assistant.sending = u"c1"_s;
    EXPECT_TRUE(canvas->generating());
    const quint64 opened = canvas->openCount();
    // Reopening the shown report keeps the bundle and clears the warning.
    spawn(canvas->openReport(u"rp1"_s, u"c1"_s, std::nullopt));
    EXPECT_EQ(phase(), ReportCanvasPhase::ready);
    EXPECT_EQ(canvas->openCount(), opened + 1);

    // Without a gateway the open is refused before anything changes: no count, no new source, and
    // rp1 stays on show.
    gateway->available = false;
    spawn(canvas->openReport(u"rp2"_s, std::nullopt, std::nullopt));
    EXPECT_EQ(canvas->openCount(), opened + 1);
    EXPECT_EQ(canvas->state().source->reportId, u"rp1"_s);

    gateway->available = true;
    canvas->dispose();
    spawn(canvas->openReport(u"rp2"_s, std::nullopt, std::nullopt));
    // Answers call 3, the reopening of rp1 that was still waiting. After dispose() its v2 must not
    // replace v1, and the total of 4 calls shows that neither attempt to open rp2 sent a request.
    gateway->answerBundle(3, u"rp1"_s, u"v2"_s);
    EXPECT_EQ(bundles().size(), 4u);
    EXPECT_EQ(canvas->state().bundle->versionId, u"v1"_s);
}

} // namespace
} // namespace pelican
