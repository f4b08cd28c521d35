/*
 * Poses each page in a chosen state and hands the widget to renderToGallery; beyond the pictures,
 * these tests check nothing themselves. Inputs come from an in-memory host, and a test may alter
 * them before building the page. Then the model is driven directly, drainEvents lets the started
 * tasks finish, and the fake clock is moved on where a resolve waits for its debounce. Pages
 * within one test share the host, so a setting changed midway also holds for the pages after it.
 */
#include "picker_test_host.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/gallery.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/pickers/desktop_organization_page.h"
#include "ui/pickers/person_picker_page.h"
#include "ui/pickers/room_picker_page.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Renders every mode of the person picker, the forward-target picker and the organisation tree
// offscreen; with PELICAN_GALLERY_DIR set the pictures are written there as PNG files.
namespace pelican {
namespace {

using Mode = PersonPickerMode;

// The inputs' callbacks point back into host, so pages must go first: they are locals of the test
// bodies, destroyed before the fixture's members.
class PickerGallery : public ::testing::Test {
protected:
    void SetUp() override { host.fillOrganization(); }

    // Returns a shown page whose first loads have had a chance to finish. The inputs are taken by
    // value, so a test can build several pages from one set.
    std::unique_ptr<PersonPickerPage> page(PersonPickerPageModel::Inputs in, QSize size)
    {
        auto p = std::make_unique<PersonPickerPage>(std::move(in));
        p->setDialog(true);
        p->resize(size);
        // Has to be set before show(): the page then gets its layout and show events without a
        // window appearing on the screen.
        p->setAttribute(Qt::WA_DontShowOnScreen);
        p->show();
        test::drainEvents();
        return p;
    }
    // Looks the person up among the rows now listed, so the model gets the page's own copy of the
    // person. A principal without a person row is not tapped, so the view must already list it.
    void tap(PersonPickerPage& p, const QString& principal)
    {
        // A tap rebuilds the rows: take a copy to look through.
        const auto rows = p.rows();
        for (const auto& r : rows) {
            if (r.kind == PersonPickerRow::Kind::Person && r.person.principal == principal) {
                p.model().tapPerson(r.person);
                break;
            }
        }
        test::drainEvents();
    }

    test::FakeClock clock;
    test::PickerTestHost host;
};

TEST_F(PickerGallery, PersonPickerModes)
{
    auto direct = page(host.inputs(Mode::Direct, true), QSize(560, 720));
    test::renderToGallery(*direct, u"picker_direct"_s);

    auto narrow = page(host.inputs(Mode::Group, true), QSize(600, 720));
    tap(*narrow, u"staff:1"_s);
    tap(*narrow, u"staff:2"_s);
    // Moves time by the full debounce, so a resolve that waits for it comes due before the picture
    // is taken.
    clock.advance(PersonPickerDirectoryController::kResolveDebounceMs);
    test::renderToGallery(*narrow, u"picker_group_narrow"_s);

    auto wide = page(host.inputs(Mode::Group, true), QSize(1040, 740));
    wide->model().enterDepartmentDrill();
    wide->model().drillIntoDepartment({ u"d1"_s, u"面料部"_s, { u"面料部"_s } });
    // The last field is the path of names from the top department down. In the host's tables d11
    // holds staff 3 and 4, while staff 1 belongs directly to d1, so the tap below adds someone the
    // chosen department does not cover.
    wide->model().toggleDepartmentSelection({ u"d11"_s, u"面料采购组"_s, { u"面料部"_s, u"面料采购组"_s } });
    tap(*wide, u"staff:1"_s);
    clock.advance(PersonPickerDirectoryController::kResolveDebounceMs);
    test::renderToGallery(*wide, u"picker_group_wide_departments"_s);

    auto fromDirect = host.inputs(Mode::FromDirect, true);
    // The locked person and the hidden principal must be the same one: pickerStaff(8) yields the
    // principal staff:8.
    fromDirect.lockedPerson = test::pickerStaff(8, u"孙丽"_s);
    fromDirect.hiddenPrincipals = { u"staff:8"_s };
    auto from = page(fromDirect, QSize(920, 700));
    tap(*from, u"staff:2"_s);
    clock.advance(PersonPickerDirectoryController::kResolveDebounceMs);
    test::renderToGallery(*from, u"picker_from_direct_wide"_s);

    // Without the directory the two department callbacks stay empty.
    auto add = host.inputs(Mode::ManagementAdd, false);
    add.existingPrincipals = { u"staff:2"_s };
    // Set before addMembers(), because the host reads addOutcome when the submission arrives. Two
    // people are tapped below and only staff:1 has a failure, which gives a partly failed
    // addition.
    host.addOutcome = PersonPickerSubmissionOutcome { true, { PersonPickerSubmissionFailure::make(u"staff:1"_s, u"USER_BLOCKED"_s) } };
    auto management = page(add, QSize(600, 720));
    tap(*management, u"staff:1"_s);
    tap(*management, u"staff:3"_s);
    management->model().addMembers();
    test::drainEvents();
    test::renderToGallery(*management, u"picker_management_add_failed"_s);

    auto pickIn = host.inputs(Mode::Pick, true);
    // The two taps below use up this limit, so the picture shows a full selection.
    pickIn.maxSelection = 2;
    pickIn.title = u"选择参会人"_s;
    auto pick = page(pickIn, QSize(900, 740));
    tap(*pick, u"staff:1"_s);
    tap(*pick, u"staff:2"_s);
    test::renderToGallery(*pick, u"picker_pick_full"_s);

    auto orgIn = host.inputs(Mode::Direct, true);
    // An empty callback takes the recent contacts away from this page.
    orgIn.browseRecentPeople = {};
    orgIn.openOrganizationPerson = [](ImPersonOption) -> Task<> { co_return; };
    auto org = page(orgIn, QSize(900, 600));
    // The page helper has already made it a dialog, so this is undone afterwards and the events
    // are drained again before drilling.
    org->setDialog(false);
    test::drainEvents();
    org->model().drillIntoDepartment({ u"d1"_s, u"面料部"_s, { u"面料部"_s } });
    test::drainEvents();
    test::renderToGallery(*org, u"picker_organization_list"_s);
}

TEST_F(PickerGallery, SharedAgentViews)
{
    auto direct = page(host.inputs(Mode::Direct, true), QSize(560, 720));
    test::renderToGallery(*direct, u"picker_direct_agent_entry"_s);
    direct->model().enterAgentView();
    test::drainEvents();
    test::renderToGallery(*direct, u"picker_direct_agents"_s);

    auto fromDirect = host.inputs(Mode::FromDirect, true);
    fromDirect.lockedPerson = test::pickerStaff(8, u"孙丽"_s);
    fromDirect.hiddenPrincipals = { u"staff:8"_s };
    auto wide = page(fromDirect, QSize(920, 700));
    wide->model().enterAgentView();
    test::drainEvents();
    test::renderToGallery(*wide, u"picker_from_direct_agents_wide"_s);
    // Made by hand with the id, name and kind of the host's second agent, so the choice matches a
    // listed entry.
    wide->model().tapAgent(test::PickerTestHost::agent(u"a2"_s, u"面料助手"_s, u"kimi"_s));
    tap(*wide, u"staff:2"_s);
    clock.advance(PersonPickerDirectoryController::kResolveDebounceMs);
    test::renderToGallery(*wide, u"picker_from_direct_agent_chosen"_s);
    // Read at each load, so it must change before the view is entered again. With five agents in
    // the host, a first page of two leaves a cursor; the size stays 2 for the narrow page below.
    host.agentPageSize = 2; // a next page: "加载更多"
    wide->model().enterAgentView();
    test::drainEvents();
    test::renderToGallery(*wide, u"picker_from_direct_agents_marked"_s);

    auto narrow = page(fromDirect, QSize(600, 720));
    narrow->model().enterAgentView();
    // The agent is handed over before the drain, so this step does not look it up in the loaded
    // rows.
    narrow->model().tapAgent(test::PickerTestHost::agent(u"a1"_s, u"版型助手"_s));
    test::drainEvents();
    test::renderToGallery(*narrow, u"picker_from_direct_agent_narrow"_s);
}

TEST_F(PickerGallery, OrganizationTree)
{
    // Only a source for the two department callbacks; they exist because the directory is asked
    // for with true.
    auto in = host.inputs(Mode::Direct, true);
    DesktopOrganizationPage::Inputs tree;
    tree.searchDepartments = in.searchDepartments;
    tree.resolveDepartmentSelection = in.resolveDepartmentSelection;
    tree.onOpenPerson = [](ImPersonOption) -> Task<> { co_return; };
    DesktopOrganizationPage page(tree);
    page.resize(1100, 700);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    test::drainEvents();
    // front() needs a loaded child, hence the drain above. The host lists d1 first, the one top
    // department with a sub-department to unfold.
    page.model().toggle(*page.model().root().children.front());
    test::drainEvents();
    test::renderToGallery(page, u"organization_tree"_s);
}

TEST_F(PickerGallery, RoomPicker)
{
    RoomPickerSpec spec;
    spec.kind = RoomForwardKind::Bundle;
    for (int i = 0; i < 4; ++i) {
        RoomForwardTarget t;
        t.roomId = u"r%1"_s.arg(i);
        // Odd numbers are people and even ones groups: r0 and r2 are groups with their number in
        // the title, r1 and r3 share one name and differ only by room id.
        t.title = i % 2 ? u"王芳"_s : u"面料采购群 %1"_s.arg(i);
        t.preview = u"明天上午十点对一下样衣"_s;
        t.isGroup = i % 2 == 0;
        t.memberAvatarNames = { u"王芳"_s, u"李雷"_s, u"韩梅梅"_s };
        spec.targets.append(t);
    }
    spec.sourceSummary = u"已选择 3 条消息，将合并为一张聊天记录卡片"_s;
    // This forward never succeeds: it names one invalid message, m1, so the page stays open with
    // the failure to be drawn.
    spec.forward = [](QString) -> Task<RoomForwardOutcome> {
        co_return RoomForwardOutcome { false, u"部分消息无法转发"_s, u"消息已被撤回"_s, { u"m1"_s }, true };
    };
    spec.dropInvalid = [](QStringList) -> Task<> { co_return; };
    RoomPickerPage page(spec);
    page.setDialog(true);
    page.resize(560, 680);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    test::drainEvents();
    // A target has to be chosen before submit(); the drain below then lets the forward answer.
    page.model().tapTarget(u"r1"_s);
    page.model().submit();
    test::drainEvents();
    test::renderToGallery(page, u"room_picker_invalid"_s);
}

} // namespace
} // namespace pelican
