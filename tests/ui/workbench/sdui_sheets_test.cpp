/*
 * Opens the workbench's input, directory and menu sheets, its confirmation and its toasts over a
 * test window, and checks what they answer. A sheet or confirmation is started without being
 * awaited, and its answer lands in a shared slot. The slot's outer optional says whether it has
 * closed; the inner one is empty when it was dismissed. Tests work the widgets by object name,
 * wait for the slot, then read the answer. The directory's name cache is static, so it is emptied
 * around each test.
 */
#include "ui/workbench/sdui_action_input_sheet.h"

#include "state/workbench/sdui_directory_cache.h"
#include "state/workbench/sdui_directory_search.h"
#include "state/workbench/sdui_host.h"
#include "support/json_test_helpers.h"
#include "ui/kit/style/target_platform.h"
#include "ui/workbench/sdui_directory_picker.h"
#include "ui/workbench/sdui_feedback.h"
#include "ui/workbench/sdui_menu_sheet.h"
#include "ui/workbench/sdui_sheet_button.h"
#include "ui/workbench/sdui_sheet_date_control.h"
#include "workbench_test_rig.h"

#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeHttpReply;
using test::parse;

// Nine in the morning local time, so the day is the 10th in whatever zone the test runs.
// Milliseconds times 1000 gives the microseconds that the rig's clock takes.
qint64 marchTenth() { return QDateTime(QDate(2026, 3, 10), QTime(9, 0)).toMSecsSinceEpoch() * 1000; }

class SduiSheetsTest : public ::testing::Test {
protected:
    // Names remembered by an earlier test would otherwise still be found here; clearing on both
    // sides also protects tests of other fixtures.
    void SetUp() override { SduiDirectoryCache::clearForTesting(); }
    void TearDown() override { SduiDirectoryCache::clearForTesting(); }

    // The sheet is given a bare pointer to this host, so the caller keeps the returned object
    // alive until the sheet has answered.
    std::unique_ptr<SduiHost> host(bool desktop = true)
    {
        SduiHost::Wiring wiring;
        wiring.client = rig.client;
        wiring.desktopLayout = desktop;
        return std::make_unique<SduiHost>(std::move(wiring));
    }
    // The action must parse, as its result is dereferenced unchecked. A second call puts a new
    // slot into out, so an earlier answer cannot be mistaken for the new one.
    SduiActionInputSheet* openInputs(const char* action, SduiHost& h, std::shared_ptr<std::optional<std::optional<Json>>>& out)
    {
        out = test::started(showSduiActionInputSheet(&rig.window, *SduiAction::parse(parse(action)), &h, u"驳回"_s));
        test::drainEvents();
        return qobject_cast<SduiActionInputSheet*>(rig.modalContent()->findChild<SduiActionInputSheet*>());
    }

    test::WorkbenchRig rig;
};

TEST_F(SduiSheetsTest, TheInputSheetTypesTabsValidatesAndSendsNumbers)
{
    // Set before the sheet opens, because the date field's "today" limit is taken from this clock.
    rig.clock.setNowMicros(marchTenth());
    auto h = host();
    std::shared_ptr<std::optional<std::optional<Json>>> out;
    auto* sheet = openInputs(R"({"kind": "http", "input": [
        {"name": "qty", "label": "数量", "type": "number", "required": true},
        {"name": "price", "label": "单价", "type": "number"},
        {"name": "reason", "label": "原因", "type": "textarea", "max_length": 10, "suggestions": ["质量问题"]},
        {"name": "day", "label": "日期", "type": "date", "required": true, "max": "today"}]})", *h, out);
    ASSERT_TRUE(sheet);
    auto* qty = sheet->findChild<QLineEdit*>(u"sdui-action-qty"_s);
    auto* price = sheet->findChild<QLineEdit*>(u"sdui-action-price"_s);
    auto* reason = sheet->findChild<QPlainTextEdit*>(u"sdui-action-reason"_s);
    ASSERT_TRUE(qty && price && reason);

    qty->setFocus();
    QTest::keyClicks(qty, u"abc"_s);
    // Return tries to submit. The text is no number, so an error appears and the slot stays empty,
    // which shows the sheet is still open.
    QTest::keyClick(qty, Qt::Key_Return);
    test::drainEvents();
    auto* qtyError = sheet->findChild<QLabel*>(u"sdui-error-qty"_s);
    EXPECT_EQ(qtyError->text(), u"请填写数字"_s);
    EXPECT_FALSE(out->has_value());
    // Selecting first makes the typing replace "abc"; otherwise the field would read "abc12".
    qty->selectAll();
    QTest::keyClicks(qty, u"12"_s);
    // Editing is enough to take the error away, with no new submit.
    EXPECT_FALSE(qtyError->isVisibleTo(sheet));
    QTest::keyClick(qty, Qt::Key_Tab);
    EXPECT_TRUE(price->hasFocus());
    QTest::keyClicks(price, u"1.5"_s);

    // The suggestion replaces the text; ten characters and an emoji count eleven.
    QTest::mouseClick(sheet->findChild<SduiSheetButton*>(u"sdui-suggestion-reason-0"_s), Qt::LeftButton);
    EXPECT_EQ(reason->toPlainText(), u"质量问题"_s);
    // The emoji takes two UTF-16 units, so the QString is 12 long while the counter says 11: it
    // counts characters, not units.
    reason->setPlainText(u"一二三四五六七八九十😀"_s);
    auto* counter = sheet->findChild<QLabel*>(u"sdui-counter-reason"_s);
    EXPECT_EQ(counter->text(), u"11 / 10"_s);
    EXPECT_EQ(counter->palette().color(QPalette::WindowText), sduiPaletteOf(sheet).danger);
    QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->findChild<QLabel*>(u"sdui-error-reason"_s)->text(), u"原因最多 10 字"_s);
    // Nine characters and the emoji make ten, which the limit allows, although the QString's
    // length is 11.
    reason->setPlainText(u"一二三四五六七八九😀"_s);
    EXPECT_EQ(counter->text(), u"10 / 10"_s);

    // Tomorrow cannot be picked; yesterday can.
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(u"sdui-date-toggle"_s), Qt::LeftButton);
    test::drainEvents();
    // With today as the limit, April holds no day to pick, so the way to the next month is closed
    // as well as tomorrow's cell, the 11th.
    EXPECT_FALSE(sheet->findChild<QAbstractButton*>(u"sdui-date-next"_s)->isEnabled());
    EXPECT_FALSE(sheet->findChild<QAbstractButton*>(u"sdui-date-cell-11"_s)->isEnabled());
    // Yesterday, counted from the 10th, is the 2026-03-09 expected in the answer.
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(u"sdui-date-quick-昨天"_s), Qt::LeftButton);
    test::drainEvents();

    QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return out->has_value(); }));
    ASSERT_TRUE(out->value().has_value());
    const Json values = *out->value();
    EXPECT_EQ(values, parse(R"({"qty": 12, "price": 1.5, "reason": "一二三四五六七八九😀", "day": "2026-03-09"})"));
    // Json compares 12 and 12.0 as equal, so the comparison above cannot tell them apart and the
    // integer type needs a check of its own.
    EXPECT_TRUE(values.at("qty").is_number_integer());
}

TEST_F(SduiSheetsTest, EscapeAndCancelAnswerNothing)
{
    auto h = host(false);
    std::shared_ptr<std::optional<std::optional<Json>>> out;
    auto* sheet = openInputs(R"({"kind": "http", "input": [{"name": "t"}], "sheet": {"title": "填写", "cancel_label": "算了"}})", *h, out);
    ASSERT_TRUE(sheet);
    // The sheet's own title wins over the one that openInputs passes along.
    EXPECT_EQ(sheet->findChild<QLabel*>(u"sdui-input-title"_s)->text(), u"填写"_s);
    QTest::keyClick(sheet->findChild<QLineEdit*>(u"sdui-action-t"_s), Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return out->has_value(); }));
    // The slot is filled but the answer within is empty: closed without values, as opposed to not
    // closed yet.
    EXPECT_FALSE(out->value().has_value());

    sheet = openInputs(R"({"kind": "http", "input": [{"name": "t"}], "sheet": {"cancel_label": "算了"}})", *h, out);
    auto* cancel = sheet->findChild<SduiSheetButton*>(u"sdui-input-cancel"_s);
    EXPECT_EQ(cancel->text(), u"算了"_s);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return out->has_value(); }));
    EXPECT_FALSE(out->value().has_value());
}

TEST_F(SduiSheetsTest, WithoutTheAppsPickerStaffComeFromTheDirectory)
{
    rig.server.route("GET", u"/wf/api/wf/directory/staff"_s,
        FakeHttpReply::json(200, R"({"items": [{"id": "19", "name": "王芳", "dep_name": "面料部"}]})"));
    // This host is wired with no staff picker, so the staff field falls back to the directory
    // sheet.
    auto h = host();
    std::shared_ptr<std::optional<std::optional<Json>>> out;
    auto* sheet = openInputs(R"({"kind": "http", "input": [{"name": "who", "label": "审批人", "type": "staff", "required": true}]})", *h, out);
    ASSERT_TRUE(sheet);
    QTest::mouseClick(sheet->findChild<SduiSheetButton*>(u"sdui-action-who"_s), Qt::LeftButton);
    test::drainEvents();
    // The picker now lies on top, so modalContent() gives it and not the input sheet; the sheet
    // pointer taken earlier still reaches the one beneath.
    auto* picker = qobject_cast<SduiDirectorySheet*>(rig.modalContent()->findChild<SduiDirectorySheet*>());
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->queryField()->hasFocus());
    ASSERT_TRUE(test::runUntil([&] { return picker->findChild<QAbstractButton*>(u"sdui-directory-row-0"_s); }));
    QTest::mouseClick(picker->findChild<QAbstractButton*>(u"sdui-directory-row-0"_s), Qt::LeftButton);
    test::drainEvents();
    // Picking a row also stores its name under kind and id. The button shows that name, while the
    // submitted value below is the id alone, kept as the string "19".
    EXPECT_EQ(SduiDirectoryCache::nameFor(u"staff"_s, u"19"_s), u"王芳"_s);
    EXPECT_EQ(sheet->findChild<SduiSheetButton*>(u"sdui-action-who"_s)->text(), u"王芳"_s);
    QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return out->has_value(); }));
    EXPECT_EQ(*out->value(), parse(R"({"who": "19"})"));
}

// Holds back the answer to one search, lets a newer search finish, then releases the old one. The
// newer result has to stay in place.
TEST_F(SduiSheetsTest, TheDirectoryPickerDropsALateAnswer)
{
    rig.server.route("GET", u"/wf/api/wf/directory/dept"_s, FakeHttpReply::json(200, R"({"items": []})"));
    auto out = test::started(showSduiDirectoryPicker(&rig.window, rig.client, true, u"dept"_s));
    test::drainEvents();
    auto* picker = rig.modalContent()->findChild<SduiDirectorySheet*>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->findChild<QLabel*>(u"sdui-directory-title"_s)->text(), u"选择部门"_s);
    // The first search must be over before the route changes, or it could pick up the held reply
    // itself.
    ASSERT_TRUE(test::runUntil([&] { return !picker->search()->isLoading(); }));
    EXPECT_TRUE(picker->findChild<QLabel*>(u"sdui-directory-results"_s));

    rig.server.route("GET", u"/wf/api/wf/directory/dept"_s,
        FakeHttpReply::json(200, R"({"items": [{"id": "d1", "name": "旧答案"}]})").held());
    QTest::keyClicks(picker->queryField(), u"mian"_s);
    // Typing alone sends nothing until the debounce time has passed on the rig's clock.
    rig.clock.advance(SduiDirectorySearch::kDebounceMs);
    // The request has to be waiting at the server before the route is replaced, so that it keeps
    // the old reply.
    ASSERT_TRUE(test::runUntil([&] { return rig.server.waiting() == 1; }));
    rig.server.route("GET", u"/wf/api/wf/directory/dept"_s,
        FakeHttpReply::json(200, R"({"items": [{"id": "d2", "name": "面料部"}]})"));
    // Return searches at once; the clock is not advanced again, so no debounce can have fired this
    // one.
    QTest::keyClick(picker->queryField(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !picker->search()->results().empty(); }));
    rig.server.release();
    // With nothing waiting any more, the old reply has gone out, and draining gives the picker its
    // chance to handle it wrongly.
    ASSERT_TRUE(test::runUntil([&] { return rig.server.waiting() == 0; }));
    test::drainEvents();
    EXPECT_EQ(picker->search()->results().front().name, u"面料部"_s);
    QTest::keyClick(picker->queryField(), Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return out->has_value(); }));
    EXPECT_FALSE(out->value().has_value());
}

TEST_F(SduiSheetsTest, ThePhoneDirectorySheetTakesSeventyPercentOfTheScreen)
{
    rig.server.route("GET", u"/wf/api/wf/directory/dept"_s, FakeHttpReply::json(200, R"({"items": []})"));
    // On a phone the sheet takes 70% of the window: 760 gives 532 and 1000 gives 700. The desktop
    // sheet is 560 in a window of 1000, so it follows another rule.
    struct Case {
        bool desktop;
        int windowHeight;
        int sheetHeight;
    };
    for (const Case k : { Case { false, 760, 532 }, Case { false, 1000, 700 }, Case { true, 1000, 560 } }) {
        SCOPED_TRACE(k.windowHeight);
        rig.window.resize(1000, k.windowHeight);
        test::drainEvents();
        auto out = test::started(showSduiDirectoryPicker(&rig.window, rig.client, k.desktop, u"dept"_s));
        test::drainEvents();
        auto* picker = rig.modalContent()->findChild<SduiDirectorySheet*>();
        ASSERT_TRUE(picker);
        // Measured after loading ends, when the empty result is on show and could have let the
        // sheet shrink.
        ASSERT_TRUE(test::runUntil([&] { return !picker->search()->isLoading(); }));
        test::drainEvents();
        EXPECT_EQ(rig.modalContent()->height(), k.sheetHeight) << "the same with no results";
        QTest::keyClick(picker->queryField(), Qt::Key_Escape);
        // Waits until this sheet has closed, so that the next round's modalContent() is the new
        // one.
        ASSERT_TRUE(test::runUntil([&] { return out->has_value(); }));
    }
}

TEST_F(SduiSheetsTest, TheMenuSheetGroupsSectionsAndAnswersTheChosenItem)
{
    const auto menu = SduiMenu::fromValue(parse(R"({"items": [
        {"label": "一", "section": "A", "tap": {"open": "1"}}, {"label": "二", "section": "A", "on": true, "tap": {"open": "2"}},
        {"label": "三", "section": "B", "tap": {"open": "3"}}, {"label": "四", "section": "A", "tap": {"open": "4"}}]})"));
    auto out = test::started(showSduiMenuSheet(&rig.window, *menu, true));
    test::drainEvents();
    auto* sheet = rig.modalContent()->findChild<SduiMenuSheet*>();
    ASSERT_TRUE(sheet);
    QStringList labels;
    for (auto* label : sheet->findChildren<QLabel*>())
        labels.append(label->text());
    // Headings follow runs of neighbouring items, not distinct names: A, A, B, A gives A, B and A
    // again. The first label is the title used when the menu brings none. Item texts are not
    // QLabels and so do not appear.
    EXPECT_EQ(labels, (QStringList { u"筛选"_s, u"A"_s, u"B"_s, u"A"_s }));
    // Items are numbered from 0 through the whole menu, headings not counted, so 3 is the last
    // one.
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(u"sdui-menu-item-3"_s), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return out->has_value(); }));
    ASSERT_TRUE(out->value());
    EXPECT_EQ(out->value()->label, u"四"_s);
}

TEST_F(SduiSheetsTest, ToastsReplaceEachOtherAndFollowThePlatform)
{
    rig.window.resize(300, 600);
    test::drainEvents();
    sduiToast(&rig.window, u"一"_s);
    // Sent while the first is still up: the newer message takes its place instead of queueing
    // behind it.
    sduiToast(&rig.window, u"二"_s, u"danger"_s);
    QWidget* toast = sduiCurrentToast(&rig.window);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->accessibleName(), u"二"_s);
    // In a 300 px window the toast leaves 48 px free. Widened to 1000, the same toast grows to 360
    // and no further.
    EXPECT_EQ(toast->width(), 252);
    EXPECT_TRUE(toast->findChild<QAbstractButton*>(u"sdui-toast-close"_s));
    rig.window.resize(1000, 600);
    test::drainEvents();
    EXPECT_EQ(sduiCurrentToast(&rig.window)->width(), 360);
    rig.clock.advance(3000);
    test::drainEvents();
    EXPECT_FALSE(sduiCurrentToast(&rig.window));

    // Without a window there is nowhere to show the message; the call has to pass without effect.
    sduiToast(nullptr, u"无处"_s);
    // The window owns this scope, which stays for the rest of the test, so the toast below is a
    // phone toast without a close button.
    new TargetPlatformScope(TargetPlatform::Android, &rig.window);
    EXPECT_FALSE(sduiUsesDesktopFeedback(&rig.window));
    sduiToast(&rig.window, u"手机"_s);
    EXPECT_FALSE(sduiCurrentToast(&rig.window)->findChild<QAbstractButton*>(u"sdui-toast-close"_s));
}

TEST_F(SduiSheetsTest, ALongToastWrapsOntoUpToThreeLinesInsteadOfBeingCut)
{
    rig.window.resize(1000, 600);
    test::drainEvents();
    sduiToast(&rig.window, u"已保存"_s);
    // The height of a one-line toast, the measure for the two longer ones.
    const int one = sduiCurrentToast(&rig.window)->height();
    // A server's refusal, as the page shows it.
    sduiToast(&rig.window, u"款号 FC-2041 已有进行中的打样，请换一个款号后再提交这份申请"_s, u"danger"_s);
    EXPECT_EQ(sduiCurrentToast(&rig.window)->width(), 360);
    const int two = sduiCurrentToast(&rig.window)->height();
    EXPECT_GT(two, one);
    sduiToast(&rig.window, QString(400, u'长'), u"danger"_s);
    const int capped = sduiCurrentToast(&rig.window)->height();
    EXPECT_GT(capped, two);
    // Three lines share one set of margins, so they stay below three times the one-line height,
    // while 400 characters unbounded at this width would go far beyond it.
    EXPECT_LT(capped, 3 * one);
}

TEST_F(SduiSheetsTest, ADesktopConfirmationRemovesTheToastAndItsBarrierDismisses)
{
    sduiToast(&rig.window, u"旧消息"_s);
    // The fields are, in order, confirm label, note, title, cancel label and whether the action is
    // dangerous. The last one gives the confirm button its danger colour.
    auto out = test::started(sduiConfirm(&rig.window, { u"删除"_s, u"删除后不能恢复"_s, u"删除这条？"_s, u"取消"_s, true }));
    test::drainEvents();
    EXPECT_FALSE(sduiCurrentToast(&rig.window));
    auto* dialog = qobject_cast<SduiDesktopConfirmation*>(rig.modalContent());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->confirmButton()->look().ground, sduiPaletteOf(dialog).danger);
    auto* route = ModalRoute::of(dialog);
    // The click goes to the route near its corner, outside the dialog, and so lands on the
    // barrier.
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(test::runUntil([&] { return out->has_value(); }));
    // Dismissing leaves the answer empty, which is not the same as the false that the cancel
    // button gives below.
    EXPECT_FALSE(out->value().has_value());

    out = test::started(sduiConfirm(&rig.window, { u"好"_s, QString(), u"继续？"_s, u"取消"_s, false }));
    test::drainEvents();
    dialog = qobject_cast<SduiDesktopConfirmation*>(rig.modalContent());
    ASSERT_TRUE(dialog);
    // An empty note creates no label at all.
    EXPECT_FALSE(dialog->findChild<QLabel*>(u"sdui-confirm-note"_s));
    QTest::keyClick(dialog->cancelButton(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return out->has_value(); }));
    // An empty optional does not equal false, so this passes only for an explicit refusal.
    EXPECT_EQ(out->value(), false);
}

} // namespace
} // namespace pelican
