/*
 * Checks the pieces behind the workbench's input sheets: the form that validates and collects
 * action inputs, the date and menu helpers, the staff picker conversions, the shared defaults and
 * the debounced directory search. Inputs and menus are written as JSON and go through the real
 * parsers, so the field names are checked along the way. A fake clock fixes today's date and makes
 * the debounce exact to the millisecond. Names pass between these pieces through the static
 * directory cache, which the picker conversion fills and the form falls back on, so tests clear it
 * around their use.
 */
#include "state/workbench/sdui_action_input_form.h"

#include "core/json_object.h"
#include "state/workbench/sdui_directory_cache.h"
#include "state/workbench/sdui_directory_search.h"
#include "state/workbench/sdui_fakes.h"
#include "state/workbench/sdui_menu_groups.h"
#include "state/workbench/sdui_sheet_date.h"
#include "state/workbench/sdui_staff_picker.h"
#include "state/workbench/sdui_workbench_defaults.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/json_test_helpers.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;
using test::FakeHttpReply;
using test::parse;

// 2026-03-10 09:00 local time, a Tuesday.
qint64 fixedToday() { return QDateTime(QDate(2026, 3, 10), QTime(9, 0)).toMSecsSinceEpoch() * 1000; }

// Wraps a JSON array of inputs in an http action and parses it. The parse result is dereferenced
// unchecked, so `inputs` must be something the parser accepts.
SduiAction actionWith(const char* inputs)
{
    return *SduiAction::parse(parse((std::string(R"({"kind": "http", "input": )") + inputs + "}").c_str()));
}

TEST(SduiActionInputFormTest, ValidatesInOrderWithTheFirstFailingRule)
{
    test::FakeClock clock(fixedToday());
    SduiActionInputForm form(actionWith(R"([
        {"name": "n", "label": "数量", "type": "number", "required": true},
        {"name": "r", "label": "原因", "type": "textarea", "max_length": 10},
        {"name": "t", "label": "备注", "required": true},
        {"name": "s", "label": "审批人", "type": "staff", "required": true},
        {"name": "m", "label": "抄送", "type": "staff", "multiple": true, "required": true},
        {"name": "x", "label": "其他", "type": "colour", "required": true}])"));
    form.setText(u"n"_s, u"abc"_s);
    // Ten characters and an emoji count as 11. The emoji takes two UTF-16 units in a QString, so
    // counting by size() would give 12.
    form.setText(u"r"_s, u"一二三四五六七八九十😀"_s);
    // Blank text counts as empty for a required input.
    form.setText(u"t"_s, u"   "_s);
    // One pass leaves a message on each failing input instead of stopping at the first. Within an
    // input one rule reports: "abc" is not empty, so "n" gets the number message.
    EXPECT_FALSE(form.validate());
    EXPECT_EQ(form.error(u"n"_s), u"请填写数字"_s);
    EXPECT_EQ(form.error(u"r"_s), u"原因最多 10 字"_s);
    EXPECT_EQ(form.counterText(u"r"_s), u"11 / 10"_s);
    EXPECT_TRUE(form.isOverLimit(u"r"_s));
    EXPECT_EQ(form.error(u"t"_s), u"备注不能为空"_s);
    EXPECT_EQ(form.error(u"s"_s), u"审批人不能为空"_s);
    EXPECT_EQ(form.error(u"m"_s), u"抄送不能为空"_s);
    // An unlisted kind is a text input with an editor.
    EXPECT_TRUE(SduiActionInputForm::hasEditor(form.inputs().back()));
    EXPECT_EQ(form.error(u"x"_s), u"其他不能为空"_s);

    form.setText(u"n"_s, u"12"_s);
    // Typing clears that input's message at once, without another validate().
    EXPECT_EQ(form.error(u"n"_s), std::nullopt);
    // Nine characters and the emoji make exactly 10, which the limit still accepts.
    form.setText(u"r"_s, u"一二三四五六七八九😀"_s);
    // The spaces around the text survive into the collected value; trimming matters only to the
    // check for emptiness.
    form.setText(u"t"_s, u" 留 "_s);
    form.setStaff(u"s"_s, SduiDirectoryEntry { u"19"_s, u"王芳"_s, std::nullopt });
    form.addStaff(u"m"_s, { u"3"_s, u"李雷"_s, std::nullopt });
    // Adding the same id twice keeps one entry, so "m" is collected as a list with a single "3".
    form.addStaff(u"m"_s, { u"3"_s, u"李雷"_s, std::nullopt });
    form.setText(u"x"_s, u"红"_s);
    EXPECT_TRUE(form.validate());
    EXPECT_EQ(form.collect(),
        parse(R"({"n": 12, "r": "一二三四五六七八九😀", "t": " 留 ", "s": "19", "m": ["3"], "x": "红"})"));
}

TEST(SduiActionInputFormTest, CollectsNumbersDatesAndEmptyValues)
{
    test::FakeClock clock(fixedToday());
    SduiActionInputForm form(actionWith(R"([
        {"name": "a", "type": "number"}, {"name": "b", "type": "number"}, {"name": "c", "type": "number"},
        {"name": "d", "type": "date", "required": true}, {"name": "e", "type": "date"},
        {"name": "t"}, {"name": "sp"}, {"name": "m", "type": "staff", "multiple": true},
        {"name": "sel", "type": "select", "required": true, "options": ["x", "y"]}])"));
    form.setText(u"a"_s, u"1.5"_s);
    form.setText(u"b"_s, u" 7 "_s);
    form.setText(u"sp"_s, u"  "_s);
    form.setDate(u"e"_s, std::nullopt);
    // A required date starts as today without being set, so it passes validation untouched. Today
    // comes from the fake clock, which is why the clock is created before the form.
    EXPECT_EQ(form.value(u"d"_s), u"2026-03-10"_s);
    EXPECT_FALSE(form.validate());
    EXPECT_EQ(form.error(u"sel"_s), u"sel不能为空"_s);
    form.choose(u"sel"_s, u"y"_s);
    // Choosing keeps the message until the next submit.
    EXPECT_TRUE(form.error(u"sel"_s));
    EXPECT_TRUE(form.validate());
    const Json values = form.collect();
    // "c" and "t" were never filled and "e" was cleared, so their keys are left out. An untouched
    // multiple staff input still gives an empty list, and "sp" keeps its spaces because the input
    // is optional and its text is not empty.
    EXPECT_EQ(values, parse(R"({"a": 1.5, "b": 7, "d": "2026-03-10", "sp": "  ", "m": [], "sel": "y"})"));
    // JSON equality treats 7 and 7.0 as the same number, so the types need checks of their own:
    // "1.5" becomes a float and " 7 " an integer.
    EXPECT_TRUE(values.at("a").is_number_float());
    EXPECT_TRUE(values.at("b").is_number_integer());
}

TEST(SduiActionInputFormTest, TheStaffSelectionNamesFromTheSheetThenTheCache)
{
    SduiDirectoryCache::clearForTesting();
    SduiDirectoryCache::rememberName(u"staff"_s, u"5"_s, u"缓存名"_s);
    SduiActionInputForm form(actionWith(R"([{"name": "m", "type": "staff", "multiple": true}])"));
    form.setStaffList(u"m"_s, { { u"5"_s, QString(), std::nullopt }, { u"6"_s, u"韩梅"_s, std::nullopt } });
    form.addStaff(u"m"_s, { u"7"_s, QString(), std::nullopt });
    // A name is taken from the entry itself, then from the cache, then from the id. So 5 has an
    // empty name and gets the cached one, 6 keeps its own, and 7 has neither and shows as "7".
    const auto selection = form.staffSelection(u"m"_s);
    ASSERT_EQ(selection.size(), 3u);
    EXPECT_EQ(selection[0].name, u"缓存名"_s);
    EXPECT_EQ(selection[1].name, u"韩梅"_s);
    EXPECT_EQ(selection[2].name, u"7"_s);
    form.removeStaff(u"m"_s, u"6"_s);
    EXPECT_EQ(form.ids(u"m"_s), (QStringList { u"5"_s, u"7"_s }));
    SduiDirectoryCache::clearForTesting();
}

TEST(SduiSheetDateTest, CalendarDaysAndLimits)
{
    test::FakeClock clock(fixedToday());
    // The choices count back from the fixed 10 March: index 1 is the 9th and index 2 the 8th.
    const auto quick = SduiSheetDate::quickChoices();
    ASSERT_EQ(quick.size(), 3);
    EXPECT_EQ(quick[1].label, u"昨天"_s);
    EXPECT_EQ(quick[1].day, QDate(2026, 3, 9));
    EXPECT_EQ(quick[2].day, QDate(2026, 3, 8));
    // The year is padded to four digits, so 987 becomes 0987.
    EXPECT_EQ(SduiSheetDate::valueOf(QDate(987, 1, 2)), u"0987-01-02"_s);
    EXPECT_EQ(SduiSheetDate::headerText(QDate(2026, 3, 8)), u"3月8日 周日"_s);
    // 1 March 2026 is a Sunday, and 6 blanks before it mean that the calendar's weeks start on
    // Monday.
    EXPECT_EQ(SduiSheetDate::leadingBlanks(QDate(2026, 3, 1)), 6);
    EXPECT_EQ(SduiSheetDate::parse(u"nope"_s), std::nullopt);

    // The second argument allows clearing and the third sets an upper limit, here 10 March, which
    // is both the value and today. The limit day itself is allowed, the 11th is not, and paging
    // forward works from February but stops at March.
    const SduiSheetDate limited(u"2026-03-10"_s, false, true);
    EXPECT_FALSE(limited.canGoToNextMonth(QDate(2026, 3, 1)));
    EXPECT_TRUE(limited.canGoToNextMonth(QDate(2026, 2, 1)));
    EXPECT_FALSE(limited.allowed(QDate(2026, 3, 11)));
    EXPECT_TRUE(limited.allowed(QDate(2026, 3, 10)));
    EXPECT_FALSE(limited.canClear());
    EXPECT_TRUE(SduiSheetDate(u"2026-03-10"_s, true, false).canClear());
    // With no value to show, the calendar opens on the first day of the current month.
    EXPECT_EQ(SduiSheetDate(std::nullopt, true, false).openingMonth(), QDate(2026, 3, 1));
}

TEST(SduiMenuGroupsTest, ASectionThatComesBackStartsAnotherGroup)
{
    // Grouping follows runs of neighbours, not section names: A, A, B, A gives groups of 2, 1 and
    // 1. Merging by name would move item 4 ahead of item 3.
    const auto menu = SduiMenu::fromValue(parse(R"({"items": [
        {"label": "1", "section": "A", "tap": {"open": "x"}}, {"label": "2", "section": "A", "tap": {"open": "x"}},
        {"label": "3", "section": "B", "tap": {"open": "x"}}, {"label": "4", "section": "A", "tap": {"open": "x"}}]})"));
    ASSERT_TRUE(menu);
    const auto groups = sduiMenuGroups(*menu);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].items.size(), 2u);
    EXPECT_EQ(groups[2].section, u"A"_s);
    // The menu carries no title, so the default one is used.
    EXPECT_EQ(sduiMenuTitle(*menu), u"筛选"_s);
}

TEST(SduiStaffPickerTest, KeepsStaffPrincipalsOnceAndRemembersTheirNames)
{
    SduiDirectoryCache::clearForTesting();
    // Two of these five survive. The first is trimmed to staff:19, the customer is not staff,
    // "staff:" has no id, the second staff:19 is a duplicate whose name loses to the first, and
    // staff:20 has no name and takes its id instead.
    const QList<ImPersonOption> chosen = {
        { u" staff:19 "_s, u"王芳"_s, QString(), std::nullopt },
        { u"customer:4"_s, u"客户"_s, QString(), std::nullopt },
        { u"staff:"_s, u"空"_s, QString(), std::nullopt },
        { u"staff:19"_s, u"又一次"_s, QString(), std::nullopt },
        { u"staff:20"_s, QString(), QString(), std::nullopt },
    };
    const auto entries = sduiStaffEntriesFromOptions(chosen);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (SduiDirectoryEntry { u"19"_s, u"王芳"_s, std::nullopt }));
    EXPECT_EQ(entries[1].name, u"20"_s);
    // The conversion has a side effect: it stores the names it meets in the directory cache.
    EXPECT_EQ(SduiDirectoryCache::nameFor(u"staff"_s, u"19"_s), u"王芳"_s);
    // The way back puts the staff prefix on the id again, and a missing subtitle becomes an empty
    // string.
    const auto options = sduiStaffOptionsFromEntries(entries);
    EXPECT_EQ(options.front().principal, u"staff:19"_s);
    EXPECT_EQ(options.front().subtitle, QString());
    SduiDirectoryCache::clearForTesting();
}

TEST(SduiWorkbenchDefaultsTest, ClearingForgetsTheNamesOfTheLeavingAccount)
{
    test::FakeHttpServer server;
    auto client = std::make_shared<SduiClient>(server.url(u"/wf"_s).toString(), test::fixedToken, nullptr);
    // The defaults are static, so what is installed here stays in place until the matching
    // clearIf() below.
    SduiWorkbenchDefaults::install(client, [] { return std::make_shared<SduiStaffPicker>(); });
    SduiDirectoryCache::rememberName(u"staff"_s, u"19"_s, u"王芳"_s);
    // clearIf() acts only when given the installed client. Null does not match, so the client and
    // the cached names both stay.
    SduiWorkbenchDefaults::clearIf(nullptr);
    EXPECT_EQ(SduiWorkbenchDefaults::client(), client);
    EXPECT_EQ(SduiDirectoryCache::nameFor(u"staff"_s, u"19"_s), u"王芳"_s);
    // On a match the client, the picker and the cached names go together, so names looked up for
    // one account are not shown to the next.
    SduiWorkbenchDefaults::clearIf(client.get());
    EXPECT_EQ(SduiWorkbenchDefaults::client(), nullptr);
    EXPECT_FALSE(SduiWorkbenchDefaults::staffPicker());
    EXPECT_EQ(SduiDirectoryCache::nameFor(u"staff"_s, u"19"_s), std::nullopt);
}

TEST(SduiDirectorySearchTest, DebouncesTypingAndTheLatestSearchWins)
{
    test::FakeClock clock;
    test::FakeHttpServer server;
    auto client = std::make_shared<SduiClient>(server.url(u"/wf"_s).toString(), test::fixedToken, nullptr);
    server.route("GET", u"/wf/api/wf/directory/staff"_s, FakeHttpReply::json(200, R"({"items": []})"));
    SduiDirectorySearch search(client, u"staff"_s);
    // The first search skips the debounce: its result arrives although the clock has not moved.
    search.start();
    EXPECT_TRUE(search.isLoading());
    ASSERT_TRUE(test::runUntil([&] { return !search.isLoading(); }));
    EXPECT_TRUE(search.results().empty());

    search.setQuery(u"王"_s);
    clock.advance(100);
    search.setQuery(u"王芳"_s);
    clock.advance(100);
    // Each change restarts the 280 ms wait, even one that only adds spaces. This one comes at 200
    // ms and is due at 480, so after 279 more the only request is still the one from start().
    search.setQuery(u" 王芳 "_s);
    clock.advance(279);
    EXPECT_EQ(server.requestCount(), 1);
    // The slow answer to this search comes after a later one and is dropped.
    server.route("GET", u"/wf/api/wf/directory/staff"_s,
        FakeHttpReply::json(200, R"({"items": [{"id": "1", "name": "旧"}]})").held());
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 1; }));
    // The query is trimmed before it is sent.
    EXPECT_EQ(QUrl::fromPercentEncoding(server.lastRequest().query), u"q=王芳"_s);
    server.route("GET", u"/wf/api/wf/directory/staff"_s,
        FakeHttpReply::json(200, R"({"items": [{"id": "2", "name": "新", "dep_name": "面料部"}]})"));
    // submit() does not wait either; the clock stays still while the newer search overtakes the
    // held one.
    search.submit(u"李"_s);
    ASSERT_TRUE(test::runUntil([&] { return !search.results().empty(); }));
    server.release();
    ASSERT_TRUE(test::runUntil([&] { return server.waiting() == 0; }));
    // The server having let go of the reply does not mean that the search has seen it. Draining
    // lets the late answer arrive, so that the checks below can tell that it was dropped.
    test::drainEvents();
    ASSERT_EQ(search.results().size(), 1u);
    EXPECT_EQ(search.results().front().name, u"新"_s);

    server.route("GET", u"/wf/api/wf/directory/staff"_s, FakeHttpReply::json(500, "{}"));
    search.submit(u"x"_s);
    ASSERT_TRUE(test::runUntil([&] { return search.error().has_value(); }));
    // A failed search sets the error and keeps the results of the last good one.
    EXPECT_EQ(search.results().size(), 1u);
    // A kind without a title of its own falls back to a general one.
    EXPECT_EQ(SduiDirectorySearch::titleFor(u"vendor"_s), u"选择"_s);
}

} // namespace
} // namespace pelican
