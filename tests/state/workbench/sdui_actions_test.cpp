/*
 * Runs taps through sduiHandleTap against a fake server and recording surfaces, then checks what
 * came out: navigation events, toasts, confirmation requests and HTTP requests. A test routes its
 * replies and shows a page payload first, because an "act" tap only names an entry among that
 * page's actions. The tap helper awaits the whole run, so the checks after it see the finished
 * result. Tests in which something vanishes midway keep the task themselves and hold a surface or
 * a reply open. Records pile up within a test, so a later check compares the whole list, measures
 * a difference or clears the list first.
 */
#include "state/workbench/sdui_actions.h"

#include "log/log.h"
#include "protocol/workbench/sdui_page_payload.h"
#include "state/workbench/sdui_fakes.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeHttpReply;
using test::parse;
using Toast = test::RecordingSurfaces::Toast;

// Matches by substring, so a test can ask for level, tag and message together ("W [sdui] ...")
// without knowing what else the line carries.
bool logged(const QString& text)
{
    for (const QString& line : Log::pendingLines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

class SduiActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pending lines belong to the process, not to the fixture, so a line from an earlier test
        // could satisfy logged() here.
        Log::resetForTesting();
        // An empty object counts as a successful answer, so tests that don't care about the reply
        // need no route of their own. The rig's client has the base path "/wf", which is why an
        // action's "/api/act" arrives here as "/wf/api/act".
        server.route("POST", u"/wf/api/act"_s, FakeHttpReply::json(200, "{}"));
    }

    // Shows a page with these actions (an object of the document's "actions").
    void show(const char* actions, const char* data = "{}")
    {
        // The page id matters to the follow-ups: FollowUps opens this same id with "replace" and
        // expects a refresh instead of a navigation.
        Json doc = parse(R"({"page_id": "order/detail?id=7"})");
        doc["actions"] = parse(actions);
        doc["data"] = parse(data);
        rig.host->setPayload(SduiPagePayload::parse(doc));
    }

    // The label stands for the text of the tapped element; it can end up in the confirmation. A
    // tap that doesn't parse fails here, but ASSERT leaves only this helper, so the calling test
    // goes on to its own checks.
    void tap(const char* tapJson, std::optional<QString> label = std::nullopt)
    {
        const auto parsed = SduiTap::fromValue(parse(tapJson));
        ASSERT_TRUE(parsed) << tapJson;
        test::await(sduiHandleTap(rig.context(), rig.host.get(), *parsed, std::move(label)));
    }

    void answer(const char* body) { server.route("POST", u"/wf/api/act"_s, FakeHttpReply::json(200, body)); }

    // Counts by path alone, whatever the method, so visit reports to other paths don't disturb the
    // number.
    int actCalls() const
    {
        int n = 0;
        for (const auto& request : server.requests())
            n += request.path == u"/wf/api/act"_s;
        return n;
    }

    QList<Toast> toasts() const { return rig.surfaces->toasts; }

    // Declared before the rig, which takes a reference to it while being built. Destruction runs
    // the other way, so the host and client are gone before the server is.
    test::FakeHttpServer server;
    test::HostRig rig { server, true };
};

TEST_F(SduiActionsTest, TheFirstTargetOfATapWins)
{
    show(R"({"go": {"path": "/api/act", "confirm": false}})");
    // The menu wins over "open": no navigation is recorded for "p". As menuChoice is still empty,
    // the sheet counts as dismissed and the item's own tap isn't run either.
    tap(R"({"menu": {"items": [{"label": "一", "tap": {"act": "go"}}]}, "open": "p"})");
    EXPECT_EQ(rig.surfaces->menus.size(), 1);
    EXPECT_TRUE(rig.events.isEmpty());

    // With no menu, "open" wins over "act". The zero below covers both taps so far: neither the
    // dismissed menu nor this one sent the action.
    tap(R"({"open": "other/page", "act": "go", "nav": "replace"})");
    EXPECT_EQ(rig.events, QStringList { u"open:other/page:replace"_s });
    EXPECT_EQ(actCalls(), 0);

    // Choosing item 0 runs the tap nested in that item, so "go" is sent through the menu.
    rig.surfaces->menuChoice = 0;
    tap(R"({"menu": {"items": [{"label": "一", "tap": {"act": "go"}}]}})");
    EXPECT_EQ(actCalls(), 1);
}

TEST_F(SduiActionsTest, AMenuItemChosenAfterThePageWentAwayDoesNothing)
{
    show(R"({"go": {"path": "/api/act", "confirm": false}})");
    rig.surfaces->menuChoice = 0;
    // The sheet reads its scripted choice before it waits, so after release() it still answers
    // with the item. Only the element's death can keep "x" from being opened.
    rig.surfaces->holding = true;
    const auto parsed = SduiTap::fromValue(
        parse(R"({"menu": {"items": [{"label": "一", "tap": {"open": "x"}}]}})"));
    // The task is kept rather than awaited, since it can't finish before release(). Its context is
    // taken here, while the element is still alive.
    auto run = sduiHandleTap(rig.context(), rig.host.get(), *parsed);
    rig.unmount();
    rig.surfaces->release();
    test::await(std::move(run));
    EXPECT_TRUE(rig.events.isEmpty());
}

TEST_F(SduiActionsTest, WebLinks)
{
    server.route("POST", u"/wf/api/wb/apps/crm/visit"_s, FakeHttpReply::json(200, "{}"));
    // Neither address reaches the opener: one has another scheme, the other isn't a web address.
    // The notice has the tone "success"; "danger" is what failed requests get in
    // ServerFailuresAreToastedAsDanger.
    tap(R"({"url": "mailto:a@b.example", "app_key": "crm"})");
    tap(R"({"url": "not a url at all::", "app_key": "crm"})");
    EXPECT_EQ(toasts(), (QList<Toast> { { u"无法打开链接"_s, u"success"_s }, { u"无法打开链接"_s, u"success"_s } }));
    EXPECT_TRUE(rig.opener->opened.isEmpty());

    // QUrl lowers the scheme while parsing, so the upper-case "HTTPS" is accepted and recorded as
    // "https".
    tap(R"({"url": "HTTPS://Shop.Example/a?b=1", "app_key": "crm"})");
    ASSERT_EQ(rig.opener->opened.size(), 1);
    EXPECT_EQ(rig.opener->opened[0].scheme(), u"https"_s);
    // The visit report is sent apart from the opening, so awaiting the tap isn't enough. The last
    // request is read only after the host's visits have settled.
    test::await(test::settled(rig.host->visits()));
    EXPECT_EQ(server.lastRequest().path, u"/wf/api/wb/apps/crm/visit"_s);

    // A valid link that the opener fails to open also gives a notice: two toasts from above plus
    // this one make three.
    rig.opener->result = false;
    tap(R"({"url": "https://shop.example"})");
    EXPECT_EQ(toasts().size(), 3);
}

TEST_F(SduiActionsTest, NativeScreens)
{
    tap(R"({"native": "scribe", "app_key": "scribe"})");
    EXPECT_EQ(rig.events, QStringList { u"native:scribe"_s });
    // The host hands a callback to the native screen, and calling it plays the return from that
    // screen. The refresh runs as a task, hence the loop until "native:scribe" is followed by a
    // second event.
    ASSERT_TRUE(rig.lastOnReturn);
    rig.lastOnReturn();
    EXPECT_TRUE(test::runUntil([&] { return rig.events.size() == 2; }));
    EXPECT_EQ(rig.events.last(), u"refresh"_s);

    // A screen that declines the key leads to a notice naming that key, with the path after the
    // first part included.
    rig.nativeAccepts = false;
    tap(R"({"native": "scribe/detail/x"})");
    EXPECT_EQ(toasts(), (QList<Toast> { { u"暂不支持：scribe/detail/x"_s, u"success"_s } }));

    // This rig is built without openNative. An absent handler must give the same notice as one
    // that declines.
    test::HostRig plain(server);
    const auto parsed = SduiTap::fromValue(parse(R"({"native": "scribe"})"));
    test::await(sduiHandleTap(plain.context(), plain.host.get(), *parsed));
    EXPECT_EQ(plain.surfaces->toasts, (QList<Toast> { { u"暂不支持：scribe"_s, u"success"_s } }));
}

TEST_F(SduiActionsTest, UnknownAndUnsupportedActions)
{
    // "odd" exists but has a kind that isn't handled, while "go" builds its target from the page
    // data: "order/" plus the id 42 gives "order/42".
    show(R"({"odd": {"kind": "graphql"}, "go": {"kind": "open", "open": {"tpl": ["order/", {"p": ["id"]}]}}})",
        R"({"id": 42})");
    // A name the page lacks and a kind that isn't supported get different notices, the second one
    // asking for an update, and different log lines.
    tap(R"({"act": "missing"})");
    tap(R"({"act": "odd"})");
    EXPECT_EQ(toasts(),
        (QList<Toast> { { u"这个操作暂不可用"_s, u"success"_s },
            { u"这个操作暂不可用，请更新鹈鹕"_s, u"success"_s } }));
    EXPECT_TRUE(logged(u"W [sdui] unknown action name"_s));
    EXPECT_TRUE(logged(u"W [sdui] unsupported action kind"_s));

    // An open action skips the confirmation although it has no "confirm": false, and the app_key
    // beside "act" leads to no visit request here.
    tap(R"({"act": "go", "app_key": "crm"})");
    EXPECT_EQ(rig.events, QStringList { u"open:order/42"_s });
    EXPECT_TRUE(rig.surfaces->confirms.isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(SduiActionsTest, ConfirmationTexts)
{
    // The row "sheet texts" shows the order of the expected fields: submit label, note, title,
    // cancel label, danger flag. With no "confirm" the label comes from the action, then from the
    // tap, then from the fixed text "确认操作". With a confirm text the tap's label is ignored: the
    // "x" in that row gives way to "确定". Sheet entries that aren't text count as absent. An empty
    // expectation means that nothing is asked.
    const struct {
        const char* name;
        const char* action;
        std::optional<QString> tapLabel;
        std::optional<SduiConfirmRequest> expected;
    } cases[] = {
        { "default", R"({"path": "/api/act"})", u"通过"_s,
            SduiConfirmRequest { u"通过"_s, u""_s, u"确认执行「通过」？"_s, u"取消"_s, false } },
        { "action label first", R"({"path": "/api/act", "label": "驳回"})", u"通过"_s,
            SduiConfirmRequest { u"驳回"_s, u""_s, u"确认执行「驳回」？"_s, u"取消"_s, false } },
        { "no label anywhere", R"({"path": "/api/act"})", std::nullopt,
            SduiConfirmRequest { u"确认操作"_s, u""_s, u"确认执行「确认操作」？"_s, u"取消"_s, false } },
        { "confirm text", R"({"path": "/api/act", "confirm": "确定驳回？"})", u"x"_s,
            SduiConfirmRequest { u"确定"_s, u""_s, u"确定驳回？"_s, u"取消"_s, false } },
        { "sheet texts", R"({"path": "/api/act", "confirm": "c", "label": "L", "sheet": {"title": "T",
            "note": "N", "submit_label": "S", "cancel_label": "C", "submit_tone": "danger"}})",
            std::nullopt, SduiConfirmRequest { u"S"_s, u"N"_s, u"T"_s, u"C"_s, true } },
        { "sheet non-texts", R"({"path": "/api/act", "confirm": "c", "label": "L",
            "sheet": {"title": 1, "submit_label": null}})", std::nullopt,
            SduiConfirmRequest { u"L"_s, u""_s, u"c"_s, u"取消"_s, false } },
        { "confirm false", R"({"path": "/api/act", "confirm": false})", std::nullopt, std::nullopt },
        { "delete is dangerous", R"({"path": "/api/act", "method": "delete", "confirm": "删除？"})",
            std::nullopt, SduiConfirmRequest { u"确定"_s, u""_s, u"删除？"_s, u"取消"_s, true } },
    };
    // The last case sends DELETE, and SetUp routes only POST for this path.
    server.route("DELETE", u"/wf/api/act"_s, FakeHttpReply::json(200, "{}"));
    for (const auto& c : cases) {
        rig.surfaces->confirms.clear();
        show((std::string(R"({"a": )") + c.action + "}").c_str());
        // Taken as a difference because requests keep adding up over the cases.
        const int before = server.requestCount();
        // No answers are scripted, so the surfaces say yes by default. That is why the cases with
        // a confirmation also reach the server exactly once.
        tap(R"({"act": "a"})", c.tapLabel);
        if (c.expected) {
            ASSERT_EQ(rig.surfaces->confirms.size(), 1) << c.name;
            EXPECT_EQ(rig.surfaces->confirms[0], *c.expected) << c.name;
        } else {
            EXPECT_TRUE(rig.surfaces->confirms.isEmpty()) << c.name;
        }
        EXPECT_EQ(server.requestCount() - before, 1) << c.name;
    }
    // Checks that the lower-case "delete" in the action goes out as DELETE. It reads the last
    // request, so the delete case has to stay last in the table.
    EXPECT_EQ(server.lastRequest().method, QByteArray("DELETE"));
}

TEST_F(SduiActionsTest, OnlyAYesGoesOn)
{
    show(R"({"a": {"path": "/api/act"}})");
    // One answer is used up per tap: first a plain no, then a sheet closed without an answer. Both
    // end the run without a request and without a notice.
    rig.surfaces->confirmAnswers = { false, std::nullopt };
    tap(R"({"act": "a"})");
    tap(R"({"act": "a"})");
    EXPECT_EQ(actCalls(), 0);
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(SduiActionsTest, ServerResults)
{
    // A denial shows the server's reason or a default text and stops there. "waiting_others" and
    // "already_completed" warn and reload, leaving the action's own follow-up out. Any "ok" or a
    // missing result counts as done, showing the success text and running "then".
    const struct {
        const char* name;
        const char* response;
        QList<Toast> toasts;
        QStringList events;
    } cases[] = {
        { "denied", R"({"result": "denied"})", { { u"这个操作被拒绝了"_s, u"warning"_s } }, {} },
        { "denied with reason", R"({"result": "denied", "reason": "无权限"})",
            { { u"无权限"_s, u"warning"_s } }, {} },
        { "waiting_others", R"({"result": "waiting_others"})",
            { { u"还在等其他人处理"_s, u"warning"_s } }, { u"refresh"_s } },
        { "already_completed", R"({"result": "already_completed"})",
            { { u"这条已经处理过了"_s, u"warning"_s } }, { u"refresh"_s } },
        { "done", R"({"result": "ok"})", { { u"已通过"_s, u"success"_s } }, { u"back"_s } },
        { "no result", R"({})", { { u"已通过"_s, u"success"_s } }, { u"back"_s } },
    };
    // The follow-up is "back" so that it can be told apart from the refresh that two of the
    // results cause by themselves.
    show(R"({"a": {"path": "/api/act", "confirm": false, "success": "已通过", "then": "back"}})");
    for (const auto& c : cases) {
        rig.surfaces->toasts.clear();
        rig.events.clear();
        answer(c.response);
        tap(R"({"act": "a"})");
        EXPECT_EQ(toasts(), c.toasts) << c.name;
        EXPECT_EQ(rig.events, c.events) << c.name;
    }
}

TEST_F(SduiActionsTest, ServerFailuresAreToastedAsDanger)
{
    // Both "success" and "then" are set, so a failure taken for a success would show up as an
    // extra toast or event.
    show(R"({"a": {"path": "/api/act", "confirm": false, "success": "好", "then": "refresh"}})");
    server.route("POST", u"/wf/api/act"_s,
        FakeHttpReply::json(409, R"({"error": {"code": "stale", "message": "数据已变化"}})"));
    tap(R"({"act": "a"})");
    // A 200 status alone isn't success: a body that isn't JSON ends as a failure with a general
    // text, while the 409 above shows the server's own message.
    server.route("POST", u"/wf/api/act"_s, FakeHttpReply::text(200, "oops"));
    tap(R"({"act": "a"})");
    EXPECT_EQ(toasts(),
        (QList<Toast> { { u"数据已变化"_s, u"danger"_s },
            { u"服务返回的数据无法解析，请稍后重试。"_s, u"danger"_s } }));
    EXPECT_TRUE(rig.events.isEmpty());
}

TEST_F(SduiActionsTest, FollowUps)
{
    // Other words and values that aren't text or an object do nothing. Opening the page already
    // shown turns into a refresh only together with "replace"; without it the page is opened once
    // more. A target that resolves to nothing opens nothing.
    const struct {
        const char* name;
        const char* then;
        QStringList events;
    } cases[] = {
        { "refresh", R"("refresh")", { u"refresh"_s } },
        { "back", R"("back")", { u"back"_s } },
        { "other text", R"("close")", {} },
        { "number", "3", {} },
        { "open from the answer", R"({"open": {"tpl": ["order/", {"p": ["resp", "id"]}]}})",
            { u"open:order/9"_s } },
        { "open replacing", R"({"open": "order/list", "nav": "replace"})",
            { u"open:order/list:replace"_s } },
        { "same page replacing reloads", R"({"open": "order/detail?id=7", "nav": "replace"})",
            { u"refresh"_s } },
        { "same page pushing opens", R"({"open": "order/detail?id=7"})",
            { u"open:order/detail?id=7"_s } },
        { "empty open", R"({"open": {"p": ["resp", "none"]}})", {} },
    };
    // Templates read the answer under "resp": ["resp", "id"] gives 9 and so "order/9", while
    // ["resp", "none"] finds nothing.
    answer(R"({"id": 9})");
    for (const auto& c : cases) {
        rig.events.clear();
        show((std::string(R"({"a": {"path": "/api/act", "confirm": false, "then": )") + c.then + "}}")
                 .c_str());
        tap(R"({"act": "a"})");
        EXPECT_EQ(rig.events, c.events) << c.name;
    }
}

TEST_F(SduiActionsTest, SubmitSendsTheFormsValues)
{
    auto form = std::make_shared<test::FakeForm>(parse(R"({"qty": 3, "note": "急"})"));
    // "send" names no form and gets this one, so "main" is the id used by default.
    rig.host->registerForm(u"main"_s, form);
    show(R"({"send": {"kind": "submit", "path": "/api/act", "body": {"op": "save"}},
             "loose": {"kind": "submit", "path": "/api/act", "validate": false, "form": "f2"},
             "lost": {"kind": "submit", "path": "/api/act", "form": "nope"}})");
    tap(R"({"act": "send"})");
    // The form is checked once before sending. A submit without "confirm" asks nothing, unlike the
    // plain request in ConfirmationTexts.
    EXPECT_EQ(form->validations, 1);
    EXPECT_TRUE(rig.surfaces->confirms.isEmpty());
    // The form's values go under "form", beside the keys of the action's own body. Comparing
    // parsed JSON keeps the spelling of the body out of the test.
    EXPECT_EQ(parse(server.lastRequest().body.constData()),
        parse(R"({"op": "save", "form": {"qty": 3, "note": "急"}})"));

    // This form would fail its validation, but "validate": false means it is never asked, hence
    // the zero count and a second request.
    auto invalid = std::make_shared<test::FakeForm>(parse(R"({"x": 1})"), false);
    rig.host->registerForm(u"f2"_s, invalid);
    tap(R"({"act": "loose"})");
    EXPECT_EQ(invalid->validations, 0);
    EXPECT_EQ(actCalls(), 2);

    // Registering under an id in use replaces the form there, so "send" now meets an invalid one.
    // Nothing is sent and no toast appears; the count stays at the two requests from above.
    rig.host->registerForm(u"main"_s, invalid);
    tap(R"({"act": "send"})");
    EXPECT_EQ(actCalls(), 2);
    EXPECT_TRUE(toasts().isEmpty());

    tap(R"({"act": "lost"})");
    // A form that isn't registered is told to the user, in contrast to a failed validation.
    EXPECT_EQ(toasts(), (QList<Toast> { { u"找不到要提交的表单"_s, u"success"_s } }));
    EXPECT_EQ(actCalls(), 2);
}

TEST_F(SduiActionsTest, InputValuesMergeIntoTheBody)
{
    Json body = parse(R"({"form": {"a": 1}, "x": 1})");
    // A "form." prefix leads into the nested object: "form.a" turns 1 into 2 and "form.b" is
    // added. With nothing after the dot, "form." is an ordinary key and stays at the top level.
    sduiMergeActionInput(body, parse(R"({"form.a": 2, "form.b": 3, "form.": 4, "x": 5, "y": 6})"));
    EXPECT_EQ(body, parse(R"({"form": {"a": 2, "b": 3}, "x": 5, "form.": 4, "y": 6})"));
    Json bare = parse(R"({"form": "text"})");
    // A prefixed key needs an object to go into, so the text under "form" is replaced and lost.
    sduiMergeActionInput(bare, parse(R"({"form.z": true})"));
    EXPECT_EQ(bare, parse(R"({"form": {"z": true}})"));
    Json untouched = parse(R"({"form": [1]})");
    // Without a prefixed key the value under "form" is left as it is, even when it isn't an
    // object.
    sduiMergeActionInput(untouched, parse(R"({"k": 1})"));
    EXPECT_EQ(untouched, parse(R"({"form": [1], "k": 1})"));

    // Through the sheet: no default confirmation after inputs, and the run's label is shown.
    const auto form = std::make_shared<test::FakeForm>(parse(R"({"qty": 1})"));
    rig.host->registerForm(u"main"_s, form);
    show(R"({"s": {"kind": "submit", "path": "/api/act", "label": "提交",
             "input": [{"name": "form.qty"}, {"name": "reason"}]},
             "cancelled": {"path": "/api/act", "input": [{"name": "reason"}]}})");
    // The form says 1 and the sheet says 5. The sheet's values are merged over the form's, so 5 is
    // sent, while "reason" has no prefix and lands at the top level.
    rig.surfaces->inputValues = parse(R"({"form.qty": 5, "reason": "补货"})");
    tap(R"({"act": "s"})");
    EXPECT_EQ(rig.surfaces->inputLabels, QStringList { u"提交"_s });
    EXPECT_TRUE(rig.surfaces->confirms.isEmpty());
    EXPECT_EQ(parse(server.lastRequest().body.constData()),
        parse(R"({"form": {"qty": 5}, "reason": "补货"})"));

    // An empty answer means the sheet was cancelled, which drops the action. The one call counted
    // is the submit from above.
    rig.surfaces->inputValues.reset();
    tap(R"({"act": "cancelled"})");
    EXPECT_EQ(actCalls(), 1);
}

TEST_F(SduiActionsTest, AContextGoneAfterAWaitEndsSilently)
{
    show(R"({"a": {"path": "/api/act", "success": "好", "then": "refresh"}})");
    // Gone while the confirmation is open: nothing is sent.
    rig.surfaces->holding = true;
    // Parsed once and reused by the three runs below; only the context is made anew for each.
    const auto parsed = SduiTap::fromValue(parse(R"({"act": "a"})"));
    auto first = sduiHandleTap(rig.context(), rig.host.get(), *parsed);
    rig.unmount();
    rig.surfaces->release();
    test::await(std::move(first));
    EXPECT_EQ(actCalls(), 0);

    // Gone while the server answers: no toast, no follow-up.
    rig.surfaces->holding = false;
    // unmount() killed the previous guard for good, so a fresh element is needed before the next
    // context counts as alive.
    rig.element = std::make_unique<LifeGuard>();
    server.route("POST", u"/wf/api/act"_s, FakeHttpReply::json(200, "{}").held());
    auto second = sduiHandleTap(rig.context(), rig.host.get(), *parsed);
    // Waits until the request has arrived, so the element dies while the answer is outstanding and
    // not before sending.
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    rig.unmount();
    server.release();
    test::await(std::move(second));
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_TRUE(rig.events.isEmpty());

    // The host itself going away is the same.
    rig.element = std::make_unique<LifeGuard>();
    server.route("POST", u"/wf/api/act"_s, FakeHttpReply::json(200, "{}").held());
    auto third = sduiHandleTap(rig.context(), rig.host.get(), *parsed);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The element stays alive here, so only the end of the host can stop the run. The rig holds
    // its own share of the client, which outlives the host.
    rig.host.reset();
    server.release();
    test::await(std::move(third));
    EXPECT_TRUE(toasts().isEmpty());
    EXPECT_TRUE(rig.events.isEmpty());
}

TEST_F(SduiActionsTest, VisitsLeaveInTapOrderOneAtATime)
{
    // Only the first report is held. If the two were sent side by side, the second would be
    // answered at once and the count would be 2 instead of 1.
    server.route("POST", u"/wf/api/wb/apps/crm/visit"_s, FakeHttpReply::json(200, "{}").held());
    server.route("POST", u"/wf/api/wb/apps/erp/visit"_s, FakeHttpReply::json(200, "{}"));
    tap(R"({"open": "crm/home", "app_key": "crm"})");
    tap(R"({"open": "erp/home", "app_key": "erp"})");
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    EXPECT_EQ(server.requestCount(), 1);

    // A reload waits for the visits before it.
    auto refresh = rig.host->refresh();
    // Gives the reload every chance to run too early before its absence is checked.
    test::drainEvents();
    EXPECT_FALSE(rig.events.contains(u"refresh"_s));
    server.release();
    // The refresh comes after both reports, so once it has ended the request list is complete and
    // its order can be checked.
    test::await(std::move(refresh));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, u"/wf/api/wb/apps/crm/visit"_s);
    EXPECT_EQ(requests[1].path, u"/wf/api/wb/apps/erp/visit"_s);
    EXPECT_EQ(rig.events.last(), u"refresh"_s);
}

} // namespace
} // namespace pelican
