/*
 * Drives a form widget with real clicks and key presses in a test window, then checks both what it
 * shows and what its state holds. The fixture makes one host on first use and builds each form on
 * the same slot, so a second form in a test meets the state the first one left behind. Schemas and
 * values are JSON literals, and widgets are found by object names made of a prefix and the field's
 * key. The server and the picture source are fakes, and steps that finish later are waited for
 * with runUntil before their results are checked.
 */
#include "core/json_object.h"
#include "state/workbench/sdui_directory_cache.h"
#include "state/workbench/sdui_host.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/json_test_helpers.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/workbench/sdui_node_registry.h"
#include "ui/workbench/widgets/sdui_form_widget.h"
#include "ui/workbench/widgets/sdui_widget_kit.h"
#include "workbench_test_rig.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::parse;

class SduiFormWidgetTest : public ::testing::Test {
protected:
    SduiFormWidgetTest()
    {
        // The date test needs UTC+8: 16:00Z on 1 March has to fall on 2 March local time, and
        // local midnight has to be sent back as 16:00Z.
        qputenv("TZ", "Asia/Shanghai");
        // The registry and the directory cache are reached through static calls, so both are reset
        // here to keep one test's entries out of the next.
        SduiNodeRegistry::restoreBuiltins();
        SduiDirectoryCache::clearForTesting();
        rig.window.resize(720, 900);
    }
    ~SduiFormWidgetTest() override
    {
        // The factory is static too. Clearing it drops the pictures its lambda holds, and this
        // body runs before the members are destroyed.
        SduiFormWidget::setImageSourceFactory({});
        SduiDirectoryCache::clearForTesting();
    }
    // form() calls this with the desktop layout when there is no host yet, so a test that wants
    // the other layout has to call it first.
    void makeHost(bool desktop)
    {
        SduiHost::Wiring wiring;
        wiring.client = rig.client;
        wiring.desktopLayout = desktop;
        host = std::make_unique<SduiHost>(std::move(wiring));
    }
    /// A form node in the window; the same slot each time, as a page rebuild gives it.
    SduiFormWidget* form(const Json& attributes)
    {
        // Later calls keep the host, and with it the form state, which the rebuild step in the
        // first test depends on.
        if (!host)
            makeHost(true);
        // The new view is built before the old one goes, as a page rebuild does.
        QPointer<SduiFormWidget> old = view;
        const SduiRenderContext rc(SduiScope(SduiJson(Json::object())), SduiPalette::light(), host.get(), false);
        const auto node = SduiNode::parse(Json { { "w", "form" }, { "a", attributes } });
        // The cast is unchecked: it holds because the constructor restored the built-in registry,
        // where "form" builds this widget. The constant slot makes the second view count as the
        // same place on the page.
        view = static_cast<SduiFormWidget*>(sduiBuildWidget(&rig.window, *node, rc.withSlot(u"/form"_s)));
        // Null on the first call, where delete does nothing. Later the old inputs go with their
        // view, so a lookup by name cannot hit them.
        delete old;
        rig.window.layout()->addWidget(view);
        view->show();
        // The view needs its geometry before click() can aim at the centre of a widget.
        test::drainEvents();
        return view;
    }
    static Json lit(const char* json) { return Json { { "lit", parse(json) } }; }
    template <typename W = QWidget>
    W* find(const QString& name) const
    {
        return rig.find<W>(name);
    }
    // The assertion returns from this helper only. A missing widget is recorded as a failure, and
    // the calling test goes on.
    void click(QWidget* w)
    {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        test::drainEvents();
    }
    // A missing label and a hidden one both give an empty string, so comparing with QString()
    // means that no error is on show.
    QString errorOf(const QString& name) const
    {
        auto* text = find<SduiTextView>(u"sdui-form-error-"_s + name);
        return text && text->isVisible() ? text->text() : QString();
    }

    // Declared first and so destroyed last: the host, wired with this rig's client, goes before
    // it.
    test::WorkbenchRig rig;
    std::unique_ptr<SduiHost> host;
    // Does not own the widget; it turns null when the widget is deleted.
    QPointer<SduiFormWidget> view;
};

TEST_F(SduiFormWidgetTest, TypingChipsAndTabDriveTheState)
{
    const Json schema = lit(R"({"required": ["name", "kind"], "properties": {
        "name": {"title": "名称"}, "qty": {"title": "数量", "type": "integer"},
        "kind": {"title": "类型", "enum": ["a", "b"], "x-enum-labels": ["甲", "乙"]},
        "tags": {"title": "标签", "type": "array", "x-widget": "multiselect", "enum": ["x", "y"]},
        "ok": {"title": "同意", "type": "boolean"}}})");
    auto* f = form(Json { { "schema", schema } });
    // An inline run takes the choice fields that follow it: one card.
    ASSERT_NE(find(u"sdui-form"_s), nullptr);
    // The attributes give no form name, so the host files the state under "main". Both sides must
    // share one object, or the checks on the host would miss what the widget writes.
    EXPECT_EQ(host->form(u"main"_s).get(), f->state().get());
    EXPECT_FALSE(host->form(u"main"_s)->validate());
    EXPECT_EQ(errorOf(u"name"_s), u"名称不能为空"_s);
    EXPECT_EQ(errorOf(u"kind"_s), u"类型不能为空"_s);

    auto* name = find<QLineEdit>(u"sdui-form-input-name"_s);
    name->setFocus();
    QTest::keyClicks(name, u"fabric"_s);
    test::drainEvents();
    // Typing clears the message of the edited field only; the one for "kind" stays until an option
    // is picked.
    EXPECT_EQ(errorOf(u"name"_s), QString());
    EXPECT_EQ(errorOf(u"kind"_s), u"类型不能为空"_s);
    // Had the state change replaced the input, focus would be lost here and Tab would not reach
    // the next field.
    EXPECT_TRUE(name->hasFocus());
    QTest::keyClick(name, Qt::Key_Tab);
    auto* qty = find<QLineEdit>(u"sdui-form-input-qty"_s);
    EXPECT_TRUE(qty->hasFocus());
    // The spaces are deliberate: an integer field trims its text and stores the number 12, not a
    // string.
    QTest::keyClicks(qty, u" 12 "_s);
    // Inside an inline run a select is a picker row; outside it would be chips.
    EXPECT_NE(find(u"sdui-form-picker-kind"_s), nullptr);
    // Clicked in reverse on purpose: the list keeps the click order, ["y", "x"], not the order of
    // the enum.
    click(find(u"sdui-form-chip-tags-y"_s));
    click(find(u"sdui-form-chip-tags-x"_s));
    click(find(u"sdui-form-switch-ok"_s));
    EXPECT_EQ(host->form(u"main"_s)->values(), parse(R"({"name": "fabric", "qty": 12, "tags": ["y", "x"], "ok": true})"));

    // The choice sheet stores the option it closes with.
    click(find(u"sdui-form-picker-kind"_s));
    ASSERT_TRUE(test::runUntil([&] { return find(u"sdui-form-option-b"_s) != nullptr; }));
    click(find(u"sdui-form-option-b"_s));
    ASSERT_TRUE(test::runUntil([&] { return errorOf(u"kind"_s).isEmpty(); }));
    // The row shows the label paired with the stored value by position: "b" is second in the enum,
    // so the second label appears.
    EXPECT_EQ(find(u"sdui-form-picker-kind"_s)->findChild<SduiTextView*>()->text(), u"乙"_s);
    EXPECT_TRUE(host->form(u"main"_s)->validate());

    // A page rebuild keeps what was typed.
    form(Json { { "schema", schema }, { "value", lit(R"({"name": "服务端"})") } });
    // The typed text wins over the value that came with the rebuilt form.
    EXPECT_EQ(find<QLineEdit>(u"sdui-form-input-name"_s)->text(), u"fabric"_s);
    EXPECT_EQ(host->form(u"main"_s)->values()[std::string("kind")], Json("b"));
}

TEST_F(SduiFormWidgetTest, SingleChipsClearAndCountersFollowTheText)
{
    auto* f = form(Json { { "schema", lit(R"({"required": ["s"], "properties": {
        "s": {"title": "级别", "enum": [1, 2]},
        "t": {"title": "说明", "x-widget": "textarea", "maxLength": 10}}})") } });
    click(find(u"sdui-form-chip-s-1"_s));
    EXPECT_EQ(f->state()->value(u"s"_s), Json(1));
    // A second click on the chosen chip takes the choice back to null, so the required check fails
    // again.
    click(find(u"sdui-form-chip-s-1"_s));
    EXPECT_EQ(f->state()->value(u"s"_s), Json());
    EXPECT_FALSE(f->state()->validate());
    EXPECT_EQ(errorOf(u"s"_s), u"级别不能为空"_s);
    auto* text = find<QPlainTextEdit>(u"sdui-form-input-t"_s);
    text->setFocus();
    QTest::keyClicks(text, u"abcdefghijkl"_s);
    test::drainEvents();
    auto* counter = find<SduiTextView>(u"sdui-form-counter-t"_s);
    // Input is not cut at maxLength: all 12 characters stay, the counter turns to the danger
    // colour, and the error appears with no further validate() call.
    EXPECT_EQ(counter->text(), u"12 / 10"_s);
    EXPECT_EQ(counter->spec().color, SduiPalette::light().danger);
    EXPECT_EQ(errorOf(u"t"_s), u"说明最多 10 个字符"_s);
}

TEST_F(SduiFormWidgetTest, DatesShowInLocalTimeAndAreSentInUtc)
{
    auto* f = form(Json { { "schema", lit(R"({"properties": {
        "d": {"title": "日期", "x-widget": "date"}, "t": {"title": "时间", "x-widget": "datetime"},
        "bad": {"title": "坏", "x-widget": "date"}}})") },
        { "value", lit(R"({"d": "2024-03-01T16:00:00Z", "bad": "不是时间"})") } });
    EXPECT_EQ(find(u"sdui-form-picker-d"_s)->findChild<SduiTextView*>()->text(), u"2024-03-02"_s);
    // Text that cannot be read as a date gives the same prompt as an empty field.
    EXPECT_EQ(find(u"sdui-form-picker-bad"_s)->findChild<SduiTextView*>()->text(), u"请选择"_s);
    click(find(u"sdui-form-picker-t"_s));
    ASSERT_TRUE(test::runUntil([&] { return find<QCalendarWidget>(u"sdui-form-calendar"_s) != nullptr; }));
    // This only moves the calendar's selection; the OK button carries the day on to the time
    // dialog.
    find<QCalendarWidget>(u"sdui-form-calendar"_s)->setSelectedDate(QDate(2024, 3, 2));
    click(find(u"sdui-form-date-ok"_s));
    ASSERT_TRUE(test::runUntil([&] { return find(u"sdui-form-time-dialog"_s) != nullptr; }));
    // Leaving the time dialog keeps the day at midnight.
    auto* route = ModalRoute::of(find(u"sdui-form-time-dialog"_s));
    ASSERT_NE(route, nullptr);
    route->dismiss();
    ASSERT_TRUE(test::runUntil([&] { return !f->state()->value(u"t"_s).is_null(); }));
    // Midnight on 2 March at UTC+8 is eight hours earlier in UTC, hence 16:00 on 1 March.
    EXPECT_EQ(f->state()->value(u"t"_s), Json("2024-03-01T16:00:00.000Z"));
}

// The schema type decides the stored shape: one picked department becomes ["d7"] because the field
// is an array.
TEST_F(SduiFormWidgetTest, ADirectoryPickForAnArrayFieldStoresAList)
{
    rig.server.route("GET", u"/wf/api/wf/directory/dept"_s,
        FakeHttpReply::json(200, R"({"items": [{"id": "d7", "name": "面料部"}]})"));
    auto* f = form(Json { { "schema", lit(R"({"properties": {"dept": {"title": "部门", "x-widget": "dept", "type": "array"}}})") } });
    click(find(u"sdui-form-picker-dept"_s));
    ASSERT_TRUE(test::runUntil([&] {
        // There is no modal content until the sheet is open, hence the empty list while waiting.
        for (auto* w : rig.modalContent() ? rig.modalContent()->findChildren<QWidget*>() : QList<QWidget*>()) {
            if (w->accessibleName().contains(u"面料部"_s) && w->isVisible())
                return true;
        }
        return false;
    }));
    QWidget* hit = nullptr;
    for (auto* w : rig.modalContent()->findChildren<QWidget*>()) {
        if (w->accessibleName().contains(u"面料部"_s) && w->isVisible())
            hit = w;
    }
    click(hit);
    ASSERT_TRUE(test::runUntil([&] { return !f->state()->value(u"dept"_s).is_null(); }));
    EXPECT_EQ(f->state()->value(u"dept"_s), parse(R"(["d7"])"));
    EXPECT_TRUE(f->state()->validate());
    // The row shows the name from the directory, although only the id is stored.
    EXPECT_EQ(find(u"sdui-form-picker-dept"_s)->findChild<SduiTextView*>()->text(), u"面料部"_s);
}

TEST_F(SduiFormWidgetTest, ReadModeMasksFormatsAndTakesNewValues)
{
    const Json schema = lit(R"({"properties": {
        "id": {"title": "身份证"}, "code": {"title": "单号"}, "pay": {"title": "金额", "x-widget": "money"},
        "ok": {"title": "通过", "type": "boolean"}, "note": {"title": "备注", "x-widget": "textarea"},
        "n": {"title": "小数", "x-emphasis": true}}})");
    // "id" is masked because it is listed, and "code" because its value is "***". "note" is listed
    // as well, yet its textarea text is expected to show. "ok" has no value and reads as no.
    form(Json { { "schema", schema }, { "mode", "read" }, { "redacted", lit(R"(["id", "note"])") },
        { "value", lit(R"({"id": "330", "code": "***", "pay": -3456.25, "note": "可见", "n": "12.5"})") } });
    EXPECT_NE(find(u"sdui-form-field-id"_s)->findChild<QWidget*>(u"sdui-form-masked"_s), nullptr);
    EXPECT_NE(find(u"sdui-form-field-code"_s)->findChild<QWidget*>(u"sdui-form-masked"_s), nullptr);
    EXPECT_EQ(find<SduiTextView>(u"sdui-form-value-pay"_s)->text(), u"-¥3,456.25"_s);
    EXPECT_EQ(find<SduiTextView>(u"sdui-form-value-ok"_s)->text(), u"否"_s);
    EXPECT_EQ(find<SduiTextView>(u"sdui-form-value-note"_s)->text(), u"可见"_s);
    EXPECT_EQ(find<SduiTextView>(u"sdui-form-value-n"_s)->spec().weight, 700);
    // In read mode the second form shows the new values, unlike the edit form above. Money sent as
    // text is formatted too: "12.5" becomes ¥12.50.
    form(Json { { "schema", schema }, { "mode", "read" }, { "value", lit(R"({"pay": "12.5", "code": "AB-1200"})") } });
    EXPECT_EQ(find<SduiTextView>(u"sdui-form-value-pay"_s)->text(), u"¥12.50"_s);
    EXPECT_TRUE(find<SduiTextView>(u"sdui-form-value-code"_s)->spec().tabular);
    EXPECT_EQ(find<QLineEdit>(u"sdui-form-input-code"_s), nullptr);
}

/// Hands the form scripted pictures.
class FakeImages final : public SduiFormImageSource {
public:
    // Set by the test before it clicks the tile; each pick returns this same list, whatever source
    // was chosen.
    QList<PendingImage> images;
    Task<std::optional<QString>> chooseSource() override { co_return u"gallery"_s; }
    Task<QList<PendingImage>> pick(QString) override { co_return images; }
    void toast(const QString&) override {}
};

TEST_F(SduiFormWidgetTest, TheUploadTileAddsThumbnailsAfterTheUpload)
{
    test::FakeHttpServer docs { test::FakeHttpServer::Scheme::Http, test::FakeHttpServer::BodyMode::Raw };
    // Held so that the uploading state lasts long enough to be seen; release() below lets the
    // reply go.
    docs.route("POST", u"/doc/v3/upload.do"_s, FakeHttpReply::json(200, R"({"code":0,"data":{"id":"d-1"}})").held());
    // The second step turns the uploaded id into an address. Its code is the text "0" where the
    // upload sends the number 0, and both must count as success.
    docs.route("GET", u"/doc/v3/urls.do"_s, FakeHttpReply::json(200, R"({"code":"0","data":{"org":["https://docs.example/d-1.png"]}})"));
    // current() gives a reference to shared settings, so a copy is kept and put back at the end.
    const SduiFormUploadConfig saved = SduiFormUploadConfig::current();
    SduiFormUploadConfig::current().options.baseUrls = { docs.url(u"/doc/"_s) };
    auto images = std::make_shared<FakeImages>();
    images->images = { PendingImage { "png", u"1-0.png"_s, u"png"_s } };
    SduiFormWidget::setImageSourceFactory([images](QWidget*) { return images; });
    auto* f = form(Json { { "schema", lit(R"({"properties": {"p": {"title": "照片", "x-widget": "attachment"}}})") } });
    EXPECT_EQ(find(u"sdui-form-field-p"_s)->findChildren<QWidget*>(u"sdui-form-thumb"_s).size(), 0);
    click(find(u"sdui-form-upload-p"_s));
    ASSERT_TRUE(test::runUntil([&] { return docs.waiting() == 1; }));
    // The tile is looked up afresh on each pass, and checked for null, rather than held in a
    // pointer across state changes.
    ASSERT_TRUE(test::runUntil([&] { return find(u"sdui-form-upload-p"_s) && find(u"sdui-form-upload-p"_s)->property("sduiUploading").toBool(); }));
    docs.release();
    ASSERT_TRUE(test::runUntil([&] { return !f->state()->value(u"p"_s).is_null(); }));
    test::drainEvents();
    EXPECT_EQ(f->state()->value(u"p"_s), parse(R"(["https://docs.example/d-1.png"])"));
    const auto thumbs = find(u"sdui-form-field-p"_s)->findChildren<QWidget*>(u"sdui-form-thumb"_s);
    ASSERT_EQ(thumbs.size(), 1);
    EXPECT_TRUE(thumbs[0]->property("sduiImage").toBool());
    SduiFormUploadConfig::current() = saved;
}

} // namespace
} // namespace pelican
