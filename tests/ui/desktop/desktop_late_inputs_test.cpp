// The messages side of the desktop fed its answers in every order: whatever came first, late,
// after a failure or after a retry, each ends as if it had been made after every answer.

#include "support/arrival_orders.h"
#include "support/event_loop.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/desktop/desktop_messages_pane.h"
#include "ui/desktop/desktop_shell_test_host.h"
#include "ui/kit/lists/painted_list_view.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

ConversationRow listRow(const char* id)
{
    ConversationRow row;
    row.edit().id = u"im:"_s + QString::fromLatin1(id);
    row.edit().title = QString::fromLatin1(id);
    row.edit().updatedAtSeconds = 1767200000;
    return row;
}

/// What the sidebar shows: its view, the keys of its list from the top, the selected row.
std::string sidebarShows(DesktopImSidebar& sidebar)
{
    std::string out = std::to_string(int(sidebar.content()));
    for (const QString& key : { u"desktop-im-rooms-status"_s, desktopImRowKey(u"im:r1"_s), desktopImRowKey(u"im:r2"_s) }) {
        const QRect at = sidebar.list()->rectOfKey(key);
        out += " " + key.toStdString() + (at.isValid() ? "@" + std::to_string(at.top()) : "-");
    }
    return out + " selected=" + sidebar.spec().selectedRowId.value_or(QString()).toStdString();
}

/// The room list's refresh (which can fail, then succeeds on its retry) and the selection the
/// workspace restores.
struct SidebarWorld {
    DesktopImSidebarSpec spec;
    std::unique_ptr<DesktopImSidebar> sidebar;

    SidebarWorld()
    {
        spec.loading = true;
        spec.onRetry = [] { };
    }
    void apply()
    {
        if (sidebar)
            sidebar->setSpec(spec);
    }
    test::ArrivalRun run()
    {
        return { {
                     { "rooms",
                         [this] {
                             spec.rows = { listRow("r1"), listRow("r2") };
                             spec.loading = false;
                             spec.errorText.reset();
                             apply();
                         },
                         [this] {
                             spec.loading = false;
                             spec.errorText = u"消息加载失败，请重试"_s;
                             apply();
                         } },
                     { "selection",
                         [this] {
                             spec.selectedRowId = u"im:r2"_s;
                             apply();
                         } },
                 },
            [this] {
                sidebar = std::make_unique<DesktopImSidebar>();
                sidebar->resize(320, 600);
                sidebar->setSpec(spec);
                sidebar->show();
            },
            [this] { return sidebarShows(*sidebar); } };
    }
};

TEST(DesktopLateInputs, TheRoomListEndsTheSameWhateverOrderItsAnswersCameIn)
{
    std::vector<std::unique_ptr<SidebarWorld>> worlds;
    EXPECT_EQ(test::arrivalOrderMismatches([&] { return worlds.emplace_back(std::make_unique<SidebarWorld>())->run(); }), "");
}

TEST(DesktopLateInputs, ARefreshFailingOverHeldRowsKeepsThemUnderTheFailure)
{
    SidebarWorld world;
    test::ArrivalRun run = world.run();
    run.build();
    run.inputs[0].arrive();
    run.inputs[0].fail();
    test::drainEvents();
    DesktopImSidebar& sidebar = *world.sidebar;
    EXPECT_EQ(sidebar.content(), DesktopImSidebar::Content::List);
    EXPECT_EQ(sidebar.shownRows().size(), 2);
    const QRect status = sidebar.list()->rectOfKey(u"desktop-im-rooms-status"_s);
    ASSERT_TRUE(status.isValid());
    EXPECT_LT(status.top(), sidebar.list()->rectOfKey(desktopImRowKey(u"im:r1"_s)).top());
    // Nothing held: the whole view says it failed.
    SidebarWorld empty;
    test::ArrivalRun nothing = empty.run();
    nothing.build();
    nothing.inputs[0].fail();
    EXPECT_EQ(empty.sidebar->content(), DesktopImSidebar::Content::Error);
}

/// What the messages pane shows: its state, the restoring reason and whether it offers "重试".
std::string paneShows(DesktopMessagesPane& pane)
{
    auto* reason = pane.findChild<QLabel*>(u"desktop-messages-restoring-reason"_s);
    auto* retry = pane.findChild<QPushButton*>(u"desktop-messages-restoring-retry"_s);
    return std::to_string(int(pane.state())) + " reason=" + (reason && reason->isVisibleTo(&pane) ? reason->text().toStdString() : "")
        + " retry=" + (retry && retry->isVisibleTo(&pane) ? "yes" : "no");
}

/// The identity's confirmation (which can fail, and then shows why with a retry) and the
/// home page's retry action, which comes with a later build of the shell.
struct PaneWorld {
    DesktopMessagesPaneSpec spec;
    std::unique_ptr<DesktopMessagesPane> pane;
    int retries = 0;

    PaneWorld()
    {
        spec.identityPending = true;
        spec.unavailableMessage = u"消息暂未连接"_s;
    }
    void apply()
    {
        if (pane)
            pane->setSpec(spec);
    }
    test::ArrivalRun run()
    {
        return { {
                     { "identity",
                         [this] {
                             spec.identityPending = false;
                             spec.restoringFailure.reset();
                             apply();
                         },
                         [this] {
                             spec.restoringFailure = u"暂时无法连接身份服务，稍后会自动重试"_s;
                             apply();
                         } },
                     { "retry action",
                         [this] {
                             spec.onRetryIm = [this] { ++retries; };
                             apply();
                         } },
                 },
            [this] {
                pane = std::make_unique<DesktopMessagesPane>();
                pane->resize(600, 500);
                pane->setSpec(spec);
                pane->show();
            },
            [this] { return paneShows(*pane); } };
    }
};

TEST(DesktopLateInputs, TheRestoringPaneEndsTheSameWhateverOrderItsAnswersCameIn)
{
    std::vector<std::unique_ptr<PaneWorld>> worlds;
    EXPECT_EQ(test::arrivalOrderMismatches([&] { return worlds.emplace_back(std::make_unique<PaneWorld>())->run(); }), "");
}

TEST(DesktopLateInputs, AFailedConfirmationShowsWhyAndTheRetryCallsTheHomePage)
{
    PaneWorld world;
    test::ArrivalRun run = world.run();
    run.build();
    run.inputs[1].arrive();
    EXPECT_EQ(paneShows(*world.pane), "0 reason= retry=no") << "no reason before an attempt failed";
    run.inputs[0].fail();
    EXPECT_EQ(paneShows(*world.pane), "0 reason=暂时无法连接身份服务，稍后会自动重试 retry=yes");
    auto* retry = world.pane->findChild<QPushButton*>(u"desktop-messages-restoring-retry"_s);
    retry->click();
    EXPECT_EQ(world.retries, 1);
}

/// An assistant area whose report service answers its capabilities late, or fails first.
class LateReportsArea final : public DesktopAssistantArea {
public:
    QString currentConversationId() const override { return u"c1"_s; }
    int archivedCount() const override { return 0; }
    bool reportsWorkspaceAvailable() const override { return reports; }
    void answer(bool available)
    {
        reports = available;
        notifyChanged();
    }
    bool reports = false;
};

/// What the shell frame decides with: whether it takes the reports mode and the identity.
std::string frameShows(DesktopAssistantShell& shell)
{
    return std::string("reports=") + (shell.frame().inputs().reportsAvailable ? "offered" : "refused")
        + " identity=" + (shell.frame().inputs().identityPending ? "pending" : "known");
}

/// The report service's capabilities (which can fail, and come on the area's later refresh)
/// and the identity, which comes with a later build of the shell.
struct FrameWorld {
    // Outlives the shell, which lets go of it when it goes.
    LateReportsArea area;
    test::DesktopShellHost host;
    bool identityPending = true;

    DesktopAssistantShellInputs inputs()
    {
        auto in = host.inputs();
        in.assistant = &area;
        in.identityPending = identityPending;
        return in;
    }
    test::ArrivalRun run()
    {
        return { {
                     { "capabilities",
                         [this] { area.answer(true); }, [this] { area.answer(false); } },
                     { "identity",
                         [this] {
                             identityPending = false;
                             if (host.shell)
                                 host.shell->setInputs(inputs());
                         } },
                 },
            [this] { host.make(inputs()); },
            [this] { return frameShows(*host.shell); } };
    }
};

TEST(DesktopLateInputs, TheShellFrameOffersTheReportsWhateverOrderTheCapabilitiesCameIn)
{
    std::vector<std::unique_ptr<FrameWorld>> worlds;
    EXPECT_EQ(test::arrivalOrderMismatches([&] { return worlds.emplace_back(std::make_unique<FrameWorld>())->run(); }), "");
    // Each host's fake clock restores the one before it: newest first.
    while (!worlds.empty())
        worlds.pop_back();
    // Capabilities that came after the shell, after a failed attempt: the first choice of
    // the reports takes, with no new build of the shell.
    FrameWorld world;
    test::ArrivalRun run = world.run();
    run.build();
    run.inputs[1].arrive();
    run.inputs[0].fail();
    EXPECT_FALSE(world.host.shell->frame().selectMode(DesktopWorkspaceMode::Reports, false));
    run.inputs[0].arrive();
    EXPECT_TRUE(world.host.shell->frame().selectMode(DesktopWorkspaceMode::Reports, false));
    EXPECT_EQ(world.host.shell->frame().mode(), DesktopWorkspaceMode::Reports);
}

} // namespace
} // namespace pelican
