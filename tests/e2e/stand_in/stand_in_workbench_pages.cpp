// The workbench server's pages of the garment trade: the sample orders with their filter and
// pages, one order, the new sample request form and a stored request, with the page actions
// and the directory behind them.

#include "stand_in/stand_in_workbench.h"

#include "core/clock.h"
#include "core/time_format.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "stand_in/stand_in_form.h"
#include "support/test_images.h"

#include <QUrlQuery>

#include <map>
#include <mutex>

using namespace Qt::StringLiterals;

namespace pelican::test {

namespace {

// One row of the fixed season table. The texts are pointers to string literals and the table is
// constexpr, so a pointer or reference to a row stays valid for the whole run and handlers may use
// it without copying.
struct Order {
    int id;
    const char* style;
    const char* name;
    const char* customer;
    int qty;
    qint64 amount;
    // An ISO date as text. It goes to the page unchanged and the template's "date" function
    // formats it, so another notation here would reach that function as it is.
    const char* due;
    /// "open", "late" or "done".
    const char* status;
    // Share of the work finished, from 0 to 1. The rows with status "done" hold 1.0, and the value
    // feeds the progress bar directly.
    double progress;
};

// Twelve orders of the season, newest first.
constexpr Order kOrders[] = {
    { 1024, "FC-2041", "春季府绸衬衫", "杭州织锦服饰", 12, 18600, "2026-12-28", "open", 0.6 },
    { 1025, "FC-2042", "天丝阔腿裤", "杭州织锦服饰", 8, 12400, "2026-12-30", "open", 0.35 },
    { 1026, "KN-1180", "羊毛开衫", "苏州云裳", 6, 15800, "2026-12-12", "late", 0.8 },
    { 1027, "DR-3305", "雪纺连衣裙", "上海花间", 10, 21500, "2027-01-06", "open", 0.2 },
    { 1028, "JK-0712", "牛仔夹克", "广州原野", 5, 9800, "2026-12-10", "late", 0.5 },
    { 1029, "FC-2038", "亚麻衬衫", "苏州云裳", 9, 11200, "2026-12-05", "done", 1.0 },
    { 1030, "PT-4410", "灯芯绒长裤", "广州原野", 7, 8600, "2027-01-12", "open", 0.1 },
    { 1031, "DR-3299", "针织半裙", "上海花间", 6, 7400, "2026-11-28", "done", 1.0 },
    { 1032, "CT-0901", "双面呢大衣", "杭州织锦服饰", 4, 26800, "2026-12-08", "late", 0.7 },
    { 1033, "TS-1502", "丝光棉T恤", "宁波海风", 20, 6400, "2026-11-30", "done", 1.0 },
    { 1034, "SK-2207", "百褶裙", "宁波海风", 8, 9200, "2027-01-15", "open", 0.15 },
    { 1035, "HD-0330", "加绒卫衣", "广州原野", 10, 10800, "2026-12-02", "done", 1.0 },
};

// The label of a status. "open" is not compared but is what remains after "late" and "done", so a
// new status would read as an open one until it gets its own case. The string_view parameter makes
// == compare characters, where const char* would compare addresses.
const char* statusText(std::string_view status)
{
    return status == "late" ? "已逾期" : status == "done" ? "已完成" : "打样中";
}

// The colour tone of a status, with the same cases and the same fallback as statusText; the two
// must change together or a badge's text and colour disagree.
const char* statusTone(std::string_view status)
{
    return status == "late" ? "danger" : status == "done" ? "success" : "primary";
}

// Finds an order by a linear search and returns a pointer into the static table, which the caller
// does not own. An id outside the table gives nullptr, and the order page turns that into a 404.
const Order* orderById(qint64 id)
{
    for (const Order& o : kOrders) {
        if (o.id == id)
            return &o;
    }
    return nullptr;
}

// The one JSON shape of an order, used both for the list rows and for the "order" object of the
// detail page. Both templates read it by key, so renaming a key means changing both. The number is
// derived from the id: 1024 becomes "SO-1024".
Json orderJson(const Order& o)
{
    return Json { { "id", o.id }, { "no", "SO-" + std::to_string(o.id) }, { "style", o.style }, { "name", o.name },
        { "customer", o.customer }, { "qty", o.qty }, { "amount", o.amount }, { "due", o.due },
        { "status", o.status }, { "status_text", statusText(o.status) }, { "tone", statusTone(o.status) },
        { "progress", o.progress } };
}

/// The orders: counts, a filter per status, one page of rows with the neighbouring pages, and
/// the month's amounts by customer.
constexpr auto kOrdersTemplate = R"({"w": "column", "a": {"gap": 14}, "c": [
    {"w": "header", "a": {"title": "样衣订单",
        "subtitle": {"tpl": ["共 ", {"p": ["total"]}, " 单，点订单查看打样进度"]}}},
    {"w": "row", "a": {"gap": 10}, "c": [
        {"w": "stat", "a": {"label": "打样中", "value": {"p": ["stats", "open"]}, "flex": 1,
            "on_tap": {"open": "orders?status=open", "nav": "replace"}}},
        {"w": "stat", "a": {"label": "已逾期", "value": {"p": ["stats", "late"]}, "tone": "danger", "flex": 1,
            "on_tap": {"open": "orders?status=late", "nav": "replace"}}},
        {"w": "stat", "a": {"label": "订单金额", "value": {"f": "money", "a": {"p": ["stats", "amount"]}, "args": [0]},
            "flex": 1}}]},
    {"w": "segmented", "a": {"items": {"p": ["filters"]}}},
    {"w": "list", "a": {"divider": true}, "c": [
            {"w": "list_item", "each": {"as": "o", "in": {"p": ["rows"]}}, "a": {
                "avatar": {"p": ["o", "customer"]},
                "title": {"tpl": [{"p": ["o", "style"]}, " ", {"p": ["o", "name"]}]},
                "subtitle": {"tpl": [{"p": ["o", "customer"]}, " · ", {"p": ["o", "qty"]}, " 件 · 交期 ",
                    {"f": "date", "a": {"p": ["o", "due"]}, "args": ["M月d日"]}]},
                "meta": {"f": "money", "a": {"p": ["o", "amount"]}, "args": [0]},
                "badge": {"p": ["o", "status_text"]}, "tone": {"p": ["o", "tone"]},
                "on_tap": {"open": {"tpl": ["order/detail?id=", {"p": ["o", "id"]}]}}}}]},
    {"w": "empty", "if": {"op": "==", "a": {"f": "len", "a": {"p": ["rows"]}}, "b": 0},
        "a": {"icon": "inbox", "text": "没有符合条件的订单"}},
    {"w": "row", "a": {"justify": "between", "align": "center"}, "c": [
        {"w": "button", "a": {"text": "上一页", "kind": "ghost", "size": "sm", "icon": "arrow_back",
            "disabled": {"op": "not", "a": {"p": ["prev"]}}, "on_tap": {"open": {"p": ["prev"]}, "nav": "replace"}}},
        {"w": "text", "a": {"text": {"tpl": ["第 ", {"p": ["page"]}, " / ", {"p": ["pages"]}, " 页"]},
            "color": "$muted", "size": 12.5, "num": true}},
        {"w": "button", "a": {"text": "下一页", "kind": "ghost", "size": "sm", "icon_after": "arrow_forward",
            "disabled": {"op": "not", "a": {"p": ["next"]}}, "on_tap": {"open": {"p": ["next"]}, "nav": "replace"}}}]},
    {"w": "card", "a": {"gap": 10}, "c": [
        {"w": "text", "a": {"text": "各客户订单金额", "size": 14, "weight": "600"}},
        {"w": "chart", "a": {"kind": "bar", "labels": {"p": ["chart", "labels"]}, "series": {"p": ["chart", "series"]},
            "show_values": true}}]}]})";

/// One order: its facts, progress, people and files in tabs, its sample request's read-only
/// form, and the actions of the bar.
constexpr auto kOrderTemplate = R"({"w": "column", "a": {"gap": 14}, "c": [
    {"w": "header", "a": {"title": {"tpl": [{"p": ["order", "style"]}, " ", {"p": ["order", "name"]}]},
        "subtitle": {"tpl": [{"p": ["order", "no"]}, " · ", {"p": ["order", "customer"]}]}}},
    {"w": "card", "a": {"gap": 12}, "c": [
        {"w": "row", "a": {"gap": 12, "align": "center"}, "c": [
            {"w": "stack", "a": {"align": "topRight"}, "c": [
                {"w": "icon_tile", "a": {"size": 46, "icon": {"lit": {"name": "fact_check"}}}},
                {"w": "icon", "if": {"op": "==", "a": {"p": ["order", "status"]}, "b": "late"},
                    "a": {"name": "warning", "size": 14, "color": "$danger"}}]},
            {"w": "column", "a": {"gap": 4, "flex": 1}, "c": [
                {"w": "text", "a": {"text": {"p": ["order", "name"]}, "size": 17, "weight": "700"}},
                {"w": "text", "a": {"text": {"tpl": ["交期 ", {"f": "date", "a": {"p": ["order", "due"]}}]},
                    "color": "$muted", "size": 12.5}}]},
            {"w": "tag", "a": {"text": {"p": ["order", "status_text"]}, "tone": {"p": ["order", "tone"]}}}]},
        {"w": "progress", "a": {"value": {"p": ["order", "progress"]}, "label": "打样进度", "color": "$primary"}},
        {"w": "divider"},
        {"w": "fields", "c": [
            {"w": "field", "a": {"label": "订单号", "text": {"p": ["order", "no"]}, "mono": true}},
            {"w": "field", "a": {"label": "件数", "text": {"tpl": [{"p": ["order", "qty"]}, " 件"]}}},
            {"w": "field", "a": {"label": "金额", "text": {"f": "money", "a": {"p": ["order", "amount"]}}}},
            {"w": "field", "a": {"label": "跟单", "text": {"p": ["owner", "name"]}}}]}]},
    {"w": "note", "if": {"op": "==", "a": {"p": ["order", "status"]}, "b": "late"},
        "a": {"tone": "warning", "title": "已超过交期", "text": "工厂尚未回复新的交期，可以点“催办”提醒跟单。"}},
    {"w": "note", "if": {"p": ["urged"]},
        "a": {"tone": "info", "title": "已催办", "text": {"tpl": ["已提醒工厂 ", {"p": ["urged"]}, " 次"]}}},
    {"w": "tabs", "c": [
        {"w": "tab", "a": {"title": "进度"}, "c": [
            {"w": "steps", "a": {"items": {"p": ["steps"]}}},
            {"w": "spacer", "a": {"size": 8}},
            {"w": "timeline", "a": {"items": {"p": ["timeline"]}}}]},
        {"w": "tab", "a": {"title": "人员"}, "c": [
            {"w": "people", "a": {"label": "参与人", "items": {"p": ["people"]}}},
            {"w": "row", "a": {"gap": 8, "align": "center"}, "c": [
                {"w": "avatar", "a": {"name": {"p": ["owner", "name"]}, "size": 28}},
                {"w": "text", "a": {"text": {"tpl": ["跟单：", {"p": ["owner", "name"]}, " · ", {"p": ["owner", "dep"]}]}}}]}]},
        {"w": "tab", "a": {"title": "附件"}, "c": [
            {"w": "column", "a": {"gap": 10}, "c": [
                {"w": "attachments", "a": {"items": {"p": ["files"]}}},
                {"w": "row", "a": {"gap": 12, "align": "center"}, "c": [
                    {"w": "image", "a": {"src": {"p": ["swatch"]}, "radius": 10, "width": 96, "height": 64}},
                    {"w": "column", "a": {"gap": 2}, "c": [
                        {"w": "text", "a": {"text": "面料色卡", "weight": "600"}},
                        {"w": "text", "a": {"text": "珊瑚橙 · 府绸 40 支", "color": "$muted", "size": 12.5}}]}]},
                {"w": "link", "a": {"text": "面料检验规范", "on_tap": {"url": "https://docs.orbel.example/fabric-check"}}}]}]}]},
    {"w": "collapse", "a": {"title": "打样申请单", "open": true}, "c": [
        {"w": "form", "a": {"mode": "read", "id": "request", "schema": {"p": ["request", "schema"]},
            "value": {"p": ["request", "value"]}, "redacted": ["budget"]}}]},
    {"w": "collapse", "a": {"title": "打版动画"}, "c": [{"w": "lottie"}]},
    {"w": "sticky_bottom", "c": [
        {"w": "button", "a": {"text": "更多", "kind": "ghost", "icon": "apps", "on_tap": {"lit": {"menu": {"title": "更多操作",
            "items": [
                {"label": "发起打样申请", "section": "打样", "tap": {"act": "new_sample"}},
                {"label": "查看面料检验规范", "section": "资料", "tap": {"url": "https://docs.orbel.example/fabric-check"}},
                {"label": "订货会纪要", "section": "资料", "tap": {"native": "scribe"}},
                {"label": "撤回订单", "section": "订单", "tap": {"act": "withdraw"}}]}}}}},
        {"w": "button", "a": {"text": "记录跟进", "icon": "edit", "on_tap": {"act": "follow_up"}}},
        {"w": "button", "a": {"text": "催办", "kind": "primary", "icon": "send", "block": true, "on_tap": {"act": "urge"}}}]}]})";

/// The sample request form: one field of every input kind, grouped, with the submit in the bar.
constexpr auto kSampleNewTemplate = R"({"w": "column", "a": {"gap": 14}, "c": [
    {"w": "header", "a": {"title": "新建打样申请", "subtitle": "填写款式与打样要求，提交后由打样部排期"}},
    {"w": "note", "a": {"tone": "primary", "text": "带 * 的为必填项；款号格式为两位大写字母、短横线和四位数字，例如 FC-2050。"}},
    {"w": "form", "a": {"schema": {"p": ["schema"]}, "value": {"p": ["value"]}}},
    {"w": "sticky_bottom", "c": [
        {"w": "button", "a": {"text": "提交申请", "kind": "primary", "block": true, "on_tap": {"act": "submit"}}}]}]})";

/// A stored sample request: what the server took, shown read-only.
constexpr auto kSampleRequestTemplate = R"({"w": "column", "a": {"gap": 14}, "c": [
    {"w": "header", "a": {"title": {"tpl": ["打样申请 ", {"p": ["request", "no"]}]},
        "subtitle": {"tpl": ["提交于 ", {"f": "datetime", "a": {"p": ["request", "created_at"]}}]}}},
    {"w": "card", "a": {"gap": 10, "bg": "$paper", "shadow": "sm"}, "c": [
        {"w": "row", "a": {"justify": "between", "align": "center"}, "c": [
            {"w": "text", "a": {"text": {"p": ["request", "value", "name"]}, "size": 17, "weight": "700"}},
            {"w": "tag", "a": {"text": "待排期", "tone": "warning"}}]},
        {"w": "steps", "a": {"items": [{"title": "提交", "state": "done"}, {"title": "排期", "state": "current"},
            {"title": "打样", "state": "todo"}, {"title": "评审", "state": "todo"}]}}]},
    {"w": "form", "a": {"mode": "read", "schema": {"p": ["schema"]}, "value": {"p": ["request", "value"]}}},
    {"w": "button", "a": {"text": "返回订单", "tone": "neutral", "icon": "arrow_back",
        "on_tap": {"open": "orders", "nav": "replace"}}}]})";

/// The fields of a sample request, in the order the form shows them.
Json sampleSchema()
{
    // The keys here tie several places together: the prefilled value of the new form, the value
    // orderData builds and a stored request are all shown through this schema. "enum" and
    // "x-enum-labels" are matched by position, for example "tencel" with "天丝", so a choice must be
    // added to both at the same place.
    return Json::parse(R"({"required": ["style", "name", "fabric", "quantity"], "properties": {
        "style": {"type": "string", "title": "款号", "pattern": "^[A-Z]{2}-[0-9]{4}$", "maxLength": 7, "x-group": "款式"},
        "name": {"type": "string", "title": "款式名称", "maxLength": 20, "x-group": "款式"},
        "customer": {"type": "string", "title": "客户", "x-widget": "customer", "x-group": "款式"},
        "fabric": {"type": "string", "title": "面料", "enum": ["poplin", "tencel", "chiffon", "denim"],
            "x-enum-labels": ["府绸", "天丝", "雪纺", "牛仔"], "x-group": "面料与尺码"},
        "sizes": {"type": "array", "title": "尺码", "x-widget": "multiselect", "enum": ["S", "M", "L", "XL"],
            "x-group": "面料与尺码"},
        "lining": {"type": "string", "title": "里布", "enum": ["none", "poly", "cupro", "silk", "cotton"],
            "x-enum-labels": ["无里布", "涤纶", "铜氨", "真丝", "纯棉"], "description": "连衣裙和大衣建议加里布",
            "x-group": "面料与尺码"},
        "quantity": {"type": "integer", "title": "打样件数", "minimum": 1, "maximum": 30, "x-group": "打样"},
        "due": {"type": "string", "title": "交期", "x-widget": "date", "x-group": "打样"},
        "review": {"type": "string", "title": "评审时间", "x-widget": "datetime", "x-group": "打样"},
        "urgent": {"type": "boolean", "title": "加急", "x-group": "打样"},
        "owner": {"type": "string", "title": "跟单", "x-widget": "staff", "x-group": "打样"},
        "dept": {"type": "string", "title": "打样部门", "x-widget": "dept", "x-group": "打样"},
        "budget": {"type": "number", "title": "打样预算", "x-widget": "money", "minimum": 0, "x-group": "打样"},
        "photos": {"type": "array", "title": "参考图", "x-widget": "attachment", "x-group": "附件"},
        "link": {"type": "string", "title": "参考链接", "x-widget": "link", "x-group": "附件"},
        "bom": {"type": "array", "title": "面辅料", "items": {"type": "object"}, "x-group": "附件"},
        "remark": {"type": "string", "title": "备注", "x-widget": "textarea", "maxLength": 200,
            "description": "版型、工艺或包装上的特别要求", "x-group": "附件"}}})");
}

/// The fabric and trims of a sample: the rows of the form's table.
Json fabricRows()
{
    // The same two rows serve as the prefill of a new request and as the material list in an
    // order's read-only form; their keys are the columns of the table.
    return Json::array({ Json { { "item", "府绸" }, { "qty", "3 米" }, { "supplier", "绍兴恒丰" } },
        Json { { "item", "树脂扣" }, { "qty", "24 粒" }, { "supplier", "义乌金扣" } } });
}

/// The page document the server answers: the template left out when the client said it holds it.
Json pageDocument(const char* pageId, const char* title, const char* hash, const char* root, Json data, Json actions,
    bool templateKnown, int refresh = 0)
{
    // The hash is sent in either case, the root only when the client does not hold the template
    // yet. The hash is a text written by hand at the call, not computed from the root, so a
    // changed template needs a changed hash for a client to tell the two apart.
    Json tpl { { "hash", hash } };
    if (!templateKnown)
        tpl["root"] = Json::parse(root);
    Json doc { { "v", 1 }, { "page_id", pageId }, { "title", title }, { "template", std::move(tpl) },
        { "data", std::move(data) }, { "actions", std::move(actions) } };
    // An interval of 0, the default, leaves the "refresh" key out of the document altogether.
    if (refresh > 0)
        doc["refresh"] = Json { { "interval", refresh } };
    return doc;
}

// The error shape shared by the handlers here: {"error": {"code", "message"}}. The code is a fixed
// word for programs, the message the text for people; the HTTP status is passed separately and is
// not repeated in the body.
FakeHttpReply wbError(int status, const char* code, const QString& message)
{
    return jsonReply(status, Json { { "error", Json { { "code", code }, { "message", json::toStd(message) } } } });
}

// Reads the query of one request. The items are parsed once in the constructor, and each value is
// decoded when it is asked for.
struct Query {
    QUrlQuery items;
    explicit Query(const FakeHttpRecord& request)
        : items(QString::fromUtf8(request.query))
    {
    }
    // FullyDecoded turns percent-encoded text, such as a Chinese search word, back into
    // characters. A missing parameter gives an empty string, so callers cannot tell it from one
    // that was sent empty.
    QString value(const QString& name) const { return items.queryItemValue(name, QUrl::FullyDecoded); }
    // Only the exact value "0" means that the client holds the template. Without the parameter, or
    // with another value, the full template is sent.
    bool templateKnown() const { return value(u"template"_s) == u"0"_s; }
};

// Builds the data of the orders page in one pass over the table. The stats and the customer sums
// count all orders, while the rows, the total and the page count follow the filter. The caller has
// already reduced `status` to "all", "open", "late" or "done".
Json ordersData(const QString& status, int page)
{
    constexpr int kPerPage = 5;
    Json rows = Json::array();
    int open = 0;
    int late = 0;
    qint64 amount = 0;
    std::map<std::string, qint64> byCustomer;
    // Pointers into the static table, gathered in table order, so the pages keep the newest-first
    // order without sorting.
    std::vector<const Order*> matching;
    for (const Order& o : kOrders) {
        // A comparison adds 0 or 1 to the count. Wrapping the status in a string_view compares the
        // characters; two const char* would be compared by address.
        open += std::string_view(o.status) == "open";
        late += std::string_view(o.status) == "late";
        amount += o.amount;
        // A customer's first order creates the sum at 0, later ones add to it: 杭州织锦服饰 gets 18600 +
        // 12400 + 26800 = 57800.
        byCustomer[o.customer] += o.amount;
        if (status == u"all"_s || status == QLatin1StringView(o.status))
            matching.push_back(&o);
    }
    const int total = int(matching.size());
    // Division rounded up: 12 orders give (12 + 4) / 5 = 3 pages, the 3 late ones give 1. At least
    // one page remains even for no matches, which also keeps the lower bound of the clamp below
    // its upper bound.
    const int pages = std::max(1, (total + kPerPage - 1) / kPerPage);
    // The requested page is only known to be at least 1 here. A number past the end falls back to
    // the last page, so page 9 of all orders shows page 3.
    page = std::clamp(page, 1, pages);
    // The end is cut at the total because the last page may be short: page 3 of 12 orders covers
    // the indexes 10 and 11 only.
    for (int i = (page - 1) * kPerPage; i < std::min(total, page * kPerPage); ++i)
        rows.push_back(orderJson(*matching[size_t(i)]));
    // A link to a neighbouring page carries the filter along, for example
    // "orders?status=late&page=1"; without it, paging would fall back to all orders. The chained
    // arg calls are fine because `status` is one of four fixed words and brings no place marker of
    // its own.
    const auto pageOf = [&](int n) { return json::toStd(u"orders?status=%1&page=%2"_s.arg(status).arg(n)); };
    Json filters = Json::array();
    // The key goes into the link and is compared with the status, the label is only shown. The
    // keys besides "all" must equal the status words of the table and those the orders handler
    // accepts.
    const std::pair<const char*, const char*> kFilters[] = { { "all", "全部" }, { "open", "打样中" }, { "late", "已逾期" },
        { "done", "已完成" } };
    for (const auto& [key, label] : kFilters) {
        // Counted over the whole table whatever filter is active, so the numbers stay put while
        // switching: 12 for all, 5 open, 3 late, 4 done.
        int count = 0;
        for (const Order& o : kOrders)
            count += std::string_view(key) == "all" || std::string_view(key) == o.status;
        // The link names no page, so choosing a filter starts at page 1 again instead of keeping a
        // page number that belongs to another filter.
        filters.push_back(Json { { "label", label }, { "count", count }, { "on", status == QLatin1StringView(key) },
            { "tap", Json { { "open", std::string("orders?status=") + key }, { "nav", "replace" } } } });
    }
    Json labels = Json::array();
    Json values = Json::array();
    // Labels and values are filled in the same loop so that position i of one belongs to position
    // i of the other. The map is sorted by key, so the customers appear in the byte order of their
    // names, not by amount.
    for (const auto& [customer, sum] : byCustomer) {
        labels.push_back(customer);
        values.push_back(sum);
    }
    // "prev" and "next" hold a link only where such a page exists and an empty text otherwise; the
    // template uses each of them both as the button's target and for its disabled state.
    return Json { { "status", json::toStd(status) }, { "page", page }, { "pages", pages }, { "total", total },
        { "rows", std::move(rows) }, { "filters", std::move(filters) },
        { "prev", page > 1 ? Json(pageOf(page - 1)) : Json("") }, { "next", page < pages ? Json(pageOf(page + 1)) : Json("") },
        { "stats", Json { { "open", open }, { "late", late }, { "amount", amount } } },
        { "chart", Json { { "labels", std::move(labels) },
                       { "series", Json::array({ Json { { "name", "金额" }, { "values", std::move(values) }, { "color", "$primary" } } }) } } } };
}

// Builds the data of the detail page. The order, the owner's name, the reminder count and the
// swatch address come from the caller; the timeline, the other two people and most of the request
// are the same for each order. The keys are the paths that the order template reads.
Json orderData(const Order& o, const QString& ownerName, int urged, const QString& swatch)
{
    const std::string_view status = o.status;
    const bool done = status == "done";
    Json steps = Json::array({ Json { { "title", "下单" }, { "state", "done" } }, Json { { "title", "打版" }, { "state", "done" } },
        Json { { "title", "打样" }, { "state", done ? "done" : status == "late" ? "failed" : "current" } },
        Json { { "title", "评审" }, { "state", done ? "done" : "todo" } } });
    // Newest entry first, with times in UTC as the trailing Z says. They are fixed texts and do
    // not follow the clock.
    Json timeline = Json::array({ Json { { "title", "工厂开始打样" }, { "subtitle", "绍兴恒丰制衣" }, { "at", "2026-12-14T02:30:00Z" },
                                      { "tone", "primary" } },
        Json { { "title", "纸样确认" }, { "note", "袖长加 1 厘米" }, { "at", "2026-12-11T07:10:00Z" } },
        Json { { "title", "订单创建" }, { "at", "2026-12-09T01:00:00Z" } } });
    // The first entry carries the name that the handler looked up for the person asking, so the
    // owner shown changes with the session that opens the page.
    Json people = Json::array({ Json { { "name", json::toStd(ownerName) }, { "role", "owner" } },
        Json { { "name", "陈刚" }, { "role", "approver" } }, Json { { "name", "李娜" }, { "role", "cc" } } });
    // Only the first file has an address, built from the order id (".../spec/1024.pdf"). The
    // second has a name and a size but no "url", so the page gets both kinds of entry.
    Json files = Json::array({ Json { { "name", "工艺单.pdf" }, { "url", "https://docs.orbel.example/spec/" + std::to_string(o.id) + ".pdf" },
                                   { "size", 482304 } },
        Json { { "name", "尺寸表.xlsx" }, { "size", 18944 } } });
    // The keys are property names of sampleSchema, through which the read-only form shows them.
    // The budget is filled although the template lists it as redacted, which gives the form a
    // value to hide. "urgent" is derived: true for late orders only.
    Json value { { "style", o.style }, { "name", o.name }, { "customer", o.customer }, { "fabric", "poplin" },
        { "sizes", Json::array({ "M", "L" }) }, { "lining", "none" }, { "quantity", 3 }, { "budget", 1200 }, { "urgent", status == "late" },
        { "due", o.due }, { "bom", fabricRows() }, { "remark", "领口按样衣改小半码" } };
    return Json { { "order", orderJson(o) }, { "owner", Json { { "name", json::toStd(ownerName) }, { "dep", "业务一部" } } },
        { "urged", urged }, { "steps", std::move(steps) }, { "timeline", std::move(timeline) }, { "people", std::move(people) },
        { "files", std::move(files) }, { "swatch", json::toStd(swatch) },
        { "request", Json { { "schema", sampleSchema() }, { "value", std::move(value) } } } };
}

// The actions an order page can run, keyed by the names that the template's "act" entries use. An
// action without an entry here would leave its button or menu item with nothing to run. The paths
// are relative to the workbench base, so they lack the "/wf" that the routes in installPages
// carry.
Json orderActions(const Order& o)
{
    const std::string id = std::to_string(o.id);
    // "urge" and "follow_up" end with "refresh", which loads the page again and so shows the
    // raised reminder count. "new_sample" calls no server path but opens a page: for order 1024
    // its template gives "sample/new?style=FC-2041". "withdraw" is offered like the others, though
    // its route answers with a denial.
    return Json {
        { "urge", Json { { "path", "/api/wb/orders/" + id + "/urge" }, { "label", "催办" },
                      { "confirm", "提醒工厂尽快回复交期？" },
                      { "sheet", Json { { "note", "工厂和跟单会收到一条提醒" }, { "submit_label", "发送提醒" } } },
                      { "success", "已提醒工厂" }, { "then", "refresh" } } },
        { "follow_up", Json { { "path", "/api/wb/orders/" + id + "/follow-ups" }, { "label", "记录跟进" },
                           { "sheet", Json { { "title", "记录跟进" }, { "submit_label", "保存" } } },
                           { "input", Json::parse(R"([
                               {"name": "kind", "label": "跟进方式", "type": "select", "required": true,
                                   "options": [{"value": "call", "label": "电话"}, {"value": "visit", "label": "到厂"},
                                       {"value": "im", "label": "消息"}]},
                               {"name": "date", "label": "跟进日期", "type": "date", "required": true, "max": "today"},
                               {"name": "pieces", "label": "已完成件数", "type": "number", "placeholder": "例如 6"},
                               {"name": "contact", "label": "对接人", "type": "text", "placeholder": "工厂联系人"},
                               {"name": "watchers", "label": "同步给", "type": "staff", "multiple": true},
                               {"name": "note", "label": "跟进内容", "type": "textarea", "required": true,
                                   "max_length": 100, "suggestions": ["工厂确认按期交货", "面料未到，交期顺延", "样衣已寄出"]}])") },
                           { "success", "跟进已记录" }, { "then", "refresh" } } },
        { "new_sample", Json { { "kind", "open" }, { "open", Json { { "tpl", Json::array({ "sample/new?style=", Json { { "p", Json::array({ "order", "style" }) } } }) } } } } },
        { "withdraw", Json { { "method", "DELETE" }, { "path", "/api/wb/orders/" + id }, { "label", "撤回" },
                           { "confirm", "撤回这张订单？" }, { "sheet", Json { { "note", "撤回后工厂会停止打样" } } },
                           { "success", "订单已撤回" }, { "then", "back" } } },
    };
}

} // namespace

// The state the handlers and the reading methods share. It is held by a shared_ptr that the
// handlers copy, so it lives as long as a handler does, even after the workbench object is gone.
// Every access to the fields goes through the mutex, since answers and the test's questions may
// come from different threads.
struct StandInWorkbench::Requests {
    std::mutex mutex;
    // The next request id, counted across all people and starting at 1. A missing or unreadable id
    // in a query converts to 0 and therefore matches no request.
    int next = 1;
    /// By staff id: their sample requests by id.
    std::map<qint64, std::map<int, Json>> byStaff;
    /// By staff id and order: the reminders sent.
    std::map<std::pair<qint64, int>, int> urged;
    /// Every follow-up body, in arrival order.
    std::vector<Json> followUps;
};

// The state is created in the initialiser list, before any route is installed, because the
// handlers copy the pointer while they are being registered. `access` is only passed by reference
// from here; handlers that need it later must take their own copy.
StandInWorkbench::StandInWorkbench(FakeHttpServer& http, StandInWorkbenchAccess access)
    : m_requests(std::make_shared<Requests>())
{
    install(http, access);
    installPages(http, access);
}

StandInWorkbench::~StandInWorkbench() = default;

// Registers the routes behind the pages. The handlers run after this function has returned, so
// they capture what they need by value: the access functions, the state pointer and the small
// helpers. Each responder is passed through access.answer, and those that serve workflow data
// check the bearer token before anything else. A GET answers with a page document, whose actions
// name the POST and DELETE routes further down.
void StandInWorkbench::installPages(FakeHttpServer& http, const StandInWorkbenchAccess& access)
{
    auto state = m_requests;
    const auto unauthorized = [] { return wbError(401, "unauthorized", u"请重新登录"_s); };
    // Looks the name up at each call, so a change in the staff list shows on the next page load.
    // Without a `people` function, or for an unknown id, the name is empty and the page is still
    // answered.
    const auto nameOf = [access](qint64 staff) {
        for (const StandInPerson& p : access.people ? access.people() : QList<StandInPerson>()) {
            if (p.staffId == staff)
                return p.name;
        }
        return QString();
    };

    http.respond("GET", u"/wf/api/wb/page/orders"_s, access.answer([access, unauthorized](const FakeHttpRecord& request) {
        if (!access.workflowBearer(request))
            return unauthorized();
        const Query query(request);
        // A missing or unknown status becomes "all". ordersData relies on this: it puts the word
        // into links and compares it with the filter keys.
        QString status = query.value(u"status"_s);
        if (status != u"open"_s && status != u"late"_s && status != u"done"_s)
            status = u"all"_s;
        // Text that is not a number converts to 0 and is raised to 1. The upper limit depends on
        // the filter and is applied in ordersData.
        const int page = std::max(1, query.value(u"page"_s).toInt());
        // This page alone asks to be refreshed, with an interval of 60; it has no actions, so an
        // empty object is sent.
        return jsonReply(200, pageDocument("orders", "样衣订单", "stand-in-orders-1", kOrdersTemplate, ordersData(status, page),
            Json::object(), query.templateKnown(), 60));
    }));

    http.respond("GET", u"/wf/api/wb/page/order/detail"_s,
        access.answer([access, unauthorized, state, nameOf](const FakeHttpRecord& request) {
            const qint64 staff = access.workflowBearer(request);
            if (!staff)
                return unauthorized();
            const Query query(request);
            // An id that is missing or not a number converts to 0, which no order has, so it ends
            // in the same 404 as an unknown order.
            const Order* order = orderById(query.value(u"id"_s).toLongLong());
            if (!order)
                return wbError(404, "order_not_found", u"订单不存在或已撤回"_s);
            int urged = 0;
            {
                // The lock covers only the read of the counter; the inner block releases it before
                // the larger work of building the page. Reading with [] adds a zero entry when
                // this person has sent no reminder for the order yet.
                std::lock_guard lock(state->mutex);
                urged = state->urged[{ staff, order->id }];
            }
            // The colour card lies on the host that was asked, as the server's own files do.
            const QString swatch = u"https://"_s + QString::fromLatin1(request.header("Host")) + u"/wf/static/swatch.png"_s;
            return jsonReply(200, pageDocument("order/detail", "订单详情", "stand-in-order-1", kOrderTemplate,
                orderData(*order, nameOf(staff), urged, swatch), orderActions(*order), query.templateKnown()));
        }));

    http.respond("GET", u"/wf/api/wb/page/sample/new"_s, access.answer([access, unauthorized](const FakeHttpRecord& request) {
        if (!access.workflowBearer(request))
            return unauthorized();
        const Query query(request);
        // The starting values of the form: three pieces, size M and the two material rows. The
        // remaining fields start without a value.
        Json value { { "quantity", 3 }, { "sizes", Json::array({ "M" }) }, { "bom", fabricRows() } };
        // The style comes with the link from an order's "new_sample" action. Without it the key is
        // left out, so the field has no value rather than an empty one.
        if (const QString style = query.value(u"style"_s); !style.isEmpty())
            value["style"] = json::toStd(style);
        // After a successful submit the page to open is built from the response: {"id": 1} leads
        // to "sample/request?id=1". The POST route must therefore keep "id" in its answer.
        // "replace" puts the stored request in the place of the form.
        Json actions { { "submit", Json { { "kind", "submit" }, { "path", "/api/wb/samples" }, { "label", "提交申请" },
                                     { "success", "打样申请已提交" },
                                     { "then", Json { { "open", Json { { "tpl", Json::array({ "sample/request?id=",
                                                                            Json { { "p", Json::array({ "resp", "id" }) } } }) } } },
                                                    { "nav", "replace" } } } } } };
        return jsonReply(200, pageDocument("sample/new", "新建打样申请", "stand-in-sample-new-1", kSampleNewTemplate,
            Json { { "schema", sampleSchema() }, { "value", std::move(value) } }, std::move(actions), query.templateKnown()));
    }));

    http.respond("GET", u"/wf/api/wb/page/sample/request"_s,
        access.answer([access, unauthorized, state](const FakeHttpRecord& request) {
            const qint64 staff = access.workflowBearer(request);
            if (!staff)
                return unauthorized();
            const Query query(request);
            // Stays null when nothing is found. That is a usable marker because each stored
            // request is an object.
            Json stored;
            {
                // The request is copied out while the lock is held. `mine` and `it` point into the
                // shared map and must not be used after the block, whereas the copy can be moved
                // into the page without the lock.
                std::lock_guard lock(state->mutex);
                const auto& mine = state->byStaff[staff];
                const auto it = mine.find(query.value(u"id"_s).toInt());
                if (it != mine.end())
                    stored = it->second;
            }
            // Another person's request is not found either: requests are kept per person.
            if (stored.is_null())
                return wbError(404, "request_not_found", u"打样申请不存在"_s);
            return jsonReply(200, pageDocument("sample/request", "打样申请", "stand-in-sample-request-1",
                kSampleRequestTemplate, Json { { "schema", sampleSchema() }, { "request", std::move(stored) } }, Json::object(),
                query.templateKnown()));
        }));

    // A new request: the form's fields under "form"; a style that already has a request is refused.
    http.respond("POST", u"/wf/api/wb/samples"_s, access.answer([access, unauthorized, state](const FakeHttpRecord& request) {
        const qint64 staff = access.workflowBearer(request);
        if (!staff)
            return unauthorized();
        const auto body = json::parseJson(request.body);
        // The conditional yields a value of its own in either case, whose life the reference
        // extends, so `form` is an independent copy. `style` and `name` below are read from it and
        // not from the body.
        const Json& form = body ? json::fieldOrNull(*body, "form") : Json();
        // An unreadable body and a body without a form object both end here, with 400. The checks
        // run from the coarse to the fine: shape first, then the two texts (422), then the clash
        // with an order (409).
        if (!form.is_object())
            return wbError(400, "bad_request", u"缺少申请内容"_s);
        const Json& style = json::fieldOrNull(form, "style");
        const Json& name = json::fieldOrNull(form, "name");
        if (!style.is_string() || !name.is_string())
            return wbError(422, "validation_failed", u"款号和款式名称必填"_s);
        const QString styleText = json::stringText(style);
        // The search covers the fixed orders, not the requests stored earlier. FC-2041 is open and
        // gives 409 with its style in the message; FC-2038 is done, so a new request for it is
        // accepted.
        for (const Order& o : kOrders) {
            if (styleText == QLatin1StringView(o.style) && std::string_view(o.status) != "done")
                return wbError(409, "style_in_progress",
                    u"款号 %1 已有进行中的打样，请换一个款号"_s.arg(styleText));
        }
        // Held to the end of the handler, so taking the id and storing the request are one step
        // and two submissions at once cannot get the same number. The refusals above need no lock,
        // as they read only the request and the constant table.
        std::lock_guard lock(state->mutex);
        const int id = state->next++;
        // The id padded to four digits: 1 becomes "SR-0001". A longer number is kept whole, as
        // rightJustified does not cut by default.
        const std::string no = "SR-" + QString::number(id).rightJustified(4, u'0').toStdString();
        const std::string created = json::toStd(formatIsoUtc(clock().nowMicros()));
        // Filed under the person who submitted it, which is why the request page finds it only for
        // the same staff id. The form is stored whole under "value", and the keys are the paths
        // that the request template reads.
        state->byStaff[staff][id] = Json { { "id", id }, { "no", no }, { "created_at", created }, { "value", form } };
        return jsonReply(201, Json { { "id", id }, { "no", no } });
    }));

    // Each order gets its own three routes with the id written into the path, so the handlers need
    // not parse it.
    for (const Order& o : kOrders) {
        const QString base = u"/wf/api/wb/orders/"_s + QString::number(o.id);
        // A plain copy of the id for the handler to capture, so that it does not depend on the
        // loop variable.
        const int orderId = o.id;
        http.respond("POST", base + u"/urge"_s, access.answer([access, unauthorized, state, orderId](const FakeHttpRecord& request) {
            const qint64 staff = access.workflowBearer(request);
            if (!staff)
                return unauthorized();
            // Taken before the status check and held until the reply is built, so the check and
            // the count form one step.
            std::lock_guard lock(state->mutex);
            // A finished order needs no reminder.
            if (std::string_view(orderById(orderId)->status) == "done")
                return jsonReply(200, Json { { "result", "already_completed" } });
            // The first reminder creates the entry at 0 and raises it to 1. The count is kept per
            // person and order: the detail page and reminders() read the same entry, and one
            // person's reminders do not show to another.
            ++state->urged[{ staff, orderId }];
            return jsonReply(200, Json { { "result", "ok" } });
        }));
        http.respond("POST", base + u"/follow-ups"_s, access.answer([access, unauthorized, state](const FakeHttpRecord& request) {
            if (!access.workflowBearer(request))
                return unauthorized();
            const auto body = json::parseJson(request.body);
            // Only the outer shape is checked. The fields, including those the input sheet marks
            // as required, are stored as they arrive, so a test can look at exactly what the
            // client sent.
            if (!body || !body->is_object())
                return wbError(400, "bad_request", u"缺少跟进内容"_s);
            std::lock_guard lock(state->mutex);
            // One list for all people and orders. The stored body does not gain the order id or
            // the staff id, so followUps() tells entries apart only by their content and order.
            state->followUps.push_back(*body);
            return jsonReply(200, Json { { "result", "ok" } });
        }));
        // Only the customer withdraws an order once the factory has started.
        http.respond("DELETE", base, access.answer([access, unauthorized](const FakeHttpRecord& request) {
            // The denial is an ordinary 200 answer with a "result" and a "reason", not an HTTP
            // error, so the client has to read the body to learn that the order stays. No state is
            // changed.
            if (!access.workflowBearer(request))
                return unauthorized();
            return jsonReply(200, Json { { "result", "denied" }, { "reason", "工厂已开始打样，订单不能撤回" } });
        }));
    }

    // The colour card is served without a bearer check, as an image is fetched by its plain
    // address. The picture is drawn in code at 192 by 128, twice the 96 by 64 at which the order
    // template shows it.
    http.respond("GET", u"/wf/static/swatch.png"_s, access.answer([](const FakeHttpRecord&) {
        return FakeHttpReply::text(200, pngBytes(QSize(192, 128), QColor(0xd9, 0x77, 0x57)), "image/png");
    }));

    // The apps' visits and the directory of staff, departments and customers.
    for (const char* app : { "orders", "sample_request", "scribe" }) {
        // A visit is acknowledged with an empty object and not recorded; the route exists so that
        // opening an app gets a proper answer.
        http.respond("POST", u"/wf/api/wb/apps/"_s + QLatin1StringView(app) + u"/visit"_s,
            access.answer([access, unauthorized](const FakeHttpRecord& request) {
                return access.workflowBearer(request) ? jsonReply(200, Json::object()) : unauthorized();
            }));
    }
    // Turns a function that lists all entries into a search route, so the three directories share
    // the token check, the filter and the answer's shape. `all` runs anew for each request, after
    // the token check, so the staff list reflects the people of that moment.
    const auto directory = [access, unauthorized](std::function<Json()> all) {
        return access.answer([access, unauthorized, all](const FakeHttpRecord& request) {
            if (!access.workflowBearer(request))
                return unauthorized();
            const QString q = Query(request).value(u"q"_s).trimmed();
            Json items = Json::array();
            for (const Json& entry : all()) {
                const QString name = json::stringText(json::fieldOrNull(entry, "name"));
                const QString id = json::stringText(json::fieldOrNull(entry, "id"));
                // An empty search returns everything. A name matches on any part,
                // case-sensitively, an id only as a whole: "苏州" and "c-1002" both find 苏州云裳, while
                // "c-100" finds nothing. Matching the id lets a client turn a stored id back into
                // a name.
                if (q.isEmpty() || name.contains(q) || id == q)
                    items.push_back(entry);
            }
            return jsonReply(200, Json { { "items", std::move(items) } });
        });
    };
    // The staff id is sent as text because the filter compares ids as text and the other
    // directories use text ids too.
    http.respond("GET", u"/wf/api/wf/directory/staff"_s, directory([access] {
        Json out = Json::array();
        for (const StandInPerson& p : access.people ? access.people() : QList<StandInPerson>())
            out.push_back(Json { { "id", std::to_string(p.staffId) }, { "name", json::toStd(p.name) }, { "sub", json::toStd(p.depName) } });
        return out;
    }));
    http.respond("GET", u"/wf/api/wf/directory/dept"_s, directory([] {
        return Json::parse(R"([{"id": "d-sample", "name": "打样部", "sub": "生产中心"},
            {"id": "d-fabric", "name": "面料部", "sub": "采购中心"}, {"id": "d-sales", "name": "业务一部", "sub": "销售中心"}])");
    }));
    // These are the same five customer names that the orders table uses. They are typed out twice,
    // so a customer added to the orders must be added here as well to be found.
    http.respond("GET", u"/wf/api/wf/directory/customer"_s, directory([] {
        return Json::parse(R"([{"id": "c-1001", "name": "杭州织锦服饰", "sub": "杭州 · 老客户"},
            {"id": "c-1002", "name": "苏州云裳", "sub": "苏州"}, {"id": "c-1003", "name": "上海花间", "sub": "上海"},
            {"id": "c-1004", "name": "广州原野", "sub": "广州"}, {"id": "c-1005", "name": "宁波海风", "sub": "宁波"}])");
    }));
}

// Returns copies, so the caller can look at them while the server goes on answering. The map is
// sorted by id and ids only rise, so the list is in the order of submission.
QList<Json> StandInWorkbench::sampleRequests(qint64 staffId) const
{
    std::lock_guard lock(m_requests->mutex);
    QList<Json> out;
    // The method is const but the state behind the pointer is not, so [] compiles here and adds an
    // empty entry for a person without requests; the result is then an empty list.
    for (const auto& [id, request] : m_requests->byStaff[staffId])
        out.append(request);
    return out;
}

QList<Json> StandInWorkbench::followUps() const
{
    std::lock_guard lock(m_requests->mutex);
    // Copied under the lock, since a follow-up arriving meanwhile could move the vector's storage.
    return QList<Json>(m_requests->followUps.begin(), m_requests->followUps.end());
}

int StandInWorkbench::reminders(qint64 staffId, int orderId) const
{
    std::lock_guard lock(m_requests->mutex);
    // A pair without reminders, or an order id outside the table, gives 0. As in the order page,
    // [] leaves a zero entry behind, which changes no later answer.
    return m_requests->urged[{ staffId, orderId }];
}

QStringList StandInWorkbench::pageTemplates()
{
    // The same constants that the handlers send as template roots, so a check of these texts
    // covers what a client receives. The function is static and needs neither a server nor any
    // state. A new page's template has to be added here by hand.
    return { QString::fromUtf8(kOrdersTemplate), QString::fromUtf8(kOrderTemplate), QString::fromUtf8(kSampleNewTemplate),
        QString::fromUtf8(kSampleRequestTemplate) };
}

} // namespace pelican::test
