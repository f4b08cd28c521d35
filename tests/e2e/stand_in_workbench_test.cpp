// The stand-in's workbench pages read by the client's own workbench client and readers: every
// node type and input kind the client draws, the orders' filter and pages, the template left out
// once known, the sample request refused, stored and kept per person, and a denied action.

#include "auth/identity/login_result.h"
#include "auth/signin/auth_api.h"
#include "auth/signin/vantor_identity_api.h"
#include "auth/tokens/service_token_cache.h"
#include "auth/tokens/service_token_scopes.h"
#include "core/http_client.h"
#include "core/json_read.h"
#include "net/workbench/sdui_client.h"
#include "net/workbench/sdui_request_exception.h"
#include "net/workbench/sdui_template_store.h"
#include "protocol/workbench/sdui_page_payload.h"
#include "protocol/workbench/sdui_tap.h"
#include "stand_in/stand_in_server.h"
#include "stand_in/stand_in_workbench.h"
#include "state/workbench/sdui_form_schema.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "ui/workbench/sdui_node_registry.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::StandInServer;
using test::StandInWorkbench;

class NoTemplates final : public SduiTemplateStore {
public:
    std::optional<Json> read(const QString&) override { return std::nullopt; }
    void write(const QString&, const Json&) override {}
};

void collectTypes(const SduiNodePtr& node, QSet<QString>& types)
{
    if (!node)
        return;
    types.insert(node->w);
    for (const auto& child : node->c)
        collectTypes(child, types);
}

/// One signed-in person's workbench client against the stand-in.
struct Workbench {
    std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
    std::shared_ptr<ServiceTokenCache> tokens;
    std::unique_ptr<SduiClient> client;

    Workbench(StandInServer& server, const QString& mobile)
    {
        AuthApi auth(server.origin(), u"19999999999"_s, http);
        const LoginResult login = test::await(auth.login(mobile, QString::fromLatin1(StandInServer::kSignInCode)));
        auto identity = std::make_shared<VantorIdentityApi>(*login.appSession, *login.identityApiUrl, http);
        tokens = sharedServiceTokenCache(identity, login.me);
        client = std::make_unique<SduiClient>(server.origin() + u"/wf"_s,
            [tokens = tokens](bool) -> Task<QString> {
                co_return (co_await tokens->tokenFor(QString::fromLatin1(SduiClient::kAudience))).accessToken;
            },
            std::make_shared<NoTemplates>(), SduiClient::HomeActivities {}, http);
    }
    SduiPagePayload load(const QString& pageId, bool reuse = false) { return test::await(client->loadPage(pageId, reuse)); }
    /// The failure of a request that must fail.
    std::optional<SduiRequestException> failureOf(Task<Json> call)
    {
        try {
            test::await(std::move(call));
        } catch (const SduiRequestException& e) {
            return e;
        }
        return std::nullopt;
    }
};

TEST(StandInWorkbenchTest, ThePagesUseEveryNodeTypeAndEveryInputKindTheClientDraws)
{
    QSet<QString> types;
    QStringList templates = StandInWorkbench::pageTemplates();
    templates.append(StandInWorkbench::homeTemplate());
    for (const QString& text : std::as_const(templates)) {
        const SduiNodePtr root = SduiNode::parse(Json::parse(text.toStdString()));
        ASSERT_TRUE(root) << text.left(80).toStdString();
        collectTypes(root, types);
    }
    QStringList missing;
    for (const QString& type : SduiNodeRegistry::knownTypes()) {
        if (!types.contains(type))
            missing.append(type);
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u", "_s).toStdString();
    for (const QString& type : std::as_const(types))
        EXPECT_TRUE(SduiNodeRegistry::knownTypes().contains(type)) << "no builder draws " << type.toStdString();
}

TEST(StandInWorkbenchTest, OrdersFilterAndPageAnOrderActsAndTheSampleRequestIsRefusedStoredAndKeptPerPerson)
{
    test::FakeClock clock;
    StandInServer server;
    Workbench wb(server, server.signInPerson().mobile);

    // Orders: the overdue ones on one page; all of them on three pages of five.
    const SduiPagePayload late = wb.load(u"orders?status=late"_s);
    EXPECT_EQ(late.pageId, u"orders"_s);
    ASSERT_TRUE(late.root);
    EXPECT_EQ(late.refreshInterval, 60);
    const Json& lateData = late.data.get();
    EXPECT_EQ(lateData["rows"].size(), 3u);
    int on = 0;
    for (const Json& filter : lateData["filters"]) {
        on += filter["on"].get<bool>();
        const auto tap = SduiTap::fromValue(filter["tap"]);
        ASSERT_TRUE(tap);
        EXPECT_TRUE(tap->replace());
    }
    EXPECT_EQ(on, 1);
    const SduiPagePayload second = wb.load(u"orders?page=2"_s);
    EXPECT_EQ(second.data.get()["rows"].size(), 5u);
    EXPECT_EQ(second.data.get()["prev"], "orders?status=all&page=1");
    EXPECT_EQ(second.data.get()["next"], "orders?status=all&page=3");
    // A poll says the template is known: the answer leaves it out and the client keeps its own.
    const SduiPagePayload polled = wb.load(u"orders?status=late"_s, true);
    const test::FakeHttpRecord poll = server.http().lastRequest();
    EXPECT_TRUE(poll.query.contains("template=0")) << poll.query.toStdString();
    EXPECT_TRUE(polled.root);

    // One order: its actions of every kind, the menu's taps of every kind.
    const SduiPagePayload order = wb.load(u"order/detail?id=1024"_s);
    ASSERT_TRUE(order.root);
    QSet<QString> kinds;
    for (const auto& [name, action] : order.actions)
        kinds.insert(action.kind);
    EXPECT_EQ(kinds, (QSet<QString> { u"http"_s, u"open"_s }));
    ASSERT_TRUE(order.action(u"follow_up"_s));
    QSet<QString> inputs;
    for (const SduiActionInput& input : order.action(u"follow_up"_s)->inputs)
        inputs.insert(input.type);
    EXPECT_EQ(inputs, (QSet<QString> { u"select"_s, u"date"_s, u"number"_s, u"text"_s, u"staff"_s, u"textarea"_s }));
    // The form of the new request offers every input kind.
    const SduiPagePayload form = wb.load(u"sample/new?style=FC-2041"_s);
    ASSERT_TRUE(form.action(u"submit"_s));
    EXPECT_EQ(form.action(u"submit"_s)->kind, u"submit"_s);
    EXPECT_EQ(form.data.get()["value"]["style"], "FC-2041");
    QSet<QString> widgets;
    for (const SduiFormField& field : sduiParseFormSchema(form.data.get()["schema"]))
        widgets.insert(field.widget);
    EXPECT_EQ(widgets, QSet<QString>(sduiFormWidgets().begin(), sduiFormWidgets().end()));

    // A reminder is counted for the person; withdrawing is denied with the server's reason.
    EXPECT_EQ(test::await(wb.client->invoke(u"POST"_s, u"/api/wb/orders/1024/urge"_s, Json::object()))["result"], "ok");
    EXPECT_EQ(server.workbench().reminders(server.signInPerson().staffId, 1024), 1);
    EXPECT_EQ(wb.load(u"order/detail?id=1024"_s, true).data.get()["urged"], 1);
    const Json denied = test::await(wb.client->invoke(u"DELETE"_s, u"/api/wb/orders/1024"_s, Json::object()));
    EXPECT_EQ(denied["result"], "denied");
    EXPECT_FALSE(json::stringText(denied["reason"]).isEmpty());
    const auto missingOrder = wb.failureOf(wb.client->invoke(u"GET"_s, u"/api/wb/page/order/detail?id=9"_s, Json::object()));
    ASSERT_TRUE(missingOrder);
    EXPECT_EQ(missingOrder->status(), 404);
    EXPECT_EQ(missingOrder->kind(), SduiErrorKind::Other);

    // A style still sampled is refused with the server's message; another one is stored.
    const auto refused = wb.failureOf(wb.client->invoke(u"POST"_s, u"/api/wb/samples"_s,
        Json { { "form", Json { { "style", "FC-2041" }, { "name", "春季府绸衬衫" } } } }));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status(), 409);
    EXPECT_EQ(refused->code(), u"style_in_progress"_s);
    EXPECT_TRUE(refused->message().contains(u"FC-2041"_s)) << refused->message().toStdString();
    const Json made = test::await(wb.client->invoke(u"POST"_s, u"/api/wb/samples"_s,
        Json { { "form", Json { { "style", "FC-2050" }, { "name", "亚麻衬衫" }, { "quantity", 3 } } } }));
    ASSERT_TRUE(made["id"].is_number_integer());
    const QString requestPage = u"sample/request?id="_s + QString::number(made["id"].get<int>());
    const SduiPagePayload stored = wb.load(requestPage);
    EXPECT_EQ(stored.data.get()["request"]["value"]["name"], "亚麻衬衫");
    ASSERT_EQ(server.workbench().sampleRequests(server.signInPerson().staffId).size(), 1);

    // The next person sees nothing of it.
    const test::StandInPerson other = test::StandInFixture::standard().others.front();
    Workbench next(server, other.mobile);
    const auto hidden = next.failureOf([&]() -> Task<Json> {
        co_await next.client->loadPage(requestPage, false);
        co_return Json::object();
    }());
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->status(), 404);
    EXPECT_TRUE(server.workbench().sampleRequests(other.staffId).isEmpty());

    // The directory finds customers and departments by name.
    const auto customers = test::await(wb.client->searchDirectory(u"customer"_s, u"织锦"_s));
    ASSERT_EQ(customers.size(), 1u);
    EXPECT_EQ(customers.front().name, u"杭州织锦服饰"_s);
    EXPECT_EQ(test::await(wb.client->searchDirectory(u"staff"_s, QString())).size(), 3u);
}

} // namespace
} // namespace pelican
