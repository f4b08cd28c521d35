// Laying out an organisation chart of 2,000 cards as the tree view does on every rebuild:
// 40 departments of 49 people under the root, every label measured by a fixed-width stand-in.

#include "state/directory/organization_tree.h"

#include <benchmark/benchmark.h>

namespace {

using namespace pelican;

// Times repeated layout passes over one tree built before the loop, so creating the tiles stays
// out of the result. Every pass gets the same root and a width callback that counts characters
// instead of asking a font, so no GUI application is needed.
OrganizationTile benchTree()
{
    OrganizationTile root;
    root.key = QStringLiteral("department:root");
    root.label = QStringLiteral("企业通讯录");
    // Static because tiles keep only its address and the tree is returned by value; an ordinary
    // local would leave those pointers dangling.
    static OrganizationBranch expanded;
    expanded.expanded = true;
    root.branch = &expanded;
    for (int d = 0; d < 40; ++d) {
        OrganizationTile dept;
        dept.key = QStringLiteral("department:d%1").arg(d);
        dept.label = QStringLiteral("面料事业部 %1").arg(d);
        dept.branch = &expanded;
        for (int p = 0; p < 49; ++p) {
            OrganizationTile person;
            // Numbers stay unique across departments because 49 people fit below the step of 100:
            // d=3, p=48 gives 349.
            person.key = QStringLiteral("person:d%1:staff:%2").arg(d).arg(d * 100 + p + 1);
            person.label = QStringLiteral("员工 %1").arg(p);
            person.person = ImPersonOption { QStringLiteral("staff:%1").arg(d * 100 + p + 1), person.label, {}, std::nullopt };
            dept.children.push_back(std::move(person));
        }
        root.children.push_back(std::move(dept));
    }
    return root;
}

void BM_LayoutOrganizationTree(benchmark::State& state)
{
    OrganizationTile root = benchTree();
    // "员工 12" at 10 px measures 5 * 10 = 50.
    const auto width = [](const QString& text, qreal px) { return qreal(text.size()) * px; };
    for (auto _ : state) {
        const auto layout = layoutOrganizationTree(root, width, 20);
        benchmark::DoNotOptimize(layout.contentSize);
    }
}
BENCHMARK(BM_LayoutOrganizationTree)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
