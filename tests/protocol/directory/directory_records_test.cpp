/*
 * Pins how directory requests are built and how directory answers are decoded, along with the
 * staff id text found in both. Request cases call make and compare the dumped JSON as text, so key
 * order counts as much as the values; refusals are checked by the thrown type or its message.
 * Answer cases feed JSON literals, or pages grown by the local builders, to the decoders and
 * expect a FormatError for each broken shape. The cases share only constants, so they can run in
 * any order.
 */
#include "core/errors.h"
#include "core/json_object.h"
#include "protocol/directory/directory_department_page.h"
#include "protocol/directory/directory_department_search_request.h"
#include "protocol/directory/directory_person.h"
#include "protocol/directory/directory_selection_request.h"
#include "protocol/directory/directory_selection_snapshot.h"
#include "protocol/im/staff_principal.h"
#include "support/json_test_helpers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

using test::messageOf;
using test::parse;

TEST(StaffPrincipalTest, OnlyPlainPositiveDecimalsAreCanonical)
{
    EXPECT_EQ(canonicalStaffId(u"staff:42"), 42);
    // This is the largest signed 64-bit value; the refused list below holds the next number up,
    // which no longer fits.
    EXPECT_EQ(canonicalStaffId(u"staff:9223372036854775807"), Q_INT64_C(9223372036854775807));
    // The texts cover a leading zero, zero itself, blanks around the digits, a sign, no digits,
    // prefix case, overflow, an exponent and a foreign prefix. Accepting staff:007 would give one
    // id two spellings.
    for (const auto* text : { "staff:007", "staff:0", "staff: 7", "staff:7 ", "staff:+7",
             "staff:", "Staff:7", "staff:9223372036854775808", "staff:1e3", "review:7" })
        EXPECT_FALSE(canonicalStaffId(QString::fromUtf8(text))) << text;
}

// --- requests ---

TEST(DirectoryDepartmentSearchRequestTest, BlankQueryIsNoneAndOnlyTheLimitIsSent)
{
    // The query is trimmed first, so three blanks leave nothing and count as no query. The key is
    // then left out instead of being sent as an empty string.
    const auto request = DirectoryDepartmentSearchRequest::make(u"   "_s);
    EXPECT_FALSE(request.query);
    EXPECT_EQ(request.toJson().dump(), R"({"limit":50})");

    // A cursor may go with a query, although a parent department may not. The dump fixes the order
    // as query, cursor, limit.
    const auto full = DirectoryDepartmentSearchRequest::make(u" 面料 "_s, std::nullopt, u"c-2"_s);
    EXPECT_EQ(full.toJson().dump(), R"({"query":"面料","cursor":"c-2","limit":50})");
    EXPECT_EQ(DirectoryDepartmentSearchRequest::make(std::nullopt, u"d-1"_s).toJson().dump(),
        R"({"parent_department_id":"d-1","limit":50})");
}

TEST(DirectoryDepartmentSearchRequestTest, RefusesLongOrBrokenTextsAndBothFilters)
{
    // 128 astral characters are 256 UTF-16 units but 128 code points: allowed.
    QString emoji;
    // Each emoji is a surrogate pair, so a check on QString::size() would see 256 and wrongly
    // refuse this query.
    for (int i = 0; i < 128; ++i)
        emoji += u"😀"_s;
    EXPECT_EQ(DirectoryDepartmentSearchRequest::make(emoji).query, emoji);

    // Each call is wrapped in a lambda so that it throws inside messageOf and not while the table
    // is being built. A line feed in the query gives the same message as a query of 129
    // characters. Ids and cursors are stricter than queries: a leading blank is refused, not
    // trimmed, and an empty cursor is an error, because having no cursor is written as nullopt.
    const std::pair<std::function<void()>, QString> cases[] = {
        { [] { DirectoryDepartmentSearchRequest::make(QString(129, u'a')); },
            u"must be at most 128 code points"_s },
        { [] { DirectoryDepartmentSearchRequest::make(u"a\nb"_s); },
            u"must be at most 128 code points"_s },
        { [] { DirectoryDepartmentSearchRequest::make(u"a"_s, u"d-1"_s); },
            u"query and parentDepartmentId are mutually exclusive"_s },
        { [] { DirectoryDepartmentSearchRequest::make(std::nullopt, u" d-1"_s); },
            u"must be a canonical opaque string"_s },
        { [] { DirectoryDepartmentSearchRequest::make(std::nullopt, QString(257, u'd')); },
            u"must be a canonical opaque string"_s },
        { [] { DirectoryDepartmentSearchRequest::make(std::nullopt, std::nullopt, u"c\r"_s); },
            u"must be a canonical opaque string"_s },
        { [] { DirectoryDepartmentSearchRequest::make(std::nullopt, std::nullopt, u""_s); },
            u"must be a canonical opaque string"_s },
    };
    for (const auto& [make, message] : cases)
        EXPECT_EQ(messageOf(make), message);
}

TEST(DirectorySelectionRequestTest, WritesTheRequestInOrder)
{
    // Departments stay in the caller's order: d-2 is written before d-1, not sorted.
    const auto request = DirectorySelectionRequest::make(5,
        { DirectoryDepartmentSelection::make(u"d-2"_s, true),
            DirectoryDepartmentSelection::make(u"d-1"_s, false) },
        { u"staff:7"_s }, { u"staff:9"_s });
    EXPECT_EQ(request.toJson().dump(),
        R"({"departments":[{"department_id":"d-2","include_descendants":true},)"
        R"({"department_id":"d-1","include_descendants":false}],)"
        R"("explicit_principals":["staff:7"],"excluded_principals":["staff:9"],"max_members":5})");
}

TEST(DirectorySelectionRequestTest, ChecksCountsThenContents)
{
    // 21 departments are one more than a request may hold; the ids differ, so the duplicate rule
    // cannot be what refuses them.
    QList<DirectoryDepartmentSelection> many;
    for (int i = 0; i < 21; ++i)
        many.append(DirectoryDepartmentSelection::make(u"d-"_s + QString::number(i), false));
    QStringList people;
    // Counting starts at 1 because staff:0 is not canonical; 51 people are one too many for either
    // principal list.
    for (int i = 1; i <= 51; ++i)
        people.append(u"staff:"_s + QString::number(i));
    const auto one = DirectoryDepartmentSelection::make(u"d-1"_s, false);

    EXPECT_THROW(DirectorySelectionRequest::make(5, many), RangeError);
    EXPECT_THROW(DirectorySelectionRequest::make(5, {}, people), RangeError);
    // The department keeps the selection from being empty, which leaves the 51 exclusions as the
    // only thing to refuse.
    EXPECT_THROW(DirectorySelectionRequest::make(5, { one }, {}, people), RangeError);
    EXPECT_THROW(DirectorySelectionRequest::make(0, { one }), RangeError);
    EXPECT_THROW(DirectorySelectionRequest::make(51, { one }), RangeError);
    // All three limits are met exactly here: 20 departments, 50 people and 50 members. This shows
    // that the calls above fail on the one extra item.
    EXPECT_NO_THROW(DirectorySelectionRequest::make(50, many.mid(0, 20), people.mid(0, 50)));

    EXPECT_EQ(messageOf([] { DirectorySelectionRequest::make(5); }),
        u"departments and explicitPrincipals cannot both be empty"_s);
    EXPECT_EQ(messageOf([&] {
        DirectorySelectionRequest::make(5, { one, one });
    }),
        u"must not contain duplicate department ids"_s);
    // Bad principals reach the content check because the counts are in range. The same message
    // covers spelling and repeats.
    for (const auto* principal : { "staff:007", "staff:0", "staff: 7" }) {
        EXPECT_EQ(messageOf([&] {
            DirectorySelectionRequest::make(5, {}, { QString::fromUtf8(principal) });
        }),
            u"must contain unique canonical staff principals"_s)
            << principal;
    }
    // The exception is caught by hand because the case needs its name(), which tells the excluded
    // list from the explicit one. FAIL covers a run in which nothing is thrown.
    try {
        DirectorySelectionRequest::make(5, { one }, {}, { u"staff:3"_s, u"staff:3"_s });
        FAIL() << "repeated exclusion accepted";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), u"excludedPrincipals"_s);
    }
}

// --- answers ---

/// `{"list": [rows]}` plus `extra` keys; rows are department ids (name and path "n").
Json departmentPage(int rows, const char* extra = "")
{
    // The page is assembled as text so that `extra` can add any key, including ones the decoder
    // must refuse.
    std::string text = R"({"list":[)";
    for (int i = 0; i < rows; ++i) {
        // The comma goes before every row but the first, so zero rows still give a valid empty
        // list.
        if (i)
            text += ",";
        // The index keeps ids distinct (d-0, d-1 and so on), and the path ends in the row's own
        // name; a page of these rows therefore breaks neither rule by accident.
        text += R"({"department_id":"d-)" + std::to_string(i)
            + R"(","name":"n","path":["top","n"],"has_children":false})";
    }
    // `extra` lands after the list's closing bracket, so it has to bring its own leading comma.
    return Json::parse(text + "]" + extra + "}");
}

TEST(DirectoryDepartmentPageTest, ReadsRowsAndCursor)
{
    // A null parent is accepted, while the refusal table below shows that an empty parent id is
    // not.
    const auto page = DirectoryDepartmentPage::fromJson(
        parse(R"({"list":[{"department_id":"d-7","name":"面料部","parent_department_id":null,)"
              R"("path":["总部","面料部"],"has_children":true}],"next_cursor":"c-2"})"));
    ASSERT_EQ(page.departments.size(), 1);
    EXPECT_EQ(page.departments[0],
        (DirectoryDepartment { u"d-7"_s, u"面料部"_s, { u"总部"_s, u"面料部"_s } }));
    EXPECT_EQ(page.nextCursor, u"c-2"_s);
    // 50 rows are the largest page; the next test refuses 51. A page without rows is fine as long
    // as it carries no cursor.
    EXPECT_EQ(DirectoryDepartmentPage::fromJson(departmentPage(50)).departments.size(), 50);
    EXPECT_FALSE(DirectoryDepartmentPage::fromJson(departmentPage(0)).nextCursor);
}

TEST(DirectoryDepartmentPageTest, RefusesEveryBrokenShape)
{
    // An absent cursor must be left out, not null, and an empty page may not have one. Unknown
    // keys are refused in the page and in its rows. A path may not be empty or disagree with the
    // name: name a with path b fails. The padded name is repeated in its path, so the padding
    // alone is at fault there. Ids may not repeat within a page.
    const Json cases[] = {
        departmentPage(51),
        departmentPage(1, R"(,"next_cursor":null)"),
        departmentPage(0, R"(,"next_cursor":"c")"),
        departmentPage(1, R"(,"extra":1)"),
        parse(R"({"next_cursor":"c"})"),
        parse(R"({"list":[{"department_id":"d","name":"a","path":["b"],"has_children":false}]})"),
        parse(R"({"list":[{"department_id":"d","name":"a","path":[],"has_children":false}]})"),
        parse(R"({"list":[{"department_id":"d","name":"a","path":["a"]}]})"),
        parse(R"({"list":[{"department_id":"d","name":" a","path":[" a"],"has_children":false}]})"),
        parse(
            R"({"list":[{"department_id":"d","name":"a","path":["a"],"has_children":false,"x":1}]})"),
        parse(R"({"list":[{"department_id":"d","name":"a","path":["a"],"has_children":false},)"
              R"({"department_id":"d","name":"a","path":["a"],"has_children":false}]})"),
        parse(R"({"list":[{"department_id":"d","name":"a","parent_department_id":"",)"
              R"("path":["a"],"has_children":false}]})"),
    };
    for (const auto& data : cases)
        EXPECT_THROW(DirectoryDepartmentPage::fromJson(data), FormatError) << data.dump();
}

// Wraps member rows, passed as JSON text already joined by commas, in a snapshot. `total` is
// written as given, so a case can make it disagree with the rows.
Json snapshot(const char* members, int total, const char* generatedAt = "2026-01-02T03:04:05Z")
{
    return Json::parse(std::string(R"({"snapshot_id":"s-1","generated_at":")") + generatedAt
        + R"(","unique_total":)" + std::to_string(total) + R"(,"members":[)" + members + "]}");
}

// An empty dep_name and an empty department_path are both valid. The refusal test edits this text
// by searching for pieces of it, so a change in spelling or key order here must be carried over
// there.
constexpr auto kMember7 = R"({"principal":"staff:7","staff_id":7,"name":"王芳","dep_name":"",)"
                          R"("department_path":[],"is_team_member":true})";
constexpr auto kMember9
    = R"({"principal":"staff:9","staff_id":9,"name":"李雷","dep_name":"面料部",)"
      R"("department_path":["总部","面料部"],"is_team_member":false})";

TEST(DirectorySelectionSnapshotTest, ReadsMembersInAscendingOrder)
{
    const std::string both = std::string(kMember7) + "," + kMember9;
    // The last argument is the caller's member limit, met exactly by these two rows.
    const auto read = DirectorySelectionSnapshot::fromJson(snapshot(both.c_str(), 2), 2);
    EXPECT_EQ(read.uniqueTotal, 2);
    ASSERT_EQ(read.members.size(), 2);
    EXPECT_EQ(
        read.members[0], (DirectorySelectionMember { u"staff:7"_s, 7, u"王芳"_s, u""_s, true }));
    EXPECT_EQ(read.members[1].depName, u"面料部"_s);
    // A zone is required but its form is flexible: an offset passes with or without a colon, as do
    // a blank in place of T and milliseconds.
    for (const auto* zoned : { "2026-01-02T03:04:05+08:00", "2026-01-02 03:04:05.123-0130" })
        EXPECT_NO_THROW(DirectorySelectionSnapshot::fromJson(snapshot(kMember7, 1, zoned), 1))
            << zoned;
}

TEST(DirectorySelectionSnapshotTest, RefusesEveryBrokenShape)
{
    const std::string descending = std::string(kMember9) + "," + kMember7;
    const std::string repeated = std::string(kMember7) + "," + kMember7;
    // Swaps the first occurrence of `replace` in the staff 7 row. That text must be present: find
    // would otherwise return npos, and std::string::replace throws on a position past the end.
    const auto member = [](const char* replace, const char* with) {
        std::string text = kMember7;
        text.replace(text.find(replace), strlen(replace), with);
        return text;
    };
    // The number beside each snapshot is the member limit. Besides times without a zone, the table
    // refuses members out of order or repeated, a total that differs from the row count, an empty
    // selection, and a principal whose number is not its staff_id. In the 9007199254740992 row
    // both fields agree, so size is what fails: it is 2^53, past the integers a double can tell
    // apart, although canonicalStaffId accepts larger ones.
    const std::pair<Json, int> cases[] = {
        { snapshot(kMember7, 1, "2026-01-02T03:04:05"), 1 },
        { snapshot(kMember7, 1, "2026-01-02"), 1 },
        { snapshot(kMember7, 1, "yesterday Z"), 1 },
        { snapshot(descending.c_str(), 2), 2 },
        { snapshot(repeated.c_str(), 2), 2 },
        { snapshot(kMember7, 2), 2 },
        { snapshot(descending.c_str(), 3), 2 },
        { snapshot("", 0), 5 },
        { snapshot(member("\"staff:7\"", "\"staff:8\"").c_str(), 1), 1 },
        { snapshot(member("\"dep_name\":\"\"", "\"dep_name\":null").c_str(), 1), 1 },
        { snapshot(member("\"name\":\"王芳\"", "\"name\":\"\"").c_str(), 1), 1 },
        { snapshot(member("\"department_path\":[]", "\"department_path\":[\"\"]").c_str(), 1), 1 },
        { snapshot(member(",\"is_team_member\":true", "").c_str(), 1), 1 },
        { snapshot(member("\"staff:7\",\"staff_id\":7",
                       "\"staff:9007199254740992\",\"staff_id\":9007199254740992")
                       .c_str(),
              1),
            1 },
        { parse(R"({"snapshot_id":"s","generated_at":"2026-01-02T03:04:05Z","unique_total":1,)"
                R"("members":[],"extra":1})"),
            1 },
    };
    for (const auto& [data, maxMembers] : cases)
        EXPECT_THROW(DirectorySelectionSnapshot::fromJson(data, maxMembers), FormatError)
            << data.dump();
}

TEST(DirectoryPersonTest, ReadsSearchRowsAndRefusesBrokenOnes)
{
    // Search rows are looser than snapshot rows: a missing name and a null dep_name both read as
    // nullopt, and the additional page key is tolerated. A blank compass_user_id passes for staff
    // 9, who is not a team member; the same blank is refused below for a team member.
    const auto people = DirectoryPerson::listFromSearchData(
        parse(R"({"list":[{"staff_id":7,"name":"王芳","dep_name":null,"is_team_member":true,)"
              R"("compass_user_id":"u-7"},{"staff_id":9,"is_team_member":false,)"
              R"("compass_user_id":" "}],"total":2,"page":1})"));
    ASSERT_EQ(people.size(), 2);
    EXPECT_EQ(people[0], (DirectoryPerson { 7, u"王芳"_s, std::nullopt, true }));
    EXPECT_EQ(people[1], (DirectoryPerson { 9, std::nullopt, std::nullopt, false }));

    const char* cases[] = {
        R"({"list":[{"staff_id":0,"is_team_member":false}],"total":1})",
        R"({"list":[{"staff_id":3,"is_team_member":false},{"staff_id":3,"is_team_member":false}],"total":2})",
        R"({"list":[{"staff_id":3,"is_team_member":false}],"total":2})",
        R"({"list":[{"staff_id":3,"is_team_member":true,"compass_user_id":" "}],"total":1})",
        R"({"list":[{"staff_id":3,"is_team_member":"yes"}],"total":1})",
        R"({"list":[{"staff_id":3,"name":4,"is_team_member":false}],"total":1})",
        R"({"list":{},"total":0})",
        R"({"list":[]})",
    };
    for (const auto* data : cases)
        EXPECT_THROW(DirectoryPerson::listFromSearchData(parse(data)), FormatError) << data;

    // Ids start at 1 because 0 is refused, and total matches the 51 rows, so the row count is the
    // only reason left to throw.
    std::string many = R"({"list":[)";
    // The std::string in the middle is needed because two plain literals cannot be joined with +.
    for (int i = 1; i <= 51; ++i)
        many += (i > 1 ? "," : "") + std::string(R"({"staff_id":)") + std::to_string(i)
            + R"(,"is_team_member":false})";
    EXPECT_THROW(
        DirectoryPerson::listFromSearchData(Json::parse(many + R"(],"total":51})")), FormatError);
}

} // namespace
} // namespace pelican
