/*
 * Tests forms from the schema text up to uploaded pictures. The first part covers plain functions:
 * reading a schema into fields, choosing widgets, grouping fields into runs, judging values and
 * turning typed text into JSON. The second part drives an SduiFormState on a real host, with its
 * registration, messages and directory lookups. The last part uploads images through two fake
 * document servers and checks the value, the notices and the temporary files. The directory cache
 * and the upload configuration are shared by the process, so the fixtures reset or restore them
 * around each test.
 */
#include "core/json_object.h"
#include "core/spawn.h"
#include "media/upload/doc_upload_client.h"
#include "state/workbench/sdui_directory_cache.h"
#include "state/workbench/sdui_form_schema.h"
#include "state/workbench/sdui_form_state.h"
#include "state/workbench/sdui_graphemes.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/json_test_helpers.h"
#include "support/thread_pool_hold.h"
#include "sdui_fakes.h"

#include <QDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeHttpReply;
using test::FakeHttpServer;
using test::parse;

// On a missing name the failure is recorded and an empty field returned, so the calling test runs
// on and reports its own mismatches as well.
SduiFormField fieldOf(const char* schema, const char* name = "f")
{
    const auto fields = sduiParseFormSchema(parse(schema));
    for (const auto& f : fields) {
        if (f.name == QString::fromLatin1(name))
            return f;
    }
    ADD_FAILURE() << "no field " << name;
    return {};
}

TEST(SduiFormSchema, ReadsEveryKeyWithItsDefault)
{
    // A schema that isn't an object, or whose properties aren't one, gives no fields instead of an
    // error.
    EXPECT_TRUE(sduiParseFormSchema(parse(R"("x")")).empty());
    EXPECT_TRUE(sduiParseFormSchema(parse(R"({"properties": []})")).empty());
    // The list of required names is loose on purpose: the number 7 matches the property "7", while
    // "nobody" matches none and creates no field.
    const auto fields = sduiParseFormSchema(parse(R"({
        "required": ["b", 7, "nobody"],
        "properties": {
            "z": {"type": "integer", "minimum": " 5 ", "maximum": "five", "minLength": "3", "maxLength": 2.9},
            "b": "not an object",
            "7": {"title": "", "minLength": null, "x-emphasis": "true", "x-group": ""},
            "e": {"enum": [1, 2], "x-enum-labels": ["一"], "x-emphasis": true, "description": "说明", "x-group": "甲"}
        }})"));
    ASSERT_EQ(fields.size(), 4u);
    // Member order is kept, not sorted.
    EXPECT_EQ(fields[0].name, u"z"_s);
    EXPECT_EQ(fields[1].name, u"b"_s);
    // Numbers may come as text with blanks around them, so " 5 " reads as 5. "five" isn't a number
    // and leaves the maximum unset. The lengths work alike: "3" gives 3, and 2.9 is cut to 2.
    EXPECT_EQ(*fields[0].minimum, Json(5));
    EXPECT_FALSE(fields[0].maximum);
    EXPECT_EQ(fields[0].minLength, 3);
    EXPECT_EQ(fields[0].maxLength, 2);
    EXPECT_EQ(fields[0].widget, u"number"_s);
    // "b" has a text where an object belongs. It still becomes a field, with the text widget and
    // its own name as title.
    EXPECT_TRUE(fields[1].required);
    EXPECT_EQ(fields[1].widget, u"text"_s);
    EXPECT_EQ(fields[1].title, u"b"_s);
    EXPECT_TRUE(fields[2].required);
    // An empty title that is given stays empty; only a missing one falls back to the name, as for
    // "b" above.
    EXPECT_EQ(fields[2].title, QString());
    // The lower length falls back to 0, while a missing upper length stays unset, meaning no
    // limit.
    EXPECT_EQ(fields[2].minLength, 0);
    EXPECT_FALSE(fields[2].maxLength);
    // Only a real boolean switches emphasis on; the text "true" doesn't.
    EXPECT_FALSE(fields[2].emphasis);
    EXPECT_EQ(fields[2].group, QString());
    // Labels go with the values by position. There is one label for two values, so 2 shows its own
    // text. The text "1" isn't the number 1 and doesn't get that label either.
    EXPECT_EQ(fields[3].labelFor(Json(1)), u"一"_s);
    EXPECT_EQ(fields[3].labelFor(Json(2)), u"2"_s);
    EXPECT_EQ(fields[3].labelFor(Json("1")), u"1"_s);
    EXPECT_TRUE(fields[3].emphasis);
}

TEST(SduiFormSchema, ChoosesTheWidget)
{
    // A known x-widget wins; an unknown one, or one that isn't text, falls back to the type. An
    // enum counts only as a list with entries, and then beats "boolean". An array becomes a table
    // when its items are objects, otherwise a multiselect.
    const struct {
        const char* property;
        const char* widget;
    } cases[] = {
        { R"({"type": "integer", "x-widget": "slider"})", "number" },
        { R"({"type": "integer", "x-widget": 3})", "number" },
        { R"({"x-widget": "money"})", "money" },
        { R"({"type": "array", "items": {"type": "object"}})", "table" },
        { R"({"type": "array", "items": {"enum": ["a"]}})", "multiselect" },
        { R"({"type": "array"})", "multiselect" },
        { R"({"enum": []})", "text" },
        { R"({"enum": "a"})", "text" },
        { R"({"type": "boolean", "enum": [true]})", "select" },
        { R"({"type": "boolean"})", "boolean" },
        { R"({"type": "date"})", "text" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sduiResolveFormWidget(parse(c.property)), QString::fromLatin1(c.widget)) << c.property;
}

TEST(SduiFormSchema, RunsJoinInlineWithChoiceAndKeepBigFieldsApart)
{
    // Writes each section as group[kind:count ...], with "-" for a section without a group, so
    // that a whole layout fits in one string.
    const auto kinds = [](const char* schema, bool read) {
        QStringList out;
        const auto fields = sduiParseFormSchema(parse(schema));
        for (const auto& section : sduiFormSections(fields, read)) {
            QStringList runs;
            for (const auto& run : section.runs)
                runs.append(run.kind + u':' + QString::number(run.fields.size()));
            out.append(section.group.value_or(u"-"_s) + u'[' + runs.join(u' ') + u']');
        }
        return out.join(u' ');
    };
    // A choice field joins an inline run that is already open, so all four fields form a single
    // run.
    EXPECT_EQ(kinds(R"({"properties": {"a": {}, "b": {"enum": [1]}, "c": {}, "d": {"x-widget": "date"}}})", false),
        u"-[inline:4]"_s);
    // The other way round it doesn't work: a leading choice starts a run of its own, and the
    // inline field after it begins another.
    EXPECT_EQ(kinds(R"({"properties": {"b": {"enum": [1]}, "a": {}}})", false), u"-[choice:1 inline:1]"_s);
    // Money and textarea fields are never joined, not even with a neighbour of the same kind.
    EXPECT_EQ(kinds(R"({"properties": {"m": {"x-widget": "money"}, "n": {"x-widget": "money"},
        "t": {"x-widget": "textarea"}, "u": {"x-widget": "textarea"}}})", false),
        u"-[money:1 money:1 textarea:1 textarea:1]"_s);
    // Read mode: rows take everything but blocks and tables; blocks join each other.
    EXPECT_EQ(kinds(R"({"properties": {"t": {"x-widget": "textarea"}, "u": {"x-widget": "attachment"},
        "m": {"x-widget": "money"}, "a": {}}})", true), u"-[block:2 row:2]"_s);
    // Ungrouped fields lead the first group's section.
    EXPECT_EQ(kinds(R"({"properties": {"a": {"x-group": "甲"}, "b": {"x-group": "乙"}, "c": {}}})", false),
        u"甲[inline:2] 乙[inline:1]"_s);
}

TEST(SduiFormValidation, EveryRuleHasItsMessage)
{
    // An empty message means that the value passes. Blank text fails only where the field is
    // required. "12.0" is accepted as an integer and "1.5" isn't. Limits also judge text that
    // reads as a number, so "2" is below 3. Two emoji fit a maxLength of 2, as characters are
    // counted and not code units. Patterns may match anywhere in the value unless anchored, and
    // one that doesn't compile is skipped.
    const struct {
        const char* property;
        bool required;
        const char* value;
        const char* message;
    } cases[] = {
        { R"({"title": "金额"})", true, "null", "金额不能为空" },
        { R"({"title": "金额"})", true, R"(" ")", "金额不能为空" },
        { R"({"title": "金额"})", true, "[]", "金额不能为空" },
        { R"({"title": "金额"})", false, R"("  ")", "" },
        { R"({"title": "数", "type": "integer"})", false, R"("12.0")", "" },
        { R"({"title": "数", "type": "integer"})", false, R"("1.5")", "数必须是整数" },
        { R"({"title": "数", "type": "integer"})", false, R"("abc")", "数必须是整数" },
        { R"({"title": "数", "type": "number"})", false, R"("1,000")", "数必须是数字" },
        { R"({"title": "开关", "type": "boolean"})", false, R"("true")", "开关必须是是/否" },
        { R"({"title": "列", "type": "array"})", false, R"("a")", "列格式不正确" },
        { R"({"title": "选", "enum": [1]})", false, "1.0", "" },
        { R"({"title": "选", "enum": [1]})", false, R"("1")", "选不在可选范围内" },
        { R"({"title": "多", "type": "array", "enum": ["a", "b"]})", false, R"(["a", "c"])", "多不在可选范围内" },
        { R"({"title": "文", "minimum": 3})", false, R"("2")", "文不能小于3" },
        { R"({"title": "文", "maximum": 5.0})", false, "6", "文不能大于5.0" },
        { R"({"title": "文", "maximum": 0.5})", false, "6", "文不能大于0.5" },
        { R"({"title": "文", "maxLength": 2})", false, R"("😀😀")", "文最多 2 个字符" },
        { R"({"title": "文", "minLength": 3})", false, R"("ab")", "文至少 3 个字符" },
        { R"({"title": "文", "pattern": "[0-9]"})", false, R"("a1b")", "" },
        { R"({"title": "文", "pattern": "^[0-9]+$"})", false, R"("a1b")", "文格式不正确" },
        { R"({"title": "文", "pattern": "("})", false, R"("a1b")", "" },
        { R"({"title": "", "minLength": 3})", false, R"("ab")", "至少 3 个字符" },
    };
    for (const auto& c : cases) {
        // The property is wrapped into a schema under the name "f". The conversion to UTF-8 keeps
        // the Chinese titles intact.
        SduiFormField field = fieldOf((u"{\"properties\": {\"f\": "_s + QString::fromUtf8(c.property) + u"}}"_s).toUtf8().constData());
        // Set on the field directly, because the schema keeps required names in a list beside the
        // properties, which this wrapping leaves out.
        field.required = c.required;
        const auto message = sduiValidateField(field, parse(c.value));
        EXPECT_EQ(message.value_or(QString()), QString::fromUtf8(c.message)) << c.property << " " << c.value;
    }
}

TEST(SduiFormValidation, APatternThatBacktracksWithoutEndCountsAsNotCompiling)
{
    // Nested repetition over a long run that fails at its end takes exponential steps: the
    // match limit stops it and the pattern is skipped, so the value passes.
    SduiFormField field = fieldOf(R"({"properties": {"f": {"pattern": "^(a+)+$"}}})");
    // The closing "!" makes the end anchor fail, which sends the matcher through the countless
    // ways of splitting the 40 letters between the two repetitions.
    const QString hostile = QString(40, u'a') + u'!';
    EXPECT_EQ(sduiValidateField(field, Json(hostile.toStdString())), std::nullopt);
    // The same pattern still judges values it can decide.
    EXPECT_EQ(sduiValidateField(field, Json("aaa")), std::nullopt);
    // Without a title the message starts with the field's name, here "f".
    EXPECT_EQ(sduiValidateField(field, Json("b")), u"f格式不正确"_s);
}

TEST(SduiFormValidation, TypedTextIsCoerced)
{
    const auto integer = fieldOf(R"({"properties": {"f": {"type": "integer"}}})");
    const auto number = fieldOf(R"({"properties": {"f": {"type": "number"}}})");
    const auto money = fieldOf(R"({"properties": {"f": {"x-widget": "money"}}})");
    const auto text = fieldOf(R"({"properties": {"f": {}}})");
    // Blanks around a number are dropped, and blank text becomes null. Text that isn't converted
    // is kept as typed, so that validation can judge it: "12.0" then passes as an integer, while
    // "1,000" is refused as a number.
    EXPECT_EQ(sduiCoerceFormText(integer, u" 12 "_s), Json(12));
    EXPECT_EQ(sduiCoerceFormText(integer, u"12.0"_s), Json("12.0"));
    EXPECT_EQ(sduiCoerceFormText(integer, u"   "_s), Json());
    EXPECT_EQ(sduiCoerceFormText(number, u"1e3"_s), Json(1000.0));
    EXPECT_EQ(sduiCoerceFormText(number, u"1,000"_s), Json("1,000"));
    // This field has no type; the money widget alone makes its text a number. Plain text keeps its
    // blanks.
    EXPECT_EQ(sduiCoerceFormText(money, u"12.50"_s), Json(12.5));
    EXPECT_EQ(sduiCoerceFormText(text, u" x "_s), Json(" x "));
    // An "e" with a combining accent and an emoji are two graphemes but four UTF-16 units.
    EXPECT_EQ(sduiGraphemeCount(u"e\u0301😀"_s), 2);
    // The skin tone belongs to the hand before it and isn't cut off. Empty text gives a dot, so
    // there is always something to show.
    EXPECT_EQ(sduiFirstGrapheme(u"👍🏽好"_s), u"👍🏽"_s);
    EXPECT_EQ(sduiFirstGrapheme(QString()), u"·"_s);
}

TEST(SduiFormValidation, TimesAreSentInUtc)
{
    qputenv("TZ", "Asia/Shanghai");
    // Shanghai is eight hours ahead of UTC, so midnight on March 2 is 16:00 on March 1. A mistake
    // in the conversion would show in the date as well as the hour.
    const QDateTime local(QDate(2024, 3, 2), QTime(0, 0), QTimeZone(QByteArray("Asia/Shanghai")));
    EXPECT_EQ(sduiFormTimeText(local), u"2024-03-01T16:00:00.000Z"_s);
}

class SduiFormStateTest : public ::testing::Test {
protected:
    // The cache outlives a test. A name found by one test could otherwise answer a lookup that the
    // next one expects to see on the server.
    void SetUp() override { SduiDirectoryCache::clearForTesting(); }
    void TearDown() override { SduiDirectoryCache::clearForTesting(); }

    // The first update() is what registers the state with the host under its id, and the caller
    // holds the only share made here. Dropping that share ends the state, which the registration
    // test relies on.
    std::shared_ptr<SduiFormState> form(const char* schema, const char* value, const QString& mode = u"edit"_s,
        const QString& id = u"main"_s)
    {
        auto state = std::make_shared<SduiFormState>(rig.host.get());
        state->update(parse(schema), parse(value), mode, id);
        return state;
    }

    test::FakeClock clock;
    FakeHttpServer server;
    test::HostRig rig { server };
};

TEST_F(SduiFormStateTest, ValuesHoldTheSchemaFieldsThatHaveAValue)
{
    auto state = form(R"({"properties": {"a": {}, "b": {}, "c": {}, "d": {}, "e": {}}})",
        R"({"a": "x", "zz": 1, "b": "", "c": " ", "d": false})");
    // "zz" isn't in the schema and "b" is empty, so both are left out. A single blank and false
    // count as values and are kept.
    EXPECT_EQ(state->values(), parse(R"({"a": "x", "c": " ", "d": false})"));
    state->setText(u"e"_s, u"typed"_s);
    EXPECT_EQ(state->values()[std::string("e")], Json("typed"));
}

TEST_F(SduiFormStateTest, MessagesFollowTheTypingOnlyOnceValidated)
{
    auto state = form(R"({"required": ["a", "b"], "properties": {"a": {"title": "甲"}, "b": {"title": "乙"}}})", "{}");
    // Typing and then clearing a required field gives no message yet, because validate() hasn't
    // run.
    state->setText(u"a"_s, u"x"_s);
    state->setText(u"a"_s, QString());
    EXPECT_EQ(state->error(u"a"_s), std::nullopt);
    EXPECT_FALSE(state->validate());
    EXPECT_EQ(state->error(u"a"_s), u"甲不能为空"_s);
    EXPECT_EQ(state->error(u"b"_s), u"乙不能为空"_s);
    // From now on a change judges its own field again at once, while the message of "b" stays as
    // validate() left it.
    state->setText(u"a"_s, u"x"_s);
    EXPECT_EQ(state->error(u"a"_s), std::nullopt);
    EXPECT_EQ(state->error(u"b"_s), u"乙不能为空"_s);
    state->setText(u"a"_s, u" "_s);
    EXPECT_EQ(state->error(u"a"_s), u"甲不能为空"_s);
}

TEST_F(SduiFormStateTest, RegistrationFollowsTheIdAndEndsWithTheState)
{
    auto first = form(R"({"properties": {"a": {}}})", R"({"a": 1})");
    EXPECT_EQ(rig.host->form(u"main"_s).get(), first.get());
    // A new id moves the registration: the old name is free at once and the new one leads to the
    // same state.
    first->update(parse(R"({"properties": {"a": {}}})"), parse("{}"), u"edit"_s, u"second"_s);
    EXPECT_EQ(rig.host->form(u"main"_s), nullptr);
    EXPECT_EQ(rig.host->form(u"second"_s).get(), first.get());
    // An edit-mode form keeps what it holds when the page sends new values; read mode takes them.
    EXPECT_EQ(first->value(u"a"_s), Json(1));
    first->update(parse(R"({"properties": {"a": {}}})"), parse(R"({"a": 2})"), u"read"_s, u"second"_s);
    EXPECT_EQ(first->value(u"a"_s), Json(2));

    // A second form under the same id takes the place of the first, although the first is still
    // alive.
    auto other = form(R"({"properties": {"a": {}}})", "{}", u"edit"_s, u"second"_s);
    EXPECT_EQ(rig.host->form(u"second"_s).get(), other.get());
    other.reset();
    // The end of the second form empties the place; the first one isn't put back.
    EXPECT_EQ(rig.host->form(u"second"_s), nullptr);
    first.reset();
    EXPECT_EQ(rig.host->form(u"second"_s), nullptr);
}

TEST_F(SduiFormStateTest, AnEarlierLookupDoesNotNameALaterId)
{
    const char* schema = R"({"properties": {"s": {"x-widget": "staff"}}})";
    // The reply is fixed now and held, so the lookup for id 1 stays open while the page moves on
    // to id 2.
    server.route("GET", u"/wf/api/wf/directory/staff"_s,
        FakeHttpReply::json(200, R"({"items": [{"id": "1", "name": "张三"}]})").held());
    auto state = std::make_shared<SduiFormState>(rig.host.get());
    state->update(parse(schema), parse(R"({"s": "1"})"), u"read"_s, u"main"_s);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The page now says the field holds another id, whose lookup finds nothing.
    server.route("GET", u"/wf/api/wf/directory/staff"_s, FakeHttpReply::json(200, R"({"items": []})"));
    state->update(parse(schema), parse(R"({"s": "2"})"), u"read"_s, u"main"_s);
    // Both lookups have been sent. The second finds nothing and isn't held, so the answer for id 1
    // comes in last.
    ASSERT_TRUE(test::runUntil([&] { return server.requestCount() == 2; }));
    server.release();
    // The late answer still fills the cache. Waiting for that proves it was handled before the
    // check that the field, now holding id 2, didn't take the name.
    ASSERT_TRUE(test::runUntil([&] { return SduiDirectoryCache::nameFor(u"staff"_s, u"1"_s).has_value(); }));
    test::drainEvents();
    EXPECT_EQ(state->displayName(u"s"_s), std::nullopt);
    // A list value names each id under its own key once found.
    state->update(parse(schema), parse(R"({"s": ["1", "2"]})"), u"read"_s, u"main"_s);
    // For a list the key is the field name, a colon and the id, so "s:1" stands for the first
    // entry.
    EXPECT_EQ(state->displayName(u"s:1"_s), u"张三"_s);
}

/// Picks scripted images and records the notices.
class ScriptedImages final : public SduiFormImageSource {
public:
    // No value means that the sheet was dismissed.
    std::optional<QString> source = u"gallery"_s;
    QList<PendingImage> images;
    bool pickFails = false;
    QStringList toasts;
    int sheets = 0;

    Task<std::optional<QString>> chooseSource() override
    {
        ++sheets;
        co_return source;
    }
    Task<QList<PendingImage>> pick(QString) override
    {
        // Thrown inside the coroutine, so the error reaches whoever awaits the pick, not the one
        // who merely creates it.
        if (pickFails)
            throw std::runtime_error("no picker");
        co_return images;
    }
    void toast(const QString& text) override { toasts.append(text); }
};

class SduiFormUploadTest : public SduiFormStateTest {
protected:
    void SetUp() override
    {
        SduiFormStateTest::SetUp();
        // The upload configuration is shared by the process. This copy is what TearDown puts back.
        saved = SduiFormUploadConfig::current();
        // The order counts: the failing server is tried first, and the working one is the next
        // base to fall back to.
        SduiFormUploadConfig::current().options.baseUrls = { broken.url(u"/doc/"_s), docs.url(u"/doc/"_s) };
        SduiFormUploadConfig::current().tempDir = temp.path();
        for (int i = 0; i < 3; ++i)
            images->images.append({ QByteArray("img") + char('0' + i), u"1700-%1.jpg"_s.arg(i), u"jpg"_s });
    }
    void TearDown() override
    {
        SduiFormUploadConfig::current() = saved;
        SduiFormStateTest::TearDown();
    }
    std::shared_ptr<SduiFormState> attachments()
    {
        // Starts with one address, so tests can tell adding to the value from replacing it, and
        // see that a failure leaves it alone.
        return form(R"({"properties": {"p": {"x-widget": "attachment", "type": "array"}}})", R"({"p": ["https://x/seeded.png"]})");
    }
    // An upload takes two steps: the POST gives an id, and the GET turns it into an address. The
    // code 0 is accepted as a number and as text. Each picture gets the same address, because the
    // replies are fixed.
    void acceptUploads()
    {
        docs.route("POST", u"/doc/v3/upload.do"_s, FakeHttpReply::json(200, R"({"code":0,"data":{"id":"d-1"}})"));
        docs.route("GET", u"/doc/v3/urls.do"_s, FakeHttpReply::json(200, R"({"code":"0","data":{"org":["https://docs.example/d-1.jpg"]}})"));
    }

    SduiFormUploadConfig saved;
    FakeHttpServer broken { FakeHttpServer::Scheme::Http, FakeHttpServer::BodyMode::Raw };
    FakeHttpServer docs { FakeHttpServer::Scheme::Http, FakeHttpServer::BodyMode::Raw };
    test::TempDir temp;
    std::shared_ptr<ScriptedImages> images = std::make_shared<ScriptedImages>();
};

TEST_F(SduiFormUploadTest, UploadsOneByOneToTheNextBaseAfterA5xxAndAppends)
{
    broken.route("POST", u"/doc/v3/upload.do"_s, FakeHttpReply::json(503, "busy"));
    acceptUploads();
    auto state = attachments();
    // Leaves two of the three pictures.
    images->images.removeLast();
    // With false as the last argument the source is asked first, hence one sheet; with true the
    // sheet is skipped, as in the refusal test.
    test::await(state->pickAndUpload(u"p"_s, images, false));
    EXPECT_EQ(images->sheets, 1);
    EXPECT_TRUE(images->toasts.isEmpty());
    EXPECT_EQ(state->value(u"p"_s),
        parse(R"(["https://x/seeded.png", "https://docs.example/d-1.jpg", "https://docs.example/d-1.jpg"])"));
    EXPECT_FALSE(state->isUploading(u"p"_s));
    int posts = 0;
    for (const auto& request : docs.requests()) {
        // Skips the requests that only ask for addresses.
        if (request.method != "POST")
            continue;
        ++posts;
        EXPECT_TRUE(request.body.contains("name=\"bizId\"\r\n\r\npelican-workflow")) << request.body.left(400).constData();
        EXPECT_TRUE(request.body.contains("Content-Type: image/jpeg"));
        // The count gives the expected number: the first POST has to carry 1700-0.jpg and the
        // second 1700-1.jpg, which proves the order.
        EXPECT_TRUE(request.body.contains(QStringLiteral("filename=\"1700-%1.jpg\"").arg(posts - 1).toUtf8()));
    }
    EXPECT_EQ(posts, 2);
    int refused = 0;
    for (const auto& request : broken.requests())
        refused += request.method == "POST" ? 1 : 0;
    // Each picture begins with the first base again and tries it once; a failure isn't remembered
    // for the next picture.
    EXPECT_EQ(refused, 2);
    // Pictures pass through temporary files, and none may be left once the pick is over.
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(SduiFormUploadTest, ThePictureReachesTheDiskThroughAWorker)
{
    broken.route("POST", u"/doc/v3/upload.do"_s, FakeHttpReply::json(503, "busy"));
    acceptUploads();
    auto state = attachments();
    images->images = { images->images.first() };
    {
        // Keeps the pool's workers busy, so work handed to them can't start.
        test::ThreadPoolHold hold;
        auto uploading = state->pickAndUpload(u"p"_s, images, false);
        // Everything that can happen on this thread happens now. A file written here instead of in
        // a worker would show up in the folder.
        test::drainEvents();
        EXPECT_TRUE(state->isUploading(u"p"_s));
        EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files).isEmpty())
            << "written while the workers are held";
        // Has to come before the await, which would otherwise wait for a write that can't begin.
        hold.release();
        test::await(std::move(uploading));
    }
    EXPECT_EQ(
        state->value(u"p"_s), parse(R"(["https://x/seeded.png", "https://docs.example/d-1.jpg"])"));
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(SduiFormUploadTest, ARefusalInThePickLeavesTheValueAndSaysWhy)
{
    // The working server is the only base, so the refusal below can't be covered by another one.
    SduiFormUploadConfig::current().options.baseUrls = { docs.url(u"/doc/"_s) };
    // The second of three images is refused by the service.
    docs.routeSequence("POST", u"/doc/v3/upload.do"_s,
        { FakeHttpReply::json(200, R"({"code":0,"data":{"id":"d-1"}})"), FakeHttpReply::json(403, "{}") });
    docs.route("GET", u"/doc/v3/urls.do"_s, FakeHttpReply::json(200, R"({"code":"0","data":{"org":["https://docs.example/d-1.jpg"]}})"));
    auto state = attachments();
    test::await(state->pickAndUpload(u"p"_s, images, true));
    EXPECT_EQ(images->sheets, 0);
    EXPECT_EQ(images->toasts, QStringList { u"文档服务拒绝了该文件"_s });
    // The first picture was uploaded, yet its address isn't in the value: a pick is added as a
    // whole or not at all.
    EXPECT_EQ(state->value(u"p"_s), parse(R"(["https://x/seeded.png"])"));
    EXPECT_FALSE(state->isUploading(u"p"_s));
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(SduiFormUploadTest, ATimeOutIsAnUncertainOutcomeAndPickerFailuresAreNamed)
{
    SduiFormUploadConfig::current().options.baseUrls = { docs.url(u"/doc/"_s) };
    SduiFormUploadConfig::current().options.uploadTimeoutMs = 30000;
    docs.route("POST", u"/doc/v3/upload.do"_s, FakeHttpReply::json(200, R"({"code":0,"data":{"id":"d-1"}})").held());
    auto state = attachments();
    images->images = { images->images.front() };
    // Started without awaiting it, because the test has to act while the upload hangs on the held
    // reply.
    spawn(state->pickAndUpload(u"p"_s, images, true));
    ASSERT_TRUE(test::runUntil([&] { return docs.waiting() == 1; }));
    EXPECT_TRUE(state->isUploading(u"p"_s));
    // A second tap while this field uploads does nothing.
    test::await(state->pickAndUpload(u"p"_s, images, true));
    // Still one request waiting, so the second call ended without sending anything.
    EXPECT_EQ(docs.waiting(), 1);
    // The clock may move only after the timer has been set; time advanced earlier wouldn't count
    // towards it.
    ASSERT_TRUE(test::runUntil([&] { return clock.nextDueMicros() > 0; }));
    clock.advance(30000);
    ASSERT_TRUE(test::runUntil([&] { return !state->isUploading(u"p"_s); }));
    // After a time-out the service may still have stored the picture, so the notice calls the
    // result unknown and advises against an immediate retry, unlike the plain refusal.
    EXPECT_EQ(images->toasts, QStringList { u"上传结果未知，请稍后在会话里确认，勿立即重试"_s });
    // The held answer arrives after the upload was given up. The last check of the test shows that
    // it adds nothing to the value.
    docs.release();

    images->toasts.clear();
    images->pickFails = true;
    test::await(state->pickAndUpload(u"p"_s, images, true));
    test::await(state->pickAndUpload(u"p"_s, images, false));
    // The wording follows the last argument: true speaks of the file picker, false of the camera
    // and album and their permission.
    EXPECT_EQ(images->toasts, (QStringList { u"打不开文件选择器"_s, u"打不开相机 / 相册，请检查权限"_s }));
    // The picker would still throw, so the missing notice shows that a dismissed source sheet ends
    // the run before anything is picked.
    images->source.reset();
    images->toasts.clear();
    test::await(state->pickAndUpload(u"p"_s, images, false));
    EXPECT_TRUE(images->toasts.isEmpty());
    EXPECT_EQ(state->value(u"p"_s), parse(R"(["https://x/seeded.png"])"));
}

} // namespace
} // namespace pelican
