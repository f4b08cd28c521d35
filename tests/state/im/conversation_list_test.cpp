/*
 * Checks the functions that order, search and filter conversation rows, the kept list that follows
 * a change log, and the time texts beside rows and messages. Expected orders and matches are
 * mostly worked out a second time in the test from the plain fields, so the quick paths are
 * measured against a slow, obvious one. Rows come in two forms: edited ones, changed through
 * edit(), and built ones, made whole from their data; both must give the same results. The kept
 * list is given rows, a stamp of log and version, and a query. It either patches the places the
 * log names or reads the rows again, and must equal a fresh list both ways.
 */
#include "state/im/conversation_list.h"

#include "support/fake_clock.h"

#include <QDateTime>

#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The row is filled through edit(), so it is one of the edited rows that answer from their fields.
// Its title equals the bare id, which lets a search find it by name.
ConversationRow listRow(const char* id, qint64 updatedAtSeconds = 0)
{
    ConversationRow r;
    r.edit().id = u"im:"_s + QString::fromLatin1(id);
    r.edit().title = QString::fromLatin1(id);
    r.edit().updatedAtSeconds = updatedAtSeconds;
    return r;
}

QStringList listIds(const QList<ConversationRow>& rows)
{
    // Drops the three characters of the "im:" prefix, so expected lists can be written with the
    // bare ids given to listRow.
    QStringList ids;
    for (const auto& r : rows)
        ids.append(r->id.mid(3));
    return ids;
}

/// Epoch seconds of a local date and time (the tests run in a pinned zone).
qint64 localSeconds(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toSecsSinceEpoch();
}

TEST(ConversationListTest, PinnedFirstThenRecencyThenId)
{
    // The pinned row has the oldest time, 10, and still comes first. Then c with 200, and a before
    // b because both have 100 and the id decides.
    auto pinned = listRow("pinned", 10);
    pinned.edit().pinned = true;
    const QList<ConversationRow> rows { listRow("b", 100), listRow("a", 100), pinned, listRow("c", 200) };
    EXPECT_EQ(listIds(recentFirstConversations(rows)), (QStringList { u"pinned"_s, u"c"_s, u"a"_s, u"b"_s }));
    EXPECT_EQ(listIds(rows), (QStringList { u"b"_s, u"a"_s, u"pinned"_s, u"c"_s })) << "the input stays";
}

TEST(ConversationListTest, OrderAndSearchOfBuiltAndEditedRowsMatchTheirFields)
{
    // Rows made whole carry their search text and order keys; edited rows answer from their
    // fields. Both agree with a sort and a search written out over the fields, at sizes below
    // and above the short-list path, with runs of one time, ids alike in their first 16 code
    // units, negative times, promotions and pinned rows.
    const auto recency = [](const ConversationRowData& r) {
        // Seconds become microseconds so both times share one unit. A promotion counts only when
        // it is later than the row's own time; otherwise the row sorts as if it had none.
        const qint64 updated = r.updatedAtSeconds * 1'000'000;
        return r.promotedAtMicros && *r.promotedAtMicros > updated ? *r.promotedAtMicros : updated;
    };
    // The order written out plainly: pinned rows first, then the later time, then the smaller id.
    // It takes the list by value, so the caller's rows keep their order.
    const auto reference = [&](QList<ConversationRow> rows) {
        std::stable_sort(rows.begin(), rows.end(), [&](const ConversationRow& a, const ConversationRow& b) {
            if (a->pinned != b->pinned)
                return a->pinned;
            if (recency(*a) != recency(*b))
                return recency(*a) > recency(*b);
            return a->id < b->id;
        });
        return rows;
    };
    for (const int count : { 7, 300 }) {
        QList<ConversationRow> edited;
        // The number in the id is i * 37 % count. 37 shares no factor with 7 or 300, so each
        // number comes up once: ids are unique and arrive out of order. The times run from -120 to
        // 360 seconds in nine steps, so with 300 rows about 33 share each time and the id has to
        // decide.
        for (int i = 0; i < count; ++i) {
            auto row = listRow(QByteArray((i % 4 == 0 ? "same-sixteen-units-" : "r") + QByteArray::number(i * 37 % count)).constData(),
                (i % 9) * 60 - 120);
            row.edit().pinned = i % 23 == 0;
            // 500 seconds is later than the latest row time of 360, so promoted rows rise above
            // the other rows of their pinned or unpinned part. The extra 0, 1 or 2 microseconds
            // make some stamps differ by the least amount and others tie.
            if (i % 17 == 0)
                row.edit().promotedAtMicros = 500 * 1'000'000LL + i % 3;
            // Short texts lie in the row's block, long ones beside it.
            row.edit().preview = i % 5 == 0 ? u"王芳：FABRIC 到货"_s
                : i % 7 == 0                ? u"明天见"_s.repeated(20) + u"Fabric"_s
                                            : u"明天见"_s;
            edited.append(row);
        }
        // Building from the data alone gives rows that carry their search text and order keys,
        // with the same fields as the edited ones.
        QList<ConversationRow> built;
        for (const auto& row : edited)
            built.append(ConversationRow(*row));
        const auto expected = reference(edited);
        SCOPED_TRACE(count);
        EXPECT_EQ(recentFirstConversations(edited), expected);
        EXPECT_EQ(recentFirstConversations(built), expected);
        const auto sorted = recentFirstConversations(built);
        EXPECT_EQ(recentFirstConversations(sorted), sorted) << "a sorted list stays";
        // The queries differ in case from the texts on purpose: "fabric" against "FABRIC" and
        // "Fabric" in previews, "SAME-SIXTEEN" against titles in small letters. The matches must
        // also come back in the order of the input, since found is filled in that order.
        for (const QString& query : { u"fabric"_s, u"SAME-SIXTEEN"_s, u"见"_s }) {
            QList<ConversationRow> found;
            for (const auto& row : edited) {
                if (row->title.toLower().contains(query.toLower()) || row->preview.toLower().contains(query.toLower()))
                    found.append(row);
            }
            EXPECT_EQ(searchImConversations(edited, query), found) << query.toStdString();
            EXPECT_EQ(searchImConversations(built, query), found) << query.toStdString();
        }
    }
    // A built row edited later answers from its new fields; a copy taken before keeps the old ones.
    ConversationRow row(*listRow("x", 100));
    const ConversationRow before = row;
    row.edit().title = u"新面料"_s;
    row.edit().updatedAtSeconds = 300;
    EXPECT_EQ(searchImConversations({ row }, u"面料"_s).size(), 1);
    EXPECT_EQ(searchImConversations({ before }, u"面料"_s).size(), 0);
    // Edited to 300 seconds, x passes y at 200. The earlier copy still has 100 and stays below it,
    // so an edit must not reach the block a copy shares.
    EXPECT_EQ(listIds(recentFirstConversations({ listRow("y", 200), row })), (QStringList { u"x"_s, u"y"_s }));
    EXPECT_EQ(listIds(recentFirstConversations({ listRow("y", 200), before })), (QStringList { u"y"_s, u"x"_s }));
}

TEST(ConversationListTest, APromotedRowStaysOnTopUntilAnotherRowPassesTheStamp)
{
    // The stamp lies one microsecond past 300 seconds. It beats another row at 300 and loses to
    // one at 301.
    auto promoted = listRow("promoted", 100);
    promoted.edit().promotedAtMicros = 300 * 1'000'000LL + 1;
    EXPECT_EQ(listIds(recentFirstConversations({ listRow("other", 300), promoted })),
        (QStringList { u"promoted"_s, u"other"_s }));
    EXPECT_EQ(listIds(recentFirstConversations({ listRow("other", 301), promoted })),
        (QStringList { u"other"_s, u"promoted"_s }));
    // A stamp of 50 seconds lies below the row's own 100, so the 100 is what beats the other row's
    // 99.
    promoted.edit().promotedAtMicros = 50 * 1'000'000LL;
    EXPECT_EQ(listIds(recentFirstConversations({ promoted, listRow("other", 99) })),
        (QStringList { u"promoted"_s, u"other"_s }))
        << "a stamp older than the row's own time counts nothing";
}

TEST(ConversationListTest, SearchFindsHiddenRowsOnlyWithAQuery)
{
    auto hidden = listRow("hidden");
    hidden.edit().title = u"Fabric 供应商"_s;
    hidden.edit().hidden = true;
    auto byPreview = listRow("p");
    byPreview.edit().preview = u"王芳：FABRIC 到货"_s;
    const QList<ConversationRow> rows { listRow("plain"), hidden, byPreview };

    // A query of blanks counts as no query and leaves the hidden row out. With a real query the
    // blanks around it are cut, case is ignored, and title or preview may match, for hidden rows
    // too.
    struct Case {
        QString query;
        QStringList ids;
    } const cases[] = {
        { QString(), { u"plain"_s, u"p"_s } },
        { u"   "_s, { u"plain"_s, u"p"_s } },
        { u" FABRIC "_s, { u"hidden"_s, u"p"_s } },
        { u"供应商"_s, { u"hidden"_s } },
        { u"到货"_s, { u"p"_s } },
        { u"nothing"_s, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(listIds(searchImConversations(rows, c.query)), c.ids) << c.query.toStdString();
}

TEST(ConversationListTest, SearchLowersEveryCharacterAsTheWholeTextWouldBe)
{
    // Each character of the basic plane, and some beyond it, in a title between other text: the
    // row is found by the character's own lower case, and the search agrees with lower-casing
    // the whole title, whatever the character.
    QList<char32_t> characters;
    // Surrogates are left out because half of a pair is no character by itself. NUL is left out by
    // starting at 1.
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (!QChar::isSurrogate(c))
            characters.append(c);
    }
    // Beyond the basic plane one character takes two code units. The first two have a lower case
    // there, the third has none.
    characters << U'\U00010400' << U'\U0001E900' << U'\U0001F600';
    for (const char32_t c : characters) {
        auto row = listRow("r");
        const QString letter = QString::fromUcs4(&c, 1);
        row.edit().title = u"面料"_s + letter + u"Ab"_s;
        const QString query = letter.toLower();
        // Characters that trim away would make a blank query, which finds any row that is not
        // hidden and so would prove nothing.
        if (query.trimmed().isEmpty())
            continue;
        // The lowered whole title is the measure. The last assertion of the loop also demands that
        // it holds the letter, so two searches that wrongly agree on finding nothing cannot pass.
        const bool expected = row->title.toLower().contains(query);
        ASSERT_EQ(!searchImConversations({ row }, query).isEmpty(), expected) << "U+" << std::hex << quint32(c);
        ASSERT_EQ(!searchImConversations({ ConversationRow(*row) }, query).isEmpty(), expected) << "U+" << std::hex << quint32(c);
        ASSERT_TRUE(expected) << "U+" << std::hex << quint32(c);
    }
    // U+0130 lowers to i followed by U+0307, so the lowered preview is one unit longer than the
    // preview itself. A search that assumed equal lengths would miss the match or read the wrong
    // place.
    auto turkish = listRow("i");
    turkish.edit().preview = u"\u0130stanbul"_s;
    EXPECT_EQ(searchImConversations({ turkish }, u"i\u0307s"_s).size(), 1) << "a letter lowered to two letters";
    EXPECT_EQ(searchImConversations({ turkish }, u"ab"_s).size(), 0);
    // The title lowered to more letters than it has: the search must not run from it into the preview.
    auto across = listRow("t");
    // Two letters lower to four. The query U+0307 b would match only if the end of the title and
    // the start of the preview were read as one text; the whole lowered title must still be found.
    across.edit().title = u"\u0130\u0130"_s;
    across.edit().preview = u"b"_s;
    for (const auto& r : { across, ConversationRow(*across) }) {
        EXPECT_EQ(searchImConversations({ r }, u"\u0307b"_s).size(), 0);
        EXPECT_EQ(searchImConversations({ r }, u"i\u0307i\u0307"_s).size(), 1);
    }
}

TEST(ConversationListTest, TypeReadAndGroupFilters)
{
    // Each row differs from a plain one in what a filter may look at: a group, a muted row with
    // two unread messages, and a row with a mention but no unread count.
    auto group = listRow("g");
    group.edit().isGroup = true;
    auto mutedUnread = listRow("m");
    mutedUnread.edit().muted = true;
    mutedUnread.edit().unreadCount = 2;
    auto mentionOnly = listRow("mention");
    mentionOnly.edit().mentionMe = true;
    const QList<ConversationRow> rows { group, mutedUnread, mentionOnly };

    EXPECT_EQ(listIds(filterConversations(rows, ConversationFilter::All)), listIds(rows));
    EXPECT_EQ(listIds(filterConversations(rows, ConversationFilter::Direct)), (QStringList { u"m"_s, u"mention"_s }));
    EXPECT_EQ(listIds(filterConversations(rows, ConversationFilter::Group)), (QStringList { u"g"_s }));
    EXPECT_EQ(listIds(filterConversationsByRead(rows, ConversationReadFilter::All)), listIds(rows));
    EXPECT_EQ(listIds(filterConversationsByRead(rows, ConversationReadFilter::Unread)), (QStringList { u"m"_s }))
        << "muted rows with unread messages stay; a mention alone does not count";

    // The keys are full row ids with their prefix. A room may be in more than one group, as g is
    // here; a room without an entry, as the mention row, is in none, and an unknown group gives an
    // empty list.
    const QHash<QString, QStringList> assignments { { u"im:g"_s, { u"grp-1"_s, u"grp-2"_s } }, { u"im:m"_s, { u"grp-2"_s } } };
    EXPECT_EQ(listIds(filterConversationsByGroup(rows, u"grp-2"_s, assignments)), (QStringList { u"g"_s, u"m"_s }));
    EXPECT_EQ(listIds(filterConversationsByGroup(rows, u"grp-1"_s, assignments)), (QStringList { u"g"_s }));
    EXPECT_TRUE(filterConversationsByGroup(rows, u"grp-empty"_s, assignments).isEmpty());
}

/// Rows as the store makes them, with ties: odd ids share their first 16 code units, and three
/// rows share each time.
QList<ConversationRow> shownListRows()
{
    QList<ConversationRow> rows;
    // The time falls by a minute for each three rows: i 0, 1 and 2 share 1767200000, and 3, 4 and
    // 5 have 60 less. The odd ids begin with "im:supplier-room", which is exactly 16 units, so
    // only what follows tells them apart.
    for (int i = 0; i < 40; ++i) {
        ConversationRowData row;
        row.id = i % 2 ? u"im:supplier-room-%1"_s.arg(i) : u"im:r%1"_s.arg(i);
        row.title = i % 3 ? u"面料供应 %1"_s.arg(i) : u"Fabric 群 %1"_s.arg(i);
        row.preview = i % 4 ? u"明天到货"_s : u"FABRIC 样卡"_s;
        row.updatedAtSeconds = 1767200000 - (i / 3) * 60;
        row.isGroup = i % 2 == 0;
        row.unreadCount = i % 5 == 0 ? 1 : 0;
        row.pinned = i == 7 || i == 22;
        row.hidden = i == 11;
        rows.append(ConversationRow(std::move(row)));
    }
    return rows;
}

/// The list functions in the order the desktop list applies them.
QList<ConversationRow> freshlyShown(const QList<ConversationRow>& rows, const ConversationListQuery& query)
{
    // A chosen group takes the place of the type filter and is not added to it. Ordering comes
    // last, so it only has to sort the rows that were kept.
    auto kept = query.groupId ? filterConversationsByGroup(rows, *query.groupId, query.assignments)
                              : filterConversations(rows, query.type);
    kept = filterConversationsByRead(kept, query.read);
    return recentFirstConversations(searchImConversations(kept, query.search));
}

// One kept list is taken through a chain of changes for each query. After each step it must show
// the same ids as a fresh list and say whether it patched or read anew. The steps build on each
// other, so their order matters.
TEST(ConversationShownListTest, ChangesReadThroughTheLogLeaveTheListAsAFreshOne)
{
    QHash<QString, QStringList> assignments;
    for (int i = 0; i < 40; i += 3)
        assignments.insert(shownListRows()[i]->id, { u"grp-1"_s });
    ConversationListQuery searching;
    searching.search = u" fabric "_s;
    ConversationListQuery unreadGroups;
    unreadGroups.type = ConversationFilter::Group;
    unreadGroups.read = ConversationReadFilter::Unread;
    ConversationListQuery inGroup;
    inGroup.groupId = u"grp-1"_s;
    inGroup.assignments = assignments;
    const std::pair<const char*, ConversationListQuery> queries[] = {
        { "no search", {} }, { "a search", searching }, { "unread groups", unreadGroups }, { "a group", inGroup }
    };
    for (const auto& [queryName, startQuery] : queries) {
        // A version means something only within its own log, so the stamp holds both. A later step
        // swaps the log to check that.
        auto log = std::make_shared<ConversationRowLog>();
        log->noteAll();
        QList<ConversationRow> rows = shownListRows();
        QList<ConversationRow> logged = rows;
        ConversationListQuery query = startQuery;
        ConversationRowStamp stamp { log, log->version() };
        // Notes what changed since the rows logged last, as the store notes what it wrote.
        const auto note = [&] {
            // Places can be named only if no row moved, came or left, that is, if the sizes match
            // and each place has the same id. Otherwise a named place would point at another room,
            // and the whole list is noted as changed. An empty list of places is still noted as a
            // version.
            bool samePlaces = logged.size() == rows.size();
            std::vector<qsizetype> places;
            for (qsizetype r = 0; samePlaces && r < rows.size(); ++r) {
                samePlaces = logged[r]->id == rows[r]->id;
                if (!(logged[r] == rows[r]))
                    places.push_back(r);
            }
            if (samePlaces)
                log->noteChanged(std::move(places));
            else
                log->noteAll();
            // Taken after the comparison, as the base for the next note. An edit in place does not
            // reach this copy, since rows part from their copies when edited, so it is still seen
            // as a change.
            logged = rows;
            stamp = { log, log->version() };
        };
        // A row made again whole, as the store makes a changed row.
        const auto renew = [&](int place, const std::function<void(ConversationRowData&)>& change) {
            ConversationRowData data = *rows[place];
            change(data);
            rows[place] = ConversationRow(std::move(data));
        };
        // Later than any time in shownListRows, so each ++now puts its row above the other
        // unpinned ones.
        qint64 now = 1767300000;
        ConversationShownList shown;
        // The first update comes before the steps, so that even the first step has a version to be
        // patched from.
        shown.update(rows, stamp, query);
        struct Step {
            const char* name;
            std::function<void()> change;
            /// Only the places the log named are read.
            bool patched;
        };
        // The steps are made anew for each query because they capture that round's rows, log and
        // query by reference.
        const Step steps[] = {
            { "a live message moves a row to the top", [&] { renew(30, [&](auto& r) {
                  r.updatedAtSeconds = ++now;
                  r.preview = u"Fabric 到货"_s;
                  r.unreadCount += 1;
              }); }, true },
            { "a rename into the search", [&] { renew(5, [](auto& r) { r.title = u"FABRIC 五"_s; }); }, true },
            { "a rename out of it", [&] { renew(5, [](auto& r) { r.title = u"面料 五"_s; }); }, true },
            { "a pin", [&] { renew(13, [](auto& r) { r.pinned = true; }); }, true },
            { "an unpin", [&] { renew(7, [](auto& r) { r.pinned = false; }); }, true },
            { "a hide", [&] { renew(6, [](auto& r) { r.hidden = true; }); }, true },
            { "the time of three others, between them by id", [&] {
                  // Row 16 joins rows 3, 4 and 5, which share one time, so its place among them
                  // comes from the id: "im:r16" sorts before "im:r4".
                  renew(16, [&](auto& r) { r.updatedAtSeconds = rows[3]->updatedAtSeconds; });
              }, true },
            { "a long id tied with its neighbours' heads", [&] {
                  // Row 21 must land between "im:r4" and "im:supplier-room-3". It has the first 16
                  // units in common with the latter, so the comparison has to go on to the rest of
                  // the id.
                  renew(21, [&](auto& r) { r.updatedAtSeconds = rows[3]->updatedAtSeconds; });
              }, true },
            { "a row edited in place", [&] { rows[9].edit().updatedAtSeconds = ++now; }, true },
            { "two versions at once, one row in both", [&] {
                  // The note in the middle makes a version the shown list is never updated to. The
                  // next update has to join two versions, with place 20 named in both and place 25
                  // only in the second. Row 25 gets a time older than the other rows.
                  renew(20, [&](auto& r) { r.updatedAtSeconds = ++now; });
                  note();
                  renew(20, [&](auto& r) { r.unreadCount = 3; });
                  renew(25, [&](auto& r) { r.updatedAtSeconds = 1767000000; });
              }, true },
            { "nothing", [] {}, true },
            { "a room leaves", [&] { rows.removeAt(12); }, false },
            { "a new room", [&] {
                  // The room is appended at the end although its time belongs at the top. The
                  // number of rows changes, so the note covers the whole list.
                  ConversationRowData data = *rows[0];
                  data.id = u"im:new"_s;
                  data.updatedAtSeconds = ++now;
                  rows.append(ConversationRow(std::move(data)));
              }, false },
            { "a message after that", [&] { renew(0, [&](auto& r) { r.updatedAtSeconds = ++now; }); }, true },
            { "another query", [&] { query.search = query.search.isEmpty() ? u"群"_s : QString(); }, false },
            { "a message under it", [&] { renew(2, [&](auto& r) { r.updatedAtSeconds = ++now; }); }, true },
            { "more versions than the log keeps", [&] {
                  // 70 versions are noted here and one more by the loop below, which is further
                  // back than the log can name places for, so the list is read whole.
                  for (int i = 0; i < 70; ++i) {
                      renew(i % 30, [&](auto& r) { r.updatedAtSeconds = ++now; });
                      note();
                  }
              }, false },
            { "another log", [&] {
                  // The ids keep their places, so the note names just one place, but in a log the
                  // shown list has not followed. That must not be taken for a patch.
                  log = std::make_shared<ConversationRowLog>();
                  log->noteAll();
                  renew(3, [&](auto& r) { r.updatedAtSeconds = ++now; });
              }, false },
        };
        for (const auto& step : steps) {
            step.change();
            note();
            shown.update(rows, stamp, query);
            // Worked out from the rows and the query alone, without the log, so a place the log
            // failed to name would show up as a difference.
            const auto expected = freshlyShown(rows, query);
            EXPECT_EQ(listIds(shown.materialized()), listIds(expected)) << queryName << ": " << step.name;
            EXPECT_EQ(shown.changedPlaces().has_value(), step.patched) << queryName << ": " << step.name;
        }
        // The rows of a version before the one shown are read whole.
        const QList<ConversationRow> earlier = rows;
        // The rows are kept together with their own stamp. The list is then moved one version on
        // and given this older pair: going back cannot be patched, and must show the older rows.
        const ConversationRowStamp earlierStamp = stamp;
        renew(4, [&](auto& r) { r.updatedAtSeconds = ++now; });
        note();
        shown.update(rows, stamp, query);
        shown.update(earlier, earlierStamp, query);
        EXPECT_FALSE(shown.changedPlaces()) << queryName << ": a stale version";
        EXPECT_EQ(listIds(shown.materialized()), listIds(freshlyShown(earlier, query))) << queryName << ": a stale version";
    }
}

class ConversationTimeTest : public ::testing::Test {
protected:
    // Now is 10 March 2026, 09:30 local time, in microseconds. The cases below are read as today,
    // yesterday or older against this day.
    test::FakeClock fakeClock { localSeconds(2026, 3, 10, 9, 30) * 1'000'000LL };
};

TEST_F(ConversationTimeTest, RowTimes)
{
    // The day decides, not the distance: 23:59 of the day before is yesterday though under ten
    // hours ago, and tomorrow at 08:00 shows a bare clock time like today. Older days show month
    // and day without the year, even for 2024.
    struct Case {
        qint64 seconds;
        QString text;
    } const cases[] = {
        { localSeconds(2026, 3, 10, 9, 5), u"09:05"_s },
        { localSeconds(2026, 3, 10, 0, 0), u"00:00"_s },
        { localSeconds(2026, 3, 11, 8, 0), u"08:00"_s },
        { localSeconds(2026, 3, 9, 23, 59), u"昨天"_s },
        { localSeconds(2026, 3, 7, 12, 0), u"3/7"_s },
        { localSeconds(2024, 12, 1, 12, 0), u"12/1"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativeTime(c.seconds), c.text) << c.text.toStdString();
    EXPECT_EQ(relativeTime(0), u"1/1"_s) << "the epoch shows its own local date";
}

TEST_F(ConversationTimeTest, DividerDecision)
{
    const qint64 noon = localSeconds(2026, 3, 10, 12, 0);
    const qint64 beforeMidnight = localSeconds(2026, 3, 9, 23, 59, 30);
    // On one day the divider needs a gap of at least 300 seconds, while a change of day is enough
    // by itself: 23:59:30 plus 60 seconds is the next day. A previous time of zero or below counts
    // as none, and a message without a time gets no divider.
    struct Case {
        const char* what;
        qint64 previous;
        qint64 seconds;
        bool shows;
    } const cases[] = {
        { "299 s later on the same day", noon, noon + 299, false },
        { "300 s later", noon, noon + 300, true },
        { "first message", 0, noon, true },
        { "no previous time", -5, noon, true },
        { "one minute across midnight", beforeMidnight, beforeMidnight + 60, true },
        { "no time", noon, 0, false },
        { "earlier than the previous, same day", noon, noon - 10, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(shouldShowChatTimestamp(c.previous, c.seconds), c.shows) << c.what;
}

TEST_F(ConversationTimeTest, DividerTexts)
{
    // Unlike the row times, these keep the clock time for older days and add the year when it is
    // not the current one. Zero gives an empty text here, where relativeTime(0) gives a date.
    struct Case {
        qint64 seconds;
        QString text;
    } const cases[] = {
        { localSeconds(2026, 3, 10, 9, 5), u"09:05"_s },
        { localSeconds(2026, 3, 9, 21, 7), u"昨天 21:07"_s },
        { localSeconds(2026, 1, 2, 8, 0), u"1月2日 08:00"_s },
        { localSeconds(2025, 12, 31, 23, 59), u"2025年12月31日 23:59"_s },
        { 0, QString() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(chatTimestampLabel(c.seconds), c.text) << c.text.toStdString();
}

} // namespace
} // namespace pelican
