/*
 * Runs the assistant's HTTP client, and the history sync built on it, against a local fake server
 * and checks both the parsed results and the requests that arrived. The fixture holds the server
 * and a session, and client() makes a new client for that server at each call. A test registers a
 * route, starts a call and awaits its task; a failed fetch comes back as nullopt, with the reason
 * in the log. Where replies are held back, the test has to wait until the server has the request
 * before it moves the clock or releases anything.
 */
#include "net/assistant/sable_ai_v3_api_client.h"

#include "core/json_object.h"
#include "log/log.h"
#include "net/assistant/sable_assistant_remote_history.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeHttpReply;
using test::FakeHttpServer;

// The session id contains a space so that the tests can see how it is encoded in a query. The line
// addresses are left to the caller because they decide whether the session may be sent at all.
SableBusinessSession sableV3Session(QStringList urls, QString selected)
{
    return SableBusinessSession::make(u"ss 1"_s, u"42"_s, u"王芳"_s, 7, std::nullopt, urls, selected);
}

// Searches the lines still pending in the log, so it relies on the reset in SetUp to keep an
// earlier test's lines from matching.
bool sableLogged(const QString& text)
{
    for (const QString& line : Log::pendingLines()) {
        if (line.contains(u"[sableai-v3] "_s + text))
            return true;
    }
    return false;
}

class SableV3Test : public ::testing::Test {
protected:
    void SetUp() override { Log::resetForTesting(); }

    SableAiV3ApiClient client() const { return SableAiV3ApiClient(server.url(u"/ai"_s).toString()); }
    QUrlQuery lastQuery() const { return QUrlQuery(QString::fromLatin1(server.lastRequest().query)); }

    FakeHttpServer server;
    // The selected line is an IP address; the offered domain one is what the service accepts.
    SableBusinessSession session = sableV3Session(
        { u"http://10.1.2.3:8080/sable/"_s, u"https://sable.example/sable/"_s }, u"http://10.1.2.3:8080/sable/"_s);
};

// Three of the six entries survive: c4 has no creation time, the next has no id, and 7 is not an
// object. A bad entry costs only itself, not the whole list.
TEST_F(SableV3Test, TheListIsReadLenientlyWithTheDomainLineAsIdentity)
{
    server.route("GET", u"/ai/api/conversations"_s, FakeHttpReply::json(200, R"({"conversations":[
        {"conversation_id":"c1","created_at":"2026-01-01T08:00:00Z","updated_at":1767258000000,
         "title":" 周报 ","history_revision":5},
        {"conversation_id":"c2","created_at":"2026-01-01T08:00:00Z","title":" ","history_revision":0},
        {"conversation_id":"c3","created_at":"2026-01-01T08:00:00Z","history_revision":"4"},
        {"conversation_id":"c4"}, {"created_at":"2026-01-01T08:00:00Z"}, 7]})"));
    const auto list = test::await(client().listConversations(session));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 3);
    // Both time forms end up in microseconds: the ISO text 08:00 UTC becomes 1767254400000000, and
    // the number 1767258000000, taken as milliseconds, is multiplied by 1000, one hour later. The
    // title is trimmed.
    EXPECT_EQ(list->at(0), (SableRemoteConversationSummary { u"c1"_s, u"周报"_s, 1767254400000000,
                               1767258000000000, 5 }));
    // A blank title gets a fixed label, and a missing update time falls back to the creation time.
    EXPECT_EQ(list->at(1).title, u"历史对话"_s);
    EXPECT_EQ(list->at(1).updatedAt, list->at(1).createdAt);
    // A revision of 0 and a revision sent as text both count as no revision, so neither can later
    // match a cached one.
    EXPECT_EQ(list->at(1).historyRevision, std::nullopt);
    EXPECT_EQ(list->at(2).historyRevision, std::nullopt);
    const QUrlQuery query = lastQuery();
    EXPECT_EQ(query.queryItemValue(u"sable_session_id"_s, QUrl::FullyDecoded), u"ss 1"_s);
    EXPECT_EQ(query.queryItemValue(u"sable_base_url"_s, QUrl::FullyDecoded), u"https://sable.example/sable/"_s);
    EXPECT_EQ(query.queryItemValue(u"page"_s), u"1"_s);
    EXPECT_EQ(query.queryItemValue(u"page_size"_s), u"100"_s);
    EXPECT_EQ(server.lastRequest().header("accept"), "application/json");

    // Registering the same route again replaces the reply. The two failures take different paths:
    // a bad status is logged as unavailable, a body cut short under status 200 as failed.
    server.route("GET", u"/ai/api/conversations"_s, FakeHttpReply::json(500, "{}"));
    EXPECT_EQ(test::await(client().listConversations(session)), std::nullopt);
    EXPECT_TRUE(sableLogged(u"conversations unavailable: http 500"_s));
    server.route("GET", u"/ai/api/conversations"_s, FakeHttpReply::json(200, "{\"conversations\":"));
    EXPECT_EQ(test::await(client().listConversations(session)), std::nullopt);
    EXPECT_TRUE(sableLogged(u"conversations failed: "_s));
    // The session id and the service address must stay out of the log even when a call fails.
    for (const QString& line : Log::pendingLines())
        EXPECT_FALSE(line.contains(u"ss 1"_s) || line.contains(u"sable.example"_s)) << line.toStdString();
}

TEST_F(SableV3Test, AnIpOnlySessionIsNeverSentButTemplatesAreStillAsked)
{
    // The IPv6 address in brackets, with a port, has to be recognised as an address just like the
    // IPv4 one.
    const auto ipOnly = sableV3Session({ u"http://10.1.2.3/sable/"_s, u"https://[fd00::1]:8443/sable/"_s },
        u"https://[fd00::1]:8443/sable/"_s);
    EXPECT_EQ(sableDomainFormBaseUrl(ipOnly), std::nullopt);
    // A name with numbers in it is still a name; the first one after the addresses is taken.
    const auto mixed = sableV3Session({ u"http://127.0.0.1:8080/"_s, u"https://10.0.0.7.nip.example/sable/"_s,
                                          u"https://erp2.example/sable/"_s },
        u"http://127.0.0.1:8080/"_s);
    EXPECT_EQ(sableDomainFormBaseUrl(mixed), u"https://10.0.0.7.nip.example/sable/"_s);
    EXPECT_EQ(test::await(client().listConversations(ipOnly)), std::nullopt);
    EXPECT_EQ(test::await(client().fetchConversationMessages(ipOnly, u"c1"_s)), std::nullopt);
    // A count of zero shows that both nullopt results were decided before any network access, not
    // by a refusal from the server.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(sableLogged(u"skip: sableUrls 全为 IP 线路，域名白名单必拒"_s));

    // Four of the six templates remain: "b" has nothing but blank questions and the last has no
    // id.
    server.route("GET", u"/ai/api/analysis/templates"_s, FakeHttpReply::json(200, R"({"templates":[
        {"id":7,"name":" 销量 ","questions":[" ","本月销量？"]},
        {"id":"b","name":"空","questions":["  "]},
        {"id":"c","name":"库存","questions":["库存？"]},
        {"id":"d","name":"回款","questions":["回款？"]},
        {"id":"e","name":"退货","questions":["退货？"]}, {"name":"无id","questions":["x"]}]})"));
    const auto prompts = test::await(client().fetchTemplates(ipOnly));
    ASSERT_TRUE(prompts.has_value());
    ASSERT_EQ(prompts->size(), 4);
    // The numeric id 7 is turned into text for the prompt id, and the question used is the first
    // one that is not blank.
    EXPECT_EQ(prompts->at(0), (AssistantPrompt { u"sable-template-7"_s, u"销量"_s, u"本月销量？"_s,
                                  AssistantPromptTier::Primary }));
    // The tier goes by position among the kept templates: the first three are Primary, the fourth
    // is More.
    EXPECT_EQ(prompts->at(2).tier, AssistantPromptTier::Primary);
    EXPECT_EQ(prompts->at(3).tier, AssistantPromptTier::More);
    // The exact query shows that templates are asked with the session id alone. No base URL is
    // needed, which is why a session without a domain line can still ask.
    EXPECT_EQ(server.lastRequest().query, "sable_session_id=ss%201");
}

// Two of the five messages are kept. The system role, the blank a2, which has no tool result
// either, and the message without an id are dropped.
TEST_F(SableV3Test, MessagesBecomeCompletedAssistantMessages)
{
    server.route("GET", u"/ai/api/conversations/c 1/messages"_s, FakeHttpReply::json(200, R"({"messages":[
        {"role":"system","id":"s","created_at":"2026-01-01T08:00:00Z","content":"x"},
        {"role":"user","id":"u1","created_at":"2026-01-01T08:00:00Z","content":" 问 "},
        {"role":"assistant","id":"a1","created_at":"2026-01-01T08:00:01Z","rows_truncated":true,
         "tool_results":[{"type":"query_result","data":{"columns":[{"field":"n","display":"N"}],"rows":[{"n":1}]}},{"type":"x"}]},
        {"role":"assistant","id":"a2","created_at":"2026-01-01T08:00:02Z","content":" "},
        {"role":"assistant","created_at":"2026-01-01T08:00:02Z","content":"无 id"}]})"));
    const auto messages = test::await(client().fetchConversationMessages(session, u"c 1"_s));
    ASSERT_TRUE(messages.has_value());
    ASSERT_EQ(messages->size(), 2);
    EXPECT_EQ(messages->at(0).id, u"sable-srv-u1"_s);
    EXPECT_EQ(messages->at(0).markdown, u"问"_s);
    EXPECT_FALSE(messages->at(0).replyMeta.has_value());
    EXPECT_EQ(messages->at(1).conversationId, u"c 1"_s);
    // This message has no content of its own, so its text comes from the query result table. The
    // unknown tool result "x" adds nothing, and rows_truncated appends the closing note.
    EXPECT_EQ(messages->at(1).markdown, u"| N |\n| --- |\n| 1 |\n\n> 表格较长，历史里仅保留前 100 行。"_s);
    ASSERT_TRUE(messages->at(1).replyMeta.has_value());
    EXPECT_EQ(messages->at(1).replyMeta->sourceLabels, QStringList { u"黑貂 AI"_s });
    EXPECT_EQ(messages->at(1).status, AssistantMessageStatus::Completed);
}

TEST_F(SableV3Test, AHeldAnswerGivesNoneAfterTenSeconds)
{
    test::FakeClock clock;
    server.route("GET", u"/ai/api/conversations"_s, FakeHttpReply::json(200, "{}").held());
    // The fake clock counts in microseconds and the limit is in milliseconds, hence the factor of
    // 1000.
    const qint64 bound = clock.nowMicros() + SableAiV3ApiClient::kTimeoutMs * 1000;
    auto list = client().listConversations(session);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The request's connect limit is due with the answer's. The client hears that the request went
    // out on its network thread's time, maybe after the server has it, and only then drops that limit.
    ASSERT_TRUE(test::runUntil([&] { return clock.timersDueAt(bound) == 1; }));
    // Time moves only here, so the request ends by its own limit and the test does not wait in
    // real time.
    clock.advance(SableAiV3ApiClient::kTimeoutMs);
    EXPECT_EQ(test::await(std::move(list)), std::nullopt);
    EXPECT_TRUE(sableLogged(u"conversations timeout"_s));
    server.release();
}

TEST_F(SableV3Test, TheSyncLoadsWhatIsNewInGroupsOfFour)
{
    // c0..c11 are new; "same" and "older" are cached as they are, "revised" and "bare" are not.
    QByteArray items = R"({"conversation_id":"same","created_at":1,"history_revision":5},
        {"conversation_id":"older","created_at":1,"updated_at":1000},
        {"conversation_id":"revised","created_at":1,"history_revision":5},
        {"conversation_id":"bare","created_at":1,"history_revision":5})";
    // With the four above, the list has 16 entries. Two are cached and 14 need loading, more than
    // one sync takes.
    for (int i = 0; i < 12; ++i)
        items += R"(,{"conversation_id":"c)" + QByteArray::number(i) + R"(","created_at":1})";
    server.route("GET", u"/ai/api/conversations"_s, FakeHttpReply::json(200, "{\"conversations\":[" + items + "]}"));
    // The messages are sent newest first, so the order checked at the end must come from the sync
    // itself.
    const QByteArray messages = R"({"messages":[
        {"role":"assistant","id":"a","created_at":2000,"content":"答"},
        {"role":"user","id":"u","created_at":1000,"content":"问"}]})";
    for (const QString& id : { u"revised"_s, u"bare"_s })
        server.route("GET", u"/ai/api/conversations/"_s + id + u"/messages"_s, FakeHttpReply::json(200, messages).held());
    for (int i = 0; i < 12; ++i)
        server.route("GET", u"/ai/api/conversations/c"_s + QString::number(i) + u"/messages"_s,
            i == 3 ? FakeHttpReply::json(200, R"({"messages":[]})").held() : FakeHttpReply::json(200, messages).held());
    // Each identity holds an update time in microseconds and a revision. "same" matches on
    // revision 5 although its time is 0; "older" has no revision and matches on time, 1000 ms
    // being 1000000. "bare" has no cached revision to compare with 5, so it is loaded again.
    QHash<QString, AssistantHistoryIdentity> identities;
    identities.insert(u"same"_s, { 0, 5 });
    identities.insert(u"older"_s, { 1000000, std::nullopt });
    identities.insert(u"revised"_s, { 0, 4 });
    identities.insert(u"bare"_s, { 0, std::nullopt });

    const SableAssistantRemoteHistory history(session, client());
    auto sync = history.syncByIdentity(identities);
    // Each group is all in flight before any of the next one is asked.
    int asked = 1; // the list
    for (const int size : { 4, 4, 2 }) {
        // The expected totals run 5, 9 and 11: the list request plus groups of 4, 4 and 2.
        asked += size;
        // The group's requests have all come (the previous group has left its holds then).
        ASSERT_TRUE(test::runUntil([&] { return server.requestCount() >= asked && server.waiting() == size; }));
        // This wait is meant to run out, so its result is ignored. It gives a request sent too
        // early the chance to arrive before the count is checked.
        test::runUntil([&] { return server.requestCount() > asked; }, 50);
        EXPECT_EQ(server.requestCount(), asked);
        server.release(size);
    }
    const auto synced = test::await(std::move(sync));
    ASSERT_TRUE(synced.has_value());
    QStringList ids;
    for (const auto& conversation : *synced)
        ids.append(conversation.id);
    // Ten loads: revised, bare, c0..c7; c3 had no messages.
    EXPECT_EQ(ids, (QStringList { u"revised"_s, u"bare"_s, u"c0"_s, u"c1"_s, u"c2"_s, u"c4"_s,
                       u"c5"_s, u"c6"_s, u"c7"_s }));
    const AssistantConversation& first = synced->at(0);
    EXPECT_EQ(first.historyRevision, 5);
    EXPECT_TRUE(first.messagesLoaded);
    EXPECT_EQ(first.messageCount, 2);
    ASSERT_EQ(first.messages.size(), 2);
    EXPECT_EQ(first.messages[0].id, u"sable-srv-u"_s); // oldest first
    // One list request and ten loads. The empty c3 used up one of the ten, and c8 was not fetched
    // in its place.
    EXPECT_EQ(server.requestCount(), 11);
}

} // namespace
} // namespace pelican
