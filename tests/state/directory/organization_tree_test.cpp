/*
 * Drives the organization tree model through two recorded callbacks, one for department pages and
 * one for the people of a department, and answers the calls by hand in whatever order a test
 * needs. Loading starts with construction; toggling a department then sends both a page search and
 * a member request, and the tests read the outcome either from the live nodes in root() or from
 * the tiles that project() builds. The last test feeds projected tiles to the layout function with
 * a fixed text width and checks the zoom arithmetic.
 */
#include "core/completer.h"
#include "core/errors.h"
#include "state/directory/organization_tree.h"
#include "support/event_loop.h"
#include "support/future_task.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::answerOf;

QStringList keysOf(const OrganizationTile& tile)
{
    QStringList out;
    for (const auto& c : tile.children)
        out.append(c.key);
    return out;
}

class OrganizationTreeTest : public ::testing::Test {
protected:
    // Entry i here and entry i in pages belong to the same call, and resolves and snapshots pair
    // up the same way; the callbacks append to both lists before returning.
    QList<DirectoryDepartmentSearchRequest> searches;
    QList<Completer<DirectoryDepartmentPage>> pages;
    QList<DirectorySelectionRequest> resolves;
    QList<Completer<DirectorySelectionSnapshot>> snapshots;
    std::unique_ptr<OrganizationTreeModel> model;

    void SetUp() override
    {
        model = std::make_unique<OrganizationTreeModel>(
            [this](DirectoryDepartmentSearchRequest r) {
                searches.append(r);
                pages.emplace_back();
                return answerOf(pages.back().future());
            },
            [this](DirectorySelectionRequest r) {
                resolves.append(r);
                snapshots.emplace_back();
                // The set of excluded people holds one canonical key and one with leading zeros;
                // the first test expects only "staff:1" to reach the request.
                return answerOf(snapshots.back().future());
            },
            QSet<QString> { u"staff:1"_s, u"staff:007"_s });
    }
    ~OrganizationTreeTest() override
    {
        // The model goes first, so the failures that close the open calls below come when it no
        // longer exists.
        model.reset();
        for (auto& c : pages)
            c.fail(std::make_exception_ptr(StateError(u"test ended"_s)));
        for (auto& c : snapshots)
            c.fail(std::make_exception_ptr(StateError(u"test ended"_s)));
    }
    // Leaving out the cursor marks the last page; with a cursor the model offers a "more" tile.
    static DirectoryDepartmentPage page(QStringList ids, std::optional<QString> next = std::nullopt)
    {
        DirectoryDepartmentPage p;
        for (const auto& id : ids)
            p.departments.append({ id, u"部门"_s + id, {} });
        p.nextCursor = next;
        return p;
    }
    // The index counts searches over the whole test, whichever node started them. Draining the
    // event loop lets the model take in the answer before the next assertion.
    void answerPage(int i, DirectoryDepartmentPage p)
    {
        pages[i].complete(std::move(p));
        test::drainEvents();
    }
};

TEST_F(OrganizationTreeTest, RootLoadsThenExpandingLoadsDepartmentsAndMembers)
{
    EXPECT_EQ(keysOf(model->project()), QStringList { u"loading:root"_s });
    ASSERT_EQ(searches.size(), 1);
    EXPECT_FALSE(searches[0].parentDepartmentId);
    answerPage(0, page({ u"d1"_s, u"d2"_s }));
    EXPECT_EQ(keysOf(model->project()), (QStringList { u"department:d1"_s, u"department:d2"_s }));

    model->toggle(*model->root().children[0]);
    ASSERT_EQ(resolves.size(), 1);
    EXPECT_EQ(resolves[0].excludedPrincipals, QStringList { u"staff:1"_s });
    EXPECT_FALSE(resolves[0].departments[0].includeDescendants);
    // The department part is answered with an empty page, but the member request is still open, so
    // the loading tile has to stay.
    answerPage(1, page({}));
    EXPECT_EQ(keysOf(model->project().children[0]), QStringList { u"loading:d1"_s });
    DirectorySelectionSnapshot s;
    // The answer names the excluded staff:1 as well, yet only staff:5 becomes a tile: the model
    // filters the answer and does not rely on the request alone.
    s.members = { { u"staff:5"_s, 5, u"王芳"_s, u"部门d1"_s, false },
        { u"staff:1"_s, 1, u"我"_s, u"部门d1"_s, false } };
    s.uniqueTotal = 2;
    snapshots[0].complete(s);
    test::drainEvents();
    EXPECT_EQ(keysOf(model->project().children[0]), QStringList { u"person:d1:staff:5"_s });

    model->toggle(*model->root().children[1]);
    answerPage(2, page({}));
    // A failed member request leaves a single tile that carries the retry action, since d2 has no
    // departments below it either.
    snapshots[1].fail(std::make_exception_ptr(StateError(u"x"_s)));
    test::drainEvents();
    const auto d2 = model->project().children[1];
    ASSERT_EQ(d2.children.size(), 1u);
    EXPECT_EQ(d2.children[0].label, u"成员加载失败，点击重试"_s);
    EXPECT_EQ(d2.children[0].action, OrganizationTile::Action::RetryMembers);
}

TEST_F(OrganizationTreeTest, CyclesAndRepeatedCursorsAreRefused)
{
    answerPage(0, page({ u"d1"_s }, u"c1"_s));
    EXPECT_EQ(keysOf(model->project()), (QStringList { u"department:d1"_s, u"more:root"_s }));
    model->loadDepartments(model->root());
    EXPECT_EQ(searches.back().cursor, u"c1"_s);
    // Two things are refused here: d1 is already listed and is not added twice, while d3 is; and
    // the page hands back the cursor it was asked with, which would load the same page forever, so
    // an error tile replaces the "more" tile.
    answerPage(1, page({ u"d1"_s, u"d3"_s }, u"c1"_s));
    auto tile = model->project();
    EXPECT_EQ(keysOf(tile), (QStringList { u"department:d1"_s, u"department:d3"_s,
                                u"department-error:root"_s }));
    EXPECT_EQ(tile.children[2].label, u"目录分页异常，请切换列表重试"_s);

    auto& d1 = *model->root().children[0];
    model->toggle(d1);
    // The page for d1 names d1 itself, which is dropped, so d4 is its only child. The count also
    // shows that root() holds no loading tile while the members are pending.
    answerPage(2, page({ u"d1"_s, u"d4"_s }));
    auto& d4 = *d1.children[0];
    EXPECT_EQ(d1.children.size(), 1u);
    model->toggle(d4);
    answerPage(3, page({ u"d1"_s, u"d4"_s }));
    EXPECT_TRUE(d4.children.empty()) << "an ancestor or itself is not listed again";
}

TEST_F(OrganizationTreeTest, ResetDropsLateAnswers)
{
    // The reset sends a second search while the first is open, so pages[0] now belongs to the old
    // tree and pages[1] to the new one.
    model->reset({});
    answerPage(0, page({ u"old"_s }));
    EXPECT_TRUE(model->root().children.empty());
    answerPage(1, page({ u"new"_s }));
    EXPECT_EQ(model->root().children.size(), 1u);
}

TEST_F(OrganizationTreeTest, LayoutNumbersAndZoom)
{
    answerPage(0, page({ u"d1"_s, u"d2"_s }));
    OrganizationTile root = model->project();
    // Every label 100 wide: node tiles 100 + 16 + 52, collapsed departments 40 more.
    const auto layout = layoutOrganizationTree(root, [](const QString&, qreal) { return 100.0; }, 20);
    EXPECT_EQ(layout.tileHeight, 70);
    EXPECT_EQ(root.width, 168);
    EXPECT_EQ(root.children[0].width, 208);
    // Two child tiles of 70 with a gap of 16 make 156. The root is centred on that height, so its
    // y is 48 + 43 = 91, and the children start one column further at x = 48 + 168 + 180 = 396.
    EXPECT_EQ(root.subtreeHeight, 70 + 16 + 70);
    EXPECT_EQ(root.position, QPointF(48, 48 + (156 - 70) / 2.0));
    EXPECT_EQ(root.children[0].position, QPointF(48 + 168 + 180, 48));
    EXPECT_EQ(root.children[1].position, QPointF(48 + 168 + 180, 48 + 86));
    EXPECT_EQ(layout.contentSize, QSizeF(396 + 208 + 48, 156 + 96));
    EXPECT_EQ(layout.rootAnchor, root.position + QPointF(0, 35));
    // Long labels are clamped, short text still gives 56 high tiles.
    OrganizationTile tiny = model->project();
    EXPECT_EQ(layoutOrganizationTree(tiny, [](const QString&, qreal) { return 999.0; }, 10).tileHeight, 56);
    EXPECT_EQ(tiny.width, 240 + 16 + 52);

    EXPECT_DOUBLE_EQ(OrganizationZoom::clamp(2.3), 2.0);
    EXPECT_DOUBLE_EQ(OrganizationZoom::clamp(0.1), 0.4);
    // A viewport without width has no usable scale. Otherwise the result never enlarges the
    // content, stops at 0.4, and keeps some room free: 548 / 1048 would be about 0.52, but 0.5 is
    // expected.
    EXPECT_EQ(OrganizationZoom::fitScale({ 0, 100 }, { 10, 10 }), std::nullopt);
    EXPECT_DOUBLE_EQ(*OrganizationZoom::fitScale({ 1000, 800 }, { 500, 400 }), 1.0);
    EXPECT_DOUBLE_EQ(*OrganizationZoom::fitScale({ 548, 800 }, { 1048, 400 }), 0.5);
    EXPECT_DOUBLE_EQ(*OrganizationZoom::fitScale({ 100, 100 }, { 10048, 4000 }), 0.4);
    EXPECT_EQ(OrganizationZoom::percentText(1.0), u"100%"_s);
    EXPECT_EQ(OrganizationZoom::percentText(0.7000001), u"70%"_s);
}

} // namespace
} // namespace pelican
