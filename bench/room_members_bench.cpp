// The member pages group and filter the roster on every keystroke of the search field: 2,000
// members with Chinese, Latin, mixed and blank names, reported in microseconds per call.

#include "state/room/room_member_sections.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

using namespace pelican;

// Builds one deterministic roster and times grouping it whole, filtering it by a query, and
// grouping it under a query. Each benchmark makes its roster before the loop, so only the call
// under test is timed, and a run always sees the same names. The remainder of the index by 5 picks
// the kind of name, while the other remainders vary its parts, the principal's prefix and the
// role.
std::vector<RoomRosterMember> benchRoster()
{
    static const QStringList surnames { u"张"_s, u"王"_s, u"李"_s, u"赵"_s, u"吕"_s, u"陈"_s, u"周"_s, u"吴"_s };
    static const QStringList given { u"伟"_s, u"芳"_s, u"娜"_s, u"敏"_s, u"静"_s, u"磊"_s, u"洋"_s, u"艳"_s, u"勇"_s };
    static const QStringList latin { u"Lucy"_s, u"bob"_s, u"Zoe"_s, u"Émile"_s, u"ann"_s, u"Kai"_s };
    std::vector<RoomRosterMember> out;
    for (int i = 0; i < 2000; ++i) {
        RoomRosterMember m;
        m.principal = (i % 7 == 0 ? u"customer:"_s : u"staff:"_s) + QString::number(1000 + i);
        switch (i % 5) {
        case 0:
        case 1:
            // i=1 gives 王芳伟; dividing i by 3 keeps the last character from simply repeating the
            // middle one.
            m.displayName = surnames[i % surnames.size()] + given[i % given.size()] + given[(i / 3) % given.size()];
            break;
        case 2:
            m.displayName = latin[i % latin.size()] + QString::number(i);
            break;
        case 3:
            m.displayName = latin[i % latin.size()] + surnames[i % surnames.size()];
            break;
        default:
            // The + binds tighter than the ?:, so odd indexes get a lone space (i=9) and even ones
            // a name that starts with a digit (i=4 gives 9号静).
            m.displayName = i % 2 ? u" "_s : u"9号"_s + given[i % given.size()];
        }
        m.fromGovernance = true;
        m.groupRole = i == 0 ? u"owner"_s : i < 4 ? u"admin"_s : u"member"_s;
        out.push_back(std::move(m));
    }
    return out;
}

void BM_GroupRoomMembers(benchmark::State& state)
{
    const auto roster = benchRoster();
    for (auto _ : state)
        benchmark::DoNotOptimize(groupRoomMembers(roster, QString()));
}
BENCHMARK(BM_GroupRoomMembers)->Unit(benchmark::kMicrosecond);

// No name in the roster contains "zhang" as literal text; the nearest are those with the surname
// 张.
void BM_FilterRoomMembers(benchmark::State& state)
{
    const auto roster = benchRoster();
    for (auto _ : state)
        benchmark::DoNotOptimize(filterRoomMembers(roster, u"zhang"_s));
}
BENCHMARK(BM_FilterRoomMembers)->Unit(benchmark::kMicrosecond);

// A one-letter query, which literally occurs in the Lucy and Émile names.
void BM_GroupWhileTyping(benchmark::State& state)
{
    const auto roster = benchRoster();
    for (auto _ : state)
        benchmark::DoNotOptimize(groupRoomMembers(roster, u"l"_s));
}
BENCHMARK(BM_GroupWhileTyping)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
