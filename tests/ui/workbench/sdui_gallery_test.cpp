/*
 * Takes workbench pages, sheets and feedback through their notable states against a fake server
 * and draws a picture at each. The assertions only confirm that a state was reached; none of them
 * judges the pixels. Pages are pushed on the rig's navigator and popped before the next one, while
 * sheets are dismissed through their modal route so that the next lookup finds the new sheet. The
 * window is shared, so a phone-sized step has to set the desktop size back before desktop pictures
 * follow.
 */
#include "support/gallery.h"
#include "support/json_test_helpers.h"
#include "ui/workbench/sdui_action_input_sheet.h"
#include "ui/workbench/sdui_directory_picker.h"
#include "ui/workbench/sdui_error_view.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/sdui_menu_sheet.h"
#include "ui/workbench/sdui_page.h"
#include "ui/workbench/sdui_sheet_button.h"
#include "ui/workbench/sdui_skeletons.h"
#include "state/workbench/sdui_host.h"
#include "workbench_test_rig.h"

#include <QDateTime>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Renders the workbench page states and its sheets offscreen; with PELICAN_GALLERY_DIR set
// they are written there as PNG files.
namespace pelican {
namespace {

using test::FakeHttpReply;
using test::parse;

class SduiGallery : public ::testing::Test {
protected:
    // The returned pointer is for use until the page is popped. Only an embedded home gets a
    // fallback title.
    SduiPage* page(const QString& pageId, bool embedded, bool desktop = true)
    {
        SduiPage::Config config;
        config.client = rig.client;
        config.pageId = pageId;
        config.embeddedHome = embedded;
        config.desktopLayout = desktop;
        config.fallbackTitle = embedded ? u"工作台"_s : QString();
        auto* p = new SduiPage(std::move(config));
        // Started rather than awaited, so the test can look at the page while it is open.
        spawn(rig.navigator->push(p, { u"/page/"_s + pageId }));
        test::drainEvents();
        return p;
    }
    void shoot(const QString& name)
    {
        // Pending layout and repaints have to be done first, or the picture would show the state
        // before the last change.
        test::drainEvents();
        test::renderToGallery(rig.window, name);
    }
    // The open modal's window grab.
    std::unique_ptr<SduiHost> host()
    {
        // A host without a page, for the action input sheet, which is opened directly on the
        // window.
        SduiHost::Wiring wiring;
        wiring.client = rig.client;
        wiring.desktopLayout = true;
        return std::make_unique<SduiHost>(std::move(wiring));
    }

    test::WorkbenchRig rig;
};

TEST_F(SduiGallery, PageStates)
{
    // The held reply keeps the home page in its loading state while its skeleton is drawn.
    rig.server.route("GET", u"/wf/api/wb/apps"_s, FakeHttpReply::json(200, "{}").held());
    auto* loading = page(u"wb.home"_s, true);
    shoot(u"sdui_home_skeleton_desktop"_s);
    rig.navigator->pop();
    test::drainEvents();
    Q_UNUSED(loading);

    auto* mobile = page(u"wb.home"_s, true, false);
    shoot(u"sdui_home_skeleton_mobile"_s);
    Q_UNUSED(mobile);
    rig.navigator->pop();
    // Two home pages asked for the held route, desktop and mobile, so two replies are let go.
    rig.server.release(2);
    test::drainEvents();

    // The first text is put together from the template and the data, giving the label followed by
    // the customer's name. The chart has no attributes at all, so the page also has to cope with a
    // bare node.
    rig.server.route("GET", u"/wf/api/wb/page/orders"_s, FakeHttpReply::json(200, R"({"page_id": "orders", "title": "订单",
        "template": {"hash": "t1", "root": {"w": "column", "a": {"gap": 12}, "c": [
            {"w": "header", "a": {"title": "订单详情", "subtitle": "SO-2026-0007 · 待审批"}},
            {"w": "text", "a": {"text": {"tpl": ["客户：", {"p": ["customer"]}]}}},
            {"w": "text", "a": {"text": "金额：¥ 12,800.00"}},
            {"w": "button", "a": {"label": "通过", "on_tap": {"act": "approve"}}},
            {"w": "chart"}]}},
        "data": {"customer": "丽华服饰"}, "actions": {"approve": {"path": "/api/a"}}})"));
    auto* loaded = page(u"orders"_s, false);
    ASSERT_TRUE(test::runUntil([&] { return loaded->controller()->payload().has_value(); }));
    shoot(u"sdui_page_loaded_desktop"_s);
    rig.navigator->pop();

    // On a phone: the page being pulled down, then the home on its glow.
    rig.window.resize(420, 800);
    auto* phone = page(u"orders"_s, false, false);
    ASSERT_TRUE(test::runUntil([&] { return phone->controller()->payload().has_value(); }));
    test::drainEvents();
    // Text nodes are found by "text-" plus their own text, so this name has to change whenever the
    // amount in the reply does.
    QWidget* grip = phone->findChild<QWidget*>(u"text-金额：¥ 12,800.00"_s);
    ASSERT_TRUE(grip);
    QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(4, 4));
    // Six steps of 20 pixels take the pointer from y 4 to y 124. The button stays down, because
    // the picture is of the pull itself.
    for (int dy = 20; dy <= 120; dy += 20)
        QTest::mouseMove(grip, QPoint(4, 4 + dy));
    shoot(u"sdui_page_pulling_mobile"_s);
    // Back to 4 pixels below the starting point before letting go, so the gesture ends almost
    // where it began.
    QTest::mouseMove(grip, QPoint(4, 8));
    QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(4, 8));
    rig.navigator->pop();
    // The same path as the held route above, now answered at once with a real home page.
    rig.server.route("GET", u"/wf/api/wb/apps"_s, FakeHttpReply::json(200, R"({"page_id": "wb.home", "title": "工作台",
        "template": {"hash": "h", "root": {"w": "column", "a": {"gap": 12}, "c": [
            {"w": "header", "a": {"title": "早上好", "subtitle": "三件待办"}},
            {"w": "text", "a": {"text": "待审批订单 3"}}, {"w": "text", "a": {"text": "今日到货 12 批"}}]}}})"));
    auto* home = page(u"wb.home"_s, true, false);
    ASSERT_TRUE(test::runUntil([&] { return home->controller()->payload().has_value(); }));
    shoot(u"sdui_home_loaded_mobile"_s);
    rig.navigator->pop();
    // The pictures after this one are desktop again.
    rig.window.resize(1000, 760);

    rig.server.route("GET", u"/wf/api/wb/page/bad"_s,
        FakeHttpReply::json(503, R"({"error": {"code": "down", "message": "工作流服务升级中"}})"));
    auto* failed = page(u"bad"_s, false);
    ASSERT_TRUE(test::runUntil([&] { return failed->errorView() != nullptr; }));
    shoot(u"sdui_page_error_server"_s);
    rig.navigator->pop();

    // Made directly instead of through a failing page, with a retry callback that does nothing. It
    // is drawn by itself, not in the rig's window, and so is deleted by hand.
    auto* offline = new SduiErrorView(sduiPaletteOf(&rig.window), SduiErrorKind::Network, QString(), 10, [] {});
    offline->resize(600, 640);
    test::renderToGallery(*offline, u"sdui_error_network"_s);
    delete offline;
}

TEST_F(SduiGallery, SheetsAndFeedback)
{
    // A fixed local morning keeps "today", the latest day the date field allows, the same on each
    // run. The clock takes microseconds, hence milliseconds times 1000.
    rig.clock.setNowMicros(QDateTime(QDate(2026, 3, 10), QTime(9, 0)).toMSecsSinceEpoch() * 1000);
    auto h = host();
    // The sheet's task is started and kept, not awaited, because the test has to act while the
    // sheet is open. The sheets below work the same way.
    auto inputs = test::started(showSduiActionInputSheet(&rig.window, *SduiAction::parse(parse(R"({"kind": "http",
        "confirm": "驳回后订单退回业务员。", "sheet": {"title": "驳回订单", "submit_tone": "danger", "submit_label": "驳回"},
        "input": [{"name": "reason", "label": "驳回原因", "type": "textarea", "required": true, "max_length": 10,
                   "suggestions": ["价格有误", "信息不全"]},
                  {"name": "qty", "label": "数量", "type": "number", "placeholder": "件数", "help": "按件计"},
                  {"name": "day", "label": "日期", "type": "date", "max": "today"},
                  {"name": "cc", "label": "抄送", "type": "staff", "multiple": true}]})")), h.get(), u"驳回"_s));
    test::drainEvents();
    auto* sheet = rig.modalContent()->findChild<SduiActionInputSheet*>();
    ASSERT_TRUE(sheet);
    // Puts a person straight into the form's data without the staff picker; refresh() then makes
    // the sheet show it.
    sheet->form().addStaff(u"cc"_s, { u"3"_s, u"李雷"_s, std::nullopt });
    sheet->refresh();
    // The required reason is still empty, so submitting leaves the sheet open with its errors on
    // show.
    QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
    shoot(u"sdui_input_sheet_errors"_s);
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(u"sdui-date-toggle"_s), Qt::LeftButton);
    shoot(u"sdui_input_sheet_calendar"_s);
    ModalRoute::of(sheet)->dismiss();
    test::drainEvents();

    const auto menu = SduiMenu::fromValue(parse(R"({"title": "更多操作", "items": [
        {"label": "转交", "section": "处理", "tap": {"open": "1"}}, {"label": "加签", "section": "处理", "on": true, "tap": {"open": "2"}},
        {"label": "复制链接", "section": "分享", "tap": {"open": "3"}}]})"));
    auto menuOut = test::started(showSduiMenuSheet(&rig.window, *menu, true));
    shoot(u"sdui_menu_sheet"_s);
    ModalRoute::of(rig.modalContent())->dismiss();
    test::drainEvents();

    rig.server.route("GET", u"/wf/api/wf/directory/staff"_s, FakeHttpReply::json(200,
        R"({"items": [{"id": "19", "name": "王芳", "dep_name": "面料部"}, {"id": "20", "name": "李雷"}]})"));
    auto dirOut = test::started(showSduiDirectoryPicker(&rig.window, rig.client, true, u"staff"_s));
    test::drainEvents();
    auto* picker = rig.modalContent()->findChild<SduiDirectorySheet*>();
    // The sheet opens before the list has arrived from the server, so the picture waits for a row.
    ASSERT_TRUE(test::runUntil([&] { return picker->findChild<QAbstractButton*>(u"sdui-directory-row-1"_s); }));
    shoot(u"sdui_directory_picker"_s);
    ModalRoute::of(rig.modalContent())->dismiss();
    test::drainEvents();

    rig.window.resize(420, 800);
    auto phoneDirOut = test::started(showSduiDirectoryPicker(&rig.window, rig.client, false, u"staff"_s));
    test::drainEvents();
    // Looked up again, since the earlier pointer belongs to the sheet that was just dismissed.
    picker = rig.modalContent()->findChild<SduiDirectorySheet*>();
    ASSERT_TRUE(test::runUntil([&] { return picker->findChild<QAbstractButton*>(u"sdui-directory-row-1"_s); }));
    shoot(u"sdui_directory_picker_mobile"_s);
    ModalRoute::of(rig.modalContent())->dismiss();
    test::drainEvents();
    rig.window.resize(1000, 760);

    auto confirm = test::started(sduiConfirm(&rig.window, { u"删除"_s, u"删除后不能恢复。"_s, u"删除这条记录？"_s, u"取消"_s, true }));
    shoot(u"sdui_confirm_desktop"_s);
    ModalRoute::of(rig.modalContent())->dismiss();
    test::drainEvents();

    // Comes last because nothing here dismisses it, so it cannot show up in another picture.
    sduiToast(&rig.window, u"已通过"_s);
    shoot(u"sdui_toast_desktop"_s);
}

} // namespace
} // namespace pelican
