#include "core/spawn.h"
#include "report_ui_fixtures.h"
#include "state/report/report_canvas_controller.h"
#include "state/report/report_gateway_exception.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/gallery.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/report/report_bundle_view.h"
#include "ui/report/report_canvas_pane.h"
#include "ui/report/report_share_dialog.h"
#include "ui/report/reports_workspace_pane.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Renders report pages, charts, the canvas pane, the workspace and the share dialog offscreen;
// with PELICAN_GALLERY_DIR set the pictures are written there as PNG files.
namespace pelican {
namespace {

Json galleryBundleJson(bool truncated);

std::shared_ptr<const ReportBundleV1> galleryBundle(bool truncated)
{
    return std::make_shared<const ReportBundleV1>(ReportBundleV1::fromJson(galleryBundleJson(truncated)));
}

/// The verified envelope of the gallery bundle.
ReportBundleEnvelope galleryEnvelope()
{
    const std::string text = galleryBundleJson(false).dump();
    Json envelope = Json::object();
    envelope["report_id"] = "rp1";
    envelope["version_id"] = "v3";
    envelope["version_no"] = 3;
    envelope["schema_version"] = 1;
    envelope["sha256"] = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
    envelope["size"] = text.size();
    envelope["bundle_json"] = text;
    return ReportBundleEnvelope::fromJson(envelope);
}

Json galleryBundleJson(bool truncated)
{
    Json raw = Json::parse(R"({"schema_version":1,"datasets":{},"footer":{"lines":["数据来源：ERP 订单与入库单","口径：含税金额，按下单日统计"]},
      "sealed_at":"s","data_as_of":"2025-03-01T08:30:00Z","locale":"zh-CN","timezone":"Asia/Shanghai",
      "report_id":"rp1","version_id":"v3","version_no":3,"title":"面料采购周报","subtitle":"华东仓 · 第 9 周",
      "local_inputs":[{"dataset_id":"d","field_id":"f","row_key":{"equals":"张三"},"display":"100 万"}],
      "spec":{"blocks":[
        {"block_id":"hero","type":"hero"},
        {"block_id":"grid","type":"grid","columns":2,"children":["m1","m2","m3"]},
        {"block_id":"m1","type":"metric"},{"block_id":"m2","type":"metric"},{"block_id":"m3","type":"metric"},
        {"block_id":"bar","type":"chart"},{"block_id":"line","type":"chart"},
        {"block_id":"rank","type":"ranking"},{"block_id":"prog","type":"progress"},
        {"block_id":"table","type":"table"},{"block_id":"cmp","type":"comparison"},
        {"block_id":"sec","type":"section","title":"补充说明","children":["nar","note"]},
        {"block_id":"nar","type":"narrative"},{"block_id":"note","type":"notice"},
        {"block_id":"odd","type":"sankey"}]},
      "display":{"blocks":{
        "hero":{"title":"本周采购额","value":"¥ 1,284,500","compare":"较上周 +12.4%","trend":"up","caption":"含 3 笔加急订单"},
        "m1":{"title":"订单数","value":"86","compare":"-4 单","trend":"down"},
        "m2":{"title":"供应商","value":"23","caption":"新增 2 家"},
        "m3":{"title":"到货率","value":"96.5%"},
        "bar":{"title":"各品类采购额","chart_type":"bar","x_labels":["棉布","麻布","丝绸","化纤"],
          "series":[{"name":"本周","values":[420,180,260,-40],"labels":["42 万","18 万","26 万","-4 万"]},
                    {"name":"上周","values":[380,210,null,60],"labels":["38 万","21 万","","6 万"]},
                    {"name":"去年同期","values":[300,150,200,80],"labels":["30 万"]}]},
        "line":{"title":"日采购额","chart_type":"line","x_labels":["周一","周二","周三","周四","周五","周六","周日","下周一","下周二"],
          "series":[{"name":"本周","values":[12,18,15,null,22,30,26,20,24],"labels":["12","18","15","","22","30","26","20","24"]},
                    {"name":"上周","values":[10,14,16,18,17,21,19,15,18]}]},
        "rank":{"title":"供应商排名","rows":[{"rank":"1","label":"绍兴华纺织造有限公司","value":"¥ 42.1 万","ratio":1},
          {"rank":"2","label":"苏州丝绸","value":"¥ 30.2 万","ratio":0.72},{"rank":"3","label":"常州棉业","value":"¥ 8 万","ratio":"x"}]},
        "prog":{"title":"月度目标","rows":[{"label":"采购额","actual":"128 万","target":"150 万","percent":"85.6%","ratio":0.856},
          {"label":"到货","actual":"96","target":"90","percent":"106%","ratio":1.06}]},
        "table":{"title":"订单明细","columns":[{"label":"订单号","kind":"string"},{"label":"供应商","kind":"string"},{"label":"金额","kind":"money"},{"label":"状态"}],
          "rows":[["PO-20250301-001","绍兴华纺织造有限公司","¥ 12,400","已到货"],["PO-20250301-002","苏州丝绸","¥ 8,200"],["PO-20250302-003","常州棉业","¥ 960","运输中"]],"truncated":true},
        "cmp":{"title":"本周与上周","columns":[{"label":"本周"},{"label":"上周"},{"label":"变化"}],
          "rows":[{"label":"棉布","values":["42 万","38 万","+10.5%"]},{"label":"麻布","values":["18 万","21 万","-14.3%"]}]},
        "nar":{"paragraphs":["本周棉布采购额明显上升，主要因为春季订单提前备货。","麻布价格回落，采购量略有下降。"]},
        "note":{"text":"3 月 2 日的入库数据尚未同步，相关指标可能偏低。","level":"warning"}}}})");
    raw["truncated"] = truncated;
    return raw;
}

class ReportGallery : public ::testing::Test {
protected:
    void TearDown() override
    {
        gateway->failPending();
        test::drainEvents();
    }
    test::FakeClock clock;
    std::shared_ptr<test::ReportScriptedGateway> gateway = std::make_shared<test::ReportScriptedGateway>();
};

TEST_F(ReportGallery, BundlePages)
{
    ReportBundleView regular(galleryBundle(true), false);
    regular.resize(720, 3400);
    test::renderToGallery(regular, u"report_bundle_regular"_s);
    ReportBundleView compact(galleryBundle(false), true);
    compact.resize(420, 3800);
    test::renderToGallery(compact, u"report_bundle_compact"_s);
}

TEST_F(ReportGallery, CanvasPaneStates)
{
    ReportCanvasController controller(nullptr, gateway);
    QWidget window;
    window.resize(640, 900);
    ReportCanvasPaneInputs params;
    params.onClose = [] {};
    params.onShare = [] {};
    auto* pane = new ReportCanvasPane(&controller, params, &window);
    pane->resize(640, 900);
    window.show();
    spawn(controller.openReport(u"rp1"_s, u"c1"_s, u"面料采购周报"_s));
    test::drainEvents();
    test::renderToGallery(window, u"report_canvas_loading"_s);

    gateway->bundles.fail(0, ReportGatewayException(ReportErrorCode::other, QString(), u"x"_s, true));
    test::drainEvents();
    test::renderToGallery(window, u"report_canvas_error"_s);

    spawn(controller.openReport(u"rp1"_s, u"c1"_s, u"面料采购周报"_s));
    gateway->bundles.complete(1, galleryEnvelope());
    test::drainEvents();
    gateway->states.complete(0, ReportQueryState::fromJson(Json::parse(R"({"can_query":true,"report_id":"rp1",
        "current_version_id":"v3","query_policy":{"refresh":"daily_open","period_mode":"fixed"},
        "query_execution":{"period_start":"2025-02-01T00:00:00","period_end":"2025-03-01T00:00:00","query_finished_at":"2025-03-01T09:00:00"}})")));
    test::drainEvents();
    test::renderToGallery(window, u"report_canvas_ready"_s);
    QTest::mouseClick(pane->findChild<QAbstractButton*>(u"report-canvas-history"_s), Qt::LeftButton);
    gateway->histories.complete(0, { test::reportUiVersion(u"v3"_s, 3, true, u"刷新到 3 月 1 日"_s),
        test::reportUiVersion(u"v2"_s, 2, false, QString(), u"query_semantics"_s), test::reportUiVersion(u"v1"_s, 1, false, QString(), u"create"_s) });
    test::drainEvents();
    test::renderToGallery(window, u"report_canvas_history"_s);
    delete pane;
    controller.dispose();
}

TEST_F(ReportGallery, WorkspaceAndShareDialog)
{
    ReportCanvasController canvas(nullptr, gateway);
    QWidget window;
    window.resize(1100, 720);
    ReportsWorkspacePaneInputs params;
    params.gateway = gateway;
    params.canvas = &canvas;
    params.active = true;
    params.canCreateAdjust = true;
    params.background = QColor(0xFF, 0xFF, 0xFF);
    params.dividerColor = QColor(0xE5, 0xE5, 0xE5);
    params.onShareReport = [](ReportDetail) -> Task<bool> { co_return false; };
    auto* pane = new ReportsWorkspacePane(params, &window);
    pane->resize(1100, 720);
    window.show();
    test::drainEvents();
    auto empty = test::reportUiSummary(u"rp2"_s, u"月度面料库存"_s, u"empty"_s);
    empty.shareCount = 2;
    auto revoked = test::reportUiSummary(u"rp3"_s, u"旧版供应商评估"_s);
    revoked.lifecycle = u"revoked"_s;
    gateway->answerList(0, { test::reportUiSummary(u"rp1"_s, u"面料采购周报"_s), empty, revoked,
                               test::reportUiSummary(u"rp4"_s, QString(), u"running"_s) },
        u"next"_s);
    test::drainEvents();
    gateway->answerDetail(0, u"rp1"_s, true,
        { { u"sh1"_s, u"r1"_s, u"华东销售群"_s, u"room_accepted"_s, 2 }, { u"sh2"_s, u"r2"_s, std::nullopt, u"failed"_s, std::nullopt },
            { u"sh3"_s, u"r3"_s, u"旧群"_s, u"revoked"_s, 1 } });
    gateway->histories.complete(0, { test::reportUiVersion(u"v3"_s, 3, true, u"刷新到 3 月 1 日"_s),
        test::reportUiVersion(u"v2"_s, 2, false, QString(), u"query_semantics"_s) });
    test::drainEvents();
    test::renderToGallery(window, u"reports_workspace"_s);

    QWidget dialogHost;
    dialogHost.resize(800, 700);
    dialogHost.show();
    RoomForwardTarget a;
    a.roomId = u"r1"_s;
    a.title = u"华东销售群"_s;
    a.isGroup = true;
    RoomForwardTarget b;
    b.roomId = u"r2"_s;
    RoomForwardTarget c;
    c.roomId = u"r3"_s;
    c.title = u"王芳 · 面料采购部的一个很长很长的名字需要截断显示"_s;
    spawn([](QWidget* host, RoomForwardTarget x, RoomForwardTarget y, RoomForwardTarget z) -> Task<> {
        ReportShareDialog::Inputs inputs { u"面料采购周报"_s, 3, u"2025-03-01T08:30:00Z"_s, { x, y, z } };
        auto showing = showReportShareDialog(host, std::move(inputs));
        co_await std::move(showing);
    }(&dialogHost, a, b, c));
    test::drainEvents();
    test::renderToGallery(dialogHost, u"report_share_dialog"_s);
    for (auto* entry : OverlayLayer::of(&dialogHost)->entries()) {
        if (auto* route = qobject_cast<ModalRoute*>(entry))
            route->dismiss();
    }
    test::drainEvents();
    delete pane;
    canvas.dispose();
}

} // namespace
} // namespace pelican
