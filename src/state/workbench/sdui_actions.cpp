/*
 * Carries a tap on a workbench page to its effect: a menu, a page, a link, a native screen or a
 * named action. sduiHandleTap() acts on the first target that is set and passes actions to
 * sduiRunAction(). For a server call that function fills one request body from the action, the
 * form and the input sheet, asks for confirmation where needed, sends it and hands the answer to
 * sduiApplyThen(). The page can close during a wait, so host and context are tested again before
 * later steps use them.
 */
#include "state/workbench/sdui_actions.h"

#include "core/errors.h"
#include "core/json_object.h"
#include "core/spawn.h"
#include "core/uri.h"
#include "log/log.h"
#include "model/workbench/sdui_expression.h"
#include "net/workbench/sdui_client.h"
#include "net/workbench/sdui_request_exception.h"
#include "protocol/workbench/sdui_values.h"
#include "state/workbench/sdui_form_handle.h"
#include "state/workbench/sdui_host.h"
#include "state/workbench/sdui_surfaces.h"
#include "state/workbench/sdui_url_opener.h"

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

const QString kSduiTag = u"sdui"_s;
const QString kSuccess = u"success"_s;
const QString kWarning = u"warning"_s;
const QString kDanger = u"danger"_s;

bool alive(const QPointer<SduiHost>& host) { return host && !host->isDisposed(); }

// An empty string counts as not set, so a tap with an empty "open" goes on to its "url".
bool hasText(const std::optional<QString>& text) { return text && !text->isEmpty(); }

void toast(const QPointer<SduiHost>& host, const SduiViewContext& context, const QString& message,
    const QString& tone = kSuccess)
{
    if (!alive(host))
        return;
    if (const auto surfaces = host->surfaces())
        surfaces->toast(context, message, tone);
}

// An expression over the page's data, as text.
QString evalText(const Json& expression, const SduiHost& host, SduiJson extra)
{
    const SduiScope scope(host.payload().data, std::move(extra));
    return sduiStringify(sduiEval(expression, scope));
}

// The sheet's text under `key`, when it is text.
std::optional<QString> sheetText(const SduiAction& action, const char* key)
{
    return sduiStringField(*action.sheet, key);
}

// Dereferences the host at once, so the caller has to test it just before. A sheet closed without
// an answer counts as no.
Task<bool> confirmed(SduiViewContext context, QPointer<SduiHost> host, SduiConfirmRequest request)
{
    const auto surfaces = host->surfaces();
    if (!surfaces)
        co_return false;
    const std::optional<bool> answer = co_await surfaces->confirm(context, std::move(request));
    co_return answer == true;
}

Task<> openUrl(SduiViewContext context, QPointer<SduiHost> host, SduiTap tap)
{
    const auto uri = Uri::tryParse(*tap.url);
    // Other schemes and unreadable addresses never reach the opener and end at the toast below.
    if (uri && (uri->scheme() == u"http"_s || uri->scheme() == u"https"_s)) {
        const auto opener = host->urlOpener();
        bool opened = false;
        try {
            opened = co_await opener->open(uri->toUrl());
        } catch (...) {
            opened = false;
        }
        if (opened && alive(host))
            host->recordAppVisit(tap.appKey);
        if (opened || !context.isMounted())
            co_return;
    }
    toast(host, context, u"无法打开链接"_s);
}

void openNative(const SduiViewContext& context, SduiHost& host, const SduiTap& tap)
{
    const QPointer<SduiHost> weak(&host);
    // The callback may run long after this call, so it holds a weak pointer; it is no coroutine
    // and therefore spawns the refresh instead of awaiting it.
    const auto onReturn = [weak] {
        if (alive(weak))
            spawn(weak->refresh());
    };
    if (host.openNative(context, *tap.native, onReturn)) {
        host.recordAppVisit(tap.appKey);
        return;
    }
    if (context.isMounted())
        toast(weak, context, u"暂不支持："_s + *tap.native);
}

} // namespace

Task<> sduiHandleTap(
    SduiViewContext context, QPointer<SduiHost> host, SduiTap tap, std::optional<QString> label)
{
    if (!alive(host))
        co_return;
    if (tap.menu) {
        const auto surfaces = host->surfaces();
        if (!surfaces)
            co_return;
        const auto item = co_await surfaces->showMenuSheet(context, *tap.menu, host->desktopLayout());
        if (!item || !context.isMounted() || !alive(host))
            co_return;
        co_await sduiHandleTap(context, host, item->tap, item->label);
        co_return;
    }
    if (hasText(tap.open)) {
        host->openPage(context, *tap.open, tap.replace());
        host->recordAppVisit(tap.appKey);
        co_return;
    }
    if (hasText(tap.url)) {
        co_await openUrl(context, host, tap);
        co_return;
    }
    if (hasText(tap.native)) {
        openNative(context, *host, tap);
        co_return;
    }
    if (!hasText(tap.act))
        co_return;
    const SduiAction* action = host->payload().action(*tap.act);
    if (!action) {
        Log::w(kSduiTag, u"unknown action name"_s);
        toast(host, context, u"这个操作暂不可用"_s);
        co_return;
    }
    // Passed by value: the run keeps its own copy of the action, whatever happens to the host's
    // payload while it waits.
    co_await sduiRunAction(context, host, *action, label);
}

Task<> sduiRunAction(
    SduiViewContext context, QPointer<SduiHost> host, SduiAction action, std::optional<QString> label)
{
    if (!alive(host))
        co_return;
    if (action.kind == u"open"_s) {
        const QString target = evalText(*action.open, *host, SduiJson::emptyObject());
        if (!target.isEmpty())
            host->openPage(context, target, action.nav == u"replace"_s);
        co_return;
    }
    const bool isSubmit = action.kind == u"submit"_s;
    if (!isSubmit && action.kind != u"http"_s) {
        Log::w(kSduiTag, u"unsupported action kind"_s);
        toast(host, context, u"这个操作暂不可用，请更新鹈鹕"_s);
        co_return;
    }

    Json body = *action.body;
    if (isSubmit) {
        const auto form = host->form(action.form);
        if (!form) {
            toast(host, context, u"找不到要提交的表单"_s);
            co_return;
        }
        // The form shows its own messages.
        if (action.validate && !form->validate())
            co_return;
        // Set before the input sheet is merged, so a sheet value "form.note" overrides the form's
        // own "note".
        body["form"] = form->values();
    }

    const QString runLabel = action.label.value_or(label.value_or(u"确认操作"_s));
    const bool hasInputs = !action.inputs.empty();
    if (hasInputs) {
        const auto surfaces = host->surfaces();
        if (!surfaces)
            co_return;
        const auto values = co_await surfaces->showActionInputSheet(context, action, host, runLabel);
        if (!values || !alive(host))
            co_return;
        sduiMergeActionInput(body, *values);
    }

    if (!action.noConfirm) {
        // An action with its own question asks it. Without one, only an "http" action with no
        // inputs gets the default question; a submit or a filled sheet goes on directly.
        std::optional<SduiConfirmRequest> ask;
        if (action.confirm) {
            // The sheet's texts come first, and the action's confirm text is the fallback title.
            // The last flag is set for the "danger" tone and for every DELETE, whatever the tone.
            ask = SduiConfirmRequest {
                sheetText(action, "submit_label").value_or(action.label.value_or(u"确定"_s)),
                sheetText(action, "note").value_or(QString()),
                sheetText(action, "title").value_or(*action.confirm),
                sheetText(action, "cancel_label").value_or(u"取消"_s),
                sheetText(action, "submit_tone") == kDanger || action.method == u"DELETE"_s,
            };
        } else if (!isSubmit && !hasInputs) {
            ask = SduiConfirmRequest { runLabel, QString(),
                u"确认执行「"_s + runLabel + u"」？"_s, u"取消"_s, false };
        }
        if (ask) {
            if (!context.isMounted() || !alive(host))
                co_return;
            const bool yes = co_await confirmed(context, host, std::move(*ask));
            if (!yes)
                co_return;
        }
    }

    // Last test before the request. Closing the page after this point does not call it back; the
    // answer is then dropped without a toast or follow-up.
    if (!context.isMounted() || !alive(host))
        co_return;
    const auto client = host->client();
    Json response;
    std::optional<QString> failure;
    try {
        if (!client)
            throw StateError(u"no workbench client"_s);
        response = co_await client->invoke(action.method, action.path, std::move(body));
    } catch (const SduiRequestException& e) {
        // This exception's message is shown to the user as it is; other failures log their type
        // name and show a fixed text.
        failure = e.message();
    } catch (...) {
        Log::w(kSduiTag, u"action failed kind="_s + currentExceptionTypeName());
        failure = u"操作失败，请重试。"_s;
    }
    if (!context.isMounted() || !alive(host))
        co_return;
    if (failure) {
        toast(host, context, *failure, kDanger);
        co_return;
    }

    // Three results are singled out below; a missing or unknown one goes on as success.
    const QString result = sduiStringField(response, "result").value_or(QString());
    if (result == u"denied"_s) {
        toast(host, context,
            sduiStringField(response, "reason").value_or(u"这个操作被拒绝了"_s), kWarning);
        co_return;
    }
    if (result == u"already_completed"_s || result == u"waiting_others"_s) {
        toast(host, context,
            result == u"already_completed"_s ? u"这条已经处理过了"_s : u"还在等其他人处理"_s,
            kWarning);
        // Neither of these results applies the action's follow-up; the page is only refreshed.
        co_await host->refresh();
        co_return;
    }
    // Shown before the follow-up, which may leave the page that `context` belongs to.
    if (hasText(action.success))
        toast(host, context, *action.success, kSuccess);
    co_await sduiApplyThen(context, host, *action.then, std::move(response));
}

Task<> sduiApplyThen(SduiViewContext context, QPointer<SduiHost> host, Json then, Json response)
{
    if (!alive(host))
        co_return;
    if (then.is_string()) {
        const QString word = sduiStringify(then);
        if (word == u"refresh"_s)
            co_await host->refresh();
        else if (word == u"back"_s && context.isMounted())
            host->back(context);
        co_return;
    }
    if (!then.is_object())
        co_return;
    // With "resp" bound, the target can be built from the answer, for example from an id the
    // server returned; an empty result opens nothing.
    const QString target
        = evalText(sduiMember(then, "open"), *host, SduiJson(Json { { "resp", response } }));
    if (target.isEmpty() || !context.isMounted())
        co_return;
    const bool replace = sduiStringField(then, "nav") == u"replace"_s;
    // Replacing a page with itself becomes a refresh of the same host, not a new opening.
    if (replace && target == host->payload().pageId) {
        co_await host->refresh();
        co_return;
    }
    host->openPage(context, target, replace);
}

// Body {"id":1,"form":{"a":1}} with inputs {"form.b":2,"note":"x"} becomes
// {"id":1,"form":{"a":1,"b":2},"note":"x"}. A body that is no object is first replaced by an empty
// one.
void sduiMergeActionInput(Json& body, const Json& inputs)
{
    if (!body.is_object())
        body = Json::object();
    std::optional<Json> form;
    for (const auto& [key, value] : sduiAsMap(inputs).items()) {
        // The prefix "form." has five characters; a key of just "form." names no field and goes
        // onto the body.
        if (key.size() > 5 && key.starts_with("form.")) {
            // Starts from the body's existing form so that fields the sheet does not name survive;
            // the result is written back once, after the loop.
            if (!form)
                form = sduiAsMap(sduiMember(body, "form"));
            (*form)[key.substr(5)] = value;
        } else {
            body[key] = value;
        }
    }
    if (form)
        body["form"] = std::move(*form);
}

} // namespace pelican
