#pragma once

#include "activity/activity_registry.h"
#include "core/completer.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/kit/overlays/modal_route.h"
#include "update/background_update_check_trigger.h"
#include "update/update_controller.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace pelican::test {

/// An engine the test drives: it publishes what it is told and answers `updateNow` from a script.
class ScriptedUpdateTrigger final : public BackgroundUpdateCheckTrigger {
public:
    void setStateChangedHandler(UpdateStateChangedHandler h) override { m_handler = std::move(h); }
    Task<bool> checkForUpdatesInBackground() override { co_return false; }
    Task<UpdateNowResult> updateNow() override
    {
        ++nowCalls;
        if (hold) {
            const auto wait = hold->future();
            co_await wait.settled();
        }
        co_return nowAnswer;
    }
    void publish(const UpdateSnapshot& s)
    {
        if (m_handler)
            m_handler(s);
    }

    UpdateNowResult nowAnswer = UpdateNowResult::Accepted;
    std::optional<Completer<>> hold;
    int nowCalls = 0;

private:
    UpdateStateChangedHandler m_handler;
};

inline UpdateSnapshot updateSnapshot(UpdateState state, bool force = false,
    std::optional<QString> version = QStringLiteral("2.4.0+58"))
{
    UpdateSnapshot s;
    s.availability = UpdateAvailability::Available;
    s.state = state;
    s.currentVersion = QStringLiteral("2.3.0+57");
    s.availableVersion = std::move(version);
    s.forceUpdate = force;
    s.checkRevision = 1;
    return s;
}

/// A real controller with the Windows options (confirmed installs over a real registry) over a
/// scripted engine, and a window to put views in.
class UpdateViewFixture : public ::testing::Test {
protected:
    UpdateViewFixture()
    {
        auto t = std::make_unique<ScriptedUpdateTrigger>();
        engine = t.get();
        UpdateControllerInputs o;
        o.requiresInstallConfirmation = true;
        o.installActivities = &registry;
        o.autoInstallWhenIdle = true;
        controller = std::make_unique<UpdateController>(std::move(t), o);
        window.resize(800, 600);
    }

    // A dialog left open keeps the task awaiting its answer suspended past the window's end.
    void TearDown() override
    {
        for (ModalRoute* route : window.findChildren<ModalRoute*>()) {
            if (!route->isClosed())
                route->dismiss();
        }
        drainEvents();
    }

    void publish(const UpdateSnapshot& s) { engine->publish(s); }

    void showWindow()
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    FakeClock clock;
    ActivityRegistry registry;
    ScriptedUpdateTrigger* engine = nullptr;
    std::unique_ptr<UpdateController> controller;
    QWidget window;
};

} // namespace pelican::test
